// Recording streams that start during a recording: how many frames of a
// stream's beginning are missing from the take, the worst of thirty streams
// (ten in each of three runs), for everything but Lorikeet and for one program
// (a shell whose children play), on each sound server. Absolute (frames); 0 is
// every stream whole from its first frame.
// Needs the private sound servers scripts/bench starts; without them the
// figures are left out.
#include "Bench.h"
#include "BenchMusic.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include <juce_audio_formats/juce_audio_formats.h>

#include "platform/desktop/AudioCapture.h"
#include "record/LoopbackRecorder.h"

namespace lorikeet::bench
{

namespace
{
constexpr int streams = 10;
constexpr int runs = 3;             // the figure is the worst stream of all runs
constexpr int streamFrames = 24000; // half a second each
constexpr int matchFrames = 64;

/** How many of the signal's first frames are not in the take: the first
    frame from which `matchFrames` frames sit in the take unchanged. The
    whole stream when none do. */
int64_t lostAtStart (const std::vector<float>& left, const std::unordered_multimap<float, int64_t>& where,
                     const std::vector<float>& signal)
{
    for (int64_t p = 0; p + matchFrames <= streamFrames; ++p)
    {
        const auto range = where.equal_range (signal[(size_t) p * 2]);
        for (auto it = range.first; it != range.second; ++it)
        {
            bool same = true;
            for (int64_t i = 0; i < matchFrames && same; ++i)
                same = it->second + i < (int64_t) left.size()
                       && left[(size_t) (it->second + i)] == signal[(size_t) (p + i) * 2];
            if (same)
                return p;
        }
    }
    return streamFrames;
}

int64_t worstStartLoss (RecordSource::Kind kind, const juce::File& folder)
{
    // The streams, each a WAV of its own, played one after another by a
    // shell (the recorded program in the one-program case).
    juce::String script = "sleep 0.5";
    std::vector<std::vector<float>> signals;
    for (int s = 0; s < streams; ++s)
    {
        signals.push_back (neverZeroSignal (100 + s, streamFrames));
        auto played = signals.back();
        played.resize (played.size() + 9600, 0.0f); // silence after it, for players that cut the end
        const auto wav = folder.getChildFile ("stream" + juce::String (s) + ".wav");
        writeFloatWav (wav, played);
        script << "; paplay " << quoted (wav) << "; sleep 0.2";
    }
    const auto shellName = "lk-bench-sh" + juce::String ((int) getpid());
    const auto shellCopy = namedShell (folder, shellName);
    // Started apart from this process's tree (setsid -f), so that
    // everything but Lorikeet takes it; it says when it is done.
    const auto done = folder.getChildFile ("done");
    done.deleteFile();
    script << "; touch " << quoted (done);
    if (! startApart (shellCopy, "sleep 1; " + script))
        return -1;

    RecordSource source;
    source.kind = kind;
    source.exeName = source.displayName = shellName;
    auto system = AudioCaptureSystem::createDefault();
    LoopbackRecorder recorder (*system);
    juce::Thread::sleep (300); // the shell is running
    if (const auto error = recorder.start (source, {}, false, {}); error.isNotEmpty())
    {
        std::fprintf (stderr, "capture.start_loss: %s\n", error.toRawUTF8());
        return -1;
    }
    for (int waited = 0; ! done.exists() && waited < 60000; waited += 50)
        juce::Thread::sleep (50);
    juce::Thread::sleep (300);
    recorder.stop();

    const auto take = recorder.take();
    std::vector<float> left ((size_t) take->length()), right ((size_t) take->length());
    float* chans[2] = { left.data(), right.data() };
    take->read (0, take->length(), chans);
    std::unordered_multimap<float, int64_t> where;
    for (size_t i = 0; i < left.size(); ++i)
        if (left[i] != 0.0f)
            where.emplace (left[i], (int64_t) i);
    int64_t worst = 0;
    juce::String each;
    for (const auto& signal : signals)
    {
        const auto lost = lostAtStart (left, where, signal);
        worst = std::max (worst, lost);
        each << " " << lost;
    }
    std::fprintf (stderr, "capture.start_loss (%s): frames lost per stream:%s\n",
                  kind == RecordSource::Kind::all ? "everything but Lorikeet" : "one program", each.toRawUTF8());
    return worst;
}
} // namespace

LK_BENCH ("capture.start_loss",
          [] (auto report)
          {
              if (! soundServerRunning())
              {
                  std::fprintf (stderr, "capture.start_loss: no sound server (scripts/bench starts one)\n");
                  return;
              }
              const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("lorikeet-start-loss-bench", "", false);
              folder.createDirectory();
              onEachSoundServer (
                  [&] (const std::string& server)
                  {
                      int64_t all = 0, app = 0;
                      for (int run = 0; run < runs && all >= 0 && app >= 0; ++run)
                      {
                          const auto allRun = worstStartLoss (RecordSource::Kind::all, folder);
                          const auto appRun = worstStartLoss (RecordSource::Kind::app, folder);
                          all = allRun < 0 ? -1 : std::max (all, allRun);
                          app = appRun < 0 ? -1 : std::max (app, appRun);
                      }
                      if (all >= 0 && app >= 0)
                      {
                          report ("capture.start_loss_frames_all" + server, (double) all);
                          report ("capture.start_loss_frames_program" + server, (double) app);
                          report ("capture.start_loss_frames" + server, (double) std::max (all, app));
                      }
                  });
              folder.deleteRecursively();
          });

} // namespace lorikeet::bench
