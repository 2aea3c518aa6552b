// MP3 and AAC files written through writeAudio and the lossy encoders,
// judged by independent tools: ffprobe for the stream's description, ffmpeg
// decoding for length and level, mp3val for MP3 frame integrity.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "support/Tools.h"
#include "support/Wav.h"

#include <juce_core/juce_core.h>

#include "formats/AudioWriter.h"

namespace lorikeet
{
namespace
{

// ---- Tools ---------------------------------------------------------------

::test::Run run (const juce::StringArray& args)
{
    return ::test::run (args, true);
}

bool haveTools()
{
    return ::test::toolsInstalled ({ "/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/mp3val" });
}

#define NEED_TOOLS()                                                                                                   \
    if (! haveTools())                                                                                                 \
    GTEST_SKIP() << "ffmpeg, ffprobe and mp3val are needed (scripts/setup)"

using TempDir = ::test::TempFolder;

using ::test::probeFirstAudioStream;

/** The whole file decoded by ffmpeg as interleaved floats. */
std::vector<float> decode (const juce::File& file, const TempDir& temp)
{
    const auto raw = temp[file.getFileName() + ".raw"];
    const auto r = run ({ "/usr/bin/ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-f", "f32le",
                          "-acodec", "pcm_f32le", raw.getFullPathName() });
    if (r.exitCode != 0)
        return {};
    return ::test::readFloats (raw);
}

/** Peak level in dBFS of a sine, from the RMS of channel `ch` over the middle
    half of the decoded audio. */
double sineLevelDb (const std::vector<float>& interleaved, int channels, int ch)
{
    const size_t frames = interleaved.size() / (size_t) channels;
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = frames / 4; i < frames * 3 / 4; ++i, ++count)
    {
        const double x = interleaved[i * (size_t) channels + (size_t) ch];
        sum += x * x;
    }
    return 20.0 * std::log10 (std::sqrt (2.0 * sum / (double) std::max<size_t> (count, 1)));
}

constexpr double sineDb = -6.0;

double sineAt (int64_t frame, double rate)
{
    return std::pow (10.0, sineDb / 20.0)
           * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) frame / rate);
}

/** The offset (within +-3 frames) at which channel `ch` best matches the
    source sine over the middle half: 0 when the file is in time with it. */
int bestOffset (const std::vector<float>& interleaved, int channels, int ch, double rate)
{
    const auto frames = (int64_t) (interleaved.size() / (size_t) channels);
    int best = 0;
    double bestError = 1.0e300;
    for (int offset = -3; offset <= 3; ++offset)
    {
        double error = 0.0;
        for (int64_t i = frames / 4; i < frames * 3 / 4; ++i)
        {
            const double diff = (double) interleaved[(size_t) ((i + offset) * channels + ch)] - sineAt (i, rate);
            error += diff * diff;
        }
        if (error < bestError)
        {
            bestError = error;
            best = offset;
        }
    }
    return best;
}

/** A 1 kHz sine at -6 dBFS on every channel. */
WriteSource sineSource (double rate, int channels, int64_t length)
{
    WriteSource source;
    source.sampleRate = rate;
    source.numChannels = channels;
    source.length = length;
    source.pull = [rate, channels] (int64_t position, int count, float* const* out)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto v = (float) sineAt (position + i, rate);
            for (int c = 0; c < channels; ++c)
                out[c][i] = v;
        }
        return true;
    };
    return source;
}

SaveOptions optionsFor (int format, int kbps)
{
    SaveOptions options;
    options.format = format;
    options.kbps = kbps;
    return options;
}

// ---- Files written, judged by ffprobe, ffmpeg and mp3val -------------------

struct FileCase
{
    int format;
    double sourceRate;
    int channels;
    int kbps;
    int fileRate; // the rate the file must be written at
};

void PrintTo (const FileCase& c, std::ostream* os)
{
    *os << (c.format == SaveOptions::mp3 ? "MP3 " : "AAC ") << c.sourceRate << " Hz, " << c.channels << " ch, "
        << c.kbps << " kbps";
}

class CompressedFile : public ::testing::TestWithParam<FileCase>
{
};

TEST_P (CompressedFile, DecodesToTheRightLengthLevelAndFormat)
{
    NEED_TOOLS();
    const auto c = GetParam();
    TempDir temp;
    const auto target = temp[c.format == SaveOptions::mp3 ? "out.mp3" : "out.m4a"];

    // Two seconds and an odd remainder: no multiple of a codec frame or a block.
    const int64_t length = (int64_t) c.sourceRate * 2 + 1001;
    const auto source = sineSource (c.sourceRate, c.channels, length);
    ASSERT_EQ (writeAudio (source, target, optionsFor (c.format, c.kbps), {}), "");

    const int64_t expectedFrames = c.fileRate == (int) c.sourceRate
                                       ? length
                                       : (int64_t) std::llround ((double) length * c.fileRate / c.sourceRate);

    const auto stream = probeFirstAudioStream (target);
    ASSERT_TRUE (stream.isObject()) << "ffprobe could not read " << target.getFullPathName();
    EXPECT_EQ (stream["sample_rate"].toString().getIntValue(), c.fileRate);
    EXPECT_EQ ((int) stream["channels"], c.channels);
    if (c.format == SaveOptions::mp3)
    {
        EXPECT_EQ (stream["codec_name"].toString(), "mp3");
        EXPECT_EQ (stream["bit_rate"].toString().getIntValue(), c.kbps * 1000);

        const auto check = run ({ "/usr/bin/mp3val", target.getFullPathName() });
        EXPECT_EQ (check.exitCode, 0);
        // Tags are added after the audio is written; anything else is a fault.
        for (auto& line : juce::StringArray::fromLines (check.output))
            EXPECT_TRUE (! line.startsWith ("WARNING") || line.endsWith ("No supported tags in the file")) << line;
        EXPECT_FALSE (check.output.contains ("ERROR")) << check.output;
    }
    else
    {
        EXPECT_EQ (stream["codec_name"].toString(), "aac");
        EXPECT_EQ (stream["profile"].toString(), "LC");
        EXPECT_EQ (stream["time_base"].toString(), "1/" + juce::String (c.fileRate));
        EXPECT_EQ (stream["duration_ts"].toString().getLargeIntValue(), expectedFrames);
    }

    // MP3: the decoder trims LAME's delay and padding by its tag, so the
    // decoded length is the length. AAC: the decoder trims the priming by the
    // edit list but decodes the last frame whole, so the length is the edit
    // list's (above) and what is decoded is that rounded up to a frame.
    const auto decoded = decode (target, temp);
    ASSERT_FALSE (decoded.empty());
    const auto decodedFrames = (int64_t) (decoded.size() / (size_t) c.channels);
    if (c.format == SaveOptions::mp3)
        EXPECT_EQ (decodedFrames, expectedFrames);
    else
        EXPECT_EQ (decodedFrames, (expectedFrames + 1023) / 1024 * 1024);

    for (int ch = 0; ch < c.channels; ++ch)
    {
        EXPECT_NEAR (sineLevelDb (decoded, c.channels, ch), sineDb, 0.5) << "channel " << ch;
        EXPECT_EQ (bestOffset (decoded, c.channels, ch, c.fileRate), 0) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Formats, CompressedFile,
    ::testing::Values (
        FileCase { SaveOptions::mp3, 44100, 1, 128, 44100 }, FileCase { SaveOptions::mp3, 44100, 2, 320, 44100 },
        FileCase { SaveOptions::mp3, 48000, 1, 96, 48000 }, FileCase { SaveOptions::mp3, 48000, 2, 192, 48000 },
        FileCase { SaveOptions::aac, 44100, 1, 128, 44100 }, FileCase { SaveOptions::aac, 44100, 2, 256, 44100 },
        FileCase { SaveOptions::aac, 48000, 1, 96, 48000 }, FileCase { SaveOptions::aac, 48000, 2, 320, 48000 },
        // Rates the encoders don't take: resampled to the nearest family.
        FileCase { SaveOptions::mp3, 96000, 2, 320, 48000 }, FileCase { SaveOptions::aac, 22050, 1, 128, 44100 },
        FileCase { SaveOptions::mp3, 32000, 2, 128, 32000 }, FileCase { SaveOptions::aac, 32000, 2, 128, 48000 }));

// ---- Failures ----------------------------------------------------------------

TEST (CompressedWriter, UnwritableFolderGivesTheCreateMessage)
{
    TempDir temp;
    const auto missing = temp["no such folder"];
    const auto source = sineSource (48000, 2, 48000);
    EXPECT_EQ (writeAudio (source, missing.getChildFile ("a.mp3"), optionsFor (SaveOptions::mp3, 320), {}),
               "The MP3 file could not be created (No such file or directory).");
    EXPECT_EQ (writeAudio (source, missing.getChildFile ("a.m4a"), optionsFor (SaveOptions::aac, 256), {}),
               "The AAC file could not be created (No such file or directory).");
}

TEST (CompressedWriter, CancelAndSourceFailureStopTheWrite)
{
    TempDir temp;
    for (int format : { (int) SaveOptions::mp3, (int) SaveOptions::aac })
    {
        SCOPED_TRACE (format);
        const auto target = temp[format == SaveOptions::mp3 ? "c.mp3" : "c.m4a"];

        int calls = 0;
        EXPECT_EQ (writeAudio (sineSource (96000, 2, 480000), target, optionsFor (format, 128),
                               [&calls] (double)
                               {
                                   ++calls;
                                   return false;
                               }),
                   cancelMessage);
        EXPECT_EQ (calls, 1);

        // A source that fails on its second block.
        auto failing = sineSource (44100, 1, 100000);
        auto good = failing.pull;
        failing.pull = [good] (int64_t position, int count, float* const* out)
        { return position < 16384 && good (position, count, out); };
        EXPECT_EQ (writeAudio (failing, target, optionsFor (format, 128), {}), sourceReadMessage);
    }
}

TEST (CompressedWriter, ProgressRisesToOne)
{
    TempDir temp;
    std::vector<double> seen;
    ASSERT_EQ (writeAudio (sineSource (96000, 2, 100000), temp["p.mp3"], optionsFor (SaveOptions::mp3, 128),
                           [&seen] (double f)
                           {
                               seen.push_back (f);
                               return true;
                           }),
               "");
    ASSERT_FALSE (seen.empty());
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ (seen.back(), 1.0);
}

} // namespace
} // namespace lorikeet
