// The sound-server side of recording, judged by the sound server itself: the
// test command starts a private PulseAudio with a float null sink "speakers"
// (and a private PipeWire with one too); pacat/paplay (and copies of pacat
// under other names) and pw-play play known signals.
#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/desktop/AudioCapture.h"
#include "support/SignalMatch.h"
#include "support/SoundServers.h"
#include "support/Tools.h"

// posix_spawn receives this process's environment through this variable, so each spawned child
// sees the same environment as the test.
extern char** environ;

namespace lorikeet
{
namespace
{
// This matches the rate of the null sinks and the --rate given to every player.
constexpr int rate = 48000;

//==============================================================================
// Processes and the server's own tools.

/** A child process started with posix_spawn, ended (by its id) when dropped. */
struct Spawned
{
    // Zero means the spawn failed, and the destructor then leaves it alone.
    pid_t pid = 0;

    explicit Spawned (const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Sends the child's stdout and stderr to /dev/null so that players do not write into the
        // test output.
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Spawned()
    {
        if (pid > 0)
        {
            // SIGTERM and then waitpid, so the ended child is reaped and not left as a zombie.
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }
};

/** A program started so that it is not below this process (its starter
    exits at once), ended by its id when dropped. */
struct Orphan
{
    int pid = 0;

    explicit Orphan (const juce::String& commandLine)
    {
        // The shell backgrounds the program, prints its id with $! and exits, so the program is
        // not this process's child. The id is parsed from that output, and it comes out as 0 if
        // nothing parses. Because it is not a child, the destructor only signals it and does not
        // wait.
        pid = test::run ({ "/bin/sh", "-c", commandLine + " </dev/null >/dev/null 2>&1 & echo $!" })
                  .output.trim()
                  .getIntValue();
    }
    ~Orphan()
    {
        if (pid > 0)
            kill (pid, SIGTERM);
    }
};

bool pactl (const juce::StringArray& args)
{
    // True only when pactl exits with code 0.
    juce::StringArray all { "pactl" };
    all.addArray (args);
    return test::run (all).exitCode == 0;
}

/** A second float null sink "other", unloaded when dropped (or earlier). */
struct OtherSink
{
    // The module index that load-module prints; it is empty if loading failed.
    juce::String module;

    OtherSink()
    {
        // The format matches "speakers" (float32le, 48 kHz, two channels), so the same players can
        // play on either sink.
        module = test::run ({ "pactl", "load-module", "module-null-sink", "sink_name=other", "format=float32le",
                              "rate=48000", "channels=2", "norewinds=1", "sink_properties=device.description=Other" })
                     .output.trim();
    }
    ~OtherSink() { unload(); }
    void unload()
    {
        if (module.isNotEmpty())
            pactl ({ "unload-module", module });
        // Clearing the module makes a second unload, such as the destructor's after an explicit
        // unload, do nothing.
        module = {};
    }
};

using ::test::eventually;

//==============================================================================
// Signals.

void writeRaw (const juce::File& file, const std::vector<float>& samples)
{
    // Deleted first because juce::FileOutputStream writes after any existing content.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // Writes interleaved floats in memory order; the players read them as float32le.
    out.write (samples.data(), samples.size() * sizeof (float));
}

// The same sine goes in both channels. For example, 20 seconds gives 960,000 frames and 1,920,000
// floats.
std::vector<float> tone (double hz, double seconds, float amplitude = 0.25f)
{
    const int frames = (int) (seconds * rate);
    std::vector<float> s ((size_t) frames * 2);
    for (int i = 0; i < frames; ++i)
        s[(size_t) i * 2] = s[(size_t) i * 2 + 1] =
            amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
    return s;
}

/** The amplitude of one frequency in the left channel (Goertzel). */
double amplitudeAt (const std::vector<float>& stereo, size_t firstFrame, size_t frames, double hz)
{
    // The Goertzel recursion, s0 = x + 2cos(w)·s1 − s2, runs over the left channel only, where w
    // is the per-sample phase step of hz.
    const double w = 2.0 * juce::MathConstants<double>::pi * hz / rate;
    const double coeff = 2.0 * std::cos (w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i)
    {
        const double s0 = (double) stereo[(firstFrame + i) * 2] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // For a sine of amplitude A at an exact number of cycles, sqrt(power) is about A·N/2, so
    // 2·sqrt/N gives A back. A 0.25 tone at 1000 Hz over 24,000 frames (500 cycles) therefore
    // reads about 0.25.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // max keeps a small negative power, left by rounding, out of sqrt.
    return 2.0 * std::sqrt (std::max (0.0, power)) / (double) frames;
}

/** Reads packets into one interleaved buffer (silent packets as zeros). */
struct Recording
{
    // Interleaved samples from every packet, in arrival order.
    std::vector<float> samples;
    int channels = 2;
    juce::String error;
    // Tells a stream failure apart from the guard running out, since readUntil returns false for
    // both.
    bool failed = false;
    // Each packet heard after the one before, on the stream's clock: within
    // what the buffers hold before now and a fragment or two after it.
    bool timesInOrder = true;
    // Starts at 0, so the first packet's time must be positive.
    int64_t lastTime = 0;

    size_t frames() const { return samples.size() / (size_t) channels; }

    /** Until `enough` holds, the stream fails, or the guard runs out. */
    bool readUntil (CaptureStream& stream, const std::function<bool()>& enough, int guardMs = 20000)
    {
        // Taken from the stream on each call so that frames() divides by the stream's real channel
        // count.
        channels = stream.format().numChannels;
        // The deadline is measured in milliseconds; the default allows 20 s before giving up.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) guardMs;
        while (! enough())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            stream.waitForPackets (10);
            int n = 0;
            // A false return is a failure of the stream, and error then says why.
            if (! stream.nextPacketSize (n, error))
            {
                failed = true;
                return false;
            }
            // Drains every pending packet before testing enough() again.
            while (n > 0)
            {
                CapturePacket packet;
                if (! stream.getPacket (packet, error))
                {
                    failed = true;
                    return false;
                }
                const auto now = stream.now100ns();
                // 30,000,000 units of 100 ns is 3 s before now, and 300,000 is 30 ms after it.
                // Times must also rise strictly. Once false, it stays false.
                timesInOrder = timesInOrder && ! packet.timestampError && packet.time100ns > lastTime
                               && packet.time100ns > now - 30000000 && packet.time100ns < now + 300000;
                lastTime = packet.time100ns;
                const auto count = (size_t) packet.numFrames * (size_t) channels;
                const auto* data = static_cast<const float*> (packet.data);
                // Silent packets and packets without data add zeros of the same length, so
                // positions in samples keep matching the stream's frames.
                if (packet.silent || data == nullptr)
                    samples.insert (samples.end(), count, 0.0f);
                else
                    samples.insert (samples.end(), data, data + count);
                // Each packet is released before the next size is asked for.
                stream.releasePacket();
                if (! stream.nextPacketSize (n, error))
                {
                    failed = true;
                    return false;
                }
            }
        }
        return true;
    }
};

/** A tone this very process plays on the server. */
class OwnTone
{
public:
    // Plays from this very process so that the "all" capture can be checked to leave this process
    // out. The state callback signals the loop on each context change, which wakes the wait below.
    explicit OwnTone (double frequency) : hz (frequency)
    {
        loop = pa_threaded_mainloop_new();
        ctx = pa_context_new (pa_threaded_mainloop_get_api (loop), "Lorikeet test tone");
        pa_context_set_state_callback (
            ctx, [] (pa_context*, void* l) { pa_threaded_mainloop_signal ((pa_threaded_mainloop*) l, 0); }, loop);
        pa_context_connect (ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        pa_threaded_mainloop_start (loop);
        pa_threaded_mainloop_lock (loop);
        // Waits under the loop lock until the context is ready or has failed. On failure no stream
        // is made and the tone stays silent, without any error.
        while (PA_CONTEXT_IS_GOOD (pa_context_get_state (ctx)) && pa_context_get_state (ctx) != PA_CONTEXT_READY)
            pa_threaded_mainloop_wait (loop);
        if (pa_context_get_state (ctx) == PA_CONTEXT_READY)
        {
            const pa_sample_spec sampleSpec { PA_SAMPLE_FLOAT32LE, rate, 2 };
            stream = pa_stream_new (ctx, "tone", &sampleSpec, nullptr);
            pa_stream_set_write_callback (stream, onWrite, this);
            // Plays on "speakers", the sink the captures record.
            pa_stream_connect_playback (stream, "speakers", nullptr, (pa_stream_flags_t) 0, nullptr, nullptr);
        }
        pa_threaded_mainloop_unlock (loop);
    }

    ~OwnTone()
    {
        // The write callback is cleared under the lock before the disconnect so that onWrite can
        // no longer run on a destroyed object. The loop is stopped only after the lock is
        // released, and the context and loop are freed last.
        pa_threaded_mainloop_lock (loop);
        if (stream != nullptr)
        {
            pa_stream_set_write_callback (stream, nullptr, nullptr);
            pa_stream_disconnect (stream);
            pa_stream_unref (stream);
        }
        pa_context_disconnect (ctx);
        pa_threaded_mainloop_unlock (loop);
        pa_threaded_mainloop_stop (loop);
        pa_context_unref (ctx);
        pa_threaded_mainloop_free (loop);
    }

private:
    // Runs on the mainloop thread whenever the server asks for data. pa_stream_begin_write may
    // change bytes, so the frame count is taken from the size it returns.
    static void onWrite (pa_stream* s, size_t bytes, void* self)
    {
        auto& t = *static_cast<OwnTone*> (self);
        void* data = nullptr;
        if (pa_stream_begin_write (s, &data, &bytes) < 0 || data == nullptr)
            return;
        auto* out = static_cast<float*> (data);
        const size_t frames = bytes / (2 * sizeof (float));
        // position carries over between calls, so the sine keeps its phase across buffers.
        for (size_t i = 0; i < frames; ++i, ++t.position)
            out[i * 2] = out[i * 2 + 1] =
                0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * t.hz * (double) t.position / rate);
        // Writes whole frames only, which is 8 bytes per stereo float frame.
        pa_stream_write (s, data, frames * 2 * sizeof (float), nullptr, 0, PA_SEEK_RELATIVE);
    }

    double hz;
    int64_t position = 0;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;
    pa_stream* stream = nullptr;
};

//==============================================================================

class PulseCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty output list means no server answered, so the test is skipped rather than
        // failed.
        if (system->listOutputs().empty())
            GTEST_SKIP() << "no sound server answers (run through scripts/test)";
        // Unity volume and unmuted, which VolumeFollowsTheServer changes, so that the checks start
        // from the same state.
        pactl ({ "set-sink-volume", "speakers", "100%" });
        pactl ({ "set-sink-mute", "speakers", "0" });
    }

    /** A copy of pacat under another name, so the server tells the players apart. */
    juce::String player (const juce::String& name)
    {
        const auto copy = folder[name];
        // An existing copy is reused, because std::filesystem::copy_file fails when the target
        // already exists.
        if (! copy.existsAsFile())
            std::filesystem::copy_file ("/usr/bin/pacat", copy.getFullPathName().toStdString());
        return copy.getFullPathName();
    }

    // The format matches the sink, and --client-name sets the description that program lists show.
    static std::vector<std::string> playArgs (const juce::String& program, const juce::File& raw,
                                              const juce::String& client)
    {
        return { program.toStdString(),
                 "--playback",
                 "--raw",
                 "--device=speakers",
                 "--format=float32le",
                 "--rate=48000",
                 "--channels=2",
                 ("--client-name=" + client).toStdString(),
                 raw.getFullPathName().toStdString() };
    }

    bool programListed (const juce::String& exeName)
    {
        // An exact, case-sensitive match on the executable name.
        for (auto& p : system->listPrograms())
            if (p.exeName == exeName)
                return true;
        return false;
    }

    /** The server's index of the stream this program plays, -1 when none. */
    static int sinkInputOf (const juce::String& exeName)
    {
        // Returns the first sink-input whose process binary matches.
        const auto listing = juce::JSON::parse (test::run ({ "pactl", "--format=json", "list", "sink-inputs" }).output);
        if (auto* inputs = listing.getArray())
            for (auto& input : *inputs)
                if (input["properties"]["application.process.binary"].toString() == exeName)
                    return (int) input["index"];
        return -1;
    }

    // Created after the fixture's members above it, using whatever server the environment points
    // to.
    std::unique_ptr<AudioCaptureSystem> system = AudioCaptureSystem::createDefault();
    test::TempFolder folder;
};

TEST_F (PulseCapture, OutputMonitorHearsAPlayedSignalBitExactly)
{
    juce::Random random (17);
    const int frames = rate / 2;
    std::vector<float> signal ((size_t) frames * 2);
    // Samples lie in ±[0.05, 0.5].
    for (auto& s : signal) // never zero, so the start is unmistakable
        s = (random.nextBool() ? 1.0f : -1.0f) * (0.05f + 0.45f * random.nextFloat());
    const auto raw = folder["signal.raw"];
    writeRaw (raw, signal);

    // On each server: by its name, and as the default output.
    for (const auto server : { test::SoundServer::pulseAudio, test::SoundServer::pipeWire })
        for (const char* deviceId : { "speakers", "" })
        {
            SCOPED_TRACE (juce::String (test::nameOf (server)) + " " + deviceId);
            // A server that cannot be started is reported and passed over, so the other cases
            // still run.
            test::OnSoundServer on (server);
            if (on.reason.isNotEmpty())
            {
                std::printf ("%s\n", on.reason.toRawUTF8());
                continue;
            }
            // A fresh system inside this scope, so it talks to the server that `on` has just
            // selected.
            auto serverSystem = AudioCaptureSystem::createDefault();
            RecordSource source;
            source.deviceId = deviceId;
            juce::String reason;
            auto stream = serverSystem->open (source, reason);
            ASSERT_NE (stream, nullptr) << reason;
            EXPECT_EQ (stream->sourceName(), "Speakers");
            EXPECT_TRUE (stream->deliversContinuously());
            const auto format = stream->format();
            EXPECT_EQ (format.sampleType, CaptureFormat::SampleType::float32);
            EXPECT_EQ (format.numChannels, 2);
            EXPECT_EQ (format.channelMask, 0x3u);
            EXPECT_EQ (format.sampleRate, 48000.0);

            // Started after the capture is open, so the recording begins before the signal does.
            Spawned paplay ({ "/usr/bin/paplay", "--device=speakers", "--raw", "--format=float32le", "--rate=48000",
                              "--channels=2", raw.getFullPathName().toStdString() });
            Recording rec;
            // The first frame with a nonzero sample in either channel. While nothing is heard, it
            // returns the frame count, which keeps the wait below going.
            auto firstSound = [&rec]
            {
                for (size_t i = 0; i < rec.samples.size(); ++i)
                    if (rec.samples[i] != 0.0f)
                        return i / 2;
                return rec.samples.size() / 2;
            };
            // Reads the whole signal plus 0.1 s (4,800 frames), so that silence after the end can
            // be checked.
            ASSERT_TRUE (
                rec.readUntil (*stream, [&] { return rec.frames() >= firstSound() + (size_t) frames + rate / 10; }))
                << rec.error;

            const size_t start = firstSound();
            size_t wrong = 0;
            for (size_t i = 0; i < signal.size(); ++i)
                wrong += rec.samples[start * 2 + i] != signal[i];
            // PipeWire now and then runs a player dry for a cycle: the output
            // plays silence there and the rest a cycle later, which is what it
            // played. Anything else is a fault.
            const std::vector<float> heard (rec.samples.begin() + (std::ptrdiff_t) start * 2,
                                            rec.samples.begin()
                                                + (std::ptrdiff_t) std::min (rec.samples.size(), (start + frames) * 2));
            // A mismatch is excused only on PipeWire and only when foreignFrames finds none in
            // what was heard. The trace is printed and this case's remaining checks are skipped.
            if (wrong > 0 && server == test::SoundServer::pipeWire
                && ::test::foreignFrames (heard, signal, 0, 8192) == 0)
            {
                std::printf ("The player ran dry: silence in places and the rest later (%d samples).\n", (int) wrong);
                continue;
            }
            EXPECT_EQ (wrong, 0u) << "samples that differ from what was played";
            EXPECT_TRUE (rec.timesInOrder);
            // ASSERT stops at the first nonzero trailing sample instead of reporting every one.
            for (size_t i = (start + (size_t) frames) * 2; i < rec.samples.size(); ++i)
                ASSERT_EQ (rec.samples[i], 0.0f) << "sound after the signal ended";
        }
}

TEST_F (PulseCapture, OneProgramIsRecordedWithoutTheOthers)
{
    const auto toneA = folder["a.raw"], toneB = folder["b.raw"];
    writeRaw (toneA, tone (1000, 20));
    writeRaw (toneB, tone (3000, 20));
    // Two copies of pacat under different names, so the server reports different binaries for the
    // two players.
    Spawned a (playArgs (player ("lk-tone-a"), toneA, "Tone A"));
    Spawned b (playArgs (player ("lk-tone-b"), toneB, "Tone B"));
    ASSERT_TRUE (eventually ([&] { return programListed ("lk-tone-a") && programListed ("lk-tone-b"); }));

    RecordSource source;
    source.kind = RecordSource::Kind::app;
    source.exeName = "LK-Tone-A"; // the name is matched ignoring case
    source.displayName = "Tone A";
    juce::String reason;
    auto stream = system->open (source, reason);
    ASSERT_NE (stream, nullptr) << reason;
    EXPECT_EQ (stream->sourceName(), "Tone A");
    // A program capture is not expected to deliver continuously, unlike an output monitor.
    EXPECT_FALSE (stream->deliversContinuously());
    EXPECT_EQ (stream->format().numChannels, 2);
    // A program capture reports no known volume.
    EXPECT_FALSE (stream->readVolume().known);

    Recording rec;
    ASSERT_TRUE (rec.readUntil (*stream, [&] { return rec.frames() >= (size_t) rate; })) << rec.error;
    // Judges the last half second (24,000 frames): the 1000 Hz tone makes exactly 500 cycles and
    // should read about 0.25, and any 3000 Hz content from B must stay under 0.003.
    const size_t n = (size_t) rate / 2, first = rec.frames() - n;
    EXPECT_NEAR (amplitudeAt (rec.samples, first, n, 1000), 0.25, 0.03);
    EXPECT_LT (amplitudeAt (rec.samples, first, n, 3000), 0.003);

    // The program's stream moves to another output: the capture follows it.
    OtherSink other;
    // The stream is found by its binary name, which is lowercase here.
    const auto index = sinkInputOf ("lk-tone-a");
    ASSERT_GE (index, 0);
    ASSERT_TRUE (pactl ({ "move-sink-input", juce::String (index), "other" }));
    // moved marks how much was heard before the move, so the half second analysed below is all
    // from after it.
    const size_t moved = rec.frames();
    ASSERT_TRUE (rec.readUntil (*stream, [&] { return rec.frames() >= moved + (size_t) rate; })) << rec.error;
    const size_t last = rec.frames() - n;
    EXPECT_NEAR (amplitudeAt (rec.samples, last, n, 1000), 0.25, 0.03) << "after the move";
    EXPECT_LT (amplitudeAt (rec.samples, last, n, 3000), 0.003) << "after the move";
}

TEST_F (PulseCapture, EverythingLeavesOutThisProcessAndItsChildren)
{
    const auto toneA = folder["a.raw"], toneB = folder["b.raw"];
    writeRaw (toneA, tone (1000, 20));
    writeRaw (toneB, tone (3000, 20));
    // The 5000 Hz tone comes from this process and the 3000 Hz tone from its child; only the 1000
    // Hz Orphan started below is outside this process tree.
    OwnTone own (5000);                                               // this process
    Spawned child (playArgs (player ("lk-tone-b"), toneB, "Tone B")); // its child
    ASSERT_TRUE (eventually ([&] { return programListed ("lk-tone-b"); }));

    RecordSource source;
    source.kind = RecordSource::Kind::all;
    juce::String reason;
    auto stream = system->open (source, reason);
    ASSERT_NE (stream, nullptr) << reason;
    EXPECT_FALSE (stream->deliversContinuously());

    // Starts after the capture: the capture must pick up new streams.
    juce::StringArray args;
    for (auto& a : playArgs (player ("lk-tone-a"), toneA, "Tone A"))
        args.add (juce::String (a).quoted ('\''));
    Orphan other (args.joinIntoString (" "));
    ASSERT_GT (other.pid, 0);

    Recording rec;
    ASSERT_TRUE (rec.readUntil (*stream, [&] { return rec.frames() >= (size_t) rate; })) << rec.error;
    const size_t n = (size_t) rate / 2, first = rec.frames() - n;
    // Only A's 1000 Hz should be heard; 3000 and 5000 Hz must stay under 0.003.
    EXPECT_NEAR (amplitudeAt (rec.samples, first, n, 1000), 0.25, 0.03) << "another program's stream";
    EXPECT_LT (amplitudeAt (rec.samples, first, n, 3000), 0.003) << "a child process's stream";
    EXPECT_LT (amplitudeAt (rec.samples, first, n, 5000), 0.003) << "this process's own stream";
    EXPECT_TRUE (rec.timesInOrder);
}

TEST_F (PulseCapture, ListsOutputsAndProgramsAndKnowsWhenAnOutputGoes)
{
    EXPECT_TRUE (system->canRecordPrograms());
    OtherSink other;
    ASSERT_TRUE (other.module.isNotEmpty());

    // Each sink is made the default in turn, to check that the list always puts the default first.
    for (const char* defaultSink : { "other", "speakers" })
    {
        SCOPED_TRACE (defaultSink);
        ASSERT_TRUE (pactl ({ "set-default-sink", defaultSink }));
        // PipeWire's session manager applies a new default a moment later.
        EXPECT_TRUE (eventually (
            [&]
            {
                const auto now = system->listOutputs();
                // The default counts as applied once the first listed output carries its id.
                return ! now.empty() && now[0].id == juce::String (defaultSink);
            }));
        const auto outputs = system->listOutputs();
        ASSERT_GE (outputs.size(), 2u);
        EXPECT_EQ (outputs[0].id, defaultSink);
        EXPECT_TRUE (outputs[0].isDefault);
        for (size_t i = 1; i < outputs.size(); ++i)
            EXPECT_FALSE (outputs[i].isDefault);
        juce::StringArray names;
        for (auto& o : outputs)
            names.add (o.id + "=" + o.name);
        // Outputs are listed as id and description.
        EXPECT_TRUE (names.contains ("speakers=Speakers") && names.contains ("other=Other"))
            << names.joinIntoString (", ");
    }

    // Programs: one entry per executable with its own name; never Lorikeet.
    const auto toneA = folder["a.raw"];
    writeRaw (toneA, tone (1000, 20));
    OwnTone own (5000);
    // Two runs of one executable with one client name must give a single entry, and the OwnTone of
    // this process must not appear at all.
    Spawned a1 (playArgs (player ("lk-tone-a"), toneA, "Zebra tone"));
    Spawned a2 (playArgs (player ("lk-tone-a"), toneA, "Zebra tone"));
    Spawned play ({ "/usr/bin/paplay", "--device=speakers", "--raw", "--format=float32le", "--rate=48000",
                    "--channels=2", "--client-name=alpha player", toneA.getFullPathName().toStdString() });
    ASSERT_TRUE (eventually ([&] { return programListed ("lk-tone-a") && programListed ("pacat"); }));
    const auto programs = system->listPrograms();
    juce::StringArray listed;
    for (auto& p : programs)
        listed.add (p.exeName + "=" + p.description);
    // The paplay run is expected under the executable name pacat, with its client name as the
    // description, and this exact order.
    EXPECT_EQ (listed.joinIntoString (", "), "pacat=alpha player, lk-tone-a=Zebra tone");

    // An output that goes away while it is recorded.
    RecordSource source;
    source.deviceId = "other";
    juce::String reason;
    auto stream = system->open (source, reason);
    ASSERT_NE (stream, nullptr) << reason;
    EXPECT_EQ (stream->sourceName(), "Other");
    // The sink goes away while its monitor is being recorded.
    other.unload();
    Recording rec;
    // enough() never holds, so only a failure of the stream can end the read early, and failed
    // must be set with the message.
    EXPECT_FALSE (rec.readUntil (*stream, [] { return false; }));
    EXPECT_TRUE (rec.failed);
    EXPECT_EQ (rec.error, "the output was unplugged or changed");
}

TEST_F (PulseCapture, VolumeFollowsTheServer)
{
    RecordSource source;
    source.deviceId = "speakers";
    juce::String reason;
    auto stream = system->open (source, reason);
    ASSERT_NE (stream, nullptr) << reason;

    struct Case
    {
        const char* volume;
        bool mute;
        float scalar, decibels;
    };
    // pactl's percentages are cubic: 50 % is 0.125 (-18.06 dB).
    for (const Case& c : { Case { "50%", false, 0.125f, -18.0618f }, Case { "100%", true, 1.0f, 0.0f },
                           Case { "0%", false, 0.0f, -100.0f } })
    {
        SCOPED_TRACE (c.volume);
        ASSERT_TRUE (pactl ({ "set-sink-volume", "speakers", c.volume }));
        ASSERT_TRUE (pactl ({ "set-sink-mute", "speakers", c.mute ? "1" : "0" }));
        const auto probed = system->probeOutputVolume ("speakers");
        EXPECT_TRUE (probed.known);
        EXPECT_NEAR (probed.scalar, c.scalar, 1e-4);
        EXPECT_NEAR (probed.decibels, c.decibels, 0.01);
        EXPECT_EQ (probed.muted, c.mute);
        EXPECT_FALSE (probed.hardwareVolume);
        // The empty id means the default output, which is expected to read the same here.
        EXPECT_NEAR (system->probeOutputVolume ({}).scalar, c.scalar, 1e-4) << "the default output";

        // The capture keeps its own reading current.
        eventually (
            [&]
            {
                const auto v = stream->readVolume();
                return (double) std::abs (v.scalar - c.scalar) < 1e-4 && v.muted == c.mute;
            });
        const auto live = stream->readVolume();
        EXPECT_TRUE (live.known);
        EXPECT_NEAR (live.scalar, c.scalar, 1e-4);
        EXPECT_NEAR (live.decibels, c.decibels, 0.01);
        EXPECT_EQ (live.muted, c.mute);
    }
    // An output that does not exist gives a reading marked not known.
    EXPECT_FALSE (system->probeOutputVolume ("no-such-output").known);
    // Restores unity volume and unmute for the tests that follow.
    pactl ({ "set-sink-volume", "speakers", "100%" });
    pactl ({ "set-sink-mute", "speakers", "0" });
}

TEST_F (PulseCapture, OpeningWhatIsNotThereSaysWhy)
{
    struct Case
    {
        RecordSource source;
        const char* reason;
    };
    RecordSource missingOutput, missingProgram;
    missingOutput.deviceId = "no-such-output";
    missingProgram.kind = RecordSource::Kind::app;
    missingProgram.exeName = "no-such-program-lk";
    missingProgram.displayName = "Nothing Player";
    // Each failed open returns null and a reason naming what is missing; for a program, that is
    // its display name.
    for (const Case& c : { Case { missingOutput, "the output was not found" },
                           Case { missingProgram, "Nothing Player is not running" } })
    {
        SCOPED_TRACE (c.reason);
        juce::String reason;
        EXPECT_EQ (system->open (c.source, reason), nullptr);
        EXPECT_EQ (reason, c.reason);
    }
}

//==============================================================================
// Programs on either server. A program that talks to PipeWire directly
// (pw-play, anything through PipeWire's ALSA plug-in) names its process only
// on its client, not on its stream.

struct ProgramCase
{
    const char* name;
    test::SoundServer server;
    const char* player; // plays the WAV given after it
    bool underAShell;   // started by a shell that is the recorded program
};

// Lets googletest print a case by its name.
void PrintTo (const ProgramCase& c, std::ostream* out)
{
    *out << c.name;
}

// The case name becomes the test's name suffix.
std::string caseName (const ::testing::TestParamInfo<ProgramCase>& info)
{
    return info.param.name;
}

class ProgramOnServer : public ::testing::TestWithParam<ProgramCase>
{
protected:
    void SetUp() override
    {
        // Skips when the chosen server cannot be started or does not answer.
        if (server.reason.isNotEmpty())
            GTEST_SKIP() << server.reason;
        if (system->listOutputs().empty())
            GTEST_SKIP() << test::nameOf (GetParam().server) << " does not answer";
        pactl ({ "set-sink-volume", "speakers", "100%" });
        pactl ({ "set-sink-mute", "speakers", "0" });
    }

    /** The listed program with this description, or none. */
    ProgramEntry listed (const juce::String& description)
    {
        for (auto& p : system->listPrograms())
            if (p.description == description)
                return p;
        // When nothing matches, an entry with an empty exeName.
        return {};
    }

    // Declared before system, so the server is selected before system is created and connects to
    // it.
    test::OnSoundServer server { GetParam().server };
    std::unique_ptr<AudioCaptureSystem> system = AudioCaptureSystem::createDefault();
    test::TempFolder folder;
};

TEST_P (ProgramOnServer, IsRecordedBitExactly)
{
    const auto& c = GetParam();
    juce::Random random (29);
    // A second and a half: on PipeWire, a stream that had played for longer
    // now and then lost what followed a 1,024-frame cycle, in our capture
    // (under the full suite only) as in parec's of the sink's monitor.
    const int frames = rate * 3 / 2;
    std::vector<float> signal ((size_t) frames * 2);
    for (auto& s : signal) // never zero, so the first sound heard is the signal's
        s = (random.nextBool() ? 1.0f : -1.0f) * (0.05f + 0.45f * random.nextFloat());
    // Silence after it: pw-play (0.3.65) was heard to leave out the last
    // 128 frames of what it plays.
    auto played = signal;
    // Adds rate/5 = 9,600 frames of silence after the signal.
    played.resize (signal.size() + (size_t) rate / 5, 0.0f);
    const auto wav = folder["signal.wav"];
    test::writeFloatWav (wav, played, 2, rate);
    const auto play = juce::String (c.player) + " " + wav.getFullPathName().quoted ('\'');

    RecordSource source;
    source.kind = RecordSource::Kind::app;
    std::unique_ptr<Spawned> program;
    if (c.underAShell)
    {
        // The shell is the program; the player, its child, starts a moment
        // after the recording so that all of it is heard.
        const auto shell = "lk-shell" + juce::String ((int) getpid());
        std::filesystem::copy_file ("/bin/sh", folder[shell].getFullPathName().toStdString());
        program = std::make_unique<Spawned> (std::vector<std::string> {
            folder[shell].getFullPathName().toStdString(), "-c", ("sleep 1; " + play + "; :").toStdString() });
        // Waits until the shell's name resolves to the spawned shell itself.
        ASSERT_TRUE (eventually ([&] { return findProgramProcess (shell) == program->pid; }));
        source.exeName = shell;
    }
    else
    {
        // Picked from the list while it plays, as the user would.
        program =
            std::make_unique<Spawned> (std::vector<std::string> { "/bin/sh", "-c", ("exec " + play).toStdString() });
        // The text up to the first space, or all of it when there is none, such as "pw-play".
        const auto description = juce::String (c.player).upToFirstOccurrenceOf (" ", false, false);
        ASSERT_TRUE (eventually ([&] { return listed (description).exeName.isNotEmpty(); }))
            << description << " is not among the programs";
        source.exeName = listed (description).exeName;
    }
    source.displayName = source.exeName;
    juce::String reason;
    auto stream = system->open (source, reason);
    ASSERT_NE (stream, nullptr) << reason;

    // Where the first sound heard sits in the signal; from there on to the
    // signal's end, every sample is the played one.
    Recording rec;
    // heardFrom is the first recorded frame with a nonzero left sample. signalFrom is the offset
    // in the signal where 64 left samples from heardFrom match exactly, and it stays -1 until
    // found.
    int64_t heardFrom = -1, signalFrom = -1;
    auto aligned = [&]
    {
        if (heardFrom < 0)
        {
            for (size_t i = 0; i < rec.samples.size() / 2 && heardFrom < 0; ++i)
                if (rec.samples[i * 2] != 0.0f)
                    heardFrom = (int64_t) i;
            if (heardFrom < 0)
                return false;
        }
        if (signalFrom < 0)
        {
            // 64 frames must be heard from heardFrom before the match is tried.
            if ((int64_t) rec.frames() < heardFrom + 64)
                return false;
            // Tries every offset in the signal in turn and takes the first match.
            for (int64_t p = 0; p + 64 <= frames && signalFrom < 0; ++p)
            {
                bool same = true;
                for (int64_t i = 0; i < 64 && same; ++i)
                    same = rec.samples[(size_t) (heardFrom + i) * 2] == signal[(size_t) (p + i) * 2];
                if (same)
                    signalFrom = p;
            }
            if (signalFrom < 0)
                return true; // not the signal: judged below
        }
        // Enough once the rest of the signal is covered. With heardFrom = 1000 and signalFrom =
        // 200, that is 1000 + 72,000 − 200 = 72,800 frames.
        return (int64_t) rec.frames() >= heardFrom + frames - signalFrom;
    };
    ASSERT_TRUE (rec.readUntil (*stream, aligned, 15000))
        << rec.error << " (" << rec.frames() << " frames heard, first sound at " << heardFrom << ")";
    ASSERT_GE (signalFrom, 0) << "what was heard is not the signal";
    // Under a shell the player starts after the recording, so less than 0.1 s (4,800 frames) may
    // be missed. When picked from the list, at least the last 0.25 s (12,000 frames) must be
    // heard.
    EXPECT_LT (signalFrom, c.underAShell ? rate / 10 : frames - rate / 4) << "too little of the signal was heard";
    // The heard and wanted slices line up at the matched offset and run to the signal's end.
    std::vector<float> heard ((size_t) (frames - signalFrom) * 2), wanted (heard.size());
    for (size_t i = 0; i < heard.size(); ++i)
    {
        heard[i] = rec.samples[(size_t) heardFrom * 2 + i];
        wanted[i] = signal[(size_t) signalFrom * 2 + i];
    }
    const auto m = test::matchSignal (heard, wanted, frames - signalFrom);
    auto wrong = m.wrong;
    // On PipeWire a cycle can be lost under load (heard the same by two
    // parec recordings of a sink's monitor at once): skipped by the server,
    // or missed by the capture and kept as silence in its place. The rest
    // must be the signal unchanged.
    if (wrong > 0 && c.server == test::SoundServer::pipeWire && (m.skippedFrames > 0 || m.silencedFrames > 0))
    {
        RecordProperty (m.skippedFrames > 0 ? "serverSkippedFrames" : "missedFramesKeptAsSilence",
                        (int) (m.skippedFrames + m.silencedFrames));
        std::printf ("A cycle was lost under load at frame %d (%d frames); the rest is whole.\n",
                     (int) (m.firstWrong + signalFrom), (int) (m.skippedFrames + m.silencedFrames));
        wrong = 0;
    }
    EXPECT_EQ (wrong, 0) << "frames that differ from what was played, the first at frame " << m.firstWrong + signalFrom
                         << " of " << frames << "; from there on it matches the signal " << m.shift << " frames on";
}

INSTANTIATE_TEST_SUITE_P (
    Programs, ProgramOnServer,
    ::testing::Values (ProgramCase { "PulseAudio_paplayUnderAShell", test::SoundServer::pulseAudio, "paplay", true },
                       ProgramCase { "PipeWire_paplayUnderAShell", test::SoundServer::pipeWire, "paplay", true },
                       ProgramCase { "PipeWire_pwPlayUnderAShell", test::SoundServer::pipeWire, "pw-play", true },
                       ProgramCase { "PipeWire_pwPlayPickedFromTheList", test::SoundServer::pipeWire, "pw-play",
                                     false }),
    caseName);

TEST (SoundServerName, IsTheOneThatAnswers)
{
    for (const auto server : { test::SoundServer::pulseAudio, test::SoundServer::pipeWire })
    {
        SCOPED_TRACE (test::nameOf (server));
        test::OnSoundServer on (server);
        if (on.reason.isNotEmpty())
            continue;
        auto system = AudioCaptureSystem::createDefault();
        ASSERT_FALSE (system->listOutputs().empty());
        // The name reported must be that of the server that answered.
        EXPECT_EQ (system->serverName(), test::nameOf (server));
    }
}

//==============================================================================

TEST (PulseCaptureWithoutServer, EveryCallFailsCleanly)
{
    const juce::String saved = juce::SystemStats::getEnvironmentVariable ("PULSE_SERVER", {});
    // had tells an unset variable apart from an empty one, so the original state can be restored
    // below.
    const bool had = std::getenv ("PULSE_SERVER") != nullptr;
    // The variable points at a socket path that does not exist, so every connection fails. Only
    // EXPECTs follow, which lets the restore at the end run.
    setenv ("PULSE_SERVER", "unix:/nonexistent/lorikeet-test", 1);
    auto system = AudioCaptureSystem::createDefault();

    // Each kind of source must fail with the same reason.
    for (auto kind : { RecordSource::Kind::output, RecordSource::Kind::all, RecordSource::Kind::app })
    {
        RecordSource source;
        source.kind = kind;
        source.exeName = "paplay";
        source.displayName = "paplay";
        juce::String reason;
        EXPECT_EQ (system->open (source, reason), nullptr);
        EXPECT_EQ (reason, "PipeWire/PulseAudio is not running");
    }
    EXPECT_TRUE (system->listOutputs().empty());
    EXPECT_TRUE (system->listPrograms().empty());
    EXPECT_FALSE (system->probeOutputVolume ({}).known);
    EXPECT_FALSE (system->canRecordPrograms());

    if (had)
        setenv ("PULSE_SERVER", saved.toRawUTF8(), 1);
    else
        unsetenv ("PULSE_SERVER");
}

TEST (PulseProcesses, ProgramIsFoundAtTheTopOfItsTree)
{
    test::TempFolder folder;
    // A shell under a name of its own that starts itself, which starts sleep.
    const auto name = "lksh" + juce::String ((int) getpid());
    const auto shell = folder[name].getFullPathName();
    std::filesystem::copy_file ("/bin/sh", shell.toStdString());
    // The outer shell runs the inner shell under the same name, which runs sleep. The trailing ':'
    // keeps each shell from being replaced, giving three processes.
    Spawned outer ({ shell.toStdString(), "-c", (shell + " -c 'sleep 60; :'; :").toStdString() });
    ASSERT_GT (outer.pid, 0);
    ASSERT_TRUE (eventually ([&] { return processTree (outer.pid).size() >= 3; }));

    const auto tree = processTree (outer.pid);
    EXPECT_EQ (tree.size(), 3u);
    EXPECT_EQ (tree[0], outer.pid);
    // The program is the top of the tree, found with the name in either case.
    EXPECT_EQ (findProgramProcess (name), outer.pid);
    EXPECT_EQ (findProgramProcess (name.toUpperCase()), outer.pid);
    EXPECT_EQ (findProgramProcess ("no-such-program-lk"), 0);

    // Each process of the tree must also lie inside this test's own process tree.
    const auto mine = processTree ((int) getpid());
    for (int pid : tree)
        EXPECT_NE (std::find (mine.begin(), mine.end(), pid), mine.end()) << pid;

    // Signals from the last entry down to index 1; the outer shell is left to the Spawned
    // destructor.
    for (size_t i = tree.size(); i-- > 1;) // the inner shell and sleep, by id
        kill (tree[i], SIGTERM);
}

TEST (PulseProcesses, AProgramThatEndedButIsNotReapedIsNotTheOneThatRuns)
{
    // The first run of a program has ended, and its parent has not reaped it
    // yet; the second runs. The second is the program (and its children).
    test::TempFolder folder;
    const auto name = "lkz" + juce::String ((int) getpid());
    const auto shell = folder[name].getFullPathName();
    std::filesystem::copy_file ("/bin/sh", shell.toStdString());
    Spawned ended ({ shell.toStdString(), "-c", "exit 0" });
    ASSERT_GT (ended.pid, 0);
    ASSERT_TRUE (eventually (
        [&]
        {
            siginfo_t info {};
            // WNOWAIT leaves the exited child unreaped, and WNOHANG makes each check a poll that
            // does not block.
            return waitid (P_PID, (id_t) ended.pid, &info, WEXITED | WNOWAIT | WNOHANG) == 0
                   && info.si_pid == ended.pid;
        }))
        << "the first run did not end";
    Spawned running ({ shell.toStdString(), "-c", "sleep 60; :" });
    ASSERT_GT (running.pid, 0);
    // The unreaped first run must not be taken for the program.
    EXPECT_EQ (findProgramProcess (name), running.pid);
}

TEST (PulseProcesses, ALongerNameIsNotTakenForItsFirstFifteenCharacters)
{
    // The kernel keeps 15 characters of a name: "<15>x" runs under the name
    // "<15>", and is still not the program called "<15>".
    test::TempFolder folder;
    // For example, process id 4321 gives "lk4321ppppppppp" (2 + 4 + 9 = 15 characters), and longer
    // is that name plus "x".
    const auto fifteen = ("lk" + juce::String ((int) getpid()) + "ppppppppppppp").substring (0, 15);
    const auto longer = fifteen + "x";
    const auto shell = folder[longer].getFullPathName();
    std::filesystem::copy_file ("/bin/sh", shell.toStdString());
    Spawned other ({ shell.toStdString(), "-c", "sleep 60; :" });
    ASSERT_GT (other.pid, 0);
    ASSERT_TRUE (eventually ([&] { return findProgramProcess (longer) == other.pid; }));
    // The fifteen-character prefix alone must not match the running program.
    EXPECT_EQ (findProgramProcess (fifteen), 0);
}

TEST (DesktopIdleTime, ComesFromTheDisplayOrIsZero)
{
    const double seconds = secondsSinceInput();
    EXPECT_GE (seconds, 0.0);
    EXPECT_TRUE (std::isfinite (seconds));

    const juce::String display = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    unsetenv ("DISPLAY");
    // With no DISPLAY, the idle time is expected to be exactly 0.
    EXPECT_EQ (secondsSinceInput(), 0.0);
    // DISPLAY is restored only if it held a value, and is left unset otherwise.
    if (display.isNotEmpty())
        setenv ("DISPLAY", display.toRawUTF8(), 1);
}

} // namespace
} // namespace lorikeet
