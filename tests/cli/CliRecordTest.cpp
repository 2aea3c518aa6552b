// lorikeet-cli record on the test command's private sound server, and on one
// of the test's own that it stops (as a hung server is: stopped, not dead).
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/CliFixture.h"
#include "support/TestSignals.h"
#include "support/Wav.h"

namespace lorikeet::test
{

namespace
{
constexpr double rate = 48000.0;

/** A signal that aligns one way only. */
std::vector<float> chirp (int frames)
{
    return ::test::chirpOverSteps (frames, rate, 987654u);
}

/** Where `played` starts in the recording, bit for bit, or -1. */
int64_t findExactly (const juce::AudioBuffer<float>& heard, const std::vector<float>& played)
{
    const auto* left = heard.getReadPointer (0);
    const int64_t n = heard.getNumSamples();
    for (int64_t at = 0; at < n; ++at)
    {
        if (left[at] != played[0])
            continue;
        bool same = true;
        for (int i = 0; i < 2000 && same; ++i)
            same = at + i < n && left[at + i] == played[(size_t) i * 2];
        if (same)
            return at;
    }
    return -1;
}
} // namespace

class CliRecord : public CliTest
{
protected:
    void SetUp() override
    {
        if (! ::test::soundServerRunning())
            GTEST_SKIP() << "no sound server (the test command starts one)";
    }

    /** Starts paplay on a raw float signal. */
    void play (juce::ChildProcess& player, const std::vector<float>& signal) const
    {
        const auto raw = temp["play.raw"];
        raw.replaceWithData (signal.data(), signal.size() * sizeof (float));
        ASSERT_TRUE (player.start (juce::StringArray { "paplay", "--raw", "--format=float32le", "--rate=48000",
                                                       "--channels=2", raw.getFullPathName() }));
    }

    /** Waits until the program says it records. */
    static bool recordingStarted (CliProcess& recorder)
    {
        const auto started = juce::Time::getMillisecondCounter();
        while (! recorder.soFar().err.contains ("The take is written as it records"))
        {
            if (juce::Time::getMillisecondCounter() - started > 15000 || recorder.pump (10))
                return false;
        }
        return true;
    }
};

TEST_F (CliRecord, RecordsForTheTimeAskedBitForBit)
{
    const auto played = chirp ((int) (rate * 1.5));
    CliProcess recorder ({ "record", "--for", "4", "--format", "wav32f", "-o", "heard.wav", "--json" }, temp.dir);
    ASSERT_TRUE (recordingStarted (recorder)) << recorder.soFar().err;
    juce::ChildProcess player;
    play (player, played);
    ASSERT_TRUE (player.waitForProcessToFinish (15000));

    const auto r = recorder.wait();
    ASSERT_EQ (r.status, 0) << r.err;
    const auto o = r.json()[0];
    EXPECT_TRUE ((bool) o["ok"]);
    EXPECT_EQ ((int64_t) (juce::int64) o["frames"], (int64_t) (4 * rate));
    // Nothing the take lacks, and the answer says so.
    ASSERT_TRUE (o.hasProperty ("skips") && o.hasProperty ("incompleteStarts")) << r.out;
    EXPECT_EQ ((int) o["skips"], 0);
    EXPECT_EQ ((int) o["incompleteStarts"], 0);

    const auto heard = ::test::readWav (temp["heard.wav"]);
    ASSERT_TRUE (heard.floatSamples);
    EXPECT_EQ (heard.length, (int64_t) (4 * rate));
    const auto start = findExactly (heard.audio, played);
    ASSERT_GE (start, 0) << "what was played is not in the recording bit for bit";
    ASSERT_LE (start + (int64_t) played.size() / 2, heard.length);
    int differences = 0;
    for (size_t i = 0; i < played.size() / 2; ++i)
        for (int c = 0; c < 2; ++c)
            differences += heard.audio.getSample (c, (int) (start + (int64_t) i)) != played[i * 2 + (size_t) c];
    EXPECT_EQ (differences, 0);

    // The take file in the takes folder holds the whole recording, and the saved file is its first four seconds.
    const auto take = ::test::readWav (juce::File (o["takeFile"].toString()));
    ASSERT_TRUE (take.readable);
    EXPECT_GE (take.length, heard.length);
}

TEST_F (CliRecord, SigtermStopsTheRecordingAndKeepsItWhole)
{
    CliProcess recorder ({ "record", "-o", "stopped.flac", "--json" }, temp.dir);
    ASSERT_TRUE (recordingStarted (recorder)) << recorder.soFar().err;
    juce::ChildProcess player;
    play (player, chirp ((int) (rate * 1.0)));
    recorder.pump (2500);
    recorder.signal (SIGTERM);

    const auto r = recorder.wait();
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_TRUE (r.err.contains ("Recorded ")) << r.err;
    const auto o = r.json()[0];
    const auto frames = (int64_t) (juce::int64) o["frames"];
    EXPECT_GT (frames, (int64_t) (2.0 * rate));
    make ({ "flac", "-s", "-t", "stopped.flac" });
    EXPECT_EQ (ffmpegFrames (temp["stopped.flac"]), frames);

    // The take file's header matches what it holds, and holds all of it.
    const auto takeFile = juce::File (o["takeFile"].toString());
    const auto take = ::test::readWav (takeFile);
    ASSERT_TRUE (take.readable) << takeFile.getFullPathName();
    EXPECT_EQ (take.length, frames);
    EXPECT_EQ ((int64_t) take.audio.getNumSamples(), take.length);
}

TEST_F (CliRecord, WaitsForTheSoundKeepsWhatCameBeforeAndStopsAfterSilence)
{
    const auto played = chirp ((int) rate);
    CliProcess recorder ({ "record", "--wait-for-sound", "--keep-before", "1.5", "--stop-after-silence", "2",
                           "--format", "wav32f", "-o", "auto.wav", "--json" },
                         temp.dir);
    ASSERT_TRUE (recordingStarted (recorder)) << recorder.soFar().err;
    recorder.pump (1500); // silence first: nothing is kept of it but the last second and a half
    juce::ChildProcess player;
    play (player, played);

    // It ends by itself two seconds after the sound, and keeps half a second of that silence.
    const auto r = recorder.wait (20000);
    ASSERT_EQ (r.status, 0) << r.err;
    const auto heard = ::test::readWav (temp["auto.wav"]);
    const auto start = findExactly (heard.audio, played);
    ASSERT_GE (start, 0) << "what was played is not in the recording bit for bit";
    EXPECT_NEAR ((double) start / rate, 1.5, 0.05) << "the seconds kept before the sound";
    const double after = (double) (heard.length - start - (int64_t) played.size() / 2) / rate;
    EXPECT_NEAR (after, 0.5, 0.02);
    EXPECT_TRUE (r.err.contains ("Recorded ")) << r.err;
}

TEST_F (CliRecord, ListsTheOutputsAndRefusesAnOutputThatIsNotThere)
{
    const auto list = cli ({ "record", "--list", "--json" });
    ASSERT_EQ (list.status, 0) << list.err;
    const auto o = list.json()[0];
    const auto* outputs = o["outputs"].getArray();
    ASSERT_NE (outputs, nullptr);
    ASSERT_FALSE (outputs->isEmpty());
    EXPECT_EQ (outputs->getReference (0)["id"].toString(), "speakers");
    EXPECT_TRUE ((bool) outputs->getReference (0)["default"]);

    const auto missing = cli ({ "record", "--from", "output:Headphones", "--for", "1", "-o", "x.wav" });
    EXPECT_EQ (missing.status, 2);
    EXPECT_TRUE (missing.err.contains ("there is no output named \"Headphones\"")) << missing.err;
    EXPECT_FALSE (temp["x.wav"].exists());
}

} // namespace lorikeet::test

namespace lorikeet::test
{

TEST_F (CliTest, WithoutASoundServerRecordingSaysSoAndFails)
{
    // The runs below find no server where they look for one.
    struct NoServer
    {
        juce::String before = juce::SystemStats::getEnvironmentVariable ("PULSE_SERVER", {});
        explicit NoServer (const juce::File& nowhere)
        {
            ::setenv ("PULSE_SERVER", ("unix:" + nowhere.getFullPathName()).toRawUTF8(), 1);
        }
        ~NoServer()
        {
            if (before.isNotEmpty())
                ::setenv ("PULSE_SERVER", before.toRawUTF8(), 1);
            else
                ::unsetenv ("PULSE_SERVER");
        }
    } noServer { temp["no-server"] };
    const auto r = cli ({ "record", "--for", "1", "-o", "x.wav" });
    EXPECT_EQ (r.status, 1);
    EXPECT_TRUE (r.out.contains ("not saved: Lorikeet can't listen to the output: PipeWire/PulseAudio is not running."))
        << r.out;
    EXPECT_FALSE (temp["x.wav"].exists());

    const auto list = cli ({ "record", "--list" });
    EXPECT_EQ (list.status, 1);
    EXPECT_TRUE (list.out.contains ("none: is a sound server (PipeWire or PulseAudio) running?")) << list.out;
}

namespace
{
/** A sound server of the test's own, on a socket of its own, ended by its id
    when dropped (woken first, should it be stopped). */
struct OwnSoundServer
{
    juce::String address;
    pid_t pid = -1;

    explicit OwnSoundServer (const juce::File& folder)
    {
        const auto socket = folder.getChildFile ("native").getFullPathName();
        address = "unix:" + socket;
        const std::string home = folder.getFullPathName().toStdString();
        std::vector<std::string> words {
            "pulseaudio",
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "-L",
            ("module-native-protocol-unix auth-anonymous=1 socket=" + socket).toStdString(),
            "-L",
            "module-null-sink sink_name=speakers format=float32le rate=48000 channels=2",
            "-L",
            "module-always-sink"
        };
        pid = ::fork();
        if (pid == 0)
        {
            ::setenv ("HOME", home.c_str(), 1);
            ::setenv ("XDG_RUNTIME_DIR", home.c_str(), 1);
            ::unsetenv ("DBUS_SESSION_BUS_ADDRESS"); // the bus name is the test command's server's
            const int quiet = ::open ("/dev/null", O_WRONLY);
            ::dup2 (quiet, 1);
            ::dup2 (quiet, 2);
            std::vector<char*> argv;
            for (auto& w : words)
                argv.push_back (w.data());
            argv.push_back (nullptr);
            ::execvp (argv[0], argv.data());
            ::_exit (127);
        }
    }

    ~OwnSoundServer()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGCONT);
        ::kill (pid, SIGTERM);
        ::waitpid (pid, nullptr, 0);
    }

    bool answers() const { return ::test::run ({ "pactl", "--server=" + address, "info" }).exitCode == 0; }
};

/** An environment variable set for a while, then as it was. */
struct ScopedEnv
{
    std::string name;
    std::optional<std::string> was;

    ScopedEnv (const char* n, const juce::String& value) : name (n)
    {
        if (const char* v = std::getenv (n))
            was = v;
        ::setenv (n, value.toRawUTF8(), 1);
    }
    ~ScopedEnv()
    {
        if (was.has_value())
            ::setenv (name.c_str(), was->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }
};
} // namespace

// REC on a server that was stopped: the program says it waits, gives up with
// the server named, leaves no take file and ends by itself.
TEST_F (CliRecord, AStoppedServerIsWaitedForThenNamedAndNothingIsLeft)
{
    const auto serverFolder = temp["server"];
    ASSERT_TRUE (serverFolder.createDirectory());
    OwnSoundServer server (serverFolder);
    ASSERT_TRUE (::test::eventually ([&] { return server.answers(); })) << "the test's own sound server did not start";
    const ScopedEnv pulse ("PULSE_SERVER", server.address);
    const ScopedEnv data ("XDG_DATA_HOME", temp["data"].getFullPathName());

    ASSERT_EQ (::kill (server.pid, SIGSTOP), 0);
    CliProcess recorder ({ "record", "--for", "1", "-o", "heard.wav" }, temp.dir);
    const auto r = recorder.wait (60000);
    ::kill (server.pid, SIGCONT);

    EXPECT_EQ (r.status, 1) << r.err;
    EXPECT_TRUE (r.err.contains ("Waiting for the sound server...")) << r.err;
    EXPECT_TRUE (r.out.contains ("heard.wav: not saved: ")) << r.out;
    EXPECT_TRUE (r.err.contains ("the sound server did not answer")
                 || r.err.contains ("The sound server did not answer"))
        << r.err;
    EXPECT_FALSE (temp["heard.wav"].exists());
    EXPECT_EQ (temp["data"].findChildFiles (juce::File::findFiles, true, "*.wav").size(), 0);
}

} // namespace lorikeet::test

namespace lorikeet::test
{
// Where the output cannot be written the command says so before it records a
// moment; where the takes folder cannot, it never promises a take file.
TEST_F (CliRecord, SaysWhatItCannotWriteBeforeRecordingAndNeverPromisesATakeFileItHasNot)
{
    // /proc takes no new file, not even from root.
    const auto refused = cli ({ "record", "--for", "60", "-o", "/proc/heard.wav", "--json" });
    EXPECT_EQ (refused.status, 1) << refused.err;
    EXPECT_FALSE (refused.err.contains ("The take is written as it records")) << refused.err;
    const auto no = refused.json()[0];
    EXPECT_FALSE ((bool) no["ok"]);
    EXPECT_TRUE (no["error"].toString().startsWith ("Lorikeet cannot write in /proc")) << no["error"].toString();

    // A takes folder that cannot be made: the recording is only in memory, and saved.
    struct DataHome
    {
        juce::String before = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
        explicit DataHome (const juce::File& home)
        {
            ::setenv ("XDG_DATA_HOME", home.getFullPathName().toRawUTF8(), 1);
        }
        ~DataHome()
        {
            if (before.isNotEmpty())
                ::setenv ("XDG_DATA_HOME", before.toRawUTF8(), 1);
            else
                ::unsetenv ("XDG_DATA_HOME");
        }
    } dataHome { temp["data"] };
    const auto takes = temp["data"].getChildFile ("Fernhollow/Lorikeet/Takes");
    takes.getParentDirectory().createDirectory();
    ASSERT_TRUE (takes.replaceWithText ("a file where the takes folder goes"));
    const auto r = cli ({ "record", "--for", "1", "-o", "heard.wav", "--json" });
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_FALSE (r.err.contains ("The take is written as it records")) << r.err;
    EXPECT_TRUE (r.err.contains ("only in memory")) << r.err;
    const auto o = r.json()[0];
    EXPECT_TRUE ((bool) o["ok"]);
    EXPECT_FALSE (o.hasProperty ("takeFile"));
    EXPECT_TRUE (o["takeFileError"].toString().startsWith ("The take file could not be written")) << r.out;
    EXPECT_EQ (::test::readWav (temp["heard.wav"]).length, (int64_t) rate);
}
} // namespace lorikeet::test
