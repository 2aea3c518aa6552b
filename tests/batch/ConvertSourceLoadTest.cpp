// What the converter reads from its sources: only the sound the file holds.
// A cut file is refused with the reason rather than padded with silence,
// samples that are not numbers are written as silence, and a file is named
// by what it holds rather than by its extension.

#include <cmath>
#include <cstring>
#include <limits>

#include "BatchTestSupport.h"
#include "support/Wav.h"

#include "formats/AudioWriter.h"

namespace lorikeet::batch
{
namespace
{
using testing::TempFolder;

// Only the format and the destination are set; every other setting keeps its default.
Settings settingsFor (int format, const juce::File& folder)
{
    Settings s;
    s.format = format;
    s.folder = folder;
    return s;
}

/** Where a chunk id first appears after the file's own header, or -1. */
int64_t chunkAt (const juce::MemoryBlock& bytes, const char* id)
{
    // Scans byte by byte from offset 12, past the four-byte id, four-byte size and four-byte form
    // type that open both RIFF and AIFF files. It takes the first match of the four bytes
    // anywhere; i + 4 <= size keeps the compare inside the buffer.
    for (size_t i = 12; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + i, id, 4) == 0)
            return (int64_t) i;
    return -1;
}

TEST (ConvertSource, ACutFileIsRefusedWithTheReasonAndNothingIsWritten)
{
    NEED_TOOLS();
    TempFolder tmp;
    const auto out = tmp["out"];
    // Two ways to cut a file: keep a fraction of the bytes from the first sample on, or drop a set
    // number of bytes from the end.
    const struct
    {
        const char* name;
        const char* codec;
        const char* dataChunk;
        int headerExtra;     // SSND's offset and block size
        double keptFraction; // of the sound
        int bytesMissing;    // or, when not 0, just this many bytes gone from the end
    } cases[] = {
        { "half.wav", "pcm_s16le", "data", 0, 0.5, 0 },
        { "half.aiff", "pcm_s16be", "SSND", 8, 0.5, 0 },
        { "ten-frames-short.wav", "pcm_s24le", "data", 0, 0.0, 60 },
        { "ten-frames-short.aiff", "pcm_s24be", "SSND", 8, 0.0, 60 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto whole = tmp[juce::String ("whole-") + c.name];
        ASSERT_TRUE (testing::ffmpegMake ("sine=frequency=440:duration=2:sample_rate=44100",
                                          { "-ac", "2", "-c:a", c.codec }, whole));
        const auto bytes = ::test::fileBytes (whole);
        // The first byte of sound: past the chunk's id and size (8 bytes) and, for SSND, past its
        // 8 bytes of offset and block size.
        const auto sound = (size_t) chunkAt (bytes, c.dataChunk) + 8 + (size_t) c.headerExtra;
        // The half cases keep the header plus half of what follows it. The others drop 60 bytes,
        // which at 24 bits and two channels (6 bytes a frame) is ten frames.
        const auto keep = c.bytesMissing > 0 ? bytes.getSize() - (size_t) c.bytesMissing
                                             : sound + (size_t) ((double) (bytes.getSize() - sound) * c.keptFraction);
        const auto cut = tmp[c.name];
        cut.replaceWithData (bytes.getData(), keep);

        // Probing and converting must give the same reason, and a refused file must leave nothing
        // at all in the destination.
        const auto facts = probeFile (cut);
        EXPECT_FALSE (facts.ok);
        EXPECT_EQ (facts.reason, "It is shorter than its header says - it has been cut off or damaged.");
        const auto outcome = convertFile (cut, settingsFor (SaveOptions::wav24, out), {}, {});
        EXPECT_EQ (outcome.error, "It is shorter than its header says - it has been cut off or damaged.");
        EXPECT_EQ (outcome.outputFile, juce::File());
        EXPECT_TRUE (out.findChildFiles (juce::File::findFiles, false).isEmpty());
    }
}

TEST (ConvertSource, SamplesThatAreNotNumbersAreWrittenAsSilence)
{
    NEED_TOOLS();
    TempFolder tmp;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto source = tmp["odd.wav"];
    {
        // 32 bits per sample, which the framework's WAV writer stores as floats, so the NaN and
        // the infinities reach the file as they are. The writer is closed at the end of this
        // scope, before the file is converted.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (source.createOutputStream().release(), 44100, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        const float samples[] = { 0.5f, nan, -0.25f, inf, -inf, 0.125f };
        const float* chans[] = { samples };
        ASSERT_TRUE (writer->writeFromFloatArrays (chans, 1, 6));
    }
    // A float copy brings back 0.5, -0.25 and 0.125 exactly, so the comparison below can be exact.
    const auto outcome = convertFile (source, settingsFor (SaveOptions::wavFloat, tmp["out"]), {}, {});
    ASSERT_EQ (outcome.error, "");
    EXPECT_TRUE (outcome.notes.contains ("samples that were not numbers made silent")) << outcome.notes;

    // ffmpeg reads the copy back: every sample a number, the others as they were.
    const auto raw = tmp["copy.f32"];
    ASSERT_TRUE (testing::tool ({ "/usr/bin/ffmpeg", "-v", "error", "-y", "-i", outcome.outputFile.getFullPathName(),
                                  "-f", "f32le", raw.getFullPathName() }));
    const auto copy = ::test::readFloats (raw);
    // The NaN and both infinities become 0; the finite samples keep their place and value.
    const std::vector<float> expected { 0.5f, 0.0f, -0.25f, 0.0f, 0.0f, 0.125f };
    EXPECT_EQ (copy, expected);
}

TEST (ConvertSource, FilesAreNamedByWhatTheyHoldAndAWholeEmptyFileHoldsNoAudio)
{
    NEED_TOOLS();
    TempFolder tmp;
    // Each file's extension names something other than what it holds. The A-law and MS ADPCM files
    // are WAVs whose samples are not plain PCM, yet they must still be named WAV.
    const auto vorbis = tmp["vorbis.opus"];
    ASSERT_TRUE (
        testing::ffmpegMake ("sine=duration=1:sample_rate=48000", { "-c:a", "libvorbis", "-f", "ogg" }, vorbis));
    const auto wav = tmp["wave.mp3"];
    ASSERT_TRUE (testing::ffmpegMake ("sine=duration=1:sample_rate=48000", { "-c:a", "pcm_s16le", "-f", "wav" }, wav));
    const auto alaw = tmp["alaw.wav"];
    ASSERT_TRUE (testing::ffmpegMake ("sine=duration=1:sample_rate=8000", { "-c:a", "pcm_alaw" }, alaw));
    const auto adpcm = tmp["adpcm.wav"];
    ASSERT_TRUE (testing::ffmpegMake ("sine=duration=1:sample_rate=22050", { "-c:a", "adpcm_ms" }, adpcm));

    const struct
    {
        juce::File file;
        const char* format;
    } named[] = { { vorbis, "OGG" }, { wav, "WAV" }, { alaw, "WAV" }, { adpcm, "WAV" } };
    for (const auto& n : named)
    {
        const auto facts = probeFile (n.file);
        EXPECT_TRUE (facts.ok) << n.file.getFileName() << ": " << facts.reason;
        EXPECT_EQ (facts.formatName, n.format) << n.file.getFileName();
    }

    // A whole WAV with no samples, made large by its other chunks.
    const auto wholeButEmpty = ::test::emptyButWholeWav (44100);
    const auto empty = tmp["empty-but-whole.wav"];
    empty.replaceWithData (wholeButEmpty.getData(), wholeButEmpty.getSize());
    // A file that is whole but has no samples gets this reason, not the cut file's.
    EXPECT_EQ (probeFile (empty).reason, "It holds no audio.");
}

TEST (ConvertSource, ADamagedFileIsWrittenWholeWithSilenceWhereItCouldNotBeReadAndSaysSo)
{
    NEED_TOOLS();
    TempFolder tmp;
    const auto out = tmp["out"];
    const std::pair<const char*, juce::StringArray> kinds[] = {
        { "damaged.m4a", { "-ac", "2", "-c:a", "aac" } },
        { "damaged.mp3", { "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k" } },
        { "damaged.wma", { "-ac", "2", "-c:a", "wmav2" } },
        { "damaged.flac", { "-ac", "2", "-c:a", "flac" } },
    };
    for (const auto& [name, options] : kinds)
    {
        SCOPED_TRACE (name);
        const auto file = tmp[name];
        // All four formats are encoded from the same six-second tone and then damaged in the same
        // way.
        ASSERT_TRUE (testing::ffmpegMake ("sine=frequency=440:duration=6:sample_rate=44100", options, file));
        // 600 bytes of noise at a third and at two thirds of the file.
        auto bytes = ::test::fileBytes (file);
        auto* b = static_cast<uint8_t*> (bytes.getData());
        // A fixed-seed linear congruential generator, so every run overwrites the same bytes. Each
        // byte is the top eight bits of the next value.
        uint32_t noise = 12345;
        // Bytes are overwritten in place, so the file keeps its size and its header.
        for (const double at : { 0.35, 0.65 })
            for (size_t i = (size_t) ((double) bytes.getSize() * at), n = 0; n < 600; ++i, ++n)
                b[i] = (uint8_t) ((noise = noise * 1664525u + 1013904223u) >> 24);
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto facts = probeFile (file);
        // Unlike a cut file, a damaged one must still pass the probe.
        ASSERT_TRUE (facts.ok) << facts.reason;
        const auto outcome = convertFile (file, settingsFor (SaveOptions::wav24, out), {}, {});
        ASSERT_EQ (outcome.error, "");
        EXPECT_TRUE (outcome.notes.contains ("parts that could not be read made silent")) << outcome.notes;
        const auto written = ::test::probeFirstAudioStream (outcome.outputFile);
        // The copy is exactly as long as the probe said the source is, because damaged parts
        // become silence instead of shortening the copy.
        EXPECT_EQ (written["duration_ts"].toString().getLargeIntValue(), facts.length);
    }
}

} // namespace
} // namespace lorikeet::batch
