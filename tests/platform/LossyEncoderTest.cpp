// The MP3 and AAC encoders on their own: the bit rate each picks from its
// list, judged by ffprobe on what it wrote, and the formats each refuses.
#include <vector>

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "platform/codecs/LossyEncoder.h"
#include "support/Tools.h"

namespace lorikeet
{
namespace
{

// Reports whether ffmpeg, ffprobe and mp3val are all installed at these fixed paths; each test
// that needs them checks this through NEED_TOOLS.
bool haveTools()
{
    return ::test::toolsInstalled ({ "/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/mp3val" });
}

// Skips the test rather than failing it when a tool is absent. It expands to an unbraced if
// statement, so it must stand as a statement of its own at the start of the test body.
#define NEED_TOOLS()                                                                                                   \
    if (! haveTools())                                                                                                 \
    GTEST_SKIP() << "ffmpeg, ffprobe and mp3val are needed (scripts/setup)"

using TempDir = ::test::TempFolder;

using ::test::probeFirstAudioStream;

// ---- Bit-rate choice ---------------------------------------------------------

struct RateCase
{
    LossyEncoder::Codec codec;
    // One for mono and two for stereo in the cases below.
    int channels;
    // The bit rate passed to open, in kbps.
    int requested;
    // The rate that bitRate() must report after open, in kbps; the rate measured from the file is
    // compared against it times 1000.
    int chosen;
};

class BitRateChoice : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (BitRateChoice, ClosestOfTheEncodersRatesLowerOnATie)
{
    NEED_TOOLS();
    const auto c = GetParam();
    TempDir temp;
    const bool mp3 = c.codec == LossyEncoder::Codec::mp3;
    const auto target = temp[mp3 ? "noise.mp3" : "noise.m4a"];

    auto encoder = LossyEncoder::create (c.codec);
    // open returns an empty string on success and an error message otherwise, as the refusal test
    // shows.
    ASSERT_EQ (encoder->open (target, 48000, c.channels, c.requested), "");
    EXPECT_EQ (encoder->bitRate(), c.chosen);

    // Ten seconds of loud noise, so that the AAC encoder spends its budget.
    juce::Random random (42);
    // 4800 frames is 0.1 s at 48 kHz, so the 100 blocks below make ten seconds. The buffer holds
    // interleaved samples, which is frames times channels.
    std::vector<int16_t> pcm ((size_t) 4800 * (size_t) c.channels);
    for (int block = 0; block < 100; ++block)
    {
        for (auto& s : pcm)
            s = (int16_t) (random.nextInt (32768) - 16384);
        // write counts frames, not samples.
        ASSERT_EQ (encoder->write (pcm.data(), 4800), "");
    }
    ASSERT_EQ (encoder->finish(), "");

    // ffprobe reports bits per second, while chosen is in kbps.
    const int measured = probeFirstAudioStream (target)["bit_rate"].toString().getIntValue();
    if (mp3)
        EXPECT_EQ (measured, c.chosen * 1000);
    else // the AAC encoder aims at its rate on average
        EXPECT_NEAR (measured, c.chosen * 1000, c.chosen * 1000 * 0.1);
}

// The extreme requests show clamping: 1000 expects 320 and 1 expects 64 for mono MP3, and 40
// expects 32 for mono AAC. Mono AAC at 320 expects 192, so for one channel the top of the AAC list
// sits below stereo's 320.
INSTANTIATE_TEST_SUITE_P (Rates, BitRateChoice,
                          ::testing::Values (RateCase { LossyEncoder::Codec::mp3, 2, 100, 96 },
                                             RateCase { LossyEncoder::Codec::mp3, 2, 144, 128 },
                                             RateCase { LossyEncoder::Codec::mp3, 1, 1000, 320 },
                                             RateCase { LossyEncoder::Codec::mp3, 1, 1, 64 },
                                             RateCase { LossyEncoder::Codec::aac, 2, 224, 192 },
                                             RateCase { LossyEncoder::Codec::aac, 2, 300, 320 },
                                             RateCase { LossyEncoder::Codec::aac, 1, 320, 192 },
                                             RateCase { LossyEncoder::Codec::aac, 1, 40, 32 }));

TEST (PlatformEncoder, RefusesRatesAndChannelsItCantWrite)
{
    TempDir temp;
    struct Case
    {
        LossyEncoder::Codec codec;
        int rate;
        int channels;
        const char* message;
    };
    const char* mp3Message = "MP3 can only be written at 44.1 or 48 kHz (or 32 kHz), in mono or stereo.";
    const char* aacMessage = "AAC can only be written at 44.1 or 48 kHz, in mono or stereo.";
    // The MP3 message allows 32 kHz, but the last case shows that AAC refuses it.
    for (auto c : { Case { LossyEncoder::Codec::mp3, 96000, 2, mp3Message },
                    Case { LossyEncoder::Codec::mp3, 48000, 6, mp3Message },
                    Case { LossyEncoder::Codec::aac, 96000, 2, aacMessage },
                    Case { LossyEncoder::Codec::aac, 48000, 6, aacMessage },
                    Case { LossyEncoder::Codec::aac, 32000, 2, aacMessage } })
    {
        auto encoder = LossyEncoder::create (c.codec);
        // 128 kbps is a rate both encoders accept, so only the sample rate or channel count causes
        // each refusal.
        EXPECT_EQ (encoder->open (temp["x"], c.rate, c.channels, 128), c.message) << c.rate << " " << c.channels;
        const juce::String name = c.codec == LossyEncoder::Codec::mp3 ? "MP3" : "AAC";
        // Twelve zero samples cover one frame even for the six-channel cases.
        const int16_t frame[12] = {};
        // After a refused open, write and finish must both report that no file is open and must
        // not act on the buffer.
        EXPECT_EQ (encoder->write (frame, 1), "The " + name + " file is not open.");
        EXPECT_EQ (encoder->finish(), "The " + name + " file is not open.");
    }
}

} // namespace
} // namespace lorikeet
