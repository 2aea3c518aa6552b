// A recording from a sound server of this test's own, killed while it is
// recorded: the recording ends with its reason within the stop time-out, and
// the take and its file keep what came.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/desktop/AudioCapture.h"
#include "record/LoopbackRecorder.h"
#include "support/Tools.h"
#include "support/Wav.h"

namespace lorikeet
{
namespace
{
using ::test::eventually;

TEST (PulseCaptureServerDeath, TheRecordingEndsWithAReasonAndKeepsWhatCame)
{
    if (! ::test::soundServerRunning())
        GTEST_SKIP() << "no sound server answers (run through scripts/test)";
    ::test::TempFolder dir;
    const auto socket = dir["native"].getFullPathName();
    juce::ChildProcess server;
    // Off the session bus: there the suite's server already holds the name a
    // second one would take, and the second would step back.
    ASSERT_TRUE (server.start (
        juce::StringArray { "env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY",
                            "HOME=" + dir.dir.getFullPathName(), "XDG_RUNTIME_DIR=" + dir.dir.getFullPathName(),
                            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
                            "module-native-protocol-unix auth-anonymous=1 socket=" + socket, "-L",
                            "module-null-sink sink_name=doomed format=float32le rate=48000 channels=2" },
        0));
    ASSERT_TRUE (eventually ([&] { return ::test::run ({ "pactl", "-s", "unix:" + socket, "info" }).exitCode == 0; }));

    const juce::String saved = juce::SystemStats::getEnvironmentVariable ("PULSE_SERVER", {});
    setenv ("PULSE_SERVER", ("unix:" + socket).toRawUTF8(), 1);
    {
        auto system = AudioCaptureSystem::createDefault();
        LoopbackRecorder recorder (*system);
        RecordSource source;
        source.deviceId = "doomed";
        const auto file = dir["take.wav"];
        ASSERT_EQ (recorder.start (source, file, false, {}), "");
        ASSERT_TRUE (eventually ([&] { return recorder.take()->length() >= 48000; }));

        server.kill();
        const auto killedAt = juce::Time::getMillisecondCounter();
        ASSERT_TRUE (eventually ([&] { return ! recorder.isCapturing(); }));
        EXPECT_LT (juce::Time::getMillisecondCounter() - killedAt, 3000u) << "noticed within the stop time-out";

        const auto reason = recorder.consumeStopReason();
        EXPECT_TRUE (reason.startsWith ("Recording stopped: ")) << reason;
        EXPECT_GT (reason.length(), juce::String ("Recording stopped: .").length()) << reason;
        recorder.stop();
        const auto take = recorder.take();
        EXPECT_GE (take->length(), 48000);
        EXPECT_EQ ((int64_t)::test::readWavFile (file).getNumSamples(), take->length()) << "the file holds the take";
    }
    setenv ("PULSE_SERVER", saved.toRawUTF8(), 1);
}

} // namespace
} // namespace lorikeet
