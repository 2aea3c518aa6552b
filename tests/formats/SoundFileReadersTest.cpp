// The reader set: which files open, which are refused, and what the user is
// told. Fixtures are made by sox and ffmpeg; bad ones by cutting and scribbling.

#include <gtest/gtest.h>

#include "settings/Formatting.h"

#include "formats/SoundFileReaders.h"
#include "formats/TakeLoader.h"
#include "support/Tools.h"
#include "support/Wav.h"

using namespace lorikeet;

namespace
{

struct ReaderSet : ::testing::Test
{
    test::TempFolder temp;
    juce::AudioFormatManager formats;

    void SetUp() override { registerReaderSet (formats); }

    /** A two-second 48 kHz file made by sox in the type its extension names
        (or in `type` when given). */
    juce::File made (const juce::String& name, const juce::String& type = {}, int channels = 2)
    {
        auto f = temp[name];
        juce::StringArray args { "sox", "-n", "-r", "48000", "-c", juce::String (channels), "-b", "16" };
        if (type.isNotEmpty())
            args.addArray ({ "-t", type });
        args.addArray ({ f.getFullPathName(), "synth", "2", "sine", "440" });
        if (test::run (args).exitCode != 0)
            ADD_FAILURE() << "sox could not make " << name;
        return f;
    }

    juce::File withBytes (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto f = temp[name];
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    }
};

TEST_F (ReaderSet, ExtensionsTheFrameworkReadersDoNotNameAreClaimedByTheirReaders)
{
    const struct
    {
        const char* name;
        const char* type;
    } cases[] = { { "a.wave", "wav" }, { "b.aifc", "aifc" }, { "c.oga", "vorbis" }, { "d.bwf", "wav" } };
    for (auto& c : cases)
    {
        auto reader = openSoundFile (formats, made (c.name, c.type));
        ASSERT_NE (reader, nullptr) << c.name;
        EXPECT_EQ (reader->sampleRate, 48000.0) << c.name;
        EXPECT_EQ (reader->numChannels, 2u) << c.name;
        EXPECT_EQ (reader->lengthInSamples, 96000) << c.name;
    }
}

TEST_F (ReaderSet, HeadersThatCannotBeBelievedAreRefused)
{
    // A canonical 16-bit WAV header, then its rate and channel fields bent.
    auto wav = [] (uint32_t rate, uint16_t channels)
    {
        const uint32_t frames = 480;
        return ::test::pcm16Wav (rate, channels, frames, frames * channels * 2u);
    };

    EXPECT_NE (openSoundFile (formats, withBytes ("fine.wav", wav (44100, 2))), nullptr);
    EXPECT_NE (openSoundFile (formats, withBytes ("edge.wav", wav (768000, 1))), nullptr);
    EXPECT_EQ (openSoundFile (formats, withBytes ("zero-rate.wav", wav (0, 2))), nullptr);
    EXPECT_EQ (openSoundFile (formats, withBytes ("too-fast.wav", wav (768001, 2))), nullptr);
    EXPECT_EQ (openSoundFile (formats, withBytes ("crowd.wav", wav (48000, 200))), nullptr);

    // Refused for its header, the file is said to be damaged.
    const auto general = "Lorikeet can't read this file: it is not a WAV, AIFF, FLAC, Ogg Vorbis, MP3, M4A / AAC / "
                         "ALAC, WMA or Opus file, or it is damaged.";
    EXPECT_EQ (whyUnreadable (temp["too-fast.wav"]), "The file's header doesn't make sense - it may be damaged.");
    EXPECT_EQ (whyUnreadable (temp["crowd.wav"]), "The file's header doesn't make sense - it may be damaged.");
    EXPECT_EQ (whyUnreadable (temp["zero-rate.wav"]), general); // no reader takes it at all
}

TEST_F (ReaderSet, BrokenFilesOpenNothingOrReadWithoutCrashing)
{
    juce::Random random (7);
    juce::MemoryBlock noise (20000);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    // Each readable type: made whole, then emptied, scribbled over and cut.
    const struct
    {
        const char* ext;
        juce::StringArray ffmpegCodec;
    } types[] = { { ".wav", {} },  { ".aiff", {} },
                  { ".flac", {} }, { ".ogg", { "-c:a", "libvorbis" } },
                  { ".mp3", {} },  { ".m4a", { "-c:a", "aac" } },
                  { ".opus", {} }, { ".wma", {} } };

    auto source = made ("source.wav");
    for (auto& t : types)
    {
        auto whole = temp[juce::String ("whole") + t.ext];
        juce::StringArray args { "ffmpeg", "-v", "error", "-y", "-i", source.getFullPathName() };
        args.addArray (t.ffmpegCodec);
        args.add (whole.getFullPathName());
        ASSERT_EQ (test::run (args).exitCode, 0) << t.ext;
        ASSERT_NE (openSoundFile (formats, whole), nullptr) << t.ext;

        juce::MemoryBlock bytes;
        whole.loadFileAsData (bytes);
        juce::MemoryBlock half (bytes.getData(), bytes.getSize() / 2);
        juce::MemoryBlock headOnly (bytes.getData(), std::min<size_t> (bytes.getSize(), 60));

        const juce::String ext (t.ext);
        const juce::String why =
            // The Opus decoder is there: a broken .opus is damaged, not missing a decoder.
            ext == ".opus" ? "FFmpeg could not decode this file - it may be damaged."
            : ext == ".m4a" || ext == ".wma"
                ? "FFmpeg could not decode this file - it may be damaged, or use a codec FFmpeg does not have."
                : "Lorikeet can't read this file: it is not a WAV, AIFF, FLAC, Ogg Vorbis, MP3, M4A / AAC / ALAC, WMA "
                  "or Opus file, or it is damaged.";
        for (const auto& [name, junk] :
             { std::pair<const char*, const juce::MemoryBlock*> { "empty", nullptr }, { "noise", &noise } })
        {
            const auto file = withBytes (name + ext, junk != nullptr ? *junk : juce::MemoryBlock());
            EXPECT_EQ (openSoundFile (formats, file), nullptr) << file.getFileName();
            EXPECT_EQ (whyUnreadable (file), why) << file.getFileName();
        }

        for (auto* cut : { &half, &headOnly })
        {
            auto reader = openSoundFile (formats, withBytes (juce::String ("cut") + t.ext, *cut));
            if (reader == nullptr)
                continue;
            // What opens must read to its stated end, reporting or filling what is missing.
            juce::AudioBuffer<float> buffer (2, 65536);
            for (juce::int64 at = 0; at < std::min<juce::int64> (reader->lengthInSamples, 48000 * 4); at += 65536)
                reader->read (&buffer, 0, 65536, at, true, true);
        }
    }
}

TEST_F (ReaderSet, AFileIsReadByWhatItHoldsNotByItsName)
{
    const auto general = "Lorikeet can't read this file: it is not a WAV, AIFF, FLAC, Ogg Vorbis, MP3, M4A / AAC / "
                         "ALAC, WMA or Opus file, or it is damaged.";
    auto wav = made ("real.wav");
    auto vorbis = made ("real.ogg", "vorbis");
    const struct
    {
        juce::File from;
        const char* name;
        const char* format;
        size_t brokenSize; // past the magic that tells what it is, short of any sound
    } renamed[] = { { wav, "real.flac", "WAV file", 24 },
                    { wav, "real.mp3", "WAV file", 24 },
                    { vorbis, "real.opus", "Ogg-Vorbis file", 40 } };
    for (const auto& r : renamed)
    {
        auto fake = temp[r.name];
        ASSERT_TRUE (r.from.copyFileTo (fake));
        auto reader = openSoundFile (formats, fake);
        ASSERT_NE (reader, nullptr) << r.name;
        EXPECT_EQ (reader->getFormatName(), r.format) << r.name;
        EXPECT_EQ (reader->lengthInSamples, 96000) << r.name;

        // Damaged past reading, it is still not called what its name says.
        const auto bytes = test::fileBytes (r.from);
        auto broken = withBytes (juce::String ("broken-") + r.name, juce::MemoryBlock (bytes.getData(), r.brokenSize));
        EXPECT_EQ (openSoundFile (formats, broken), nullptr) << r.name;
        EXPECT_EQ (whyUnreadable (broken), general) << r.name;
    }

    // What holds nothing known is tried only by the readers its extension names.
    auto words = temp["words.flac"];
    words.replaceWithText ("not a sound file at all, whatever its name");
    EXPECT_EQ (openSoundFile (formats, words), nullptr);
    EXPECT_EQ (whyUnreadable (words), general);
}

TEST_F (ReaderSet, DecodedSurroundComesInTheOrderOfItsChannelMask)
{
    // A 5.1 WAV with sound only in its centre channel (the third, in WAV
    // order), encoded by ffmpeg: whatever order the codec keeps internally,
    // the reader hands the frames over in mask order, so the centre is third.
    auto centre = temp["centre.wav"];
    ASSERT_EQ (test::run ({ "sox",   "-n",   "-r",   "48000", "-c",   "6",     "-b",   "16",  centre.getFullPathName(),
                            "synth", "1",    "sine", "440",   "sine", "440",   "sine", "440", "sine",
                            "440",   "sine", "440",  "sine",  "440",  "remix", "1v0",  "2v0", "3v0.5",
                            "4v0",   "5v0",  "6v0" })
                   .exitCode,
               0);
    for (auto* ext : { ".m4a", ".opus" })
    {
        auto coded = temp[juce::String ("centre") + ext];
        ASSERT_EQ (test::run ({ "ffmpeg", "-v", "error", "-y", "-i", centre.getFullPathName(), "-channel_layout", "5.1",
                                coded.getFullPathName() })
                       .exitCode,
                   0)
            << ext;
        auto reader = openSoundFile (formats, coded);
        ASSERT_NE (reader, nullptr) << ext;
        ASSERT_EQ (reader->numChannels, 6u) << ext;
        const auto mask = reader->metadataValues.getValue ("ChannelMask", "0").getIntValue();
        EXPECT_TRUE (mask == 0x3F || mask == 0x60F) << ext << " mask " << mask; // back or side surrounds

        juce::AudioBuffer<float> all (6, 24000);
        ASSERT_TRUE (reader->read (all.getArrayOfWritePointers(), 6, 12000, 24000));
        for (int c = 0; c < 6; ++c)
            if (c == 2)
                EXPECT_GT (all.getRMSLevel (c, 0, 24000), 0.2f) << ext;
            else
                EXPECT_LT (all.getRMSLevel (c, 0, 24000), 0.01f) << ext << " channel " << c;
    }
}

TEST (ReaderMessages, WhyUnreadableFollowsTheExtension)
{
    const struct
    {
        const char* name;
        const char* message;
    } cases[] = {
        { "x.APE", "APE files can't be read by Lorikeet." },
        { "x.wv", "WV files can't be read by Lorikeet." },
        { "x.Opus", "FFmpeg could not decode this file - it may be damaged." },
        { "x.m4b", "FFmpeg could not decode this file - it may be damaged, or use a codec FFmpeg does not have." },
        { "x.wma", "FFmpeg could not decode this file - it may be damaged, or use a codec FFmpeg does not have." },
        { "x.xyz", "Lorikeet can't read this file: it is not a WAV, AIFF, FLAC, Ogg Vorbis, MP3, M4A / AAC / ALAC, WMA "
                   "or Opus file, or it is damaged." },
        { "noextension", "Lorikeet can't read this file: it is not a WAV, AIFF, FLAC, Ogg Vorbis, MP3, M4A / AAC / "
                         "ALAC, WMA or Opus file, or it is damaged." },
    };
    for (auto& c : cases)
        EXPECT_EQ (whyUnreadable (juce::File ("/tmp").getChildFile (c.name)), c.message) << c.name;
}

TEST (ReaderMessages, WildcardsAndTheLoadPattern)
{
    EXPECT_EQ (readableWildcard(),
               "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.ogg;*.oga;*.mp3;*.m4a;*.aac;*.mp4;*.m4b;*.wma;*.opus");
    EXPECT_EQ (unreadableWildcard(), "*.ape;*.wv;*.mka;*.ac3;*.caf;*.amr;*.tta;*.mpc;*.dts");
    EXPECT_EQ (loadPattern(), "*.wav;*.mp3;*.flac;*.aif;*.aiff;*.ogg;*.m4a;*.aac;*.mp4;*.m4b;*.wma;*.opus");

    // Every readable extension has a reader that claims it.
    juce::AudioFormatManager formats;
    registerReaderSet (formats);
    for (auto& e : readableExtensions())
    {
        bool claimed = false;
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
            claimed = claimed || formats.getKnownFormat (i)->canHandleFile (juce::File ("/tmp/x" + e));
        EXPECT_TRUE (claimed) << e;
    }
}

struct Loader : ReaderSet
{
    TakeLoader loader;

    void waitForLoad()
    {
        for (int i = 0; i < 500 && loader.isLoading(); ++i)
            juce::Thread::sleep (10);
        ASSERT_FALSE (loader.isLoading());
    }
};

TEST_F (Loader, ASurroundFileIsMixedDownToStereoAndAMonoFileStaysMono)
{
    // Six channels (5.1), each a different level, all in phase: each side is
    // its front, half its surround and half the centre, scaled so that the
    // gains of a side sum to 1 (1 + 0.707 + 0.707); the LFE is left out.
    auto surround = temp["six.wav"];
    ASSERT_EQ (
        test::run ({ "sox",   "-n",    "-r",   "48000", "-c",   "6",     "-b",    "24",    surround.getFullPathName(),
                     "synth", "1",     "sine", "440",   "sine", "440",   "sine",  "440",   "sine",
                     "440",   "sine",  "440",  "sine",  "440",  "remix", "1v0.1", "2v0.2", "3v0.3",
                     "4v0.4", "5v0.5", "6v0.6" })
            .exitCode,
        0);
    ASSERT_EQ (loader.load (surround), "");
    waitForLoad();
    auto take = loader.loadedTake();
    EXPECT_EQ (loader.consumeError(), "");
    ASSERT_EQ (take->numChannels, 2);
    ASSERT_EQ (take->length(), 48000);
    const float norm = 1.0f + 0.707f + 0.707f;
    EXPECT_NEAR (take->minMax (0, 0, 48000).max, (0.1f + 0.707f * 0.3f + 0.707f * 0.5f) / norm, 0.002f);
    EXPECT_NEAR (take->minMax (1, 0, 48000).max, (0.2f + 0.707f * 0.3f + 0.707f * 0.6f) / norm, 0.002f);

    ASSERT_EQ (loader.load (made ("mono.wav", {}, 1)), "");
    waitForLoad();
    EXPECT_EQ (loader.loadedTake()->numChannels, 1);
    EXPECT_EQ (loader.loadedTake()->length(), 96000);
}

TEST_F (Loader, AFileCutShortKeepsWhatCouldBeReadAndSaysSo)
{
    // The index comes first, so the cut file still claims its whole length.
    // Four seconds, cut after about two and a half: every frame that decodes
    // stays, exactly as many as ffmpeg decodes, and nothing after them.
    auto whole = temp["whole.m4a"];
    ASSERT_EQ (test::run ({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=4:sample_rate=48000", "-ac", "2", "-c:a", "aac", "-movflags",
                            "+faststart", whole.getFullPathName() })
                   .exitCode,
               0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    const auto cut = withBytes ("cut.m4a", juce::MemoryBlock (bytes.getData(), bytes.getSize() * 3 / 5));

    ASSERT_EQ (loader.load (cut), "");
    waitForLoad();
    const auto take = loader.loadedTake();
    ASSERT_NE (take, nullptr);
    const auto raw = temp["cut.raw"];
    ASSERT_EQ (test::run ({ "ffmpeg", "-v", "quiet", "-y", "-i", cut.getFullPathName(), "-ac", "1", "-f", "f32le",
                            raw.getFullPathName() })
                   .exitCode,
               0);
    EXPECT_EQ (take->length(), raw.getSize() / 4);
    EXPECT_GT (take->length(), 65536);
    EXPECT_LT (take->length(), 192000);
    EXPECT_EQ (loader.consumeError(),
               "The file is cut off: Lorikeet kept the first " + formatTapeTime (take->length() / 48000.0, true) + ".");
}

TEST_F (Loader, RefusalsSayWhy)
{
    auto noise = temp["noise.wav"];
    noise.replaceWithText ("not a sound file at all");
    EXPECT_EQ (loader.load (noise),
               "Lorikeet can't read noise.wav - it opens WAV, MP3, FLAC, AIFF, Ogg, M4A / AAC and WMA files.");

    auto empty = temp["empty.wav"];
    ASSERT_EQ (
        test::run ({ "sox", "-n", "-r", "48000", "-c", "2", empty.getFullPathName(), "trim", "0", "0" }).exitCode, 0);
    EXPECT_EQ (loader.load (empty), "empty.wav holds no audio.");
}

} // namespace
