// Our FLAC reader on files the flac tool makes from sox's noise: every sample
// as `flac -d` decodes it, lengths the stream really holds (an unknown total,
// a total the file could never hold, a cut file, a file cut inside its
// metadata), damage filled with silence and the MD5 signature checked. flac
// itself is the judge: its decode for the samples, its analysis (`flac -a`)
// for where frames lie, `flac -t` for whether a file is damaged.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/FlacFileReader.h"
#include "formats/SoundFileReaders.h"
#include "support/Tools.h"

using namespace lorikeet;

namespace
{

/** Frames as 32-bit integers, one vector per channel. */
using Frames = std::vector<std::vector<int>>;

/** Where one frame lies in a file, as `flac -a` lists it. */
struct FrameSpan
{
    int64_t offset = 0, bytes = 0, firstSample = 0, samples = 0;
};

struct FlacReader : ::testing::Test
{
    test::TempFolder temp;

    void SetUp() override
    {
        if (! test::toolsInstalled ({ "/usr/bin/flac", "/usr/bin/sox" }))
            GTEST_SKIP() << "flac and sox are needed";
    }

    /** `seconds` of pink noise (a different one in each channel) made by sox,
        encoded by flac with the given extra arguments. */
    juce::File encoded (const juce::String& name, int bits, int channels, int rate, double seconds,
                        const juce::StringArray& flacArgs = {})
    {
        const auto wav = temp[name + ".wav"];
        const auto flac = temp[name + ".flac"];
        // WAV keeps 8-bit samples unsigned.
        EXPECT_EQ (test::run ({ "sox", "-R", "-n", "-r", juce::String (rate), "-b", juce::String (bits), "-e",
                                bits == 8 ? "unsigned-integer" : "signed-integer", "-c", juce::String (channels),
                                wav.getFullPathName(), "synth", juce::String (seconds), "pinknoise", "vol", "0.7" })
                       .exitCode,
                   0);
        juce::StringArray args { "flac", "--silent", "-f" };
        args.addArray (flacArgs);
        args.addArray ({ "-o", flac.getFullPathName(), wav.getFullPathName() });
        EXPECT_EQ (test::run (args).exitCode, 0) << name;
        return flac;
    }

    /** What `flac -d` makes of the file, read back as left-aligned integers
        (as our reader gives them). */
    Frames decodedByFlac (const juce::File& flac)
    {
        const auto wav = temp[flac.getFileNameWithoutExtension() + "-flac-d.wav"];
        EXPECT_EQ (test::run ({ "flac", "--silent", "-d", "-f", "-o", wav.getFullPathName(), flac.getFullPathName() })
                       .exitCode,
                   0);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatReader> reader (
            format.createReaderFor (wav.createInputStream().release(), true));
        if (reader == nullptr)
            return {};
        return readAll (*reader, 4096);
    }

    /** Every frame of `reader`, read in blocks of `block` frames in order. */
    static Frames readAll (juce::AudioFormatReader& reader, int block)
    {
        const auto length = (int) reader.lengthInSamples;
        Frames frames ((size_t) reader.numChannels, std::vector<int> ((size_t) length));
        for (int start = 0; start < length; start += block)
        {
            const int n = std::min (block, length - start);
            std::vector<int*> dest;
            for (auto& ch : frames)
                dest.push_back (ch.data() + start);
            EXPECT_TRUE (reader.read (dest.data(), (int) dest.size(), start, n, false));
        }
        return frames;
    }

    /** Reads of random places and lengths (some running over either end)
        give what `expected` holds there, zeros outside it. */
    static void readsAtRandomPlacesMatch (juce::AudioFormatReader& reader, const Frames& expected, int reads)
    {
        const auto length = (int64_t) expected[0].size();
        std::mt19937 random (7);
        for (int i = 0; i < reads; ++i)
        {
            const auto start = (int64_t) (random() % (uint32_t) (length + 2000)) - 1000;
            const auto n = 1 + (int) (random() % 9000u);
            Frames got (expected.size(), std::vector<int> ((size_t) n, 1));
            std::vector<int*> dest;
            for (auto& ch : got)
                dest.push_back (ch.data());
            ASSERT_TRUE (reader.read (dest.data(), (int) dest.size(), start, n, false));
            for (size_t c = 0; c < got.size(); ++c)
                for (int k = 0; k < n; ++k)
                {
                    const auto at = start + k;
                    ASSERT_EQ (got[c][(size_t) k], at >= 0 && at < length ? expected[c][(size_t) at] : 0)
                        << "channel " << c << " frame " << at;
                }
        }
    }

    static std::unique_ptr<FlacFileReader> open (const juce::File& file)
    {
        FlacFileFormat format;
        return std::unique_ptr<FlacFileReader> (
            dynamic_cast<FlacFileReader*> (format.createReaderFor (file.createInputStream().release(), true)));
    }

    /** The frames of a file as `flac -a` finds them. */
    std::vector<FrameSpan> framesOf (const juce::File& flac)
    {
        const auto analysis = temp[flac.getFileNameWithoutExtension() + ".ana"];
        EXPECT_EQ (
            test::run ({ "flac", "--silent", "-a", "-f", "-o", analysis.getFullPathName(), flac.getFullPathName() })
                .exitCode,
            0);
        std::vector<FrameSpan> spans;
        int64_t sample = 0;
        juce::StringArray lines;
        lines.addLines (analysis.loadFileAsString());
        for (const auto& line : lines)
        {
            if (! line.startsWith ("frame="))
                continue;
            auto field = [&] (const char* key)
            { return line.fromFirstOccurrenceOf (juce::String (key) + "=", false, false).getLargeIntValue(); };
            FrameSpan span;
            span.offset = field ("offset");
            span.bytes = field ("bits") / 8;
            span.samples = field ("blocksize");
            span.firstSample = sample;
            sample += span.samples;
            spans.push_back (span);
        }
        return spans;
    }

    static void patch (const juce::File& file, const std::function<void (uint8_t*, size_t)>& change)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        change (static_cast<uint8_t*> (bytes.getData()), bytes.getSize());
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    /** STREAMINFO's 36-bit total: the low nibble of byte 21 and bytes 22..25. */
    static void setClaimedTotal (const juce::File& file, uint64_t total)
    {
        patch (file,
               [total] (uint8_t* b, size_t)
               {
                   b[21] = (uint8_t) ((b[21] & 0xf0) | ((total >> 32) & 0x0f));
                   for (int i = 0; i < 4; ++i)
                       b[22 + i] = (uint8_t) (total >> (24 - 8 * i));
               });
    }

    static juce::File cutCopy (const juce::File& source, const juce::File& target, int64_t bytes)
    {
        juce::MemoryBlock data;
        source.loadFileAsData (data);
        target.replaceWithData (data.getData(), (size_t) bytes);
        return target;
    }

    static bool flacTestPasses (const juce::File& file)
    {
        return test::run ({ "flac", "--silent", "-t", file.getFullPathName() }).exitCode == 0;
    }
};

TEST_F (FlacReader, ReadsEveryDepthLayoutAndRateBitExactAsFlacDecodes)
{
    const struct
    {
        int bits, channels, rate;
    } cases[] = { { 16, 1, 44100 },
                  { 16, 2, 44100 },
                  { 24, 2, 96000 },
                  { 24, 1, 96000 },
                  { 8, 2, 22050 },
                  { 32, 2, 48000 },
                  { 16, 8, 48000 },
                  { 24, 6, 192000 },
                  // Rates far from the usual ones, up to FLAC's highest.
                  { 16, 1, 1000 },
                  { 16, 1, 655350 } };
    for (const auto& c : cases)
    {
        const auto name = juce::String (c.bits) + "-" + juce::String (c.channels) + "-" + juce::String (c.rate);
        SCOPED_TRACE (name.toStdString());
        const auto file = encoded (name, c.bits, c.channels, c.rate, 1.3);
        const auto expected = decodedByFlac (file);
        ASSERT_FALSE (expected.empty());

        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, (double) c.rate);
        EXPECT_EQ (reader->numChannels, (unsigned) c.channels);
        EXPECT_EQ (reader->bitsPerSample, (unsigned) c.bits);
        EXPECT_FALSE (reader->usesFloatingPointData);
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) expected[0].size());
        // Blocks that never line up with flac's 4096-frame blocks.
        EXPECT_EQ (readAll (*reader, 5000), expected);
        EXPECT_TRUE (reader->md5Checked());
        EXPECT_FALSE (reader->md5Mismatch());
        EXPECT_EQ (reader->framesFilledAfterDamage(), 0);
        EXPECT_EQ (reader->realEnd(), -1);
        EXPECT_TRUE (flacTestPasses (file));
    }
}

TEST_F (FlacReader, ReadsAtAnyPlaceInAnyOrder)
{
    const auto file = encoded ("seek", 24, 2, 48000, 6.0);
    const auto expected = decodedByFlac (file);
    auto reader = open (file);
    ASSERT_NE (reader, nullptr);
    readsAtRandomPlacesMatch (*reader, expected, 60);
    // None of that was a pass from the first frame to the last in order.
    EXPECT_FALSE (reader->md5Checked());
    // A read from the start onwards is again.
    EXPECT_EQ (readAll (*reader, 65536), expected);
    EXPECT_TRUE (reader->md5Checked());
    EXPECT_FALSE (reader->md5Mismatch());
}

TEST_F (FlacReader, AnUnknownOrImpossibleTotalIsReplacedByTheRealLength)
{
    // flac encoding raw samples from a pipe to a pipe knows no total and
    // cannot go back to fill STREAMINFO in: the total and the signature
    // stay zero.
    const auto source = encoded ("source", 16, 2, 44100, 2.5);
    const auto expected = decodedByFlac (source);
    const auto length = (int64_t) expected[0].size();

    const auto piped = temp["piped.flac"];
    ASSERT_EQ (test::run ({ "sh", "-c",
                            "sox " + temp["source.wav"].getFullPathName().quoted()
                                + " -t raw - | flac --silent --no-seektable --force-raw-format --endian=little"
                                  " --sign=signed --channels=2 --bps=16 --sample-rate=44100 -c - | cat > "
                                + piped.getFullPathName().quoted() })
                   .exitCode,
               0);

    const auto zeroed = temp["zeroed.flac"];
    ASSERT_TRUE (source.copyFileTo (zeroed));
    setClaimedTotal (zeroed, 0);

    const auto impossible = temp["impossible.flac"];
    ASSERT_TRUE (source.copyFileTo (impossible));
    setClaimedTotal (impossible, (1ull << 36) - 1);

    const struct
    {
        juce::File file;
        int64_t claimed;
        bool signed_;
        int64_t realEnd;
    } cases[] = { { piped, 0, false, -1 },
                  { zeroed, 0, true, -1 },
                  // The header claims more than the file holds: the real
                  // length, and the end is known to come before the claim.
                  { impossible, (int64_t) ((1ull << 36) - 1), true, length } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName().toStdString());
        auto reader = open (c.file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->claimedLength(), c.claimed);
        EXPECT_EQ (reader->lengthInSamples, length);
        EXPECT_EQ (reader->realEnd(), c.realEnd);
        EXPECT_EQ (readAll (*reader, 65536), expected);
        EXPECT_EQ (reader->md5Checked(), c.signed_);
        EXPECT_FALSE (reader->md5Mismatch());
        EXPECT_EQ (reader->framesFilledAfterDamage(), 0);
        // Seeking where the header's total is no guide.
        readsAtRandomPlacesMatch (*open (c.file), expected, 20);
    }
}

TEST_F (FlacReader, ACutFileEndsWhereItsLastWholeFrameEnds)
{
    const auto whole = encoded ("whole", 16, 2, 44100, 3.0);
    const auto expected = decodedByFlac (whole);
    const auto frames = framesOf (whole);
    ASSERT_GT (frames.size(), 10u);

    for (const double fraction : { 0.5, 0.77 })
    {
        const auto cutAt = (int64_t) ((double) whole.getSize() * fraction);
        SCOPED_TRACE ("cut at " + std::to_string (cutAt));
        const auto cut = cutCopy (whole, temp["cut.flac"], cutAt);
        EXPECT_FALSE (flacTestPasses (cut));

        // The last frame wholly inside the cut file, as flac's analysis of
        // the whole file places them.
        int64_t wholeFramesEnd = 0;
        for (const auto& f : frames)
            if (f.offset + f.bytes <= cutAt)
                wholeFramesEnd = f.firstSample + f.samples;

        auto reader = open (cut);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) expected[0].size()); // what the header says
        EXPECT_EQ (reader->realEnd(), -1);                                     // not met yet
        const auto got = readAll (*reader, 65536);
        EXPECT_EQ (reader->realEnd(), wholeFramesEnd);
        for (size_t c = 0; c < got.size(); ++c)
            for (int64_t i = 0; i < (int64_t) got[c].size(); ++i)
                ASSERT_EQ (got[c][(size_t) i], i < wholeFramesEnd ? expected[c][(size_t) i] : 0)
                    << "channel " << c << " frame " << i;
        EXPECT_EQ (reader->framesFilledAfterDamage(), 0);
        // Met in a whole pass: the audio there is not what was signed.
        EXPECT_TRUE (reader->md5Checked());
        EXPECT_TRUE (reader->md5Mismatch());

        // Met by reads that seek, past the end first.
        auto seeking = open (cut);
        ASSERT_NE (seeking, nullptr);
        std::vector<int> left (500), right (500);
        int* dest[] = { left.data(), right.data() };
        ASSERT_TRUE (seeking->read (dest, 2, seeking->lengthInSamples - 500, 500, false));
        EXPECT_EQ (left, std::vector<int> (500, 0));
        EXPECT_EQ (seeking->realEnd(), wholeFramesEnd);
        Frames present = expected;
        for (auto& ch : present)
            std::fill (ch.begin() + wholeFramesEnd, ch.end(), 0);
        readsAtRandomPlacesMatch (*seeking, present, 20);
    }
}

TEST_F (FlacReader, AFileCutInsideItsMetadataHoldsNoAudio)
{
    const auto whole = encoded ("padded", 16, 2, 44100, 3.0, { "--padding=16384" });
    const auto firstFrame = framesOf (whole).front().offset;
    ASSERT_GT (firstFrame, 16384);
    for (const auto cutAt : { (int64_t) 2000, firstFrame - 10 })
    {
        SCOPED_TRACE ("cut at " + std::to_string (cutAt));
        const auto cut = cutCopy (whole, temp["cut.flac"], cutAt);
        EXPECT_FALSE (flacTestPasses (cut));
        auto reader = open (cut);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->claimedLength(), 3 * 44100);
        EXPECT_EQ (reader->lengthInSamples, 0);
        EXPECT_EQ (reader->realEnd(), 0);
        std::vector<int> left (100, 1), right (100, 1);
        int* dest[] = { left.data(), right.data() };
        EXPECT_TRUE (reader->read (dest, 2, 0, 100, false));
        EXPECT_EQ (left, std::vector<int> (100, 0));
    }
}

TEST_F (FlacReader, AFlippedByteFillsItsFrameWithSilenceAndKeepsTheRest)
{
    const auto whole = encoded ("clean", 16, 2, 44100, 3.0);
    const auto expected = decodedByFlac (whole);
    const auto frames = framesOf (whole);
    ASSERT_GT (frames.size(), 20u);
    const auto& victim = frames[frames.size() / 2];

    const struct
    {
        const char* where;
        int64_t offset;
        int64_t removedBytes = 0; // a frame taken out whole instead of a byte flipped
    } cases[] = {
        { "in the samples", victim.offset + victim.bytes / 2 },
        { "in the frame header", victim.offset + 2 }, // block size and rate: the frame is lost with its sync
        { "in the first frame", frames.front().offset + frames.front().bytes / 3 },
        { "in the last frame", frames.back().offset + frames.back().bytes / 2 },
        // No checksum fails and no sync is lost: only the frame numbers jump.
        { "a frame taken out", victim.offset, victim.bytes },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        const auto damaged = temp["damaged.flac"];
        if (c.removedBytes > 0)
        {
            juce::MemoryBlock bytes;
            ASSERT_TRUE (whole.loadFileAsData (bytes));
            bytes.removeSection ((size_t) c.offset, (size_t) c.removedBytes);
            ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));
        }
        else
        {
            ASSERT_TRUE (whole.copyFileTo (damaged));
            patch (damaged, [&c] (uint8_t* b, size_t) { b[c.offset] ^= 0x5a; });
        }
        EXPECT_FALSE (flacTestPasses (damaged));

        auto reader = open (damaged);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) expected[0].size());
        const auto got = readAll (*reader, 65536);
        EXPECT_EQ (reader->realEnd(), -1);
        EXPECT_TRUE (reader->md5Checked());
        EXPECT_TRUE (reader->md5Mismatch());
        // Silence in the damaged frame's place, every other frame exactly as
        // flac decodes the clean file.
        const auto damagedFrame =
            std::find_if (frames.begin(), frames.end(),
                          [&c] (const FrameSpan& f) { return c.offset >= f.offset && c.offset < f.offset + f.bytes; });
        ASSERT_NE (damagedFrame, frames.end());
        EXPECT_EQ (reader->framesFilledAfterDamage(), damagedFrame->samples);
        const auto silentFrom = damagedFrame->firstSample, silentTo = silentFrom + damagedFrame->samples;
        auto withSilence = expected;
        for (auto& ch : withSilence)
            std::fill (ch.begin() + silentFrom, ch.begin() + silentTo, 0);
        for (size_t ch = 0; ch < got.size(); ++ch)
            for (int64_t i = 0; i < (int64_t) got[ch].size(); ++i)
                ASSERT_EQ (got[ch][(size_t) i], withSilence[ch][(size_t) i]) << "channel " << ch << " frame " << i;
        // The same where reads seek.
        readsAtRandomPlacesMatch (*open (damaged), withSilence, 30);
    }
}

TEST_F (FlacReader, AudioThatDoesNotMatchItsSignatureIsFoundOnlyOnAWholePass)
{
    const auto file = encoded ("signed", 16, 2, 44100, 3.0);
    const auto expected = decodedByFlac (file);
    // Change the stored signature: every frame still decodes cleanly.
    patch (file, [] (uint8_t* b, size_t) { b[30] ^= 0x01; });
    EXPECT_FALSE (flacTestPasses (file));

    {
        // A pass with a seek in it cannot check the signature.
        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        std::vector<int> left (4096), right (4096);
        int* dest[] = { left.data(), right.data() };
        ASSERT_TRUE (reader->read (dest, 2, 100000, 4096, false));
        for (juce::int64 at = 104096; at < reader->lengthInSamples; at += 4096)
            ASSERT_TRUE (reader->read (dest, 2, at, 4096, false));
        EXPECT_FALSE (reader->md5Checked());
        EXPECT_FALSE (reader->md5Mismatch());
    }
    {
        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (readAll (*reader, 65536), expected);
        EXPECT_TRUE (reader->md5Checked());
        EXPECT_TRUE (reader->md5Mismatch());
        EXPECT_EQ (reader->framesFilledAfterDamage(), 0);
    }
}

TEST_F (FlacReader, TheReaderSetReadsFlacThroughIt)
{
    const auto file = encoded ("set", 16, 2, 44100, 1.0);
    juce::AudioFormatManager formats;
    registerReaderSet (formats);
    auto reader = openSoundFile (formats, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_NE (dynamic_cast<FlacFileReader*> (reader.get()), nullptr);
    // The name the converter and the info command tell formats apart by.
    EXPECT_EQ (reader->getFormatName(), juce::FlacAudioFormat().getFormatName());

    auto* format = formats.findFormatForFileExtension ("flac");
    ASSERT_NE (format, nullptr);
    EXPECT_TRUE (format->canHandleFile (juce::File ("/x/a.FLAC")));
    EXPECT_EQ (format->getPossibleBitDepths(), juce::FlacAudioFormat().getPossibleBitDepths());
    EXPECT_EQ (format->getPossibleSampleRates(), juce::FlacAudioFormat().getPossibleSampleRates());

    // What is not FLAC does not open, and the stream stays the caller's.
    auto notFlac = std::make_unique<juce::MemoryInputStream> ("RIFF....WAVE", 12, false);
    EXPECT_EQ (format->createReaderFor (notFlac.get(), false), nullptr);
}

} // namespace
