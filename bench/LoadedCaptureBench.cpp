// Recording while the machine is loaded: how many frames the sound server
// played are missing from a take, or wrong in it, while the recorder counted
// nothing (no skip, no stream whose start may be missing, no time the server
// sent nothing), so that the user was never told. Thirty short takes for each
// source (the default output's monitor, everything but Lorikeet, one program)
// on each sound server, with both cores kept busy by two other processes and
// a third writing to the disk all the while. In each take a shell of its own
// name plays four short streams of a never-zero random signal, one after
// another with short gaps except for one pair that overlaps: never more than
// two at once, so the server's mix is a single float sum and the take can be
// compared with it bit for bit. What the server played is recorded beside
// the take from the output's monitor with parec; Lorikeet plays nothing here,
// so for every source the monitor holds exactly what the take should.
// Absolute (frames, summed over the thirty takes; as _output, _all and
// _program apart and, without those, all three together); 0 is every loss
// said to the user. Losses the recorder counted are printed to stderr and
// left out of the figure.
// Needs the private sound servers scripts/bench starts; without them the
// figures are left out.
#include "Bench.h"
#include "BenchMusic.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/desktop/AudioCapture.h"
#include "record/LoopbackRecorder.h"

extern char** environ;

namespace lorikeet::bench
{

namespace
{
constexpr int takesPerRow = 30;
constexpr int matchFrames = 64;  // frames matched exactly to find where the take is in the monitor
constexpr int fewestToMatch = 8; // fewer than 64 where the take's sound stops sooner (a stream's end)

// The four streams: A, a gap, B with C starting during it, a gap, D.
constexpr int streamFrames[] = { 14400, 21600, 16800, 14400 };
constexpr int streamCount = 4;

/** A process this one starts and always ends, in a process group of its own
    so that what it starts in turn (dd under the disk writer's loop) ends
    with it. */
class Child
{
public:
    explicit Child (const std::vector<std::string>& args)
    {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init (&attr);
        posix_spawnattr_setflags (&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup (&attr, 0);
        if (posix_spawnp (&pid, argv[0], nullptr, &attr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawnattr_destroy (&attr);
    }

    ~Child() { end (SIGKILL); }

    bool started() const { return pid > 0; }

    /** Sends `signal` to the group and waits for the process; one that is
        still there after two seconds is killed. */
    void end (int signal)
    {
        if (pid <= 0)
            return;
        kill (-pid, signal);
        for (int waited = 0; waited < 2000; waited += 10)
        {
            if (waitpid (pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                return;
            }
            juce::Thread::sleep (10);
        }
        kill (-pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
    }

    Child (const Child&) = delete;
    Child& operator= (const Child&) = delete;

private:
    pid_t pid = -1;
};

/** The load: two processes that spin on the processor and one that writes
    200 MB to the disk over and over, syncing each time. Ended (and the file
    removed) when it goes, on every way out. */
class Load
{
public:
    explicit Load (const juce::File& folder) : file (folder.getChildFile ("load.bin"))
    {
        for (int i = 0; i < 2; ++i)
            children.push_back (
                std::make_unique<Child> (std::vector<std::string> { "sh", "-c", "while :; do :; done" }));
        const auto path = quoted (file).toStdString();
        children.push_back (std::make_unique<Child> (
            std::vector<std::string> { "sh", "-c",
                                       "while :; do dd if=/dev/zero of=" + path
                                           + " bs=1M count=200 conv=fsync 2>/dev/null; rm -f " + path + "; done" }));
    }

    ~Load()
    {
        children.clear();
        file.deleteFile();
    }

    bool started() const
    {
        return std::all_of (children.begin(), children.end(), [] (const auto& c) { return c->started(); });
    }

private:
    juce::File file;
    std::vector<std::unique_ptr<Child>> children;
};

/** Stereo frames from a take or from the monitor's raw recording. */
struct Frames
{
    std::vector<float> left, right;

    int64_t size() const { return (int64_t) left.size(); }
    bool silent (int64_t i) const { return left[(size_t) i] == 0.0f && right[(size_t) i] == 0.0f; }
    uint64_t key (int64_t i) const
    {
        uint32_t l, r;
        std::memcpy (&l, &left[(size_t) i], 4);
        std::memcpy (&r, &right[(size_t) i], 4);
        return ((uint64_t) l << 32) | r;
    }
};

Frames framesOf (const Take& take)
{
    Frames f;
    f.left.resize ((size_t) take.length());
    f.right.resize ((size_t) take.length());
    float* chans[2] = { f.left.data(), f.right.data() };
    take.read (0, take.length(), chans);
    return f;
}

/** parec's raw float32le stereo. */
Frames framesOf (const juce::File& raw)
{
    juce::MemoryBlock data;
    raw.loadFileAsData (data);
    const auto count = data.getSize() / (2 * sizeof (float));
    const auto* samples = static_cast<const float*> (data.getData());
    Frames f;
    f.left.resize (count);
    f.right.resize (count);
    for (size_t i = 0; i < count; ++i)
    {
        f.left[i] = samples[i * 2];
        f.right[i] = samples[i * 2 + 1];
    }
    return f;
}

/** A stretch of the monitor's sound that the take lacks or holds wrong, or
    silence the take put inside the sound. */
struct Loss
{
    int64_t takeFrame = 0;  // where in the take
    int64_t soundFrame = 0; // where in the sound (from its first frame)
    int64_t frames = 0;
    bool inserted = false; // the take holds more than the monitor there: silence or something else put in
};

struct Judgement
{
    int64_t sound = 0; // frames of the monitor that are not silent
    int64_t lost = 0;
    bool nothing = false; // no frame of the take is found in the monitor
    bool clipped = false; // the monitor's recording does not hold all the sound (starts or ends inside it)
    std::vector<Loss> losses;
};

/** Compares a take with what the monitor heard. Both are walked in lockstep
    from where the take's first sound sits in the monitor; where they differ,
    the walk starts again where the take's next frames of sound (64, or to
    where its sound stops, never fewer than 8) sit exactly in the monitor. The
    signals never repeat, so a few frames found say where they came from. The
    monitor's frames of sound that no frame of the take matched are lost, and
    so are frames the take put inside a stretch of unbroken sound (a hole
    after which the take goes on where it was). Silence is compared with
    silence loosely: how long the gap between two streams lasts in the take
    is the capture's timekeeping, not a loss. */
Judgement judge (const Frames& heard, const Frames& take)
{
    Judgement j;
    std::unordered_multimap<uint64_t, int64_t> where;
    int64_t firstSound = -1, lastSound = -1;
    for (int64_t i = 0; i < heard.size(); ++i)
        if (! heard.silent (i))
        {
            where.emplace (heard.key (i), i);
            ++j.sound;
            if (firstSound < 0)
                firstSound = i;
            lastSound = i;
        }
    j.clipped = j.sound > 0 && (firstSound == 0 || lastSound == heard.size() - 1);

    const auto same = [&] (int64_t t, int64_t r)
    { return (take.silent (t) && heard.silent (r)) || take.key (t) == heard.key (r); };

    // Where the take's sound from t sits in the monitor (the place nearest
    // `near` should there be several); -1 when nowhere.
    const auto find = [&] (int64_t t, int64_t near) -> int64_t
    {
        int64_t n = 0;
        while (n < matchFrames && t + n < take.size() && ! take.silent (t + n))
            ++n;
        if (n < fewestToMatch)
            return -1;
        int64_t best = -1;
        const auto range = where.equal_range (take.key (t));
        for (auto it = range.first; it != range.second; ++it)
        {
            const auto r = it->second;
            bool match = r + n <= heard.size();
            for (int64_t k = 1; k < n && match; ++k)
                match = take.key (t + k) == heard.key (r + k);
            if (match && (best < 0 || std::llabs (r - near) < std::llabs (best - near)))
                best = r;
        }
        return best;
    };

    // The take's frame each monitor frame was matched by (-1: none).
    std::vector<int64_t> matchedBy ((size_t) heard.size(), -1);
    int64_t t = 0, r = -1;
    for (; t < take.size() && r < 0; ++t)
        if (! take.silent (t))
            r = find (t, 0);
    if (r < 0)
    {
        j.nothing = true;
        j.lost = j.sound;
        return j;
    }
    --t;

    while (t < take.size() && r < heard.size())
    {
        while (t < take.size() && r < heard.size() && same (t, r))
            matchedBy[(size_t) r++] = t++;
        if (t >= take.size() || r >= heard.size())
            break;
        // They differ: find where the take goes on.
        int64_t t2 = t, r2 = -1;
        for (; t2 < take.size() && r2 < 0; ++t2)
            if (! take.silent (t2))
                r2 = find (t2, r);
        if (r2 < 0)
            break;
        --t2;
        // More frames in the take than in the monitor between the two
        // places, inside sound that did not stop: a hole in the take.
        const auto extra = (t2 - t) - (r2 - r);
        if (extra > 0)
        {
            bool unbroken = std::min (r, r2) > 0;
            for (auto i = std::min (r, r2) - 1; unbroken && i <= std::max (r, r2); ++i)
                unbroken = ! heard.silent (i);
            if (unbroken)
            {
                j.lost += extra;
                j.losses.push_back ({ t, r - firstSound, extra, true });
            }
        }
        t = t2;
        r = r2;
    }

    // The monitor's sound no take frame matched, in stretches.
    int64_t lastMatch = -1;
    for (int64_t i = 0; i < heard.size();)
    {
        if (matchedBy[(size_t) i] >= 0)
            lastMatch = matchedBy[(size_t) i];
        if (heard.silent (i) || matchedBy[(size_t) i] >= 0)
        {
            ++i;
            continue;
        }
        Loss loss;
        loss.takeFrame = lastMatch + 1;
        if (lastMatch < 0) // before the take's first match: where that is
            for (auto k = i; k < heard.size() && loss.takeFrame <= 0; ++k)
                loss.takeFrame = matchedBy[(size_t) k];
        loss.soundFrame = i - firstSound;
        for (; i < heard.size() && matchedBy[(size_t) i] < 0; ++i)
            if (! heard.silent (i))
                ++loss.frames;
        j.lost += loss.frames;
        j.losses.push_back (loss);
    }
    std::sort (j.losses.begin(), j.losses.end(),
               [] (const Loss& a, const Loss& b) { return a.soundFrame < b.soundFrame; });
    return j;
}

juce::String describe (const std::vector<Loss>& losses)
{
    juce::String text;
    int shown = 0;
    for (const auto& loss : losses)
    {
        if (++shown > 6)
        {
            text << "; ...";
            break;
        }
        text << (shown > 1 ? "; " : "") << juce::String (loss.frames)
             << (loss.inserted ? " put in" : " missing or wrong") << " at "
             << juce::String ((double) loss.takeFrame / rate, 3) << " s of the take ("
             << juce::String ((double) loss.soundFrame / rate, 3) << " s into the sound)";
    }
    return text;
}

const char* kindName (RecordSource::Kind kind)
{
    switch (kind)
    {
        case RecordSource::Kind::output: return "the output's monitor";
        case RecordSource::Kind::all: return "everything but Lorikeet";
        case RecordSource::Kind::app: return "one program";
    }
    return "";
}

struct Row
{
    int takes = 0, counted = 0;
    int failed = 0;   // takes with nothing of the sound in them
    int unjudged = 0; // takes the bench could not set up or judge
    int64_t lostCounted = 0, lostUncounted = 0;
};

struct Setup
{
    juce::File folder;
    juce::String sinkMonitor;
    int shells = 0; // named shells started so far, for the next one's name
    std::vector<juce::File> wavs;
};

bool waitFor (const std::function<bool()>& condition, int milliseconds)
{
    for (int waited = 0; waited < milliseconds; waited += 10)
    {
        if (condition())
            return true;
        juce::Thread::sleep (10);
    }
    return condition();
}

/** One take, judged. */
void oneTake (RecordSource::Kind kind, Setup& setup, AudioCaptureSystem& system, const std::string& label, int number,
              Row& row)
{
    const auto& folder = setup.folder;
    const auto go = folder.getChildFile ("go"), done = folder.getChildFile ("done");
    const auto heardFile = folder.getChildFile ("heard.raw"), takeFile = folder.getChildFile ("take.wav");
    go.deleteFile();
    done.deleteFile();
    heardFile.deleteFile();
    takeFile.deleteFile();

    // The named shell waits (at most five seconds) until the recorder
    // listens, then plays: A, a gap, B with C over it, a gap, D.
    const auto wav = [&] (int s) { return quoted (setup.wavs[(size_t) s]); };
    juce::String script;
    script << "i=0; while [ ! -e " << quoted (go) << " ] && [ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done; "
           << "[ -e " << quoted (go) << " ] || exit 0; "
           << "paplay " << wav (0) << "; sleep 0.1; "
           << "paplay " << wav (1) << " & sleep 0.15; paplay " << wav (2) << "; wait; sleep 0.1; "
           << "paplay " << wav (3) << "; touch " << quoted (done);
    // A name of its own for each take's shell: the last take's shell can
    // linger a second or more as a zombie until whatever adopted it reaps it
    // (the init of a container is slow at that), and a program of the same
    // name still listed would be taken for the one to record.
    const auto shellName = "lk" + juce::String (++setup.shells) + "-" + juce::String ((int) getpid());
    const auto shell = namedShell (folder, shellName);
    if (! startApart (shell, script))
    {
        std::fprintf (stderr, "%s take %d: the shell did not start\n", label.c_str(), number);
        ++row.unjudged;
        return;
    }

    // What the server plays, from before the recorder listens until after it stops.
    Child heard ({ "parec", "--device=" + setup.sinkMonitor.toStdString(), "--format=float32le", "--channels=2",
                   "--rate=48000", "--raw", "--latency-msec=20", heardFile.getFullPathName().toStdString() });
    if (! heard.started() || ! waitFor ([&] { return heardFile.getSize() >= 19200; }, 3000))
    {
        std::fprintf (stderr, "%s take %d: parec records nothing\n", label.c_str(), number);
        ++row.unjudged;
        return;
    }

    RecordSource source;
    source.kind = kind;
    if (kind == RecordSource::Kind::app)
        source.exeName = source.displayName = shellName;
    LoopbackRecorder recorder (system);
    if (const auto error = recorder.start (source, takeFile, false, {}); error.isNotEmpty())
    {
        std::fprintf (stderr, "%s take %d: %s\n", label.c_str(), number, error.toRawUTF8());
        ++row.unjudged;
        return;
    }
    go.create();
    const bool finished = waitFor ([&] { return done.exists(); }, 20000);
    juce::Thread::sleep (200);
    recorder.stop();
    juce::Thread::sleep (150);
    heard.end (SIGINT);
    takeFile.deleteFile();
    shell.deleteFile();
    if (! finished)
    {
        std::fprintf (stderr, "%s take %d: the streams did not finish playing\n", label.c_str(), number);
        ++row.unjudged;
        return;
    }

    const auto status = recorder.status();
    const auto take = recorder.take();
    const auto heardFrames = framesOf (heardFile);
    heardFile.deleteFile();
    Frames takeFrames;
    if (take != nullptr)
        takeFrames = framesOf (*take);
    const auto j = judge (heardFrames, takeFrames);

    int64_t streamTotal = 0;
    for (const auto f : streamFrames)
        streamTotal += f;
    if (j.sound == 0 || j.sound > streamTotal || j.clipped)
    {
        // The judge has nothing sure to go by: the monitor's recording lacks
        // the sound, holds more than was played, or begins or ends inside it.
        std::fprintf (stderr, "%s take %d: the monitor's recording cannot be judged by (%lld frames of sound)\n",
                      label.c_str(), number, (long long) j.sound);
        ++row.unjudged;
        return;
    }

    ++row.takes;
    const bool counted = status.glitchCount > 0 || status.incompleteStarts > 0 || status.serverSilentSeconds > 0.0;
    if (j.nothing)
    {
        std::fprintf (stderr, "%s take %d: FAILED: nothing of the sound recorded (%lld frames in the take)\n",
                      label.c_str(), number, (long long) takeFrames.size());
        ++row.failed;
        row.lostUncounted += j.sound;
        return;
    }
    if (counted)
        ++row.counted;
    if (j.lost == 0)
        return;
    if (counted)
    {
        row.lostCounted += j.lost;
        std::fprintf (stderr,
                      "%s take %d: %lld frames lost, counted (%d skips, %d incomplete starts, %.3f s silent): %s\n",
                      label.c_str(), number, (long long) j.lost, status.glitchCount, status.incompleteStarts,
                      status.serverSilentSeconds, describe (j.losses).toRawUTF8());
    }
    else
    {
        row.lostUncounted += j.lost;
        std::fprintf (stderr, "%s take %d: %lld frames lost, NOT counted: %s\n", label.c_str(), number,
                      (long long) j.lost, describe (j.losses).toRawUTF8());
    }
}

/** Thirty takes of one source under load; the frames lost without a count. */
int64_t uncountedLoss (RecordSource::Kind kind, Setup& setup, const std::string& server)
{
    const std::string label =
        "capture.loaded (" + std::string (server.empty() ? "PulseAudio" : "PipeWire") + ", " + kindName (kind) + ")";
    const auto t0 = std::chrono::steady_clock::now();
    auto system = AudioCaptureSystem::createDefault();
    Row row;
    {
        const Load load (setup.folder);
        if (! load.started())
        {
            std::fprintf (stderr, "%s: the load did not start\n", label.c_str());
            return -1;
        }
        juce::Thread::sleep (300); // the load is under way
        for (int take = 1; take <= takesPerRow; ++take)
            oneTake (kind, setup, *system, label, take, row);
    }
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    std::fprintf (stderr,
                  "%s: %d takes, %d with counted events, %lld frames lost and counted, %lld lost uncounted, "
                  "%d with nothing recorded, %d not judged; %.1f s\n",
                  label.c_str(), row.takes, row.counted, (long long) row.lostCounted, (long long) row.lostUncounted,
                  row.failed, row.unjudged, seconds);
    if (row.unjudged > takesPerRow / 3)
    {
        std::fprintf (stderr, "%s: too few takes judged for a figure\n", label.c_str());
        return -1;
    }
    return row.lostUncounted;
}
} // namespace

LK_BENCH ("capture.loaded",
          [] (auto report)
          {
              if (! soundServerRunning())
              {
                  std::fprintf (stderr, "capture.loaded: no sound server (scripts/bench starts one)\n");
                  return;
              }
              Setup setup;
              setup.folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("lorikeet-loaded-capture-bench", "", false);
              setup.folder.createDirectory();
              for (int s = 0; s < streamCount; ++s)
              {
                  setup.wavs.push_back (setup.folder.getChildFile ("stream" + juce::String (s) + ".wav"));
                  writeFloatWav (setup.wavs.back(), neverZeroSignal (300 + s, streamFrames[s]));
              }

              onEachSoundServer (
                  [&] (const std::string& server)
                  {
                      juce::ChildProcess sink;
                      juce::String sinkName;
                      if (sink.start ("pactl get-default-sink"))
                          sinkName = sink.readAllProcessOutput().trim();
                      if (sinkName.isEmpty())
                      {
                          std::fprintf (stderr, "capture.loaded: no default output%s\n", server.c_str());
                          return;
                      }
                      setup.sinkMonitor = sinkName + ".monitor";
                      const auto output = uncountedLoss (RecordSource::Kind::output, setup, server);
                      const auto all = uncountedLoss (RecordSource::Kind::all, setup, server);
                      const auto app = uncountedLoss (RecordSource::Kind::app, setup, server);
                      if (output < 0 || all < 0 || app < 0)
                          return;
                      report ("capture.loaded_uncounted_loss_frames_output" + server, (double) output);
                      report ("capture.loaded_uncounted_loss_frames_all" + server, (double) all);
                      report ("capture.loaded_uncounted_loss_frames_program" + server, (double) app);
                      report ("capture.loaded_uncounted_loss_frames" + server, (double) (output + all + app));
                  });
              setup.folder.deleteRecursively();
          });

} // namespace lorikeet::bench
