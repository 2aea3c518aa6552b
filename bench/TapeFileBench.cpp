// The tape file against plain WAV files: saving and reopening a tape of eight
// ten-minute stereo takes should cost little more than writing and reading the
// same takes as 32-bit float WAV files, and should hold no whole take in memory
// beyond the takes it reopens.
#include "Bench.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "formats/TapeFile.h"

namespace lorikeet::bench
{

namespace
{
constexpr int numTracks = 8;
constexpr int64_t takeFrames = 48000 * 600;

std::shared_ptr<Take> benchTake (int seed)
{
    auto take = std::make_shared<Take> (48000.0, 2, 86400.0);
    std::vector<float> l (65536), r (65536);
    uint32_t state = 0x9E3779B9u * (uint32_t) (seed + 1);
    for (int64_t start = 0; start < takeFrames; start += 65536)
    {
        const int n = (int) std::min<int64_t> (65536, takeFrames - start);
        for (int i = 0; i < n; ++i)
        {
            state = state * 1664525u + 1013904223u;
            l[(size_t) i] = (float) (int32_t) state * 2.0e-10f;
            r[(size_t) i] = -l[(size_t) i] * 0.5f;
        }
        const float* chans[2] = { l.data(), r.data() };
        take->append (chans, n);
    }
    return take;
}

/** Peak resident memory in bytes (VmHWM), or -1. */
int64_t peakResident()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stoll (line.substr (6)) * 1024;
    return -1;
}

/** Starts a new peak at the present resident size (Linux 4.0 and later). */
bool resetPeakResident()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}
} // namespace

LK_BENCH ("tape.roundtrip",
          [] (auto report)
          {
              TapeState tape;
              int64_t audioBytes = 0;
              for (int i = 0; i < numTracks; ++i)
              {
                  tape.addTrack();
                  tape.putTake (i, benchTake (i), "Take " + juce::String (i + 1), 0);
                  audioBytes += takeFrames * 2 * 4;
              }
              const auto folder =
                  juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("lorikeet-tape-bench-" + juce::String::toHexString (juce::Random().nextInt64()));
              folder.createDirectory();
              const auto tapeFile = folder.getChildFile ("bench.lorikeet");

              // A tape saved under a new name, as the WAV files below are written anew
              // (each replaced file is deleted first); and a tape saved over the one
              // already there, which ext4 writes out at the rename that replaces it.
              auto tapeRoundTrip = [&] (bool overExisting)
              {
                  if (! overExisting)
                      tapeFile.deleteFile();
                  if (TapeFile::save (tape, tapeFile, nullptr).isNotEmpty())
                      std::fprintf (stderr, "tape save failed\n");
                  TapeState opened;
                  if (TapeFile::open (tapeFile, opened, nullptr).isNotEmpty())
                      std::fprintf (stderr, "tape open failed\n");
                  keep (opened);
              };
              auto wavRoundTrip = [&]
              {
                  std::vector<std::shared_ptr<Take>> back;
                  for (int i = 0; i < numTracks; ++i)
                  {
                      const auto f = folder.getChildFile ("t" + juce::String (i) + ".wav");
                      if (writeTakeWav (*tape.tracks[(size_t) i].take, f, nullptr).isNotEmpty())
                          std::fprintf (stderr, "wav write failed\n");
                  }
                  for (int i = 0; i < numTracks; ++i)
                      back.push_back (readTakeWav (folder.getChildFile ("t" + juce::String (i) + ".wav")));
                  keep (back);
              };

              // memory first, on a fresh peak: the reopened takes count as 1.0
              if (resetPeakResident())
              {
                  const auto before = peakResident();
                  {
                      if (TapeFile::save (tape, tapeFile, nullptr).isNotEmpty())
                          std::fprintf (stderr, "tape save failed\n");
                      TapeState opened;
                      if (TapeFile::open (tapeFile, opened, nullptr).isNotEmpty())
                          std::fprintf (stderr, "tape open failed\n");
                      const auto after = peakResident();
                      report ("tape.roundtrip_peak_mem", (double) (after - before) / (double) audioBytes);
                  }
              }
              else
              {
                  std::fprintf (stderr, "tape.roundtrip_peak_mem: the peak cannot be reset here\n");
              }

              // Each run writes about 1.8 GB: the disk's write-back of one run would land
              // on the next, so every run starts after a sync, and the best of three of
              // each counts.
              auto timed = [] (auto&& f)
              {
                  ::sync();
                  const auto t0 = std::chrono::steady_clock::now();
                  f();
                  return std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
              };
              double tapeSeconds = 1.0e30, resaveSeconds = 1.0e30, wavSeconds = 1.0e30;
              for (int i = 0; i < 3; ++i)
              {
                  tapeSeconds = std::min (tapeSeconds, timed ([&] { tapeRoundTrip (false); }));
                  resaveSeconds = std::min (resaveSeconds, timed ([&] { tapeRoundTrip (true); }));
                  wavSeconds = std::min (wavSeconds, timed (wavRoundTrip));
              }
              report ("tape.roundtrip_vs_wav", tapeSeconds / wavSeconds);
              report ("tape.resave_roundtrip_vs_wav", resaveSeconds / wavSeconds);
              folder.deleteRecursively();
          });

} // namespace lorikeet::bench
