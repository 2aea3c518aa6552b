// Playback's device while nothing plays: how much of a core the whole process
// takes with the device open and the player stopped, how much once the output
// has let go of it, and how long a play request then takes to be heard on the
// sound server's sink (recorded from its monitor by parec), asleep and awake.
// All absolute.
// Needs the private sound server scripts/bench starts; without one the
// figures are left out.
#include "Bench.h"
#include "BenchMusic.h"

#include <cstdio>
#include <functional>

#include "engine/Player.h"
#include "session/AudioOutput.h"

namespace lorikeet::bench
{

namespace
{
/** The process's CPU seconds per second over `ms` of doing nothing itself. */
double cpuShareOver (int ms)
{
    const double cpu0 = processCpuSeconds();
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    juce::Thread::sleep (ms);
    const double cpu1 = processCpuSeconds();
    const double t1 = juce::Time::getMillisecondCounterHiRes();
    return (cpu1 - cpu0) / ((t1 - t0) / 1000.0);
}

bool waitFor (const std::function<bool()>& done, int guardMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) guardMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

/** A second of a 1 kHz tone that is loud from its first frame on. */
std::shared_ptr<const TapeState> toneTape()
{
    auto take = std::make_shared<Take> (rate, 2, 2.0);
    std::vector<float> tone ((size_t) rate);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * (float) std::cos (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / rate);
    const float* chans[2] = { tone.data(), tone.data() };
    take->append (chans, (int) tone.size());
    TapeState tape;
    tape.addTrack();
    tape.putTake (0, std::move (take), "Tone", 0);
    return std::make_shared<const TapeState> (std::move (tape));
}
} // namespace

namespace
{
using Report = std::function<void (const std::string&, double)>;

void measureOutput (const Report& report, const std::string& server)
{
    if (! soundServerRunning())
    {
        std::fprintf (stderr, "output: no sound server (scripts/bench starts one)\n");
        return;
    }
    // The idle time is shortened: it does not change what is measured.
    constexpr int idleMs = 3000;
    Player player;
    player.setTape (toneTape(), false);
    AudioOutput output (idleMs);
    if (const auto error = output.start (player); error.isNotEmpty())
    {
        std::fprintf (stderr, "output: %s\n", error.toRawUTF8());
        return;
    }

    // 1. A core's share with the device open and the player stopped,
    // then with the device asleep.
    juce::Thread::sleep (200);
    report ("output.awake_cpu_share" + server, cpuShareOver (2000));
    if (! waitFor ([&] { return ! output.isAwake(); }, 4 * idleMs))
    {
        std::fprintf (stderr, "output: the device did not sleep\n");
        return;
    }
    report ("output.idle_cpu_share" + server, cpuShareOver (2000));

    // 2. From play() on a sleeping output to the first sound on the
    // monitor, the median of five, and the same with the device
    // awake. The monitor's "now" is read just
    // as parec's file grows, so the figure can only come out long.
    const auto raw = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("lorikeet-output-bench", ".raw", false);
    juce::ChildProcess parec;
    parec.start (juce::StringArray { "sh", "-c",
                                     "exec parec --device=speakers.monitor --format=float32le --rate=48000 "
                                     "--channels=2 --raw --latency-msec=2 > "
                                         + quoted (raw) },
                 0);
    waitFor ([&] { return raw.getSize() > 0; }, 2000);
    juce::Thread::sleep (300);
    std::vector<int64_t> askedAsleep, askedAwake;
    const auto playOnce = [&] (std::vector<int64_t>& asked)
    {
        const auto before = raw.getSize();
        waitFor ([&] { return raw.getSize() != before; }, 1000);
        asked.push_back (raw.getSize() / 8);
        player.play (0, (int64_t) rate);
        juce::Thread::sleep (300);
        player.stop();
    };
    for (int round = 0; round < 5; ++round)
        if (waitFor ([&] { return ! output.isAwake(); }, 4 * idleMs))
            playOnce (askedAsleep);
    for (int round = 0; round < 5; ++round) // the device is awake: these follow within the idle time
    {
        juce::Thread::sleep (300);
        playOnce (askedAwake);
    }
    juce::Thread::sleep (200);
    parec.kill();
    juce::Thread::sleep (100);
    output.stop();

    juce::MemoryBlock heard;
    raw.loadFileAsData (heard);
    raw.deleteFile();
    const auto* frames = static_cast<const float*> (heard.getData());
    const auto count = (int64_t) (heard.getSize() / 8);
    const auto medianDelayMs = [&] (const std::vector<int64_t>& asked)
    {
        std::vector<double> delays;
        for (const auto from : asked)
        {
            int64_t at = from;
            while (at < count && std::abs (frames[at * 2]) < 1.0e-4f)
                ++at;
            if (at < count)
                delays.push_back ((double) (at - from) * 1000.0 / rate);
        }
        std::sort (delays.begin(), delays.end());
        return delays.empty() ? -1.0 : delays[delays.size() / 2];
    };
    report ("output.wake_ms" + server, medianDelayMs (askedAsleep));
    report ("output.awake_ms" + server, medianDelayMs (askedAwake));
}
} // namespace

LK_BENCH ("output", [] (auto report)
          { onEachSoundServer ([&] (const std::string& server) { measureOutput (report, server); }); });

} // namespace lorikeet::bench
