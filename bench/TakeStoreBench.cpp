// Takes kept in files instead of memory.
//
// record.anon_mb_per_hour is absolute: how fast the process's anonymous
// resident memory grows per hour of stereo 48 kHz recorded, measured over
// fifteen minutes recorded (after the first five) faster than real time from
// a generated capture, through the real recorder and its take file, and
// scaled to an hour. Faster than real time is the harder case: blocks are
// let go of after seconds of wall time, so more of them wait in memory.
//
// take.file_backed_render_vs_memory is a ratio of two times in the same run:
// rendering an edited ten-minute take as SAVE renders the one-take deck (the
// mix renderer, into memory) when every block must be read back from its
// spill file (warm in the system's cache), over rendering the same take held
// in memory.
#include "Bench.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <juce_core/juce_core.h>

#include "engine/MixRenderer.h"
#include "model/TakeEdits.h"
#include "model/TakeStore.h"
#include "model/Tape.h"
#include "platform/desktop/AudioCapture.h"
#include "record/LoopbackRecorder.h"

namespace lorikeet::bench
{

namespace
{
/** Kilobytes of anonymous memory the process holds (RssAnon). */
double anonymousKb()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("RssAnon:", 0) == 0)
            return std::atof (line.c_str() + 8);
    return 0.0;
}

/** A capture that hands out generated stereo float packets as fast as they
    are taken, stamped as if heard one after the other, up to `total` frames. */
class GeneratedStream final : public CaptureStream
{
public:
    explicit GeneratedStream (int64_t frames) : total (frames), packet (2 * packetFrames) {}

    CaptureFormat format() const override { return { CaptureFormat::SampleType::float32, 2, 0, 48000.0 }; }
    juce::String sourceName() const override { return "Generated"; }
    bool deliversContinuously() const override { return true; }
    void waitForPackets (int milliseconds) override
    {
        if (made >= total)
            std::this_thread::sleep_for (std::chrono::milliseconds (milliseconds));
        ready = burst; // as a server hands over what it has buffered
    }
    bool nextPacketSize (int& frames, juce::String&) override
    {
        frames = made < total && ready > 0 ? packetFrames : 0;
        return true;
    }
    bool getPacket (CapturePacket& p, juce::String&) override
    {
        for (int i = 0; i < packetFrames; ++i)
        {
            const double t = (double) (made + i) / 48000.0;
            packet[(size_t) (2 * i)] = (float) (0.3 * std::sin (2.0 * M_PI * 220.0 * t));
            packet[(size_t) (2 * i + 1)] = (float) (0.3 * std::sin (2.0 * M_PI * 330.0 * t));
        }
        p.data = packet.data();
        p.numFrames = packetFrames;
        p.time100ns = clock;
        return true;
    }
    void releasePacket() override
    {
        --ready;
        made += packetFrames;
        clock += (int64_t) packetFrames * 10000000 / 48000;
    }
    int64_t now100ns() const override { return clock; }
    VolumeState readVolume() override { return {}; }

private:
    static constexpr int packetFrames = 4800;
    static constexpr int burst = 5; // half a second
    const int64_t total;
    int ready = 0;
    int64_t made = 0;
    int64_t clock = 1000000000;
    std::vector<float> packet;
};

class GeneratedSystem final : public AudioCaptureSystem
{
public:
    explicit GeneratedSystem (int64_t frames) : total (frames) {}
    std::unique_ptr<CaptureStream> open (const RecordSource&, juce::String&) override
    {
        return std::make_unique<GeneratedStream> (total);
    }
    std::vector<OutputEntry> listOutputs() override { return {}; }
    std::vector<ProgramEntry> listPrograms() override { return {}; }
    VolumeState probeOutputVolume (const juce::String&) override { return {}; }
    bool canRecordPrograms() override { return false; }

private:
    const int64_t total;
};

std::shared_ptr<Take> sineTake (double seconds)
{
    auto take = std::make_shared<Take> (48000.0, 2, 86400.0);
    const auto frames = (int64_t) (seconds * 48000.0);
    std::vector<float> l (65536), r (65536);
    for (int64_t start = 0; start < frames; start += 65536)
    {
        const int n = (int) std::min<int64_t> (65536, frames - start);
        for (int i = 0; i < n; ++i)
        {
            l[(size_t) i] = (float) std::sin ((double) (start + i) * 0.01);
            r[(size_t) i] = (float) std::cos ((double) (start + i) * 0.013);
        }
        const float* chans[2] = { l.data(), r.data() };
        take->append (chans, n);
    }
    return take;
}
} // namespace

LK_BENCH ("record",
          [] (auto report)
          {
              const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("lorikeet-take-bench", "", false);
              folder.createDirectory();
              const double rate = 48000.0;
              const auto total = (int64_t) (21.0 * 60.0 * rate);
              GeneratedSystem system (total);
              LoopbackRecorder recorder (system);
              if (recorder.start ({}, folder.getChildFile ("Take.wav"), false, {}).isNotEmpty())
              {
                  std::fprintf (stderr, "record: the recorder did not start\n");
                  folder.deleteRecursively();
                  return;
              }
              const auto take = recorder.take();
              const auto waitFor = [&] (double seconds)
              {
                  while (take->length() < (int64_t) (seconds * rate) && recorder.isCapturing())
                      std::this_thread::sleep_for (std::chrono::milliseconds (2));
                  return (double) take->length() / rate;
              };
              const double from = waitFor (5.0 * 60.0);
              const double kbFrom = anonymousKb();
              const double to = waitFor (20.0 * 60.0);
              const double kbTo = anonymousKb();
              recorder.stop();
              if (to > from)
                  report ("record.anon_mb_per_hour", (kbTo - kbFrom) / 1024.0 * 3600.0 / (to - from));
              folder.deleteRecursively();
          });

LK_BENCH ("take",
          [] (auto report)
          {
              const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                      .getNonexistentChildFile ("lorikeet-take-bench", "", false);
              auto& store = TakeStore::instance();
              store.setCacheFolder (folder.getFullPathName().toStdString());
              TakeStore::Policy eager;
              eager.idleSeconds = 0.0;
              store.setPolicy (eager);

              const auto inMemory = sineTake (600.0);
              const auto inFile = sineTake (600.0);
              inFile->allowSpill();
              store.settle();

              // A few cuts, a reversed piece and gains, as an edited take plays.
              auto edits = TakeEdits::forLength (inMemory->length());
              edits.cut (48000 * 60, 48000 * 61);
              edits.reverse (48000 * 120, 48000 * 180);
              edits.addGain (48000 * 200, 48000 * 400, -6.0f);
              edits.normalise();

              // Made as SAVE makes the one-take deck's sound: through the mix
              // renderer (speed, reverb), a few thousand frames at a time.
              const auto tapeOf = [&] (const std::shared_ptr<Take>& take)
              {
                  TapeState tape;
                  tape.rate = 48000.0;
                  tape.addTrack();
                  tape.putTake (0, take, "Take", 0);
                  tape.tracks[0].edits = edits;
                  return tape;
              };
              const TapeState tapeInMemory = tapeOf (inMemory), tapeInFile = tapeOf (inFile);
              MixRenderer renderer;
              renderer.prepare (48000.0, 4096);
              std::vector<float> l (4096), r (4096);
              const auto renderAll = [&] (const TapeState& tape)
              {
                  renderer.reset();
                  const int64_t end = tape.extent().end;
                  for (int64_t p = 0; p < end; p += 4096)
                  {
                      renderer.render (tape, MixRenderer::Scope::firstTake, 0, p,
                                       (int) std::min<int64_t> (4096, end - p), l.data(), r.data());
                      keep (l[0]);
                  }
              };
              // Every block leaves memory before each timed render of the
              // file-backed take (outside the time), so each is read back.
              double memory = 1.0e30, file = 1.0e30;
              renderAll (tapeInMemory);
              for (int i = 0; i < 5; ++i)
              {
                  store.settle();
                  store.settle();
                  memory = std::min (memory, fastestOf (1, [&] { renderAll (tapeInMemory); }));
                  store.settle();
                  store.settle();
                  file = std::min (file, fastestOf (1, [&] { renderAll (tapeInFile); }));
              }
              report ("take.file_backed_render_vs_memory", file / memory);
              store.setPolicy ({});
              store.setCacheFolder ({});
              folder.deleteRecursively();
          });

} // namespace lorikeet::bench
