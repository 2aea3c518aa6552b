// A recording from a sound server of this test's own, killed while it is
// recorded: the recording ends with its reason within the stop time-out, and
// the take and its file keep what came.
#include <gtest/gtest.h>

#include <csignal>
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

/** A sound server of this test's own, with a float null sink "doomed":
    PulseAudio, or PipeWire with its session manager and pulse server (each
    with a runtime folder of its own, off the session bus). All its processes
    are one process group, so killing it kills them all at once. */
struct OwnServer
{
    juce::String kind;
    ::test::TempFolder dir;
    juce::String socket;
    int group = 0;

    explicit OwnServer (const juce::String& serverKind) : kind (serverKind)
    {
        const auto root = dir.dir.getFullPathName();
        juce::String script;
        if (kind == "PulseAudio")
        {
            socket = root + "/native";
            script = "exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no -L "
                     "'module-native-protocol-unix auth-anonymous=1 socket="
                     + socket + "' -L 'module-null-sink sink_name=doomed format=float32le rate=48000 channels=2'\n";
        }
        else
        {
            // The session manager wants a session bus: one of its own.
            socket = root + "/pulse/native";
            script = "exec dbus-run-session -- sh -c 'pipewire & sleep 0.3; wireplumber & pipewire-pulse & wait'\n";
        }
        const auto run = dir["run.sh"];
        run.replaceWithText (script, false, false, "\n");
        // The group's leader prints its id; everything runs in the folder's
        // own runtime and home, off the suite's session bus.
        const auto started = ::test::run (
            { "sh", "-c",
              "mkdir -p '" + root + "/home' && chmod 700 '" + root
                  + "' && setsid env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u PIPEWIRE_RUNTIME_DIR -u PIPEWIRE_REMOTE "
                    "HOME='"
                  + root + "/home' XDG_RUNTIME_DIR='" + root + "' XDG_CONFIG_HOME='" + root + "/home' sh '"
                  + run.getFullPathName() + "' </dev/null >'" + root + "/log' 2>&1 & echo $!" });
        group = started.output.trim().getIntValue();
    }

    ~OwnServer() { kill(); }

    juce::String address() const { return "unix:" + socket; }

    /** Whether it answers, with the sink made (on PipeWire the sink is
        loaded through its pulse server, as a user's would be). */
    bool ready()
    {
        if (! ::test::eventually ([&] { return ::test::run ({ "pactl", "-s", address(), "info" }).exitCode == 0; }))
            return false;
        if (kind != "PulseAudio"
            && ::test::run ({ "pactl", "-s", address(), "load-module", "module-null-sink", "sink_name=doomed",
                              "format=float32le", "rate=48000", "channels=2" })
                       .exitCode
                   != 0)
            return false;
        // The session manager takes a moment to see the sink and its monitor.
        return ::test::eventually (
            [&]
            {
                ::test::run ({ "pactl", "-s", address(), "set-default-sink", "doomed" });
                return ::test::run ({ "pactl", "-s", address(), "get-default-sink" }).output.trim() == "doomed"
                       && ::test::run ({ "pactl", "-s", address(), "list", "short", "sources" })
                              .output.contains ("doomed.monitor");
            });
    }

    void kill()
    {
        if (group > 0)
            ::kill (-group, SIGKILL);
        group = 0;
    }
};

class PulseCaptureServerDeath : public ::testing::TestWithParam<const char*>
{
};

TEST_P (PulseCaptureServerDeath, TheRecordingEndsWithAReasonAndKeepsWhatCame)
{
    if (! ::test::soundServerRunning())
        GTEST_SKIP() << "no sound server answers (run through scripts/test)";
    const juce::String kind (GetParam());
    if (kind == "PipeWire" && std::getenv ("LORIKEET_PIPEWIRE_SERVER") == nullptr)
        GTEST_SKIP() << "no PipeWire (the test command starts one when it is installed)";
    OwnServer server (kind);
    ASSERT_GT (server.group, 0);
    ASSERT_TRUE (server.ready()) << kind << " did not start: " << server.dir["log"].loadFileAsString()
                                 << ::test::run ({ "pactl", "-s", server.address(), "info" }, true).output;

    const juce::String saved = juce::SystemStats::getEnvironmentVariable ("PULSE_SERVER", {});
    setenv ("PULSE_SERVER", server.address().toRawUTF8(), 1);
    {
        auto system = AudioCaptureSystem::createDefault();
        LoopbackRecorder recorder (*system);
        RecordSource source;
        source.deviceId = "doomed";
        const auto file = server.dir["take.wav"];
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

INSTANTIATE_TEST_SUITE_P (Servers, PulseCaptureServerDeath, ::testing::Values ("PulseAudio", "PipeWire"),
                          [] (const auto& row) { return std::string (row.param); });

} // namespace
} // namespace lorikeet
