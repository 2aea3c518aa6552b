// CLEAN UP against the clock: seconds of audio per second of work for a
// ten-minute 48 kHz stereo take with hum (FIND IT, 8 harmonics), clicks
// (HEAVY) and hiss (-18 dB) all asked for, on one core. The work is one job
// on one thread; it should run at least 20 times faster than real time.
#include "Bench.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "analysis/CleanUp.h"

namespace lorikeet::bench
{

namespace
{
constexpr double cleanRate = 48000.0;
constexpr int64_t cleanFrames = 48000 * 600;
constexpr int cleanLoop = 48000 * 30;

/** Thirty seconds of chords with a quiet stretch at the end, under hiss at
    -60 dBFS, a 50.2 Hz hum with harmonics and a crackle every few seconds;
    looped to ten minutes. */
std::shared_ptr<Take> dirtyTake()
{
    std::vector<float> loop[2] = { std::vector<float> ((size_t) cleanLoop), std::vector<float> ((size_t) cleanLoop) };
    std::mt19937 gen (17);
    std::normal_distribution<float> hiss (0.0f, 0.001f);
    std::uniform_real_distribution<float> crackle (-0.2f, 0.2f);
    const double pi = 3.14159265358979323846;
    const double roots[] = { 110.0, 146.83, 130.81, 98.0 };
    for (int i = 0; i < cleanLoop; ++i)
    {
        const double t = (double) i / cleanRate;
        const double root = roots[(i / (int) (cleanRate * 6.0)) % 4];
        const double music = t < 27.0
                                 ? 0.15
                                       * (std::sin (2.0 * pi * root * t) + 0.5 * std::sin (2.0 * pi * root * 1.5 * t)
                                          + 0.3 * std::sin (2.0 * pi * root * 2.0 * t))
                                 : 0.0;
        double hum = 0.0;
        for (int k = 1; k <= 4; ++k)
            hum += 0.01 / k * std::sin (2.0 * pi * 50.2 * k * t);
        for (int c = 0; c < 2; ++c)
            loop[c][(size_t) i] = (float) (music * (c == 0 ? 1.0 : 0.9) + hum) + hiss (gen);
    }
    for (int at = (int) cleanRate; at + 24 < cleanLoop; at += (int) (cleanRate * 2.7))
        for (int i = 0; i < 24; ++i)
            loop[0][(size_t) (at + i)] += crackle (gen) + (crackle (gen) > 0.0f ? 0.1f : -0.1f);

    auto take = std::make_shared<Take> (cleanRate, 2, 601.0);
    for (int64_t done = 0; done < cleanFrames; done += cleanLoop)
    {
        const float* chans[2] = { loop[0].data(), loop[1].data() };
        take->append (chans, std::min<int64_t> (cleanLoop, cleanFrames - done));
    }
    return take;
}
} // namespace

LK_BENCH ("cleanup",
          [] (auto report)
          {
              const auto take = dirtyTake();
              CleanUpSettings settings;
              settings.hum = CleanUpSettings::humFindIt;
              settings.humHarmonics = 8;
              settings.clicks = CleanUpSettings::clicksHeavy;
              settings.hissReduction = 18.0f;

              CleanUpReport result;
              const double seconds = fastestOf (1,
                                                [&]
                                                {
                                                    CleanUpReport r;
                                                    auto cleaned =
                                                        cleanTake (*take, settings, r, [] (double) { return true; });
                                                    keep (cleaned);
                                                    result = r;
                                                });
              if (result.humHz != 50 || ! result.hissReduced || result.clicksFixed == 0)
                  std::fprintf (stderr, "cleanup: not everything was at work (hum %d, hiss %d, clicks %d)\n",
                                result.humHz, (int) result.hissReduced, result.clicksFixed);
              report ("cleanup.realtime", (double) cleanFrames / cleanRate / seconds);
          });

} // namespace lorikeet::bench
