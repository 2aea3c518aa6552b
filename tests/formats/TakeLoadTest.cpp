// What the loader makes of real files: the take holds exactly what the file
// holds (ffmpeg's decode of it is the judge, bit for bit for PCM), whatever
// the header or the name says; what is missing is said, never made up.
// Fixtures are made by ffmpeg and sox from a short stereo signal, and bent
// byte by byte where no tool writes such a file.

#include <gtest/gtest.h>

#include "settings/Formatting.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "formats/PcmFileReader.h"
#include "formats/SoundFileReaders.h"
#include "formats/TakeLoader.h"
#include "support/Tools.h"
#include "support/Wav.h"

using namespace lorikeet;

namespace
{

constexpr int rate = 48000;

/** Interleaved float frames, as ffmpeg decodes a file. */
struct Decoded
{
    int channels = 0;
    std::vector<float> samples;
    int64_t frames() const { return channels > 0 ? (int64_t) samples.size() / channels : 0; }
};

struct Load : ::testing::Test
{
    test::TempFolder temp;
    TakeLoader loader;

    /** Two seconds of stereo, a different tone on each side, as 24-bit WAV. */
    juce::File source()
    {
        auto f = temp["source.wav"];
        if (! f.existsAsFile())
        {
            EXPECT_EQ (test::run ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", f.getFullPathName(), "synth",
                                    "2", "sine", "440", "sine", "660", "gain", "-3" })
                           .exitCode,
                       0);
        }
        return f;
    }

    /** ffmpeg's encoding of the source into `name` with these output options. */
    juce::File encoded (const juce::String& name, const juce::StringArray& options)
    {
        auto f = temp[name];
        juce::StringArray args { "ffmpeg", "-v", "error", "-y", "-i", source().getFullPathName() };
        args.addArray (options);
        args.add (f.getFullPathName());
        EXPECT_EQ (test::run (args).exitCode, 0) << name;
        return f;
    }

    /** The same written to a pipe, as a stream leaves it (no sizes filled in). */
    juce::File streamed (const juce::String& name, const juce::String& muxer)
    {
        auto f = temp[name];
        const auto command = "ffmpeg -v error -y -i '" + source().getFullPathName() + "' -c:a pcm_s16"
                             + (muxer == "wav" ? "le" : "be") + " -f " + muxer + " - | cat > '" + f.getFullPathName()
                             + "'";
        EXPECT_EQ (test::run ({ "/bin/sh", "-c", command }).exitCode, 0) << name;
        return f;
    }

    juce::File withBytes (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto f = temp[name];
        f.replaceWithData (bytes.getData(), bytes.getSize());
        return f;
    }

    /** ffmpeg's decode of a file as 32-bit float, every channel. */
    Decoded decode (const juce::File& f)
    {
        Decoded d;
        const auto info = test::probeFirstAudioStream (f);
        d.channels = (int) info["channels"];
        auto raw = temp[f.getFileName() + ".f32"];
        EXPECT_EQ (test::run ({ "ffmpeg", "-v", "error", "-y", "-i", f.getFullPathName(), "-f", "f32le",
                                raw.getFullPathName() })
                       .exitCode,
                   0)
            << f.getFileName();
        d.samples = test::readFloats (raw);
        return d;
    }

    /** Loads the file to the end; the load's error text. */
    juce::String loadAll (const juce::File& f)
    {
        const auto refused = loader.load (f);
        EXPECT_EQ (refused, "") << f.getFileName();
        if (refused.isNotEmpty())
            return refused;
        for (int i = 0; i < 1000 && loader.isLoading(); ++i)
            juce::Thread::sleep (10);
        EXPECT_FALSE (loader.isLoading());
        return loader.consumeError();
    }

    /** Whether the take holds these frames of a decode, exactly or within
        `tolerance`; says where the first difference is. */
    static ::testing::AssertionResult takeHolds (const Take& take, const Decoded& d, int64_t frames,
                                                 float tolerance = 0.0f)
    {
        if (take.length() != frames)
            return ::testing::AssertionFailure() << "the take has " << take.length() << " frames, not " << frames;
        if (d.frames() < frames)
            return ::testing::AssertionFailure() << "ffmpeg decoded only " << d.frames() << " frames";
        std::vector<float> left ((size_t) frames), right ((size_t) frames);
        float* dest[2] = { left.data(), right.data() };
        take.read (0, frames, dest);
        for (int64_t i = 0; i < frames; ++i)
            for (int c = 0; c < take.numChannels; ++c)
            {
                const float got = dest[c][i];
                const float want = d.samples[(size_t) (i * d.channels + std::min (c, d.channels - 1))];
                if (! (std::abs (got - want) <= tolerance))
                    return ::testing::AssertionFailure()
                           << "frame " << i << " channel " << c << ": " << got << ", ffmpeg gives " << want;
            }
        return ::testing::AssertionSuccess();
    }
};

/** A WAV's bytes with the four-byte little-endian value at `at` replaced. */
void putLE32 (juce::MemoryBlock& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xFF);
}

void putBE32 (juce::MemoryBlock& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + (size_t) i] = (char) ((value >> (8 * (3 - i))) & 0xFF);
}

uint32_t getBE32 (const juce::MemoryBlock& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | (uint8_t) bytes[at + (size_t) i];
    return v;
}

/** Where a chunk id first appears (the chunk's header), or -1. */
int64_t chunkAt (const juce::MemoryBlock& bytes, const char* id)
{
    for (size_t i = 12; i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + i, id, 4) == 0)
            return (int64_t) i;
    return -1;
}

TEST_F (Load, EveryKindOfFileLoadsAsFfmpegDecodesIt)
{
    const auto s16 = encoded ("s16.wav", { "-c:a", "pcm_s16le" });

    // A zero-size chunk before the sound, and a recording never finished
    // (RIFF and data sizes still 0): both hold the bytes of s16.wav.
    auto bytes = test::fileBytes (s16);
    const auto data = (size_t) chunkAt (bytes, "data");
    juce::MemoryBlock withEmptyChunk (bytes.getData(), data);
    withEmptyChunk.append ("junk\0\0\0\0", 8);
    withEmptyChunk.append (static_cast<const char*> (bytes.getData()) + data, bytes.getSize() - data);
    putLE32 (withEmptyChunk, 4, (uint32_t) withEmptyChunk.getSize() - 8);
    const auto emptyChunk = withBytes ("empty-chunk.wav", withEmptyChunk);
    auto unfinishedBytes = bytes;
    putLE32 (unfinishedBytes, 4, 0);
    putLE32 (unfinishedBytes, data + 4, 0);
    const auto unfinished = withBytes ("unfinished.wav", unfinishedBytes);

    const struct
    {
        juce::File file;
        juce::File judge; // what ffmpeg decodes for the same sound
        float tolerance;
    } cases[] = {
        { s16, s16, 0.0f },
        { encoded ("s24.wav", { "-c:a", "pcm_s24le" }), {}, 0.0f },
        { encoded ("s32.wav", { "-c:a", "pcm_s32le" }), {}, 0.0f },
        { encoded ("u8.wav", { "-c:a", "pcm_u8" }), {}, 0.0f },
        { encoded ("f32.wav", { "-c:a", "pcm_f32le" }), {}, 0.0f },
        { encoded ("f64.wav", { "-c:a", "pcm_f64le" }), {}, 0.0f },
        { encoded ("rf64.wav", { "-c:a", "pcm_f32le", "-rf64", "always" }), {}, 0.0f },
        { encoded ("alaw.wav", { "-c:a", "pcm_alaw" }), {}, 0.0f },
        { encoded ("mulaw.wav", { "-c:a", "pcm_mulaw" }), {}, 0.0f },
        { encoded ("adpcm.wav", { "-c:a", "adpcm_ms" }), {}, 0.0f },
        { encoded ("gsm.wav", { "-ar", "8000", "-ac", "1", "-c:a", "libgsm_ms" }), {}, 0.0f },
        { encoded ("s16.aiff", { "-c:a", "pcm_s16be" }), {}, 0.0f },
        { encoded ("alaw.aifc", { "-c:a", "pcm_alaw", "-f", "aiff" }), {}, 0.0f },
        { encoded ("f32.aifc", { "-c:a", "pcm_f32be", "-f", "aiff" }), {}, 0.0f },
        { emptyChunk, s16, 0.0f },
        { unfinished, s16, 0.0f },
        { streamed ("streamed.wav", "wav"), s16, 0.0f },
        { streamed ("streamed.aiff", "aiff"), s16, 0.0f },
        { encoded ("opus.ogg", { "-c:a", "libopus" }), {}, 0.0f },
        { encoded ("flac-in-ogg.ogg", { "-c:a", "flac", "-f", "ogg" }), {}, 0.0f },
        { encoded ("a-wav.mp3", { "-c:a", "pcm_s16le", "-f", "wav" }), s16, 0.0f },
        // The framework's Vorbis decoder is not ffmpeg's: a rounding apart.
        { encoded ("vorbis.opus", { "-c:a", "libvorbis", "-f", "ogg" }), {}, 1.0e-4f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName().toStdString());
        const auto judged = decode (c.judge != juce::File() ? c.judge : c.file);
        ASSERT_GT (judged.frames(), 0);
        EXPECT_EQ (loadAll (c.file), "");
        const auto take = loader.loadedTake();
        ASSERT_NE (take, nullptr);
        EXPECT_EQ (take->numChannels, judged.channels);
        EXPECT_TRUE (takeHolds (*take, judged, judged.frames(), c.tolerance));
    }
}

TEST_F (Load, AStreamedFileIsAsLongAsItsSoundNotItsSizeFields)
{
    // A 3 s stream of 16-bit stereo: the WAV's sizes say 0xFFFFFFFF (6 h 45 min).
    for (const auto& muxer : { juce::String ("wav"), juce::String ("aiff") })
    {
        auto f = temp["three." + muxer];
        const auto command = juce::String ("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=3:sample_rate="
                                           "48000 -ac 2 -c:a pcm_s16")
                             + (muxer == "wav" ? "le" : "be") + " -f " + muxer + " - | cat > '" + f.getFullPathName()
                             + "'";
        ASSERT_EQ (test::run ({ "/bin/sh", "-c", command }).exitCode, 0);
        EXPECT_EQ (loadAll (f), "") << muxer;
        EXPECT_EQ (loader.loadedTake()->length(), 3 * rate) << muxer;
    }
}

TEST_F (Load, ACutFileKeepsExactlyWhatItHoldsAndSaysSo)
{
    // Each cut keeps 1.5 s of whole frames plus part of one more frame.
    const auto s16 = encoded ("whole.wav", { "-c:a", "pcm_s16le" });
    const auto f32 = encoded ("whole-float.wav", { "-c:a", "pcm_f32le" });
    const auto aiff = encoded ("whole.aiff", { "-c:a", "pcm_s24be" });
    const auto alaw = encoded ("whole.aifc", { "-c:a", "pcm_alaw", "-f", "aiff" });

    const struct
    {
        juce::File whole;
        const char* dataChunk;
        int headerExtra; // bytes between the chunk's header and its sound (SSND's offset and block size)
        int frameBytes;
    } cases[] = { { s16, "data", 0, 4 }, { f32, "data", 0, 8 }, { aiff, "SSND", 8, 6 }, { alaw, "SSND", 8, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.whole.getFileName().toStdString());
        const auto bytes = test::fileBytes (c.whole);
        const auto soundStart = (size_t) chunkAt (bytes, c.dataChunk) + 8 + (size_t) c.headerExtra;
        const auto keep = soundStart + (size_t) (rate * 3 / 2) * (size_t) c.frameBytes + 1;
        const auto cut = withBytes ("cut-" + c.whole.getFileName(), juce::MemoryBlock (bytes.getData(), keep));

        EXPECT_EQ (loadAll (cut), "The file is cut off: Lorikeet kept the first 00:01.5.");
        const auto take = loader.loadedTake();
        ASSERT_NE (take, nullptr);
        EXPECT_TRUE (takeHolds (*take, decode (c.whole), rate * 3 / 2));
    }

    // Nothing of the sound left: nothing kept, and not said to be.
    const auto bytes = test::fileBytes (s16);
    const auto headerOnly =
        withBytes ("header-only.wav", juce::MemoryBlock (bytes.getData(), (size_t) chunkAt (bytes, "data") + 8 + 3));
    EXPECT_EQ (loader.load (headerOnly),
               "header-only.wav has no audio Lorikeet can read - it may be cut off or damaged.");
}

TEST_F (Load, ACutOrDamagedFlacKeepsWhatItHoldsAndSaysWhatHappened)
{
    const auto whole = encoded ("whole.flac", { "-c:a", "flac" });
    const auto bytes = test::fileBytes (whole);

    // Cut in the middle: the whole frames before the cut stay, nothing after.
    const auto cut = withBytes ("cut.flac", juce::MemoryBlock (bytes.getData(), bytes.getSize() / 2));
    const auto cutSaid = loadAll (cut);
    const auto kept = loader.loadedTake();
    ASSERT_NE (kept, nullptr);
    EXPECT_GT (kept->length(), 0);
    EXPECT_LT (kept->length(), 2 * rate);
    EXPECT_EQ (cutSaid, "The file is cut off: Lorikeet kept the first "
                            + formatTapeTime ((double) kept->length() / rate, true) + ".");
    EXPECT_TRUE (takeHolds (*kept, decode (whole), kept->length()));

    // A scribbled stretch in the middle: the take keeps its length, the rest is the file's.
    auto scribbled = bytes;
    for (size_t i = bytes.getSize() / 2; i < bytes.getSize() / 2 + 64; ++i)
        static_cast<uint8_t*> (scribbled.getData())[i] ^= 0x5a;
    EXPECT_EQ (loadAll (withBytes ("scribbled.flac", scribbled)), TakeLoader::damagedMessage);
    EXPECT_EQ (loader.loadedTake()->length(), 2 * rate);
}

TEST_F (Load, AnAiffReadsOnlyTheSamplesOfItsSoundChunk)
{
    // COMM promises 1000 frames more than SSND holds, and another chunk of
    // loud bytes follows the sound: none of it may be read as sound.
    const auto whole = encoded ("whole.aiff", { "-c:a", "pcm_s16be" });
    auto bytes = test::fileBytes (whole);
    const auto comm = (size_t) chunkAt (bytes, "COMM");
    const auto frames = getBE32 (bytes, comm + 10);
    ASSERT_EQ (frames, (uint32_t) (2 * rate));
    putBE32 (bytes, comm + 10, frames + 1000);
    juce::MemoryBlock loud (8 + 4000);
    std::memcpy (loud.getData(), "APPL", 4);
    putBE32 (loud, 4, 4000);
    std::memset (static_cast<char*> (loud.getData()) + 8, 0x7F, 4000);
    bytes.append (loud.getData(), loud.getSize());
    putBE32 (bytes, 4, (uint32_t) bytes.getSize() - 8);
    const auto overPromised = withBytes ("over-promised.aiff", bytes);

    // An SSND whose sound starts after an offset of padding (loud bytes too).
    auto padded = test::fileBytes (whole);
    const auto ssnd = (size_t) chunkAt (padded, "SSND");
    juce::MemoryBlock withOffset (padded.getData(), ssnd + 16);
    juce::MemoryBlock pad (12);
    std::memset (pad.getData(), 0x7F, 12);
    withOffset.append (pad.getData(), pad.getSize());
    withOffset.append (static_cast<const char*> (padded.getData()) + ssnd + 16, padded.getSize() - ssnd - 16);
    putBE32 (withOffset, ssnd + 4, getBE32 (padded, ssnd + 4) + 12);
    putBE32 (withOffset, ssnd + 8, 12);
    putBE32 (withOffset, 4, (uint32_t) withOffset.getSize() - 8);
    const auto offset = withBytes ("offset.aiff", withOffset);

    const auto judged = decode (whole);
    for (const auto& f : { overPromised, offset })
    {
        SCOPED_TRACE (f.getFileName().toStdString());
        const auto said = loadAll (f);
        EXPECT_FALSE (said.contains ("kept what it could")) << said;
        EXPECT_TRUE (takeHolds (*loader.loadedTake(), judged, 2 * rate));
    }
}

TEST_F (Load, SurroundIsMixedDownByTheConvertersRuleInTheFilesOwnChannelOrder)
{
    // A 5.1 file with a tone in one speaker only. Every reader hands the
    // channels over in its own order (Vorbis puts the centre second); the
    // tone must land where its speaker is.
    struct Case
    {
        const char* name;
        juce::StringArray codec;
        int speaker; // WAV order: FL FR C LFE BL BR
        float left, right;
        float tolerance;
    };
    // 5.1 sums to 1 + 0.707 + 0.707 on each side, which the gains are divided by.
    const float norm = 1.0f + 0.707f + 0.707f;
    const Case cases[] = {
        { "right.wav", { "-c:a", "pcm_s24le" }, 1, 0.0f, 1.0f / norm, 0.002f },
        { "right.ogg", { "-c:a", "libvorbis" }, 1, 0.0f, 1.0f / norm, 0.03f },
        { "centre.ogg", { "-c:a", "libvorbis" }, 2, 0.707f / norm, 0.707f / norm, 0.03f },
        { "back-left.flac", { "-c:a", "flac" }, 4, 0.707f / norm, 0.0f, 0.002f },
        { "lfe.m4a", { "-c:a", "aac", "-b:a", "384k" }, 3, 0.0f, 0.0f, 0.01f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto surround = temp[juce::String ("surround-") + c.name + ".wav"];
        juce::StringArray remix { "remix" };
        for (int s = 0; s < 6; ++s)
            remix.add (juce::String (s + 1) + (s == c.speaker ? "v1" : "v0"));
        juce::StringArray args { "sox",   "-n", "-r", "48000", "-c", "6", "-b", "24", surround.getFullPathName(),
                                 "synth", "1" };
        for (int s = 0; s < 6; ++s)
            args.addArray ({ "sine", "440" });
        args.addArray ({ "gain", "-6" });
        args.addArray (remix);
        ASSERT_EQ (test::run (args).exitCode, 0);
        auto coded = temp[c.name];
        juce::StringArray encode { "ffmpeg",          "-v", "error", "-y", "-i", surround.getFullPathName(),
                                   "-channel_layout", "5.1" };
        encode.addArray (c.codec);
        encode.add (coded.getFullPathName());
        ASSERT_EQ (test::run (encode).exitCode, 0);

        EXPECT_EQ (loadAll (coded), "");
        const auto take = loader.loadedTake();
        ASSERT_EQ (take->numChannels, 2);
        const float tone = 0.5f; // -6 dB
        const auto middle = take->length() / 2;
        EXPECT_NEAR (take->minMax (0, middle - 4800, middle + 4800).max, tone * c.left, c.tolerance);
        EXPECT_NEAR (take->minMax (1, middle - 4800, middle + 4800).max, tone * c.right, c.tolerance);
    }
}

TEST_F (Load, SamplesThatAreNotNumbersBecomeSilenceAndAreReportedOnce)
{
    // A float WAV with NaN, both infinities and a few ordinary samples.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<float> samples { 0.25f, -0.5f, nan, 0.125f, inf, -inf, 0.75f, nan };
    auto f = temp["not-numbers.wav"];
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (f.createOutputStream().release(), rate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        const float left[] = { samples[0], samples[2], samples[4], samples[6] };
        const float right[] = { samples[1], samples[3], samples[5], samples[7] };
        const float* chans[] = { left, right };
        ASSERT_TRUE (writer->writeFromFloatArrays (chans, 2, 4));
    }
    EXPECT_EQ (loadAll (f), "Some samples of the file were not numbers; Lorikeet made them silent.");
    const auto take = loader.loadedTake();
    ASSERT_EQ (take->length(), 4);
    const float expected[2][4] = { { 0.25f, 0.0f, 0.0f, 0.75f }, { -0.5f, 0.125f, 0.0f, 0.0f } };
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (take->sampleAt (c, i), expected[c][i]) << "channel " << c << " frame " << i;
}

TEST_F (Load, FreeMemoryIsCheckedBeforeAndWhileLoading)
{
    const auto f = encoded ("three.wav", { "-f", "lavfi", "-i", "sine=duration=3:sample_rate=48000", "-map", "1:a",
                                           "-ac", "2", "-c:a", "pcm_s16le" });

    // Too little from the start: refused, nothing taken.
    loader.setMemoryProbe ([] { return TakeLoader::lowMemoryBytes + 1000; });
    EXPECT_EQ (loader.load (f), "There is not enough free memory to load three.wav (it needs about 2 MB).");

    // Enough to start, then the computer runs short after the first block.
    int calls = 0;
    loader.setMemoryProbe ([&calls] { return ++calls == 1 ? int64_t (4) << 30 : TakeLoader::lowMemoryBytes - 1; });
    EXPECT_EQ (loadAll (f), "Loading stopped: the computer is running out of memory. Lorikeet kept the first 00:01.3.");
    EXPECT_EQ (loader.loadedTake()->length(), Take::blockFrames);

    // Memory that cannot be measured does not stop anything.
    loader.setMemoryProbe ([] { return int64_t (-1); });
    EXPECT_EQ (loadAll (f), "");
    EXPECT_EQ (loader.loadedTake()->length(), 3 * rate);
}

TEST_F (Load, RefusalsSayWhatIsWrongWithTheFile)
{
    // An absurd header is called damaged; an empty file that is whole holds no
    // audio, however large its other chunks make it.
    const auto crowd = ::test::pcm16Wav (48000, 300, 100, 100 * 300 * 2);
    EXPECT_EQ (loader.load (withBytes ("crowd.wav", crowd)),
               "Lorikeet can't read crowd.wav: its header doesn't make sense - it may be damaged.");

    EXPECT_EQ (loader.load (withBytes ("silent-but-whole.wav", test::emptyButWholeWav (48000))),
               "silent-but-whole.wav holds no audio.");
}

} // namespace

namespace
{
/** A reader of 48 kHz stereo at 0.5 whose reads fail for the frames in
    [failFrom, failTo). */
struct PatchyReader final : juce::AudioFormatReader
{
    PatchyReader (juce::InputStream* in, int64_t frames, int64_t from, int64_t to)
        : juce::AudioFormatReader (in, "patchy"),
          failFrom (from),
          failTo (to)
    {
        sampleRate = 48000.0;
        numChannels = 2;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        lengthInSamples = frames;
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        if (start < failTo && start + count > failFrom)
            return false;
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                juce::FloatVectorOperations::fill (reinterpret_cast<float*> (dest[c]) + offset, 0.5f, count);
        return true;
    }

    int64_t failFrom, failTo;
};

struct PatchyFormat final : juce::AudioFormat
{
    PatchyFormat (int64_t frames, int64_t from, int64_t to)
        : juce::AudioFormat ("patchy", ".patchy"),
          length (frames),
          failFrom (from),
          failTo (to)
    {
    }
    juce::Array<int> getPossibleSampleRates() override { return { 48000 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override
    {
        return new PatchyReader (in, length, failFrom, failTo);
    }
    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    int64_t length, failFrom, failTo;
};
} // namespace

TEST_F (Load, BlocksThatCannotBeReadAreSilenceAtTheirTimeWhenTheRestReads)
{
    constexpr int64_t block = 65536;
    const struct
    {
        int64_t failFrom, failTo;
        int64_t kept;
        const char* said;
    } cases[] = {
        // A block in the middle: silence there, the rest at its time.
        { 2 * block + 10, 2 * block + 20, 5 * block, TakeLoader::damagedMessage },
        // Up to the end: nothing after the last block that read is made up.
        { 3 * block + 10, 5 * block, 3 * block, "Part of the file could not be read; Lorikeet kept what it could." },
    };
    for (const auto& c : cases)
    {
        TakeLoader patchy;
        patchy.getFormatManager().registerFormat (new PatchyFormat (5 * block, c.failFrom, c.failTo), false);
        const auto file = temp["sound.patchy"];
        ASSERT_TRUE (file.replaceWithText ("patchy"));
        ASSERT_EQ (patchy.load (file), "");
        for (int i = 0; i < 1000 && patchy.isLoading(); ++i)
            juce::Thread::sleep (10);
        EXPECT_EQ (patchy.consumeError(), c.said);
        const auto take = patchy.loadedTake();
        ASSERT_EQ (take->length(), c.kept);

        std::vector<float> left ((size_t) c.kept), right ((size_t) c.kept);
        float* dest[2] = { left.data(), right.data() };
        take->read (0, c.kept, dest);
        for (int64_t i = 0; i < c.kept; i += 997)
        {
            const bool inFailedBlock = i >= (c.failFrom / block) * block && i < (c.failTo + block - 1) / block * block;
            EXPECT_EQ (left[(size_t) i], inFailedBlock ? 0.0f : 0.5f) << "frame " << i;
        }
    }
}
