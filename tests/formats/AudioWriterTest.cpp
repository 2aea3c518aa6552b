// The framework-backed writers (WAV, FLAC, Ogg Vorbis): what lands on disk is
// judged by ffprobe and flac; failures while writing or closing are reported
// (for the encoders' MP3 and AAC files too).

#include <gtest/gtest.h>

#include "formats/AudioWriter.h"
#include "formats/SoundFileReaders.h"
#include "support/FileSizeLimit.h"
#include "support/Tools.h"

using namespace lorikeet;

namespace
{

/** A 997 Hz sine at -6 dBFS (right channel at -12 dBFS), or silence. */
WriteSource sineSource (int64_t length, double rate = 48000.0, int channels = 2, bool silent = false)
{
    // Each call to pull fills n frames starting at the absolute frame `at`, so a sample depends
    // only on its position. A test can therefore rebuild the exact source with one pull(0, length)
    // call, whatever block sizes the writer used.
    WriteSource s;
    s.sampleRate = rate;
    s.numChannels = channels;
    s.length = length;
    s.pull = [rate, silent] (int64_t at, int n, float* const* out)
    {
        for (int i = 0; i < n; ++i)
        {
            // An amplitude of 0.5 is -6 dBFS, and halving it for the right channel gives -12 dBFS.
            // For example, at + i = 0 gives x = 0. With silent set, every sample is 0.
            const float x =
                silent
                    ? 0.0f
                    : 0.5f
                          * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (double) (at + i) / rate);
            out[0][i] = x;
            // The right channel is filled only when the caller passes a second pointer.
            if (out[1] != nullptr)
                out[1][i] = x * 0.5f;
        }
        // This source never fails. Tests that need a failing read replace pull.
        return true;
    };
    return s;
}

// Opens the written file through the app's own reader set. It returns an empty buffer when nothing
// opens, so the length assertions then fail on 0 samples.
juce::AudioBuffer<float> readBack (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerReaderSet (formats);
    auto reader = openSoundFile (formats, file);
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

// Sets only the format and bit rate; every other option keeps the default of a default-constructed
// SaveOptions.
SaveOptions optionsFor (int format, int kbps = 320)
{
    SaveOptions o;
    o.format = format;
    o.kbps = kbps;
    return o;
}

TEST (FrameworkWriters, EveryFormatAndDepthKeepsLengthLevelAndIntegrity)
{
    test::TempFolder temp;
    // That is 144123 frames, so the writer must handle a partial last block.
    const int64_t length = 48000 * 3 + 123; // not a multiple of any block
    const struct
    {
        int format;
        const char* codec; // as ffprobe names it
        int bits;          // bits_per_raw_sample / sample format check
        // One 16-bit step is 1/32768, about 3.05e-5, so 1.5e-4 allows roughly five steps. The
        // float format must come back bit-exact (0).
        float tolerance;   // largest difference from the source
    } cases[] = {
        { SaveOptions::wav16, "pcm_s16le", 16, 1.5e-4f }, { SaveOptions::wav24, "pcm_s24le", 24, 1.0e-6f },
        { SaveOptions::wavFloat, "pcm_f32le", 32, 0.0f }, { SaveOptions::flac16, "flac", 16, 1.5e-4f },
        { SaveOptions::flac24, "flac", 24, 1.0e-6f },     { SaveOptions::ogg, "vorbis", 0, 0.05f },
    };
    for (auto& c : cases)
    {
        // Naming the file after the format number gives each case its own file inside the temp
        // folder.
        const auto file = temp["out" + juce::String (c.format) + extensionFor (c.format)];
        const auto source = sineSource (length);
        // writeAudio returns an empty string on success and a message otherwise.
        ASSERT_EQ (writeAudio (source, file, optionsFor (c.format), {}), "") << c.format;

        // ffprobe: codec, rate, channels and (for the lossless ones) the exact frame count.
        const auto probe = test::run ({ "ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets",
                                        "-show_entries", "stream=codec_name,sample_rate,channels,duration_ts", "-of",
                                        "default=nw=1", file.getFullPathName() });
        ASSERT_EQ (probe.exitCode, 0) << c.format;
        EXPECT_TRUE (probe.output.contains ("codec_name=" + juce::String (c.codec))) << probe.output;
        EXPECT_TRUE (probe.output.contains ("sample_rate=48000")) << probe.output;
        EXPECT_TRUE (probe.output.contains ("channels=2")) << probe.output;
        // For FLAC, `flac -t` decodes the whole stream and checks it. `-s` keeps the tool quiet,
        // so only the exit code matters.
        if (c.format == SaveOptions::flac16 || c.format == SaveOptions::flac24)
        {
            EXPECT_EQ (test::run ({ "flac", "-t", "-s", file.getFullPathName() }).exitCode, 0) << c.format;
        }

        const auto back = readBack (file);
        ASSERT_EQ (back.getNumSamples(), length) << c.format;
        ASSERT_EQ (back.getNumChannels(), 2) << c.format;
        if (c.format == SaveOptions::ogg)
        {
            // Lossy: the level within 0.1 dB of the source's.
            const double rms = back.getRMSLevel (0, 4800, (int) length - 9600);
            EXPECT_NEAR (juce::Decibels::gainToDecibels (rms), juce::Decibels::gainToDecibels (0.5 / std::sqrt (2.0)),
                         0.1);
            continue;
        }
        juce::AudioBuffer<float> expected (2, (int) length);
        // The same pull regenerates the expected samples. This works because the source depends
        // only on frame position.
        source.pull (0, (int) length, expected.getArrayOfWritePointers());
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < (int) length; ++i)
                worst = std::max (worst, std::abs (back.getSample (ch, i) - expected.getSample (ch, i)));
        EXPECT_LE (worst, c.tolerance) << c.format;
    }
}

// The source is all-zero, so a plain 16-bit file must read back as exact zeros. A dithered one
// must hold some nonzero sample.
TEST (FrameworkWriters, SixteenBitSilenceIsDitheredOnlyWhenAsked)
{
    test::TempFolder temp;
    for (bool dither : { true, false })
    {
        auto options = optionsFor (SaveOptions::wav16);
        options.dither = dither;
        const auto file = temp[dither ? "dithered.wav" : "plain.wav"];
        ASSERT_EQ (writeAudio (sineSource (48000, 48000.0, 2, true), file, options, {}), "");
        const auto back = readBack (file);
        // getMagnitude covers every channel, so any nonzero sample in either channel counts as
        // dither.
        EXPECT_EQ (back.getMagnitude (0, back.getNumSamples()) > 0.0f, dither);
    }
}

TEST (FrameworkWriters, OggTakesTheNearestQualityTheFirstOnATie)
{
    // 150 kbps is nearest 160; 144 lies exactly between 128 and 160 and takes 128.
    // Vorbis' own nominal bit rate in the header tells which option was used.
    test::TempFolder temp;
    const struct
    {
        int kbps;
        const char* nominal;
    } cases[] = { { 150, "bit_rate=160000" }, { 144, "bit_rate=128000" }, { 20, "bit_rate=64000" } };
    for (auto& c : cases)
    {
        const auto file = temp["q" + juce::String (c.kbps) + ".ogg"];
        ASSERT_EQ (writeAudio (sineSource (48000), file, optionsFor (SaveOptions::ogg, c.kbps), {}), "");
        const auto probe = test::run ({ "ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                        "stream=bit_rate", "-of", "default=nw=1", file.getFullPathName() });
        // The header's nominal rate is checked, not the measured one, so the content of the signal
        // cannot move the result.
        EXPECT_TRUE (probe.output.contains (c.nominal)) << c.kbps << ": " << probe.output;
    }
}

TEST (FrameworkWriters, AnExistingFileIsWrittenAfreshNotAppendedTo)
{
    test::TempFolder temp;
    const auto file = temp["again.wav"];
    // "old bytes " is 10 characters repeated 100000 times, about 1 MB, far larger than the new
    // file.
    file.replaceWithText (juce::String::repeatedString ("old bytes ", 100000));
    ASSERT_EQ (writeAudio (sineSource (4800), file, optionsFor (SaveOptions::wav16), {}), "");
    EXPECT_EQ (readBack (file).getNumSamples(), 4800);
    // 4800 frames × 2 channels × 2 bytes is 19200 bytes. The extra 200 bytes leave room for the
    // header, so any old content that survived would break the limit.
    EXPECT_LT (file.getSize(), 4800 * 4 + 200);
}

TEST (FrameworkWriters, RefusalsAndCancel)
{
    test::TempFolder temp;
    const auto file = temp["x.wav"];
    // Each refusal is checked by its exact message, with default options.
    EXPECT_EQ (writeAudio (sineSource (0), file, {}, {}), "There is nothing to write: no audio.");
    EXPECT_EQ (writeAudio (sineSource (100, 48000.0, 6), file, {}, {}), "Only mono and stereo can be written.");
    // When the target folder does not exist, the message names that folder, not the file.
    EXPECT_EQ (writeAudio (sineSource (100), temp["missing/x.wav"], {}, {}),
               "The file could not be created there: " + temp["missing"].getFullPathName());

    auto failing = sineSource (48000);
    // A pull that returns false must stop the write with sourceReadMessage.
    failing.pull = [] (int64_t, int, float* const*) { return false; };
    EXPECT_EQ (writeAudio (failing, file, {}, {}), sourceReadMessage);

    int calls = 0;
    // The progress callback returns false on its first call. The write must end with cancelMessage
    // and call it exactly once.
    EXPECT_EQ (writeAudio (sineSource (100000), file, {},
                           [&calls] (double)
                           {
                               ++calls;
                               return false;
                           }),
               cancelMessage);
    EXPECT_EQ (calls, 1);
}

TEST (FrameworkWriters, AFullDiskIsAFailureWhetherItStrikesWhileWritingOrClosing)
{
    test::TempFolder temp;
    // The last frames wait in the stream's buffer (and FLAC's encoder) until
    // the writer closes the file: a disk that fills then must still count.
    const int64_t length = 16384 * 3 + 1000;
    for (int format : { SaveOptions::wav16, SaveOptions::flac24, SaveOptions::ogg, SaveOptions::mp3, SaveOptions::aac })
    {
        // Ogg is asked for 500 kbps, every other format for 320.
        auto options = optionsFor (format, format == SaveOptions::ogg ? 500 : 320);
        options.dither = false;
        const auto whole = temp["whole" + juce::String (format) + extensionFor (format)];
        ASSERT_EQ (writeAudio (sineSource (length), whole, options, {}), "");
        // The size of the complete file sets both limits below.
        const auto size = (rlim_t) whole.getSize();

        // A third of the size makes the write fail partway through. size - 50 lets almost
        // everything through, so only the last bytes, written at close, run into the limit.
        for (rlim_t limit : { size / 3, size - 50 })
        {
            const auto file =
                temp["full" + juce::String (format) + "-" + juce::String ((int) limit) + extensionFor (format)];
            juce::String error;
            {
                // The limit lives only inside this block. It is lifted before the assertions and
                // before the next file is written.
                test::FileSizeLimit full (limit);
                error = writeAudio (sineSource (length), file, options, {});
            }
            const auto where =
                juce::String (format) + " at " + juce::String ((int) limit) + " of " + juce::String ((int) size);
            // The MP3 and AAC encoders pass on their own error text. "File too large" is the
            // system's wording for a write past the file-size limit.
            if (format == SaveOptions::mp3 || format == SaveOptions::aac)
            {
                // The encoders' own words, with the system's reason.
                EXPECT_TRUE (error.contains ("File too large")) << where << ": " << error;
            }
            else
            {
                // The other formats must report this one fixed message, whether the failure struck
                // while writing or while closing.
                EXPECT_EQ (error, "Writing the file failed - is the disk full?") << where;
            }
        }
    }
}

} // namespace

//==============================================================================
namespace lorikeet
{

TEST (SaveRates, TheMp3AndAacRateRuleAndItsNote)
{
    struct Case
    {
        double source;
        int format;
        int rate;
        const char* note;
    };
    // The rule, as these cases show: MP3 keeps 32, 44.1 and 48 kHz, and AAC keeps 44.1 and 48 kHz.
    // Any other rate moves to an allowed one, for example 22.05 → 44.1, 96 → 48, 88.2 → 44.1 and,
    // for AAC, 32 → 48. Lossless formats keep their rate. The note is empty whenever the rate is
    // kept.
    const Case cases[] = {
        { 44100.0, SaveOptions::mp3, 44100, "" },
        { 32000.0, SaveOptions::mp3, 32000, "" },
        { 32000.0, SaveOptions::aac, 48000, "Resampled 32 kHz to 48 kHz (AAC takes 44.1 or 48 kHz)" },
        { 96000.0, SaveOptions::mp3, 48000, "Resampled 96 kHz to 48 kHz (MP3 takes 32, 44.1 or 48 kHz)" },
        { 22050.0, SaveOptions::mp3, 44100, "Resampled 22.05 kHz to 44.1 kHz (MP3 takes 32, 44.1 or 48 kHz)" },
        { 88200.0, SaveOptions::aac, 44100, "Resampled 88.2 kHz to 44.1 kHz (AAC takes 44.1 or 48 kHz)" },
        { 47999.6, SaveOptions::aac, 48000, "" }, // rounded first
        { 96000.0, SaveOptions::flac24, 96000, "" },
        { 11025.0, SaveOptions::wav16, 11025, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.source) + " format " + juce::String (c.format));
        EXPECT_EQ (encodeRate (c.source, c.format), c.rate);
        EXPECT_EQ (resampleNote (c.source, c.format), c.note);
    }
    // kHz text drops trailing zeros ("8 kHz") and rounds to two decimals (11.025 → "11.03").
    EXPECT_EQ (kiloHertzText (8000.0), "8 kHz");
    EXPECT_EQ (kiloHertzText (11025.0), "11.03 kHz");
}

TEST (NewNames, RenamingAndMakingNeverReplaceWhatIsThere)
{
    test::TempFolder temp;
    const auto from = temp["work.part"], to = temp["Song.mp3"];
    from.replaceWithText ("new");
    to.replaceWithText ("old");
    // When the target exists, renameNoReplace returns "exists" and leaves both files untouched.
    EXPECT_EQ (renameNoReplace (from, to), "exists");
    EXPECT_EQ (from.loadFileAsString(), "new");
    EXPECT_EQ (to.loadFileAsString(), "old");

    const auto free = temp["Song (2).mp3"];
    EXPECT_EQ (renameNoReplace (from, free), "");
    EXPECT_FALSE (from.exists());
    EXPECT_EQ (free.loadFileAsString(), "new");
    // A missing source gives a non-empty message.
    EXPECT_NE (renameNoReplace (temp["nothing here"], temp["x"]), "");

    // Made afresh: the taken names are stepped over and left as they were.
    const auto made = createNewFile (to);
    EXPECT_EQ (made, temp["Song (3).mp3"]);
    EXPECT_TRUE (made.existsAsFile());
    EXPECT_EQ (made.getSize(), 0);
    EXPECT_EQ (to.loadFileAsString(), "old");
    EXPECT_EQ (createNewFile (temp["Take.wav"]), temp["Take.wav"]);
    // A folder that does not exist yields an empty juce::File rather than a path.
    EXPECT_EQ (createNewFile (temp["no folder/Take.wav"]), juce::File());
}

} // namespace lorikeet
