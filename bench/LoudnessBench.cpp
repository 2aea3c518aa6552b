// The loudness meter against libebur128 on ten minutes of stereo programme at
// 48 kHz already in memory: integrated loudness and sample peak, both fed in
// blocks of 4096 frames as a render delivers them.
//   loudness.vs_libebur128  our time / libebur128's time (below 1 is faster)
//   loudness.delta_lu       |our reading - libebur128's| in LU

#include "Bench.h"

#include <cmath>
#include <random>
#include <vector>

#include <ebur128.h>

#include "analysis/Loudness.h"

namespace lorikeet::bench
{

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 4096;

struct TenMinutes
{
    std::vector<float> left, right, interleaved;

    TenMinutes()
    {
        const size_t n = (size_t) (600.0 * rate);
        left.resize (n);
        right.resize (n);
        interleaved.resize (2 * n);
        std::mt19937 gen (14);
        std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
        for (size_t i = 0; i < n; ++i)
        {
            const double t = (double) i / rate;
            // Verses and choruses: the level moves so the gates have work to do.
            const double level = 0.2 + 0.15 * std::sin (2.0 * 3.14159265358979 * t / 40.0);
            const double tone = level * (std::sin (2.0 * 3.14159265358979 * 110.0 * t)
                                         + 0.5 * std::sin (2.0 * 3.14159265358979 * 1320.0 * t));
            left[i] = (float) tone + noise (gen);
            right[i] = (float) (0.8 * tone) + noise (gen);
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
};

struct Reading
{
    double lufs = 0.0;
    double peak = 0.0;
};

Reading ours (const TenMinutes& p)
{
    LoudnessMeter meter;
    meter.prepare (rate);
    float peak = 0.0f;
    const int n = (int) p.left.size();
    for (int at = 0; at < n; at += block)
    {
        const int m = std::min (block, n - at);
        meter.process (p.left.data() + at, p.right.data() + at, m);
        peak = std::max (peak, peakOf (p.left.data() + at, p.right.data() + at, m));
    }
    return { meter.integratedLoudness(), (double) peak };
}

Reading reference (const TenMinutes& p)
{
    ebur128_state* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    const size_t n = p.left.size();
    for (size_t at = 0; at < n; at += block)
        ebur128_add_frames_float (st, p.interleaved.data() + 2 * at, std::min<size_t> (block, n - at));
    Reading r;
    ebur128_loudness_global (st, &r.lufs);
    double pl = 0.0, pr = 0.0;
    ebur128_sample_peak (st, 0, &pl);
    ebur128_sample_peak (st, 1, &pr);
    r.peak = std::max (pl, pr);
    ebur128_destroy (&st);
    return r;
}
} // namespace

LK_BENCH ("loudness", [] (auto report)
{
    const TenMinutes programme;
    Reading a, b;
    const double mine = fastestOf (3, [&] { a = ours (programme); keep (a); });
    const double theirs = fastestOf (3, [&] { b = reference (programme); keep (b); });
    report ("loudness.vs_libebur128", mine / theirs);
    report ("loudness.delta_lu", std::abs (a.lufs - b.lufs));
});

} // namespace lorikeet::bench
