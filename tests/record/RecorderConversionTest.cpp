// Turning whatever the sound service delivers into the take's one or two
// float channels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "record/CaptureConversion.h"
#include "record/LoopbackRecorder.h"
#include "support/FakeCapture.h"

namespace lorikeet
{
namespace
{

using Type = CaptureFormat::SampleType;
// Weight the 5.1, mask-0 and 7.1 cases below expect for the centre channel into both sides and for
// each back or side channel into its own side.
constexpr float c3 = 0.70710677f;

/** Interleaved bytes of one frame of integer or float samples. */
std::vector<uint8_t> encodeFrame (Type type, const std::vector<double>& samples)
{
    std::vector<uint8_t> out;
    for (double s : samples)
    {
        switch (type)
        {
            // Float samples are copied byte for byte in the machine's own order, while the integer
            // branches below write little-endian, low byte first.
            case Type::float32:
            {
                const float f = (float) s;
                uint8_t b[4];
                std::memcpy (b, &f, 4);
                out.insert (out.end(), b, b + 4);
                break;
            }
            case Type::int16:
            {
                // Scaling by 32768 maps 0.5 to 16384, written as 0x00, 0x40; -0.25 gives -8192,
                // whose two's-complement bits 0xFFFFE000 yield 0x00, 0xE0, so the converter must
                // sign-extend the high byte.
                const auto v = (uint32_t) (int32_t) std::lround (s * 32768.0);
                out.push_back ((uint8_t) v);
                out.push_back ((uint8_t) (v >> 8));
                break;
            }
            case Type::int24:
            {
                // A 24-bit sample keeps its sign only in the third byte: -0.25 becomes -2097152 =
                // 0xFFE00000, written as 0x00, 0x00, 0xE0.
                const auto v = (uint32_t) (int32_t) std::lround (s * 8388608.0);
                out.push_back ((uint8_t) v);
                out.push_back ((uint8_t) (v >> 8));
                out.push_back ((uint8_t) (v >> 16));
                break;
            }
            case Type::int32:
            {
                // llround rather than lround because s times 2^31 can reach 2^31, which does not
                // fit where long is 32 bits.
                const auto v = (uint32_t) (int32_t) std::llround (s * 2147483648.0);
                for (int k = 0; k < 4; ++k)
                    out.push_back ((uint8_t) (v >> (8 * k)));
                break;
            }
        }
    }
    return out;
}

struct ConversionCase
{
    const char* name;
    Type type;
    int channels;
    uint32_t mask;
    std::vector<float> left, right; // expected weights per input channel
};

class RecorderConversion : public testing::TestWithParam<ConversionCase>
{
};

TEST_P (RecorderConversion, WeightsFollowTheSpeakerPositions)
{
    const auto& c = GetParam();
    // The brace order is sample type, channel count, speaker mask, sample rate.
    CaptureFormat format { c.type, c.channels, c.mask, 48000.0 };
    CaptureConversion conversion;
    ASSERT_TRUE (conversion.setUp (format));
    // Only a one-channel format stays mono; every wider one is reduced to two outputs.
    EXPECT_EQ (conversion.outputChannels(), c.channels == 1 ? 1 : 2);

    for (int ch = 0; ch < c.channels; ++ch)
    {
        // weight (output, input) is the share of input channel ch in output 0 (left) or 1 (right).
        EXPECT_FLOAT_EQ (conversion.weight (0, ch), c.left[(size_t) ch]) << "left, channel " << ch;
        if (c.channels > 1)
        {
            EXPECT_FLOAT_EQ (conversion.weight (1, ch), c.right[(size_t) ch]) << "right, channel " << ch;
        }
    }

    // A frame whose channels all differ decodes to the weighted sums, in every
    // sample type (negative samples show a wrong sign extension).
    std::vector<double> frame;
    for (int ch = 0; ch < c.channels; ++ch)
        frame.push_back ((ch % 2 == 0 ? 0.5 : -0.25) / (1 + ch));
    const auto bytes = encodeFrame (c.type, frame);

    // The 99 sentinel shows whether convert touched the right output at all.
    float left = 99.0f, right = 99.0f;
    conversion.convert (bytes.data(), 1, &left, &right);

    double wantLeft = 0.0, wantRight = 0.0;
    for (int ch = 0; ch < c.channels; ++ch)
    {
        wantLeft += (double) c.left[(size_t) ch] * frame[(size_t) ch];
        // In the mono case this sum stays 0 and is never checked.
        wantRight += (c.channels > 1 ? (double) c.right[(size_t) ch] : 0.0) * frame[(size_t) ch];
    }
    // The tolerance covers integer quantisation; an int16 step is 1/32768, about 3e-5.
    EXPECT_NEAR (left, wantLeft, 1.0e-4);
    if (c.channels > 1)
    {
        EXPECT_NEAR (right, wantRight, 1.0e-4);
    }
    else
    {
        EXPECT_EQ (right, 99.0f) << "a mono conversion writes one channel";
    }
}

// The name lambda turns each case's name into the test's name suffix.
INSTANTIATE_TEST_SUITE_P (
    Formats, RecorderConversion,
    testing::Values (
        ConversionCase { "float_stereo", Type::float32, 2, 0x3, { 1, 0 }, { 0, 1 } },
        ConversionCase { "int16_stereo", Type::int16, 2, 0x3, { 1, 0 }, { 0, 1 } },
        ConversionCase { "int24_stereo", Type::int24, 2, 0, { 1, 0 }, { 0, 1 } },
        ConversionCase { "int32_stereo", Type::int32, 2, 0x3, { 1, 0 }, { 0, 1 } },
        ConversionCase { "int16_mono", Type::int16, 1, 0x4, { 1 }, { 0 } },
        // 5.1: front left, front right, centre, LFE, back left, back right.
        ConversionCase { "float_5_1", Type::float32, 6, 0x3F, { 1, 0, c3, 0, c3, 0 }, { 0, 1, c3, 0, 0, c3 } },
        // Mask 0 counts as the first six positions: the same as 5.1.
        ConversionCase { "int24_mask0", Type::int24, 6, 0, { 1, 0, c3, 0, c3, 0 }, { 0, 1, c3, 0, 0, c3 } },
        // 7.1: 5.1 plus side left and side right.
        ConversionCase {
            "int16_7_1", Type::int16, 8, 0x63F, { 1, 0, c3, 0, c3, 0, c3, 0 }, { 0, 1, c3, 0, 0, c3, 0, c3 } },
        // Left and right of centre, and a back centre that has no side.
        ConversionCase { "int32_other", Type::int32, 5, 0xC3 | 0x100, { 1, 0, 1, 0, 0.5f }, { 0, 1, 0, 1, 0.5f } }),
    [] (const testing::TestParamInfo<ConversionCase>& testInfo) { return std::string (testInfo.param.name); });

// A format with no channels or no sample rate is refused by setUp.
TEST (RecorderConversion, RefusesAFormatWithoutChannelsOrRate)
{
    CaptureConversion conversion;
    EXPECT_FALSE (conversion.setUp ({ Type::float32, 0, 0, 48000.0 }));
    EXPECT_FALSE (conversion.setUp ({ Type::float32, 2, 0, 0.0 }));
}

// Through the recorder: a mono output gives a mono take, a 5.1 output a stereo
// take folded down by the table.
TEST (RecorderConversion, TheTakeHasTheConvertedChannels)
{
    struct Case
    {
        Type type;
        int channels;
        uint32_t mask;
        int takeChannels;
    };
    // One int24 mono output that must stay mono, and one int16 5.1 output that must fold to two
    // channels.
    for (const auto& c : { Case { Type::int24, 1, 0, 1 }, Case { Type::int16, 6, 0x3F, 2 } })
    {
        SCOPED_TRACE (c.channels);
        test::FakeCaptureSystem fake;
        fake.format = { c.type, c.channels, c.mask, 1000.0 };

        CaptureConversion reference;
        ASSERT_TRUE (reference.setUp (fake.format));
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 300; ++i)
        {
            std::vector<double> frame;
            for (int ch = 0; ch < c.channels; ++ch)
                frame.push_back (std::sin (0.01 * i + ch) * 0.5);
            const auto b = encodeFrame (c.type, frame);
            bytes.insert (bytes.end(), b.begin(), b.end());
        }
        // All 300 frames reach the recorder as a single packet.
        fake.packetBytes (bytes, 300, 0);

        LoopbackRecorder recorder (fake);
        // An empty string from start means capture began.
        ASSERT_EQ (recorder.start ({}, {}, false, {}), "");
        ASSERT_TRUE (fake.waitForEnd());
        recorder.stop();

        const auto take = recorder.take();
        ASSERT_NE (take, nullptr);
        EXPECT_EQ (take->numChannels, c.takeChannels);
        ASSERT_EQ (take->length(), 300);

        std::vector<float> left (300), right (300);
        // The reference conversion of the same bytes is the expected take, compared exactly, so
        // the recorder may not change the samples further here.
        reference.convert (bytes.data(), 300, left.data(), right.data());
        EXPECT_EQ (test::channelOf (*take, 0), left);
        if (c.takeChannels == 2)
        {
            EXPECT_EQ (test::channelOf (*take, 1), right);
        }
    }
}

} // namespace
} // namespace lorikeet
