// The output holds its stream while the player stays stopped and resumes it
// on play: judged by the private sound server itself (its list of streams,
// and its null sink's monitor recorded with parec).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include "session/Session.h"
#include "support/SoundServers.h"
#include "support/TestTakes.h"
#include "support/Tools.h"
#include "support/Wav.h"

namespace lorikeet
{

namespace
{
constexpr double rate = 48000.0;
constexpr int idleMs = 1000; // the program's is longer; what happens at its end is the same

/** Streams of this process that the sound server is playing: not corked
    (a held output's stream is), not gone. A stream that comes through
    PipeWire's ALSA plug-in carries the process id on its client only. */
int streamsOfOurs()
{
    const auto clients = juce::JSON::parse (::test::run ({ "pactl", "--format=json", "list", "clients" }).output);
    const auto inputs = juce::JSON::parse (::test::run ({ "pactl", "--format=json", "list", "sink-inputs" }).output);
    const juce::String pid ((int) getpid());
    const auto ours = [&] (const juce::var& properties)
    { return properties["application.process.id"].toString() == pid; };
    int count = 0;
    if (auto* list = inputs.getArray())
        for (auto& input : *list)
        {
            bool mine = ours (input["properties"]);
            if (auto* all = clients.getArray())
                for (auto& client : *all)
                    mine = mine || ((int) client["index"] == (int) input["client"] && ours (client["properties"]));
            if (mine && ! (bool) input["corked"])
                ++count;
        }
    return count;
}

bool asleep (const AudioOutput& output)
{
    return ! output.isAwake() && streamsOfOurs() == 0;
}

bool awakeAndHeard (const AudioOutput& output)
{
    return output.isAwake() && streamsOfOurs() == 1;
}

/** A chirp that starts at full height on its first frame, so that any frame
    lost from the start shows. */
float chirp (int channel, int64_t frame)
{
    const double t = (double) frame / rate;
    return (float) (0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (300.0 + 2000.0 * t) * t)
                    * (channel == 0 ? 1.0 : -0.8));
}

/** The null sink's monitor as parec records it, with a way to tell which of
    its frames is "now". */
struct MonitorRecording
{
    juce::File raw;
    juce::ChildProcess parec;

    explicit MonitorRecording (const juce::File& file) : raw (file)
    {
        // Short fragments, so the file trails the monitor by little (on
        // PipeWire, parec loses audio now and then below some 10 ms).
        parec.start (juce::StringArray { "sh", "-c",
                                         "exec parec --device=speakers.monitor --format=float32le --rate=48000 "
                                         "--channels=2 --raw --latency-msec=10 > '"
                                             + raw.getFullPathName() + "'" },
                     0);
    }

    int64_t frames() const { return raw.getSize() / 8; }

    /** The frame the monitor is at: taken just as the file grows, so that it
        can only be early (which makes what follows seem later, never sooner). */
    int64_t now() const
    {
        const auto before = raw.getSize();
        ::test::eventually ([&] { return raw.getSize() != before; }, 2000);
        return frames();
    }

    std::vector<float> stop()
    {
        parec.kill();
        juce::Thread::sleep (100);
        return ::test::readFloats (raw);
    }
};

/** How the output reaches the sound server. */
struct Way
{
    const char* name;
    ::test::SoundServer server;
    bool pipeWiresAlsaPlugIn;
};

void PrintTo (const Way& way, std::ostream* out)
{
    *out << way.name;
}

struct OutputSleep : ::testing::TestWithParam<Way>
{
    void SetUp() override
    {
        if (server.reason.isNotEmpty())
            GTEST_SKIP() << server.reason;
        if (GetParam().pipeWiresAlsaPlugIn)
        {
            const char* alsa = std::getenv ("LORIKEET_PIPEWIRE_ALSA_CONFIG");
            if (alsa == nullptr)
                GTEST_SKIP() << "PipeWire's ALSA plug-in is not unpacked (scripts/setup does it)";
            server.set ("ALSA_CONFIG_PATH", alsa);
        }
        auto made = std::make_unique<AudioOutput> (idleMs);
        output = made.get();
        session = std::make_unique<Session> (true, folder["s.settings"], nullptr, std::move (made));
        ASSERT_FALSE (session->isStatusError()) << session->getStatus();
    }

    ::test::OnSoundServer server { GetParam().server };
    ::test::TempFolder folder;
    AudioOutput* output = nullptr;
    std::unique_ptr<Session> session;
};
} // namespace

TEST_P (OutputSleep, TheStreamPlaysWhilePlayingEvenSilenceAndIsHeldOnceStoppedForTheIdleTime)
{
    ASSERT_TRUE (::test::eventually ([&] { return awakeAndHeard (*output); }))
        << "the output plays from the start of the session";

    // Three seconds of silence, played for twice the idle time: the player
    // plays, so the device stays and the playhead moves on.
    auto silence = test::makeTake ((int64_t) (rate * 3.0), rate, 2, [] (int, int64_t) { return 0.0f; });
    session->replaceTape (test::tapeWithTake (silence), "silence", Session::Mode::simple);
    session->play();
    ASSERT_EQ (session->getState(), Session::State::playing);
    juce::Thread::sleep (2 * idleMs);
    EXPECT_TRUE (awakeAndHeard (*output));
    EXPECT_GT (session->getPlayer().getPosition(), (int64_t) (rate * 1.5));

    // Stopped, it keeps playing a while, then holds the stream: the sound
    // server no longer plays a stream of ours.
    session->stop();
    juce::Thread::sleep (idleMs / 3);
    EXPECT_TRUE (awakeAndHeard (*output)) << "closed before the idle time";
    EXPECT_TRUE (::test::eventually ([&] { return asleep (*output); }, 4 * idleMs))
        << output->isAwake() << " awake, " << streamsOfOurs() << " streams";
}

TEST_P (OutputSleep, PlayAfterSleepIsHeardWithin50msFromTheFirstFrameOnWithoutAGap)
{
    const auto take = test::makeTake ((int64_t) (rate * 3.0), rate, 2, chirp);
    session->replaceTape (test::tapeWithTake (take), "chirp", Session::Mode::simple);
    ASSERT_TRUE (::test::eventually ([&] { return asleep (*output); }, 4 * idleMs)) << "the output did not sleep";

    MonitorRecording monitor (folder["heard.raw"]);
    ASSERT_TRUE (::test::eventually ([&] { return monitor.frames() > 0; })) << "parec records nothing";
    juce::Thread::sleep (300);

    const auto asked = monitor.now();
    session->play();
    juce::Thread::sleep (2700);
    EXPECT_TRUE (output->isAwake());
    session->stop();
    juce::Thread::sleep (100);
    const auto heard = monitor.stop();
    ASSERT_GT (heard.size(), (size_t) (asked + (int64_t) (rate * 2.6)) * 2) << "parec recorded too little";

    if (auto* dump = std::getenv ("LK_DUMP"))
    {
        juce::File (dump).replaceWithData (heard.data(), heard.size() * 4);
        std::printf ("asked %lld\n", (long long) asked);
    }
    int64_t first = asked;
    while ((size_t) first * 2 < heard.size() && std::abs (heard[(size_t) first * 2]) < 1.0e-4f)
        ++first;
    ASSERT_LT ((size_t) first * 2, heard.size()) << "nothing was heard";
    EXPECT_LE ((double) (first - asked) * 1000.0 / rate, 50.0) << "from the play request to the first sound, ms";

    // The first frame heard is the take's first: compared from the end of
    // the 4 ms fade-in on, nothing of the chirp is missing or moved, for two
    // and a half seconds, which the whole buffer kept while playing carries
    // through. PipeWire 0.3.65's pulse server itself drops a quantum of a
    // client's stream now and then (paplay's as well, heard alike by two
    // monitor recordings), so there only the start is judged.
    const double judged = GetParam().server == ::test::SoundServer::pulseAudio ? 2.5 : 0.5;
    double signal = 0.0, residual = 0.0;
    for (int64_t i = 192; i < (int64_t) (rate * judged); ++i)
        for (int c = 0; c < 2; ++c)
        {
            const auto at = (size_t) (first + i) * 2 + (size_t) c;
            ASSERT_LT (at, heard.size());
            const double want = chirp (c, i), got = heard[at];
            signal += want * want;
            residual += (got - want) * (got - want);
        }
    EXPECT_LT (10.0 * std::log10 (residual / signal), -60.0) << "what was heard is not the take from its start";
}

INSTANTIATE_TEST_SUITE_P (Ways, OutputSleep,
                          ::testing::Values (Way { "PulseAudio", ::test::SoundServer::pulseAudio, false },
                                             Way { "PipeWire", ::test::SoundServer::pipeWire, false },
                                             Way { "PipeWiresAlsaPlugIn", ::test::SoundServer::pipeWire, true }),
                          [] (const auto& row) { return std::string (row.param.name); });

} // namespace lorikeet
