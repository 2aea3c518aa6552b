// Recording from the sound server: how much of a core the whole process takes
// while it records, and whether a minute recorded while both cores are busy
// comes back whole (no skips, the length of the wall time, the signal bit for
// bit).
// Needs the private sound server scripts/bench starts; without one the
// figures are left out.
#include "Bench.h"
#include "BenchMusic.h"

#include <csignal>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "platform/desktop/AudioCapture.h"
#include "record/LoopbackRecorder.h"

namespace lorikeet::bench
{

namespace
{
/** Writes `seconds` of the bench music as raw float32le stereo for paplay. */
std::vector<float> playable (const Music& music, double seconds, const juce::File& file)
{
    const auto frames = (int64_t) (rate * seconds);
    std::vector<float> interleaved ((size_t) frames * 2);
    for (int64_t i = 0; i < frames; ++i)
    {
        const auto at = (size_t) (i % loopFrames);
        interleaved[(size_t) i * 2] = music.left[at];
        interleaved[(size_t) i * 2 + 1] = music.right[at];
    }
    file.replaceWithData (interleaved.data(), interleaved.size() * sizeof (float));
    return interleaved;
}

double now()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

/** Frames of the played signal missing or different in the take, once aligned. */
int64_t differencesFrom (const Take& take, const std::vector<float>& played)
{
    const int64_t frames = (int64_t) played.size() / 2;
    std::vector<float> l ((size_t) take.length()), r ((size_t) take.length());
    float* chans[2] = { l.data(), r.data() };
    take.read (0, take.length(), chans);
    int64_t start = 0;
    while (start < take.length() && l[(size_t) start] != played[0])
        ++start;
    int64_t differences = 0;
    for (int64_t i = 0; i < frames; ++i)
    {
        const auto at = (size_t) (start + i);
        if (at >= l.size() || l[at] != played[(size_t) i * 2] || r[at] != played[(size_t) i * 2 + 1])
            ++differences;
    }
    return differences;
}
} // namespace

LK_BENCH ("capture",
          [] (auto report)
          {
              if (! soundServerRunning())
              {
                  std::fprintf (stderr, "capture: no sound server (scripts/bench starts one)\n");
                  return;
              }
              const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("lorikeet-capture-bench", "", false);
              folder.createDirectory();
              const Music music;
              auto system = AudioCaptureSystem::createDefault();

              // 1. The process's share of one core while 30 s of music is
              // recorded, on each sound server: from the output's monitor,
              // and (as _all) everything but Lorikeet, one capture per stream
              // (on PipeWire a tap on its graph).
              for (const bool everything : { false, true })
                  onEachSoundServer (
                      [&] (const std::string& server)
                      {
                          const auto raw = folder.getChildFile ("thirty.raw");
                          playable (music, 30.0, raw);
                          auto serverSystem = AudioCaptureSystem::createDefault();
                          LoopbackRecorder recorder (*serverSystem);
                          RecordSource source;
                          if (everything)
                              source.kind = RecordSource::Kind::all;
                          if (recorder.start (source, folder.getChildFile ("share.wav"), false, {}).isNotEmpty())
                              return;
                          // The whole process counts, not only the capture
                          // thread: the sound server library reads in a thread
                          // of its own. The main thread only waits for paplay
                          // meanwhile, and paplay is not counted. Everything
                          // but Lorikeet leaves out this process's children, so
                          // there paplay is started apart.
                          const auto play = "paplay --raw --format=float32le --rate=48000 --channels=2 " + quoted (raw);
                          const auto done = folder.getChildFile ("played");
                          done.deleteFile();
                          const double cpu0 = processCpuSeconds();
                          const double t0 = now();
                          if (everything)
                          {
                              // (In double quotes: the paths inside are in single ones.)
                              shell ("setsid -f sh -c \"" + play + "; touch " + quoted (done) + "\"");
                              for (int waited = 0; ! done.exists() && waited < 60000; waited += 20)
                                  juce::Thread::sleep (20);
                          }
                          else
                              shell (play);
                          const double cpu1 = processCpuSeconds();
                          const double t1 = now();
                          recorder.stop();
                          report (std::string ("capture.cpu_share") + (everything ? "_all" : "") + server,
                                  (cpu1 - cpu0) / (t1 - t0));
                      });

              // 2. A minute with both cores kept busy by two other processes.
              {
                  const auto raw = folder.getChildFile ("minute.raw");
                  const auto played = playable (music, 55.0, raw);
                  LoopbackRecorder recorder (*system);
                  if (recorder.start ({}, folder.getChildFile ("busy.wav"), false, {}).isEmpty())
                  {
                      const double t0 = now();
                      shell ("(timeout 62 yes > /dev/null &) ; (timeout 62 yes > /dev/null &)");
                      shell ("sleep 1; paplay --raw --format=float32le --rate=48000 --channels=2 " + quoted (raw));
                      while (now() - t0 < 60.0)
                          juce::Thread::sleep (10);
                      recorder.stop();
                      const double wall = now() - t0;
                      const auto take = recorder.take();
                      report ("capture.busy_skips", (double) recorder.status().glitchCount);
                      report ("capture.busy_length_error_ms",
                              std::abs ((double) take->length() / rate - wall) * 1000.0);
                      report ("capture.busy_frames_not_bit_exact", (double) differencesFrom (*take, played));
                  }
              }
              folder.deleteRecursively();
          });

} // namespace lorikeet::bench
