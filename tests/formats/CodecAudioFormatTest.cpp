// The system decoder's reader on files that ffmpeg and lame make from a known
// signal: lengths that hold exactly the encoded frames, no priming shift,
// exact seeking, zeros past the end, codec names, and damaged input.
// ffmpeg's own decode of each file is the independent judge of the samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/CodecAudioFormat.h"
#include "support/Tools.h"
#include "support/Wav.h"

using namespace lorikeet;

namespace
{

// Not a multiple of any codec's frame (1024, 1152, 2048, 960, 4096).
constexpr int64_t sourceFrames = 130001;

/** Interleaved float frames. */
struct Audio
{
    int channels = 0;
    std::vector<float> samples;
    int64_t frames() const { return channels > 0 ? (int64_t) samples.size() / channels : 0; }
    float at (int64_t frame, int channel) const { return samples[(size_t) (frame * channels + channel)]; }
};

/** A sweep and some low-passed noise per channel, different in each: sharp
    cross-correlation, content every codec keeps. */
float sourceValue (int channel, int64_t frame, double rate, uint32_t& noise, float& lowpassed)
{
    const double t = (double) frame / rate;
    const double seconds = (double) sourceFrames / rate;
    const double f0 = channel == 0 ? 80.0 : 6000.0, f1 = channel == 0 ? 9000.0 : 200.0;
    const double k = std::log (f1 / f0) / seconds;
    const double phase = 2.0 * juce::MathConstants<double>::pi * f0 * (std::exp (k * t) - 1.0) / k;
    noise = noise * 1664525u + 1013904223u;
    const float white = (float) (noise >> 8) / (float) (1u << 24) * 2.0f - 1.0f;
    lowpassed += 0.3f * (white - lowpassed);
    return 0.35f * (float) std::sin (phase) + 0.3f * lowpassed;
}

bool writeSourceWav (const juce::File& file, double rate, int channels)
{
    juce::AudioBuffer<float> buffer (channels, (int) sourceFrames);
    for (int c = 0; c < channels; ++c)
    {
        uint32_t noise = 12345u + (uint32_t) c * 777u;
        float lowpassed = 0.0f;
        for (int64_t i = 0; i < sourceFrames; ++i)
            buffer.setSample (c, (int) i, sourceValue (c, i, rate, noise, lowpassed));
    }
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned) channels, 16, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

Audio readWithJuceWav (const juce::File& file)
{
    const auto wav = ::test::readWav (file);
    Audio a;
    if (! wav.readable)
        return a;
    a.channels = (int) wav.channels;
    for (int i = 0; i < wav.audio.getNumSamples(); ++i)
        for (int c = 0; c < a.channels; ++c)
            a.samples.push_back (wav.audio.getSample (c, i));
    return a;
}

/** ffmpeg's own decode of a file, as float. */
Audio decodeWithFfmpeg (const juce::File& file, int channels)
{
    auto out = file.getSiblingFile (file.getFileName() + ".f32");
    const auto r = test::run ({ "ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-f", "f32le", "-c:a",
                                "pcm_f32le", out.getFullPathName() });
    Audio a;
    a.channels = channels;
    if (r.exitCode == 0)
        a.samples = ::test::readFloats (out);
    out.deleteFile();
    return a;
}

//==============================================================================
struct Case
{
    const char* name;
    const char* extension;
    int rate; // of the source; Opus files are always 48 kHz
    int channels;
    const char* tool; // "ffmpeg" with `args` after the input, or "lame" with `args` before it
    juce::StringArray args;
    const char* codec;
    const char* subtype;
    bool lossless;
    int lag;                  // where the decode lines up with the source (priming a file cannot describe)
    int lengthFrom, lengthTo; // the length's range around the source's (0, 0: exactly the encoded frames)
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> all {
        { "AacM4a44Stereo",
          ".m4a",
          44100,
          2,
          "ffmpeg",
          { "-c:a", "aac", "-aac_pns", "0", "-b:a", "160k" },
          "AAC",
          "1610-0-10",
          false,
          0,
          0,
          0 },
        { "AacM4a48Mono",
          ".m4a",
          48000,
          1,
          "ffmpeg",
          { "-c:a", "aac", "-aac_pns", "0", "-b:a", "96k", "-movflags", "+faststart" },
          "AAC",
          "1610-0-10",
          false,
          0,
          0,
          0 },
        { "AacMp4_48Stereo",
          ".mp4",
          48000,
          2,
          "ffmpeg",
          { "-c:a", "aac", "-aac_pns", "0", "-b:a", "160k" },
          "AAC",
          "1610-0-10",
          false,
          0,
          0,
          0 },
        { "AacM4b44Mono",
          ".m4b",
          44100,
          1,
          "ffmpeg",
          { "-c:a", "aac", "-aac_pns", "0", "-b:a", "96k" },
          "AAC",
          "1610-0-10",
          false,
          0,
          0,
          0 },
        { "AlacM4a44Stereo", ".m4a", 44100, 2, "ffmpeg", { "-c:a", "alac" }, "ALAC", "6c61-0-10", true, 0, 0, 0 },
        { "AlacM4a48Mono",
          ".m4a",
          48000,
          1,
          "ffmpeg",
          { "-c:a", "alac", "-movflags", "+faststart" },
          "ALAC",
          "6c61-0-10",
          true,
          0,
          0,
          0 },
        // Raw ADTS keeps no priming or length: the encoder's 1024 priming
        // frames stay in front and the last frame is decoded whole.
        { "AdtsAac44Stereo",
          ".aac",
          44100,
          2,
          "ffmpeg",
          { "-c:a", "aac", "-aac_pns", "0", "-b:a", "160k", "-f", "adts" },
          "AAC",
          "1610-0-10",
          false,
          1024,
          1024,
          2048 },
        // FFmpeg's own WMA encoder and decoder lose the first 2048-frame block
        // between them, and ASF keeps no padding count: the end is the last
        // whole block.
        { "Wma44Stereo",
          ".wma",
          44100,
          2,
          "ffmpeg",
          { "-c:a", "wmav2", "-b:a", "128k" },
          "WMA",
          "161-0-10",
          false,
          -2048,
          -4096,
          0 },
        { "Wma48Mono",
          ".wma",
          48000,
          1,
          "ffmpeg",
          { "-c:a", "wmav2", "-b:a", "64k" },
          "WMA",
          "161-0-10",
          false,
          -2048,
          -4096,
          0 },
        { "Opus48Stereo",
          ".opus",
          48000,
          2,
          "ffmpeg",
          { "-c:a", "libopus", "-b:a", "160k" },
          "Opus",
          "704f-0-10",
          false,
          0,
          0,
          0 },
        { "Opus48Mono",
          ".opus",
          48000,
          1,
          "ffmpeg",
          { "-c:a", "libopus", "-b:a", "96k" },
          "Opus",
          "704f-0-10",
          false,
          0,
          0,
          0 },
        { "Mp3Cbr44Stereo", ".mp3", 44100, 2, "lame", { "--quiet", "-b", "192" }, "MP3", "55-0-10", false, 0, 0, 0 },
        { "Mp3Vbr44Stereo", ".mp3", 44100, 2, "lame", { "--quiet", "-V", "2" }, "MP3", "55-0-10", false, 0, 0, 0 },
        { "Mp3Cbr48Mono", ".mp3", 48000, 1, "lame", { "--quiet", "-b", "96" }, "MP3", "55-0-10", false, 0, 0, 0 },
    };
    return all;
}

/** Every fixture made once for the whole program. */
struct Fixtures
{
    test::TempFolder temp;
    std::map<std::string, Audio> sources;
    std::map<std::string, juce::File> files;

    static Fixtures& get()
    {
        static Fixtures f;
        return f;
    }

    const Audio& source (int rate, int channels)
    {
        const auto key = std::to_string (rate) + "-" + std::to_string (channels);
        auto it = sources.find (key);
        if (it == sources.end())
        {
            auto wav = wavFor (rate, channels);
            it = sources.emplace (key, readWithJuceWav (wav)).first;
        }
        return it->second;
    }

    juce::File wavFor (int rate, int channels)
    {
        auto wav = temp["source-" + juce::String (rate) + "-" + juce::String (channels) + ".wav"];
        if (! wav.existsAsFile())
            writeSourceWav (wav, rate, channels);
        return wav;
    }

    juce::File file (const Case& c)
    {
        auto it = files.find (c.name);
        if (it != files.end())
            return it->second;
        const auto wav = wavFor (c.rate, c.channels);
        auto out = temp[juce::String (c.name) + c.extension];
        juce::StringArray command;
        if (juce::String (c.tool) == "lame")
        {
            command.add ("lame");
            command.addArray (c.args);
            command.addArray ({ wav.getFullPathName(), out.getFullPathName() });
        }
        else
        {
            command.addArray ({ "ffmpeg", "-v", "error", "-y", "-i", wav.getFullPathName() });
            command.addArray (c.args);
            command.add (out.getFullPathName());
        }
        const auto r = test::run (command, true);
        EXPECT_EQ (r.exitCode, 0) << command.joinIntoString (" ") << "\n" << r.output;
        files[c.name] = out;
        return out;
    }
};

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerCodecAudioFormat (formats);
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

/** Reads [start, start + count) through readSamples into two destination
    channels (a mono file fills both). */
struct Read
{
    bool ok = false;
    std::vector<float> left, right;
};

Read readRange (juce::AudioFormatReader& reader, int64_t start, int count)
{
    Read r;
    r.left.assign ((size_t) count, 12345.0f);
    r.right.assign ((size_t) count, 12345.0f);
    int* dest[2] = { reinterpret_cast<int*> (r.left.data()), reinterpret_cast<int*> (r.right.data()) };
    r.ok = reader.readSamples (dest, 2, 0, start, count);
    return r;
}

/** The whole file read front to back in the loader's block size. */
Audio readAll (juce::AudioFormatReader& reader, bool& ok)
{
    Audio a;
    a.channels = (int) reader.numChannels;
    ok = true;
    const int block = 65536;
    juce::AudioBuffer<float> buffer (a.channels, block);
    for (int64_t pos = 0; pos < reader.lengthInSamples; pos += block)
    {
        const int n = (int) std::min<int64_t> (block, reader.lengthInSamples - pos);
        auto* const* dest = reinterpret_cast<int* const*> (buffer.getArrayOfWritePointers());
        ok = reader.readSamples (dest, a.channels, 0, pos, n) && ok;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < a.channels; ++c)
                a.samples.push_back (buffer.getSample (c, i));
    }
    return a;
}

/** The lag (decoded relative to source) of the strongest cross-correlation of
    channel 0 over a window in the middle, and its normalised value. */
std::pair<int, double> bestLag (const Audio& decoded, const Audio& source, int maxLag)
{
    const int64_t window = 8192;
    const int64_t from = source.frames() / 2 - window / 2;
    int best = 0;
    double bestValue = -1.0;
    double sourceEnergy = 0.0;
    for (int64_t i = 0; i < window; ++i)
        sourceEnergy += (double) source.at (from + i, 0) * (double) source.at (from + i, 0);
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0, energy = 0.0;
        for (int64_t i = 0; i < window; ++i)
        {
            const double d = decoded.at (from + i + lag, 0);
            sum += d * (double) source.at (from + i, 0);
            energy += d * d;
        }
        const double value = sum / std::sqrt (std::max (1e-12, energy * sourceEnergy));
        if (value > bestValue)
        {
            bestValue = value;
            best = lag;
        }
    }
    return { best, bestValue };
}

//==============================================================================
struct MediaDecoderFile : ::testing::TestWithParam<Case>
{
    const Case& c = GetParam();
    juce::File file = Fixtures::get().file (c);
    const Audio& source = Fixtures::get().source (c.rate, c.channels);
    // Opus runs at 48 kHz whatever it was given; every source here already is.
    std::unique_ptr<juce::AudioFormatReader> reader = openReader (file);

    /** The straight decode, front to back, made once per file. */
    const Audio& straight()
    {
        static std::map<std::string, Audio> decoded;
        auto it = decoded.find (c.name);
        if (it == decoded.end())
        {
            bool ok = false;
            auto fresh = openReader (file);
            it = decoded.emplace (c.name, readAll (*fresh, ok)).first;
            EXPECT_TRUE (ok);
        }
        return it->second;
    }
};

TEST_P (MediaDecoderFile, OpensWithTheEncodedLengthAndTheCodecNames)
{
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "FFmpeg (AAC / WMA)");
    EXPECT_EQ (reader->sampleRate, (double) c.rate);
    EXPECT_EQ ((int) reader->numChannels, c.channels);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->metadataValues["codec"], c.codec);
    EXPECT_EQ (reader->metadataValues["subtype"], c.subtype);

    EXPECT_GE (reader->lengthInSamples, sourceFrames + c.lengthFrom);
    EXPECT_LE (reader->lengthInSamples, sourceFrames + c.lengthTo);
}

TEST_P (MediaDecoderFile, DecodesExactlyTheEncodedFramesInLine)
{
    ASSERT_NE (reader, nullptr);
    const auto& decoded = straight();
    ASSERT_EQ (decoded.frames(), reader->lengthInSamples);

    // ffmpeg's own decode agrees sample for sample (it may run on past the
    // end where the container's end trim is not applied).
    const auto judge = decodeWithFfmpeg (file, c.channels);
    ASSERT_GE (judge.frames(), decoded.frames());
    int64_t firstDifference = -1;
    for (size_t i = 0; i < decoded.samples.size() && firstDifference < 0; ++i)
        if (decoded.samples[i] != judge.samples[i])
            firstDifference = (int64_t) i / c.channels;
    EXPECT_EQ (firstDifference, -1);

    if (c.lossless)
    {
        EXPECT_EQ (decoded.samples, source.samples);
        return;
    }
    const auto [lag, correlation] = bestLag (decoded, source, 2500);
    EXPECT_EQ (lag, c.lag);
    EXPECT_GT (correlation, 0.9);
}

TEST_P (MediaDecoderFile, SeeksToExactlyTheFrameAsked)
{
    ASSERT_NE (reader, nullptr);
    const auto& decoded = straight();
    const int64_t length = reader->lengthInSamples;
    std::vector<int64_t> positions {
        0,    1,    1023, 1024, 1025, 1151,       1152,           1153,          2047,
        2048, 2049, 4607, 4608, 4609, length / 2, length / 2 + 1, length - 1500, length - 1
    };
    std::mt19937 shuffle (7);
    std::shuffle (positions.begin(), positions.end(), shuffle);

    const int count = 1500;
    for (const auto p : positions)
    {
        SCOPED_TRACE ("position " + std::to_string (p));
        const auto r = readRange (*reader, p, count);
        ASSERT_TRUE (r.ok);
        for (int i = 0; i < count; ++i)
        {
            const bool inside = p + i < length;
            const float l = inside ? decoded.at (p + i, 0) : 0.0f;
            const float rr = inside ? decoded.at (p + i, c.channels - 1) : 0.0f;
            if (r.left[(size_t) i] != l || r.right[(size_t) i] != rr)
            {
                ADD_FAILURE() << "frame " << p + i << " differs from the straight decode";
                break;
            }
        }
    }
}

TEST_P (MediaDecoderFile, ReadsZerosPastTheEnd)
{
    ASSERT_NE (reader, nullptr);
    const auto& decoded = straight();
    const int64_t length = reader->lengthInSamples;

    const auto across = readRange (*reader, length - 100, 500);
    ASSERT_TRUE (across.ok);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ (across.left[(size_t) i], i < 100 ? decoded.at (length - 100 + i, 0) : 0.0f) << i;

    const auto beyond = readRange (*reader, length + 10, 300);
    EXPECT_TRUE (beyond.ok);
    EXPECT_TRUE (std::all_of (beyond.left.begin(), beyond.left.end(), [] (float v) { return v == 0.0f; }));
}

INSTANTIATE_TEST_SUITE_P (Formats, MediaDecoderFile, ::testing::ValuesIn (cases()),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
// Damaged and mislabelled input: either no reader, or a read that says it
// failed; never silence passed off as audio, never a crash.

struct Damaged
{
    juce::String label;
    juce::File file;
    bool mayReadShort; // the format keeps no total length, so a cut file is a shorter file
};

TEST (MediaDecoderDamage, CutEmptyOrScribbledFilesNeverPassForAudio)
{
    auto& fixtures = Fixtures::get();
    std::vector<Damaged> damaged;

    for (const auto& c : cases())
    {
        const auto whole = fixtures.file (c);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));
        auto half = fixtures.temp[juce::String ("half-") + c.name + c.extension];
        half.replaceWithData (bytes.getData(), bytes.getSize() / 2);
        const juce::String ext (c.extension);
        // Raw ADTS, Ogg and ASF (as FFmpeg reads it) keep no total that
        // survives the cut: there a cut file is a shorter file.
        damaged.push_back ({ half.getFileName(), half, ext == ".aac" || ext == ".opus" || ext == ".wma" });
    }

    juce::Random random (99);
    for (const auto* ext : { ".m4a", ".aac", ".mp4", ".m4b", ".wma", ".opus", ".mp3" })
    {
        auto empty = fixtures.temp[juce::String ("empty") + ext];
        empty.replaceWithText ({});
        damaged.push_back ({ empty.getFileName(), empty, false });

        juce::MemoryBlock noise (200000);
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        auto scribbled = fixtures.temp[juce::String ("random") + ext];
        scribbled.replaceWithData (noise.getData(), noise.getSize());
        damaged.push_back ({ scribbled.getFileName(), scribbled, false });
    }
    auto text = fixtures.temp["notes.mp3"];
    text.replaceWithText (juce::String::repeatedString ("this is not a sound file\n", 2000));
    damaged.push_back ({ text.getFileName(), text, false });

    for (const auto& d : damaged)
    {
        SCOPED_TRACE (d.label.toStdString());
        auto reader = openReader (d.file);
        if (reader == nullptr)
            continue;
        bool ok = false;
        const auto audio = readAll (*reader, ok);
        if (ok)
        {
            // Only a cut file in a format without a total length may read in
            // full, and then it is (about) the half that is there.
            EXPECT_TRUE (d.mayReadShort);
            EXPECT_LT (reader->lengthInSamples, sourceFrames * 3 / 4);
        }
    }
}

// A cut file whose container still gives the whole length: a read that has to
// seek into the missing part fails, and never hands back silence as audio.
TEST (MediaDecoderDamage, ASeekIntoTheMissingPartIsAReadFailure)
{
    auto& fixtures = Fixtures::get();
    int tried = 0;
    for (const auto& c : cases())
    {
        const juce::String ext (c.extension);
        if (ext == ".aac" || ext == ".opus" || ext == ".wma" || ext == ".mp3")
            continue; // no total that survives the cut
        SCOPED_TRACE (c.name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (fixtures.file (c).loadFileAsData (bytes));
        auto cut = fixtures.temp[juce::String ("cut-") + c.name + c.extension];
        cut.replaceWithData (bytes.getData(), bytes.getSize() * 2 / 5);

        auto reader = openReader (cut);
        if (reader == nullptr || reader->lengthInSamples < sourceFrames * 3 / 4)
            continue; // refused, or the length already shows the cut
        ++tried;
        const auto late = readRange (*reader, reader->lengthInSamples - 5000, 4000);
        EXPECT_FALSE (late.ok);
        // Straight after, the part that is there still reads.
        EXPECT_TRUE (readRange (*reader, 1000, 4000).ok);
    }
    EXPECT_GT (tried, 0) << "some container kept its length through the cut";
}

TEST (MediaDecoderDamage, TheContentDecidesNotTheExtension)
{
    auto& fixtures = Fixtures::get();
    const auto& mp3Case = cases()[11];
    const auto mp3 = fixtures.file (mp3Case);
    auto renamed = fixtures.temp["really-an-mp3.m4a"];
    ASSERT_TRUE (mp3.copyFileTo (renamed));

    auto original = openReader (mp3);
    auto mislabelled = openReader (renamed);
    ASSERT_NE (original, nullptr);
    ASSERT_NE (mislabelled, nullptr);
    EXPECT_EQ (mislabelled->metadataValues["codec"], "MP3");
    bool ok1 = false, ok2 = false;
    EXPECT_EQ (readAll (*mislabelled, ok2).samples, readAll (*original, ok1).samples);
    EXPECT_TRUE (ok1 && ok2);
}

TEST (MediaDecoderDamage, OnlyFileStreamsOpenAndAStreamIsKeptWhenAsked)
{
    CodecAudioFormat format;
    auto* memory = new juce::MemoryInputStream (juce::MemoryBlock (1000), true);
    EXPECT_EQ (format.createReaderFor (memory, false), nullptr);
    delete memory; // still ours

    auto bad = Fixtures::get().temp["bad-stream.m4a"];
    bad.replaceWithText ("nothing to hear");
    auto* stream = new juce::FileInputStream (bad);
    EXPECT_EQ (format.createReaderFor (stream, false), nullptr);
    EXPECT_TRUE (stream->openedOk()); // not deleted: the caller may try another format
    delete stream;

    EXPECT_EQ (format.createReaderFor (new juce::FileInputStream (bad), true), nullptr);

    EXPECT_EQ (format.getFileExtensions(),
               juce::StringArray ({ ".m4a", ".aac", ".mp4", ".m4b", ".wma", ".opus", ".mp3" }));
    EXPECT_EQ (format.createWriterFor (nullptr, 44100.0, 2u, 16, {}, 0), nullptr);
}

} // namespace
