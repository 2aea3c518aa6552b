// renderEdited against a plain Take::read of the same frames in the same call
// sizes: what the edit list costs the audio thread on top of fetching audio.

#include "Bench.h"

#include "model/Take.h"
#include "model/TakeEdits.h"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace lorikeet::bench
{
namespace
{
constexpr double benchRate = 48000.0;
constexpr int callFrames = 1024; // one audio device block

std::unique_ptr<Take> tenMinuteStereoTake()
{
    const int64_t frames = int64_t (benchRate) * 600;
    auto take = std::make_unique<Take> (benchRate, 2, 86400.0);
    std::vector<float> l (65536), r (65536);
    uint32_t noise = 12345;
    for (int64_t done = 0; done < frames;)
    {
        const int64_t n = std::min<int64_t> (frames - done, int64_t (l.size()));
        for (int64_t i = 0; i < n; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            l[size_t (i)] = float (int32_t (noise)) * 2.0e-10f;
            r[size_t (i)] = -l[size_t (i)] * 0.5f;
        }
        const float* src[2] = { l.data(), r.data() };
        done += take->append (src, n);
    }
    return take;
}

/** 200 pieces of the take in shuffled order, about a third reversed, and 50
    gain changes of assorted lengths, some overlapping. */
TakeEdits busyEdits (int64_t frames)
{
    std::mt19937 rng (5);
    const int pieces = 200;
    std::vector<Segment> segments;
    for (int i = 0; i < pieces; ++i)
        segments.push_back ({ frames * i / pieces, frames * (i + 1) / pieces, rng() % 3 == 0 });
    std::shuffle (segments.begin(), segments.end(), rng);

    TakeEdits e;
    e.segments = segments;
    e.trimOut = frames;
    std::uniform_int_distribution<int64_t> pos (0, frames - 1);
    for (int i = 0; i < 50; ++i)
    {
        const int64_t from = pos (rng);
        const int64_t length = i % 3 == 0 ? 2000 + int64_t (rng() % 20000) : 48000 + int64_t (rng() % 4800000);
        e.gains.push_back ({ from, std::min (frames, from + length), float (int (rng() % 19) - 9) });
    }
    e.normalise();
    return e;
}

/** Renders every kept frame in device-sized calls into two outputs. */
void renderAll (const Take& take, const TakeEdits& e, float* const* outs)
{
    for (int64_t p = e.trimIn; p < e.trimOut; p += callFrames)
    {
        renderEdited (take, e, p, int (std::min<int64_t> (callFrames, e.trimOut - p)), outs, 2);
        keep (outs[0][0]);
    }
}

/** Reads the same number of frames with Take::read in the same call sizes. */
void readAll (const Take& take, int64_t frames, float* const* outs)
{
    for (int64_t p = 0; p < frames; p += callFrames)
    {
        take.read (p, std::min<int64_t> (callFrames, frames - p), outs);
        keep (outs[0][0]);
    }
}

/** The fastest time of each of two jobs, measured in alternation so that a
    slow spell of the machine hits both alike. */
template <typename A, typename B>
std::pair<double, double> bestOfAlternating (int rounds, A&& a, B&& b)
{
    double bestA = 1.0e30, bestB = 1.0e30;
    for (int i = 0; i < rounds; ++i)
    {
        bestA = std::min (bestA, bestSeconds (1, a));
        bestB = std::min (bestB, bestSeconds (1, b));
    }
    return { bestA, bestB };
}
} // namespace

LK_BENCH ("edits",
          [] (auto report)
          {
              const auto take = tenMinuteStereoTake();
              const int64_t frames = take->length();
              const TakeEdits plain = TakeEdits::forLength (frames);
              const TakeEdits busy = busyEdits (frames);

              std::vector<float> l (callFrames), r (callFrames);
              float* outs[2] = { l.data(), r.data() };
              const auto readJob = [&] { readAll (*take, frames, outs); };

              const auto [plainRender, plainRead] = bestOfAlternating (
                  15, [&] { renderAll (*take, plain, outs); }, readJob);
              report ("edits.render_vs_read", plainRender / plainRead);

              const auto [busyRender, busyRead] = bestOfAlternating (
                  15, [&] { renderAll (*take, busy, outs); }, readJob);
              report ("edits.render_busy_vs_read", busyRender / busyRead);
          });

} // namespace lorikeet::bench
