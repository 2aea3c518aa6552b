// Keeping time with a stream that only delivers while something plays: gaps
// become silence, overlaps are dropped, and a stream that says nothing is
// followed by silence that keeps up with the clock.

#include <gtest/gtest.h>

#include "record/LoopbackRecorder.h"
#include "support/FakeCapture.h"

namespace lorikeet
{
namespace
{

constexpr double rate = 48000.0;
constexpr int packetFrames = 960; // 20 ms
constexpr int64_t ms = 10000;     // 100 ns units in a millisecond

struct TimingCase
{
    const char* name;
    bool continuous;
    int64_t shift;       // the second packet's time against where it was due
    bool timestampError; // the times of the second and third packets cannot be trusted
    bool firstDiscontinuity, secondDiscontinuity;
    int silenceFrames; // silence before the second packet
    int droppedFrames; // frames of the second packet left out
    int glitches;
};

class RecorderTiming : public testing::TestWithParam<TimingCase>
{
};

TEST_P (RecorderTiming, PacketsLandWhereTheirTimeSays)
{
    const auto& c = GetParam();
    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, rate };
    fake.continuous = c.continuous;

    // Three packets, 20 ms each; the second one early, late or on time. The
    // third follows the second without a gap.
    const int64_t t0 = test::FakeCaptureSystem::startTime + 10 * ms;
    const int64_t t1 = t0 + 20 * ms + c.shift;
    const int64_t t2 = t1 + 20 * ms;
    const auto frames = [] (int64_t first) { return [first] (int ch, int i) { return test::ramp (ch, first + i); }; };
    fake.packet (packetFrames, frames (0), t0).packet.discontinuity = c.firstDiscontinuity;
    auto& second = fake.packet (packetFrames, frames (packetFrames), t1);
    second.packet.timestampError = c.timestampError;
    second.packet.discontinuity = c.secondDiscontinuity;
    fake.packet (packetFrames, frames (2 * packetFrames), t2).packet.timestampError = c.timestampError;

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, {}, false, {}), "");
    ASSERT_TRUE (fake.waitForEnd());
    recorder.stop();
    EXPECT_EQ (recorder.status().glitchCount, c.glitches);

    std::vector<float> want;
    for (int i = 0; i < packetFrames; ++i)
        want.push_back (test::ramp (0, i));
    want.insert (want.end(), (size_t) c.silenceFrames, 0.0f);
    for (int i = c.droppedFrames; i < 2 * packetFrames; ++i)
        want.push_back (test::ramp (0, packetFrames + i));
    EXPECT_EQ (test::channelOf (*recorder.take(), 0), want);
}

INSTANTIATE_TEST_SUITE_P (
    Packets, RecorderTiming,
    testing::Values (TimingCase { "on_time", false, 0, false, false, false, 0, 0, 0 },
                     TimingCase { "late_10ms", false, 10 * ms, false, false, false, 480, 0, 1 },
                     TimingCase { "early_10ms", false, -10 * ms, false, false, false, 0, 480, 0 },
                     TimingCase { "late_within_3ms", false, 2 * ms, false, false, false, 0, 0, 0 },
                     TimingCase { "early_within_3ms", false, -2 * ms, false, false, false, 0, 0, 0 },
                     TimingCase { "continuous_stream_late", true, 10 * ms, false, false, false, 0, 0, 0 },
                     TimingCase { "continuous_stream_early", true, -10 * ms, false, false, false, 0, 0, 0 },
                     TimingCase { "untrusted_time", false, 10 * ms, true, false, false, 0, 0, 0 },
                     TimingCase { "discontinuity_first", false, 0, false, true, false, 0, 0, 0 },
                     TimingCase { "discontinuity_later", true, 0, false, false, true, 0, 0, 1 }),
    [] (const testing::TestParamInfo<TimingCase>& testInfo) { return std::string (testInfo.param.name); });

TEST (RecorderTiming, SilenceKeepsUpWithTheClockWhileNothingPlays)
{
    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, rate };
    fake.continuous = false;
    for (int step = 1; step <= 4; ++step)
    {
        fake.idleUntil (test::FakeCaptureSystem::startTime + step * 300 * ms);
        fake.pausePoint();
    }

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, {}, false, {}), "");
    for (int step = 1; step <= 4; ++step)
    {
        ASSERT_TRUE (fake.waitForPause());
        const double elapsed = (double) (fake.clock() - fake.firstClockReading()) / 1.0e7;
        const double recorded = (double) recorder.take()->length() / rate;
        EXPECT_GT (recorded, 0.0);
        EXPECT_LE (recorded, elapsed);
        EXPECT_LE (elapsed - recorded, 0.150) << "after " << elapsed << " s";
        fake.resume();
    }
    ASSERT_TRUE (fake.waitForEnd());
    recorder.stop();

    for (float s : test::channelOf (*recorder.take(), 1))
        ASSERT_EQ (s, 0.0f);
    EXPECT_EQ (recorder.status().glitchCount, 0);
}

// A program's stream starts a while after REC, ends, and a new one starts
// later (the next song): the silences are kept, but nothing was skipped.
TEST (RecorderTiming, SilenceBeforeAndBetweenStreamsIsNotASkip)
{
    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, rate };
    fake.continuous = false;
    const int64_t start = test::FakeCaptureSystem::startTime;
    const std::pair<int64_t, int> streams[] = { { 400 * ms, 0 }, { 1400 * ms, 10 }, { 1800 * ms, 20 } };
    for (const auto& [from, firstPacket] : streams)
    {
        fake.idleUntil (start + from);
        for (int p = 0; p < 10; ++p)
        {
            const int64_t first = (int64_t) (firstPacket + p) * packetFrames;
            fake.packet (
                packetFrames, [first] (int ch, int i) { return test::ramp (ch, first + i); },
                start + from + p * 20 * ms);
        }
    }

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, {}, false, {}), "");
    ASSERT_TRUE (fake.waitForEnd());
    recorder.stop();
    EXPECT_EQ (recorder.status().glitchCount, 0);

    // Every frame of the three streams, in order, with only silence around them.
    std::vector<float> sound, want;
    for (float s : test::channelOf (*recorder.take(), 0))
        if (s != 0.0f)
            sound.push_back (s);
    for (int i = 0; i < 30 * packetFrames; ++i)
        want.push_back (test::ramp (0, i));
    EXPECT_EQ (sound, want);
    const double seconds = (double) recorder.take()->length() / rate;
    EXPECT_NEAR (seconds, 2.0, 0.16);
}

TEST (RecorderTiming, AContinuousStreamGetsNoSilenceOfItsOwn)
{
    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, rate };
    fake.continuous = true;
    fake.idleUntil (test::FakeCaptureSystem::startTime + 1000 * ms);

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, {}, false, {}), "");
    ASSERT_TRUE (fake.waitForEnd());
    recorder.stop();
    EXPECT_EQ (recorder.take()->length(), 0);
}

} // namespace
} // namespace lorikeet
