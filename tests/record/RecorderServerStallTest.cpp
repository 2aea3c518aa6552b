// A sound server that stops (hung, not dead): an output's monitor that sends
// nothing for a while is noticed and the missing time counted, and a capture
// can be started without waiting for a server that does not answer.

#include <gtest/gtest.h>

#include <string>

#include "record/LoopbackRecorder.h"
#include "support/FakeCapture.h"
#include "support/Tools.h"

namespace lorikeet
{
namespace
{

using ::test::eventually;

constexpr double rate = 48000.0;
constexpr int64_t second = 10000000; // on the stream clock

struct StallCase
{
    const char* what;
    bool continuous;     // an output's monitor delivers all the time
    double gapSeconds;   // nothing arrives for this long in the middle
    bool silentExpected; // the server counts as stopped during the gap
    double missingExpected;
    int latePackets = 0;        // sent at once when it goes on: what it played meanwhile
    double missingAfter = -1.0; // what the take lacks in the end; -1: missingExpected
};

class RecorderServerStall : public ::testing::TestWithParam<StallCase>
{
};

TEST_P (RecorderServerStall, AGapInAContinuousSourceIsNoticedAndCounted)
{
    const auto& c = GetParam();
    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, rate };
    fake.continuous = c.continuous;
    fake.packets (5, 4800, test::ramp);
    fake.idleUntil (test::FakeCaptureSystem::startTime + (int64_t) (c.gapSeconds * (double) second));
    fake.pausePoint();
    fake.packets (5 + c.latePackets, 4800, test::ramp);

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, {}, false, {}), "");
    ASSERT_TRUE (fake.waitForPause());
    const auto during = recorder.status();
    EXPECT_EQ (during.serverSilent, c.silentExpected) << c.what;
    EXPECT_NEAR (during.serverSilentSeconds, c.missingExpected, 0.05) << c.what;

    fake.resume();
    ASSERT_TRUE (fake.waitForEnd());
    ASSERT_TRUE (eventually ([&] { return ! recorder.status().serverSilent; })) << c.what << ": sound came again";
    recorder.stop();
    EXPECT_NEAR (recorder.status().serverSilentSeconds, c.missingAfter < 0.0 ? c.missingExpected : c.missingAfter, 0.05)
        << c.what;
    if (c.continuous)
    {
        EXPECT_EQ (recorder.take()->length(), (10 + c.latePackets) * 4800)
            << c.what << ": what came is kept, and the missing time is not made up";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Gaps, RecorderServerStall,
    // (When it goes on the script sends its last half second at once:
    // that much of the stretch came late, and is no longer missing.)
    ::testing::Values (
        StallCase { "a monitor silent for 3 s", true, 3.0, true, 3.0, 0, 2.5 },
        StallCase { "a monitor silent for 1 s (a hiccup)", true, 1.0, false, 0.0 },
        StallCase { "a program that only sends while it plays", false, 3.0, false, 0.0 },
        StallCase { "a monitor held up for 3 s that sends it all when it goes on", true, 3.0, true, 3.0, 30, 0.0 },
        StallCase { "a monitor held up for 3 s that sends 1 s of it late", true, 3.0, true, 3.0, 10, 1.5 }),
    [] (const ::testing::TestParamInfo<StallCase>& testInfo) { return "case" + std::to_string (testInfo.index); });

TEST (RecorderServerStall, WhileStandingByTheSilenceIsNotCountedAsMissingFromARecording)
{
    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, rate };
    fake.packets (5, 4800, test::ramp);
    fake.idleUntil (test::FakeCaptureSystem::startTime + 3 * second);
    fake.pausePoint();

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, {}, true, {}, 30.0), "");
    ASSERT_TRUE (fake.waitForPause());
    EXPECT_TRUE (recorder.status().serverSilent);
    EXPECT_EQ (recorder.status().serverSilentSeconds, 0.0);
    fake.resume();
    recorder.stop();
}

struct BackgroundCase
{
    const char* what;
    juce::String openError; // the server answers with this at last; empty: it opens
};

class RecorderStartInBackground : public ::testing::TestWithParam<BackgroundCase>
{
};

TEST_P (RecorderStartInBackground, ReturnsWhileTheServerHangsAndReportsWhenItAnswers)
{
    const auto& c = GetParam();
    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, rate };
    fake.packets (5, 4800, test::ramp);
    fake.openError = c.openError;
    fake.hangOpens = true;

    LoopbackRecorder recorder (fake);
    recorder.startInBackground ({}, {}, true, {}, 30.0);
    // Back here while the open still hangs: it is let go only now.
    ASSERT_TRUE (fake.waitForHungOpen()) << c.what;
    EXPECT_TRUE (recorder.isCapturing()) << c.what;
    EXPECT_FALSE (recorder.status().listening) << c.what;
    EXPECT_EQ (recorder.consumeStartError(), "") << c.what;
    fake.releaseOpens();

    if (c.openError.isEmpty())
    {
        ASSERT_TRUE (eventually ([&] { return recorder.status().listening; })) << c.what;
        EXPECT_TRUE (recorder.status().standby);
        ASSERT_TRUE (fake.waitForEnd());
        EXPECT_TRUE (eventually ([&] { return recorder.status().ringSeconds >= 0.5; }));
        recorder.stop();
        EXPECT_FALSE (recorder.status().listening);
    }
    else
    {
        ASSERT_TRUE (test::waitUntilStopped (recorder)) << c.what;
        EXPECT_FALSE (recorder.status().listening);
        EXPECT_EQ (recorder.consumeStartError(), "Lorikeet can't listen to the output: " + c.openError + ".");
        EXPECT_EQ (recorder.consumeStartError(), "") << "read and cleared";
    }
}

INSTANTIATE_TEST_SUITE_P (Answers, RecorderStartInBackground,
                          ::testing::Values (BackgroundCase { "the server answers", {} },
                                             BackgroundCase { "the server refuses", "connection refused" }),
                          [] (const ::testing::TestParamInfo<BackgroundCase>& testInfo) {
                              return testInfo.param.openError.isEmpty() ? std::string ("opens") : std::string ("fails");
                          });

struct CallOffCase
{
    const char* what;
    bool hangs;             // the server hangs when it is called off; else it has just begun to listen
    juce::String openError; // what the server answers at last; empty: it opens
};

class RecorderCancelStart : public ::testing::TestWithParam<CallOffCase>
{
};

TEST_P (RecorderCancelStart, EndsWhenTheServerLetsGoAndLeavesNoTakeFile)
{
    const auto& c = GetParam();
    test::FakeCaptureSystem fake;
    fake.format = { CaptureFormat::SampleType::float32, 2, 0, rate };
    fake.packets (5, 4800, test::ramp);
    fake.pausePoint(); // a capture that listens stays here until it is called off
    fake.openError = c.openError;
    fake.hangOpens = c.hangs;
    const auto folder = juce::File::createTempFile ("lorikeet-called-off");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("take.wav");

    LoopbackRecorder recorder (fake);
    recorder.startInBackground ({}, file, false, {});
    if (c.hangs)
        ASSERT_TRUE (fake.waitForHungOpen()) << c.what;
    else
        ASSERT_TRUE (fake.waitForPause()) << c.what;
    recorder.cancelStart(); // nothing waits here for the server
    fake.releaseOpens();
    ASSERT_TRUE (test::waitUntilStopped (recorder)) << c.what;
    EXPECT_FALSE (file.exists()) << c.what;

    // The recorder starts again as ever.
    fake.openError = {};
    fake.clearScript();
    fake.packets (5, 4800, test::ramp);
    EXPECT_EQ (recorder.start ({}, file, false, {}), "") << c.what;
    ASSERT_TRUE (fake.waitForEnd()) << c.what;
    recorder.stop();
    EXPECT_EQ (recorder.take()->length(), 5 * 4800) << c.what;
    EXPECT_TRUE (file.existsAsFile()) << c.what;
    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Moments, RecorderCancelStart,
                          ::testing::Values (CallOffCase { "the server hangs, then opens", true, {} },
                                             CallOffCase { "the server hangs, then refuses", true,
                                                           "connection refused" },
                                             CallOffCase { "the capture has just begun to listen", false, {} }),
                          [] (const ::testing::TestParamInfo<CallOffCase>& testInfo)
                          {
                              return std::string (! testInfo.param.hangs               ? "listening"
                                                  : testInfo.param.openError.isEmpty() ? "opens"
                                                                                       : "refuses");
                          });

} // namespace
} // namespace lorikeet
