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
#include "formats/CodecAudioReader.h"
#include "formats/TakeLoader.h"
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
          2048 }, // the container's end: ASF stamps whole milliseconds, rounding each packet's time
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
          2048 }, // the container's end: ASF stamps whole milliseconds, rounding each packet's time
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
    // end where the container's end trim is not applied). A WMA decoder
    // stops a frame or two short of the container's end: silence up to it.
    const auto judge = decodeWithFfmpeg (file, c.channels);
    const int64_t silentTail = juce::String (c.codec) == "WMA" ? 2 * 2048 + c.rate / 50 : 0;
    ASSERT_GE (judge.frames() + silentTail, decoded.frames());
    int64_t firstDifference = -1;
    for (size_t i = 0; i < decoded.samples.size() && firstDifference < 0; ++i)
        if (decoded.samples[i] != (i < judge.samples.size() ? judge.samples[i] : 0.0f))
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
// Damaged and mislabelled input: either no reader, a read that says it
// failed, or a reader that says where the stream really ended; never silence
// passed off as audio, never a crash.

struct Damaged
{
    juce::String label;
    juce::File file;
    bool mayReadShort; // the format keeps no total length, so a cut file is a shorter file
};

CodecAudioReader* asCodecReader (juce::AudioFormatReader* reader)
{
    return dynamic_cast<CodecAudioReader*> (reader);
}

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
        if (! ok)
            continue;
        const auto realEnd = asCodecReader (reader.get())->realEnd();
        if (realEnd >= 0)
        {
            // A cut file that kept its total: the reader says where the frames
            // stop, and everything after that reads as zeros.
            EXPECT_GT (realEnd, sourceFrames / 4);
            EXPECT_LT (realEnd, sourceFrames * 3 / 4);
            EXPECT_TRUE (std::all_of (audio.samples.begin() + (std::ptrdiff_t) (realEnd * audio.channels),
                                      audio.samples.end(), [] (float v) { return v == 0.0f; }));
        }
        else
        {
            // Only a cut file in a format without a total length may read in
            // full, and then it is (about) the half that is there.
            EXPECT_TRUE (d.mayReadShort);
            EXPECT_LT (reader->lengthInSamples, sourceFrames * 3 / 4);
        }
    }
}

// A cut file whose container still gives the whole length: a read that has to
// seek into the missing part reads zeros, says where the stream really ended,
// and never hands back silence as audio.
TEST (MediaDecoderDamage, ASeekIntoTheMissingPartFindsWhereTheStreamEnded)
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
        auto* codec = asCodecReader (reader.get());
        const auto late = readRange (*reader, reader->lengthInSamples - 5000, 4000);
        EXPECT_TRUE (late.ok);
        EXPECT_TRUE (std::all_of (late.left.begin(), late.left.end(), [] (float v) { return v == 0.0f; }));

        // Where it ended is where ffmpeg's own decode of the cut file stops.
        const auto judge = decodeWithFfmpeg (cut, c.channels);
        EXPECT_NEAR ((double) codec->realEnd(), (double) judge.frames(), 0.0);

        // Straight after, the part that is there still reads, as ffmpeg decodes it.
        const auto early = readRange (*reader, 1000, 4000);
        ASSERT_TRUE (early.ok);
        for (int i = 0; i < 4000; ++i)
            ASSERT_EQ (early.left[(size_t) i], judge.at (1000 + i, 0)) << i;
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

//==============================================================================
// Damage that players skip: a stretch of overwritten bytes, a cut, junk or a
// tag after the last frame. What decodes is kept, at its time, and ffmpeg's
// own decode of the same damaged file judges it.

/** A file of `seconds` of noise and a tone (44.1 kHz stereo) encoded by lame
    (`args` before the input) or ffmpeg (`args` after it). */
juce::File encodedNoise (const juce::String& name, double seconds, bool lame, const juce::StringArray& args)
{
    auto& temp = Fixtures::get().temp;
    auto out = temp[name];
    if (out.existsAsFile())
        return out;
    auto wav = temp["noise-" + juce::String (seconds) + ".wav"];
    if (! wav.existsAsFile())
    {
        EXPECT_EQ (test::run ({ "sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.getFullPathName(), "synth",
                                juce::String (seconds), "pinknoise", "sine", "440", "vol", "0.5" })
                       .exitCode,
                   0);
    }
    juce::StringArray command;
    if (lame)
        command.addArray (juce::StringArray { "lame" });
    else
        command.addArray ({ "ffmpeg", "-v", "error", "-y", "-i", wav.getFullPathName() });
    command.addArray (args);
    if (lame)
        command.add (wav.getFullPathName());
    command.add (out.getFullPathName());
    const auto r = test::run (command, true);
    EXPECT_EQ (r.exitCode, 0) << command.joinIntoString (" ") << "\n" << r.output;
    return out;
}

/** A copy with `count` bytes overwritten at each fraction of the file (the
    same noise every run). */
juce::File overwritten (const juce::File& from, const juce::String& name, const std::vector<double>& at, int count)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (from.loadFileAsData (bytes));
    std::mt19937 noise (5);
    auto* data = static_cast<uint8_t*> (bytes.getData());
    for (const auto fraction : at)
    {
        const auto start = (size_t) ((double) bytes.getSize() * fraction);
        for (size_t i = start; i < std::min (bytes.getSize(), start + (size_t) count); ++i)
            data[i] = (uint8_t) noise();
    }
    auto out = Fixtures::get().temp[name];
    out.replaceWithData (bytes.getData(), bytes.getSize());
    return out;
}

/** A copy of the first `fraction` of the file, then `extra` bytes. */
juce::File cutWith (const juce::File& from, const juce::String& name, double fraction, const juce::MemoryBlock& extra)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (from.loadFileAsData (bytes));
    bytes.setSize ((size_t) ((double) bytes.getSize() * fraction));
    bytes.append (extra.getData(), extra.getSize());
    auto out = Fixtures::get().temp[name];
    out.replaceWithData (bytes.getData(), bytes.getSize());
    return out;
}

/** An APEv2 tag (header, one title item, footer) as taggers append it. */
juce::MemoryBlock apeTag()
{
    juce::MemoryOutputStream item;
    const juce::String value ("Damaged but playable");
    item.writeInt ((int) value.getNumBytesAsUTF8());
    item.writeInt (0);
    item.write ("Title", 6);
    item.write (value.toRawUTF8(), value.getNumBytesAsUTF8());

    juce::MemoryOutputStream tag;
    auto frame = [&] (bool header)
    {
        tag.write ("APETAGEX", 8);
        tag.writeInt (2000);
        tag.writeInt ((int) item.getDataSize() + 32);
        tag.writeInt (1);
        tag.writeInt ((int) (0x80000000u | (header ? 0x20000000u : 0u)));
        tag.writeInt64 (0);
    };
    frame (true);
    tag.write (item.getData(), item.getDataSize());
    frame (false);
    return tag.getMemoryBlock();
}

/** Bytes of junk with no 0xff in them (nothing a decoder could take for a frame). */
juce::MemoryBlock junk (size_t count)
{
    juce::MemoryBlock b (count);
    std::mt19937 noise (3);
    for (size_t i = 0; i < count; ++i)
        static_cast<uint8_t*> (b.getData())[i] = (uint8_t) (noise() % 255);
    return b;
}

/** Whether `window` frames of ours from `from` equal the judge's from `from - lag`
    for some lag in [0, maxLag]; the lag, or -1. */
int64_t lagWhereTheyMatch (const Audio& ours, const Audio& judge, int64_t from, int64_t window, int64_t maxLag)
{
    for (int64_t lag = 0; lag <= maxLag; ++lag)
    {
        if (from - lag < 0 || from - lag + window > judge.frames() || from + window > ours.frames())
            continue;
        bool same = true;
        for (int64_t i = 0; i < window && same; ++i)
            for (int c = 0; c < ours.channels && same; ++c)
                same = ours.at (from + i, c) == judge.at (from - lag + i, c);
        if (same)
            return lag;
    }
    return -1;
}

struct StretchCase
{
    const char* name;
    const char* extension;
    double seconds;
    bool lame;
    juce::StringArray args;
    std::vector<double> at; // where the stretches start, as fractions of the file
    int bytes;
    double marginSeconds; // how far around a stretch the damage may be heard
    bool lengthAsFfmpeg;  // long enough that the filled frames are within 0.1 % of the length
};

void PrintTo (const StretchCase& c, std::ostream* os)
{
    *os << c.name;
}

struct DamagedStretch : ::testing::TestWithParam<StretchCase>
{
};

TEST_P (DamagedStretch, IsFilledWithSilenceAndTheRestStaysAtItsTime)
{
    const auto& c = GetParam();
    const auto whole = encodedNoise (juce::String ("whole-") + c.name + c.extension, c.seconds, c.lame, c.args);
    const auto damaged = overwritten (whole, juce::String ("damaged-") + c.name + c.extension, c.at, c.bytes);

    auto clean = openReader (whole);
    auto reader = openReader (damaged);
    ASSERT_NE (clean, nullptr);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, clean->lengthInSamples);

    bool cleanOk = false, ok = false;
    const auto expected = readAll (*clean, cleanOk);
    const auto audio = readAll (*reader, ok);
    ASSERT_TRUE (cleanOk);
    EXPECT_TRUE (ok);
    auto* codec = asCodecReader (reader.get());
    EXPECT_EQ (codec->realEnd(), -1);
    EXPECT_GT (codec->framesFilledAfterDamage(), 0);
    EXPECT_LT (codec->framesFilledAfterDamage(), (int64_t) (c.at.size() * 44100 / 5));

    // Away from the stretches, the damaged file reads exactly as the whole
    // one does, frame for frame at the same times.
    const auto length = expected.frames();
    const auto margin = (int64_t) (c.marginSeconds * 44100);
    auto nearDamage = [&] (int64_t frame)
    {
        return std::any_of (c.at.begin(), c.at.end(),
                            [&] (double f) { return std::abs (frame - (int64_t) (f * (double) length)) < margin; });
    };
    int64_t differing = 0, differingAway = 0;
    for (int64_t i = 0; i < std::min (length, audio.frames()); ++i)
        if (audio.at (i, 0) != expected.at (i, 0) || audio.at (i, 1) != expected.at (i, 1))
        {
            ++differing;
            differingAway += nearDamage (i) ? 0 : 1;
        }
    EXPECT_GT (differing, 0);
    EXPECT_EQ (differingAway, 0);

    // ffmpeg skips the same frames without keeping the time: before the first
    // stretch its decode is ours, after the last it is ours shifted by what
    // it left out.
    const auto judge = decodeWithFfmpeg (damaged, 2);
    const auto firstDamage = (int64_t) (c.at.front() * (double) length) - margin;
    EXPECT_EQ (lagWhereTheyMatch (audio, judge, 0, firstDamage, 0), 0);
    const auto afterLast = (int64_t) (c.at.back() * (double) length) + margin;
    EXPECT_GE (lagWhereTheyMatch (audio, judge, afterLast, 4096, 30 * 2048), 0);
    if (c.lengthAsFfmpeg)
    {
        EXPECT_NEAR ((double) reader->lengthInSamples, (double) judge.frames(), 0.001 * (double) judge.frames());
    }
}

INSTANTIATE_TEST_SUITE_P (
    Damage, DamagedStretch,
    ::testing::Values (
        StretchCase { "Mp3ThreeSeconds", ".mp3", 3.0, true, { "--quiet", "-b", "128" }, { 0.3 }, 1500, 0.4, false },
        StretchCase { "Mp3TwoMinutes", ".mp3", 120.0, true, { "--quiet", "-b", "320" }, { 0.5 }, 1000, 1.0, true },
        StretchCase {
            "M4aTwoMinutes", ".m4a", 120.0, false, { "-c:a", "aac", "-b:a", "160k" }, { 0.5 }, 1000, 1.0, true },
        StretchCase {
            "Mp3ThreePlaces", ".mp3", 20.0, true, { "--quiet", "-V", "2" }, { 0.2, 0.5, 0.8 }, 1000, 1.0, false }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
struct EndCase
{
    const char* name;
    const char* extension;
    bool lame;
    juce::StringArray args;
    double keep; // the fraction of the file kept
    juce::MemoryBlock extra;
    bool keepsItsTotal; // the container still promises the whole length
    int silentTail = 0; // the container ends up to this far past the decoder's last frame (WMA)
};

void PrintTo (const EndCase& c, std::ostream* os)
{
    *os << c.name;
}

struct DamagedEnd : ::testing::TestWithParam<EndCase>
{
};

TEST_P (DamagedEnd, KeepsEveryFrameThatDecodes)
{
    const auto& c = GetParam();
    const auto whole = encodedNoise (juce::String ("end-") + c.name + c.extension, 3.0, c.lame, c.args);
    const auto file = cutWith (whole, juce::String ("cut-") + c.name + c.extension, c.keep, c.extra);

    auto reader = openReader (file);
    ASSERT_NE (reader, nullptr);
    auto* codec = asCodecReader (reader.get());
    bool ok = false;
    const auto audio = readAll (*reader, ok);
    EXPECT_TRUE (ok);
    EXPECT_EQ (codec->framesFilledAfterDamage(), 0);

    // Every frame ffmpeg decodes is there, the same, and nothing more.
    const auto judge = decodeWithFfmpeg (file, 2);
    ASSERT_GT (judge.frames(), 0);
    const int64_t real = codec->realEnd() >= 0 ? codec->realEnd() : (int64_t) reader->lengthInSamples;
    if (c.silentTail > 0 && ! c.keepsItsTotal)
    {
        // A whole file reads on as silence to where its container ends.
        EXPECT_GT (real, judge.frames());
        EXPECT_LE (real, judge.frames() + c.silentTail);
    }
    else
    {
        EXPECT_EQ (real, judge.frames());
    }
    if (c.keepsItsTotal)
    {
        EXPECT_GT (reader->lengthInSamples, judge.frames());
    }
    else
    {
        EXPECT_EQ (codec->realEnd(), -1);
    }
    EXPECT_EQ (lagWhereTheyMatch (audio, judge, 0, std::min (real, judge.frames()), 0), 0);
    EXPECT_TRUE (std::all_of (audio.samples.begin() + (std::ptrdiff_t) (std::min (real, audio.frames()) * 2),
                              audio.samples.end(), [] (float v) { return v == 0.0f; }));

    if (! c.keepsItsTotal)
        return;
    // A fresh reader asked first for a stretch past the real end finds it too.
    auto again = openReader (file);
    ASSERT_NE (again, nullptr);
    const auto late = readRange (*again, again->lengthInSamples - 3000, 2000);
    EXPECT_TRUE (late.ok);
    EXPECT_TRUE (std::all_of (late.left.begin(), late.left.end(), [] (float v) { return v == 0.0f; }));
    EXPECT_EQ (asCodecReader (again.get())->realEnd(), judge.frames());
}

INSTANTIATE_TEST_SUITE_P (
    Damage, DamagedEnd,
    ::testing::Values (
        // A LAME tag promises the whole length: the first tenth is what is there.
        EndCase { "TaggedMp3CutAtATenth", ".mp3", true, { "--quiet", "-b", "128" }, 0.1, {}, true },
        EndCase { "FastStartM4aCut", ".m4a", false, { "-c:a", "aac", "-movflags", "+faststart" }, 0.4, {}, true },
        // Without a tag the length is measured, and the tail does not decode.
        EndCase { "Mp3WithAnApeTag", ".mp3", true, { "--quiet", "-t", "-b", "128" }, 1.0, apeTag(), false },
        EndCase { "Mp3WithJunkAtTheEnd", ".mp3", true, { "--quiet", "-t", "-b", "128" }, 1.0, junk (3000), false },
        EndCase { "CutAdts", ".aac", false, { "-c:a", "aac", "-f", "adts" }, 0.6, {}, false },
        // ASF's header keeps the whole duration: a cut is seen where the frames stop.
        EndCase { "CutWma", ".wma", false, { "-c:a", "wmav2" }, 0.6, {}, true, 2 * 2048 + 960 },
        // ASF times are in milliseconds; this one starts 256 ms in (12,288 frames).
        EndCase { "Wma48StartingLate",
                  ".wma",
                  false,
                  { "-ar", "48000", "-c:a", "wmav2", "-output_ts_offset", "0.299" },
                  1.0,
                  {},
                  false,
                  2 * 2048 + 960 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
/** The same M4A with a composition-time box that puts its first frame at
    `offset` (no edit list, as some encoders write it): each frame keeps its
    place, the stream starts late. The movie box must follow the media data. */
juce::MemoryBlock withCompositionOffset (const juce::MemoryBlock& m4a, uint32_t offset)
{
    const auto* bytes = static_cast<const uint8_t*> (m4a.getData());
    const auto be32 = [bytes] (size_t at) {
        return (uint32_t) bytes[at] << 24 | (uint32_t) bytes[at + 1] << 16 | (uint32_t) bytes[at + 2] << 8
               | bytes[at + 3];
    };
    const auto type = [bytes] (size_t at) { return juce::String (reinterpret_cast<const char*> (bytes + at + 4), 4); };

    // The chain moov > trak > mdia > minf > stbl, and the sample count.
    std::vector<size_t> chain;
    size_t from = 0, to = m4a.getSize();
    for (const auto* name : { "moov", "trak", "mdia", "minf", "stbl" })
    {
        size_t at = from;
        while (at + 8 <= to && type (at) != name && be32 (at) >= 8)
            at += be32 (at);
        if (at + 8 > to || type (at) != name)
            return {};
        chain.push_back (at);
        from = at + 8;
        to = at + be32 (at);
    }
    uint32_t samples = 0;
    for (size_t at = chain.back() + 8; at + 20 <= to; at += be32 (at))
        if (type (at) == "stsz")
            samples = be32 (at + 16);

    // ctts: one run of every sample at the offset, appended to stbl.
    juce::MemoryOutputStream ctts;
    for (const uint32_t word : { 24u, 0x63747473u, 0u, 1u, samples, offset })
        ctts.writeIntBigEndian ((int) word);
    juce::MemoryBlock out (m4a);
    out.insert (ctts.getData(), ctts.getDataSize(), to);
    auto* w = static_cast<uint8_t*> (out.getData());
    for (const auto at : chain)
    {
        const auto size = be32 (at) + (uint32_t) ctts.getDataSize();
        w[at] = (uint8_t) (size >> 24), w[at + 1] = (uint8_t) (size >> 16), w[at + 2] = (uint8_t) (size >> 8),
        w[at + 3] = (uint8_t) size;
    }
    return out;
}

TEST (MediaDecoderFile, AnM4aWithoutEditListWhoseFirstFrameComesLateKeepsEveryFrame)
{
    test::TempFolder temp;
    const auto plain = temp["plain.m4a"];
    ASSERT_EQ (test::run ({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=3:sample_rate=48000",
                            "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-use_editlist", "0", plain.getFullPathName() })
                   .exitCode,
               0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (plain.loadFileAsData (bytes));
    const auto late = temp["late.m4a"];
    const auto shifted = withCompositionOffset (bytes, 1024);
    ASSERT_FALSE (shifted.isEmpty());
    ASSERT_TRUE (late.replaceWithData (shifted.getData(), shifted.getSize()));
    ASSERT_EQ (test::probeFirstAudioStream (late)["duration_ts"].toString().getLargeIntValue(), 145024);

    // Every frame of the late-starting file is the plain file's, to the last block.
    auto reference = openReader (plain);
    auto reader = openReader (late);
    ASSERT_NE (reader, nullptr);
    ASSERT_NE (reference, nullptr);
    ASSERT_EQ (reader->lengthInSamples, reference->lengthInSamples);
    juce::AudioBuffer<float> got (2, (int) reader->lengthInSamples), want (2, (int) reader->lengthInSamples);
    ASSERT_TRUE (reader->read (&got, 0, got.getNumSamples(), 0, true, true));
    ASSERT_TRUE (reference->read (&want, 0, want.getNumSamples(), 0, true, true));
    EXPECT_EQ (dynamic_cast<CodecAudioReader&> (*reader).realEnd(), -1);
    int differences = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < got.getNumSamples(); ++i)
            differences += got.getSample (c, i) != want.getSample (c, i);
    EXPECT_EQ (differences, 0);
    EXPECT_GT (got.getMagnitude (0, got.getNumSamples() - 4096, 4096), 0.05f) << "the last block is there";
}

TEST (MediaDecoderMessages, SayWhetherTheDecoderIsMissingTheFileIsDamagedOrHoldsNoAudio)
{
    auto& temp = Fixtures::get().temp;
    const auto opus = Fixtures::get().file (cases()[9]);
    EXPECT_EQ (whyCodecFileUnreadable (opus), "");

    // The Opus decoder is there: a damaged header is damage.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (opus.loadFileAsData (bytes));
    static_cast<char*> (bytes.getData())[28] = 'X'; // "OpusHead" no more
    auto damaged = temp["damaged-header.opus"];
    damaged.replaceWithData (bytes.getData(), bytes.getSize());
    ASSERT_EQ (openReader (damaged), nullptr);
    const auto said = whyCodecFileUnreadable (damaged);
    EXPECT_TRUE (said.contains ("damaged")) << said;
    EXPECT_FALSE (said.containsIgnoreCase ("decoder")) << said;

    // An audio track without a frame (ffprobe sees the stream): no audio, not damage.
    auto empty = temp["no-frames.m4a"];
    ASSERT_EQ (
        test::run ({ "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-frames:a", "0",
                     "-c:a", "aac", "-movflags", "+empty_moov+frag_keyframe", empty.getFullPathName() })
            .exitCode,
        0);
    EXPECT_EQ (test::probeFirstAudioStream (empty)["codec_name"].toString(), "aac");
    EXPECT_EQ (whyCodecFileUnreadable (empty), "no-frames.m4a holds no audio.");
    TakeLoader loader;
    EXPECT_EQ (loader.load (empty), "no-frames.m4a holds no audio.");
}

} // namespace
