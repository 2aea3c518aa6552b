// Files damaged in the middle that ffmpeg still decodes most of: the load
// keeps every stretch that decodes at its time, fills what does not with
// silence and says so; it never passes for a whole file nor drops the rest.
// The fixtures are whole files made by ffmpeg, lame and flac, scribbled over
// in two places.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "formats/TakeLoader.h"
#include "support/Tools.h"
#include "support/Wav.h"

using namespace lorikeet;

namespace
{

struct DamageCase
{
    const char* name;
    const char* extension;
    juce::StringArray encode; // ffmpeg's output options; "lame" or "flac" first to use that tool
};

void PrintTo (const DamageCase& c, std::ostream* os)
{
    *os << c.name;
}

struct DamagedLoad : ::testing::TestWithParam<DamageCase>
{
    test::TempFolder temp;
    TakeLoader loader;

    juce::File make (const DamageCase& c)
    {
        const auto source = temp["source.wav"];
        EXPECT_EQ (test::run ({ "sox", "-n", "-r", "44100", "-c", "2", "-b", "16", source.getFullPathName(), "synth",
                                "6", "sine", "440", "sine", "660", "gain", "-3" })
                       .exitCode,
                   0);
        const auto whole = temp[juce::String ("whole") + c.extension];
        juce::StringArray args;
        if (c.encode[0] == "lame")
            args = { "lame", "--quiet", "-b", "128", source.getFullPathName(), whole.getFullPathName() };
        else if (c.encode[0] == "flac")
            args = { "flac", "-s", "-f", "-o", whole.getFullPathName(), source.getFullPathName() };
        else
        {
            args = { "ffmpeg", "-v", "error", "-y", "-i", source.getFullPathName() };
            args.addArray (c.encode);
            args.add (whole.getFullPathName());
        }
        EXPECT_EQ (test::run (args).exitCode, 0) << c.name;

        // 600 random bytes at a third and at two thirds of the file.
        juce::MemoryBlock bytes;
        EXPECT_TRUE (whole.loadFileAsData (bytes));
        std::mt19937 noise (7);
        auto* b = static_cast<uint8_t*> (bytes.getData());
        for (const double at : { 0.35, 0.65 })
        {
            const auto from = (size_t) ((double) bytes.getSize() * at);
            for (size_t i = from; i < from + 600 && i < bytes.getSize(); ++i)
                b[i] = (uint8_t) noise();
        }
        const auto damaged = temp[juce::String ("damaged") + c.extension];
        EXPECT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));
        return damaged;
    }

    /** Frames ffmpeg decodes of the file, errors skipped. */
    int64_t ffmpegFrames (const juce::File& f)
    {
        const auto raw = temp[f.getFileName() + ".f32"];
        test::run ({ "ffmpeg", "-v", "quiet", "-y", "-i", f.getFullPathName(), "-ac", "1", "-f", "f32le",
                     raw.getFullPathName() });
        return raw.getSize() / 4;
    }
};

TEST_P (DamagedLoad, KeepsWhatDecodesAtItsTimeWithSilenceForTheRestAndSaysSo)
{
    const auto file = make (GetParam());
    const auto judged = ffmpegFrames (file);

    juce::AudioFormatManager formats;
    ASSERT_EQ (loader.load (file), "");
    for (int i = 0; i < 3000 && loader.isLoading(); ++i)
        juce::Thread::sleep (10);
    ASSERT_FALSE (loader.isLoading());
    const auto said = loader.consumeError();
    const auto take = loader.loadedTake();

    // The damage is said, the whole length kept (six seconds, give or take
    // the codec's frame at the end), and at least what ffmpeg decodes.
    EXPECT_EQ (said, TakeLoader::damagedMessage);
    EXPECT_NEAR ((double) take->length(), 6.0 * 44100.0, 4096.0);
    EXPECT_GE (take->length() + 2048, judged);

    // Silence stands where the damage was; the sound runs on after it to
    // the end (the last second is not silent).
    std::vector<float> left ((size_t) take->length()), right ((size_t) take->length());
    float* dest[2] = { left.data(), right.data() };
    take->read (0, take->length(), dest);
    auto rms = [&left] (int64_t from, int64_t count)
    {
        double sum = 0.0;
        for (int64_t i = from; i < from + count; ++i)
            sum += (double) left[(size_t) i] * (double) left[(size_t) i];
        return std::sqrt (sum / (double) count);
    };
    EXPECT_GT (rms (take->length() - 44100, 40000), 0.3);
    EXPECT_GT (rms (0, 44100), 0.3);
}

INSTANTIATE_TEST_SUITE_P (
    Files, DamagedLoad,
    ::testing::Values (DamageCase { "FastStartM4a", ".m4a", { "-c:a", "aac", "-movflags", "+faststart" } },
                       DamageCase { "M4a", ".m4a", { "-c:a", "aac" } },
                       DamageCase { "Wma", ".wma", { "-c:a", "wmav2" } }, DamageCase { "Mp3", ".mp3", { "lame" } },
                       DamageCase { "Flac", ".flac", { "flac" } }),
    [] (const auto& p) { return std::string (p.param.name); });

} // namespace
