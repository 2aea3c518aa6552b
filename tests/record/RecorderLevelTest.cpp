// FULL LEVEL: the recorder undoes the cut of the output's software volume,
// and glides to a new gain across a packet.

#include <gtest/gtest.h>

#include <cmath>

#include "record/LoopbackRecorder.h"
#include "support/FakeCapture.h"

namespace lorikeet
{
namespace
{

// Builds a known volume state in which scalar follows from the decibels: -12 dB gives 10^(-0.6),
// about 0.251.
VolumeState softwareVolume (float db, bool hardware = false, bool muted = false)
{
    VolumeState v;
    v.known = true;
    v.decibels = db;
    v.scalar = std::pow (10.0f, db / 20.0f);
    v.hardwareVolume = hardware;
    v.muted = muted;
    return v;
}

struct GainCase
{
    const char* name;
    VolumeState volume;
    bool fullLevel;
    float makeupDb;
};

class RecorderFullLevel : public testing::TestWithParam<GainCase>
{
};

TEST_P (RecorderFullLevel, TheTakeIsLiftedByTheVolumesCut)
{
    const auto& c = GetParam();
    // The cases show the rule: the cut below 0 dB is undone, capped at 40 dB, even when muted, but
    // not for hardware volume, with the switch off, above 0 dB, or with no known volume.
    EXPECT_FLOAT_EQ (LoopbackRecorder::fullLevelDb (c.volume, c.fullLevel), c.makeupDb);

    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, 1000.0 };
    fake.volume = c.volume;
    // Five packets of 100 frames at a constant 0.001, so each take sample shows the applied gain
    // directly.
    fake.packets (5, 100, [] (int, int64_t) { return 0.001f; });

    LoopbackRecorder recorder (fake);
    // The switch is set before start, so the gain holds from the first packet with no glide.
    recorder.setFullLevel (c.fullLevel);
    ASSERT_EQ (recorder.start ({}, {}, false, {}), "");
    ASSERT_TRUE (fake.waitForEnd());

    EXPECT_FLOAT_EQ (recorder.makeupDb(), c.makeupDb);
    const auto reported = recorder.volumeState();
    EXPECT_EQ (reported.known, c.volume.known);
    if (c.volume.known)
    {
        EXPECT_FLOAT_EQ (reported.decibels, c.volume.decibels);
        EXPECT_EQ (reported.muted, c.volume.muted);
        EXPECT_EQ (reported.hardwareVolume, c.volume.hardwareVolume);
    }
    recorder.stop();

    // 12 dB of makeup gives about 3.98, so every sample should be about 0.00398.
    const float gain = std::pow (10.0f, c.makeupDb / 20.0f);
    const auto take = recorder.take();
    ASSERT_EQ (take->length(), 500);
    for (int ch = 0; ch < 2; ++ch)
        for (float s : test::channelOf (*take, ch))
            ASSERT_NEAR (s, 0.001f * gain, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Volumes, RecorderFullLevel,
                          testing::Values (GainCase { "minus12", softwareVolume (-12.0f), true, 12.0f }, // x3.98
                                           GainCase { "minus50_capped", softwareVolume (-50.0f), true, 40.0f },
                                           GainCase { "muted_still_lifted", softwareVolume (-12.0f, false, true), true,
                                                      12.0f },
                                           GainCase { "hardware_volume", softwareVolume (-12.0f, true), true, 0.0f },
                                           GainCase { "switched_off", softwareVolume (-12.0f), false, 0.0f },
                                           GainCase { "above_0dB", softwareVolume (3.0f), true, 0.0f },
                                           GainCase { "no_volume", VolumeState {}, true, 0.0f }),
                          [] (const testing::TestParamInfo<GainCase>& testInfo)
                          { return std::string (testInfo.param.name); });

TEST (RecorderFullLevel, ANewGainGlidesInAcrossOnePacket)
{
    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 1, 0, 1000.0 };
    // Packet 0 is captured at -12 dB; the change to -6 dB comes before packets 1 and 2.
    fake.volume = softwareVolume (-12.0f);
    const auto one = [] (int, int64_t) { return 0.01f; };
    fake.packets (1, 100, one);
    fake.changeVolume (softwareVolume (-6.0f));
    fake.packets (2, 100, one);
    fake.pausePoint();
    fake.packets (2, 100, one); // FULL LEVEL switched off meanwhile

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, {}, false, {}), "");
    ASSERT_TRUE (fake.waitForPause());
    // Switching off while paused makes packet 3 glide from the -6 dB makeup down to unity.
    recorder.setFullLevel (false);
    fake.resume();
    ASSERT_TRUE (fake.waitForEnd());
    recorder.stop();

    const float g12 = std::pow (10.0f, 12.0f / 20.0f), g6 = std::pow (10.0f, 6.0f / 20.0f);
    // The glide is linear over 100 frames and reaches the target on the last one: at i = 99 the
    // step count is 100, giving exactly 'to'; from about 3.981 to 1.995 each frame drops about
    // 0.0199.
    const auto glide = [] (float from, float to, int i) { return from + (float) (i + 1) * ((to - from) / 100.0f); };

    const auto take = test::channelOf (*recorder.take(), 0);
    ASSERT_EQ (take.size(), 500u);
    for (int i = 0; i < 500; ++i)
    {
        const int p = i / 100, k = i % 100;
        // Packets 0 and 2 hold steady gains, packets 1 and 3 glide, and packet 4 is unscaled.
        const float gain = p == 0   ? g12
                           : p == 1 ? glide (g12, g6, k)
                           : p == 2 ? g6
                           : p == 3 ? glide (g6, 1.0f, k)
                                    : 1.0f;
        ASSERT_NEAR (take[(size_t) i], 0.01f * gain, 1.0e-6f) << "frame " << i;
    }
    // Frame 199 is the last of the first glide and must land on the -6 dB makeup within a tighter
    // tolerance.
    EXPECT_NEAR (take[199], 0.01f * g6, 1.0e-7f) << "the glide ends on the new gain";
}

TEST (RecorderFullLevel, TheMetersSeeWhatIsCaptured)
{
    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, 1000.0 };
    // Left alternates between +0.5 and -0.5, so both its peak and RMS are 0.5; right is a constant
    // 0.25.
    fake.packets (10, 100, [] (int ch, int64_t f) { return ch == 0 ? (f % 2 == 0 ? 0.5f : -0.5f) : 0.25f; });

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, {}, false, {}), "");
    ASSERT_TRUE (fake.waitForEnd());

    const auto levels = recorder.consumeLevels();
    // Ten packets of 100 frames give 1000 samples per channel.
    EXPECT_EQ (levels.sampleCount, 1000);
    EXPECT_FLOAT_EQ (levels.peakLeft, 0.5f);
    EXPECT_FLOAT_EQ (levels.peakRight, 0.25f);
    EXPECT_NEAR (levels.rmsLeft, 0.5f, 1.0e-5f);
    EXPECT_NEAR (levels.rmsRight, 0.25f, 1.0e-5f);
    EXPECT_EQ (recorder.consumeLevels().sampleCount, 0) << "reading resets";
    recorder.stop();
}

} // namespace
} // namespace lorikeet
