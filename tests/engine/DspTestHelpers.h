#pragma once

// Signals and measurements for testing the channel processors by what they do
// to sound: tone gains by projection on the test frequency, RMS, impulse
// responses and processing split into blocks of varying size.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace lorikeet::test
{

constexpr double pi = 3.14159265358979323846;

using Signal = std::vector<float>;

inline double toDb (double gain)
{
    return 20.0 * std::log10 (std::max (gain, 1.0e-30));
}

inline Signal sine (double hz, double rate, int n, double amplitude = 0.5, double phase = 0.0)
{
    Signal s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * hz * i / rate + phase));
    return s;
}

/** Uniform white noise in -amplitude..amplitude. */
inline Signal noise (int n, double amplitude, uint32_t seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<double> dist (-amplitude, amplitude);
    Signal s ((size_t) n);
    for (auto& v : s)
        v = (float) dist (gen);
    return s;
}

/** A square wave between +amplitude and -amplitude. */
inline Signal square (double hz, double rate, int n, double amplitude)
{
    Signal s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = (float) (std::fmod (hz * i / rate, 1.0) < 0.5 ? amplitude : -amplitude);
    return s;
}

inline Signal impulse (int n, int at = 0, float height = 1.0f)
{
    Signal s ((size_t) n, 0.0f);
    s[(size_t) at] = height;
    return s;
}

/** Amplitude of the component at `hz` in s[start, start + count), by projection
    on sine and cosine. Choose count close to a whole number of periods. */
inline double toneAmplitude (const Signal& s, int start, int count, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < count; ++i)
    {
        const double w = 2.0 * pi * hz * (start + i) / rate;
        re += (double) s[(size_t) (start + i)] * std::cos (w);
        im += (double) s[(size_t) (start + i)] * std::sin (w);
    }
    return 2.0 * std::sqrt (re * re + im * im) / count;
}

/** Samples in a window of whole periods at `hz`, about `seconds` long. */
inline int wholePeriods (double hz, double rate, double seconds)
{
    const double periods = std::max (1.0, std::round (seconds * hz));
    return (int) std::round (periods * rate / hz);
}

inline double rms (const Signal& s, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += (double) s[(size_t) i] * (double) s[(size_t) i];
    return std::sqrt (sum / std::max (1, count));
}

inline float peak (const Signal& s, int start = 0, int count = -1)
{
    if (count < 0)
        count = (int) s.size() - start;
    float p = 0.0f;
    for (int i = start; i < start + count; ++i)
        p = std::max (p, std::fabs (s[(size_t) i]));
    return p;
}

/** Block sizes summing to `total`: random in 1..maxBlock from `seed`, or all
    `fixed` when that is above 0. */
inline std::vector<int> blockSizes (int total, int maxBlock, uint32_t seed, int fixed = 0)
{
    std::vector<int> sizes;
    std::mt19937 gen (seed);
    std::uniform_int_distribution<int> dist (1, maxBlock);
    for (int done = 0; done < total;)
    {
        const int n = std::min (total - done, fixed > 0 ? fixed : dist (gen));
        sizes.push_back (n);
        done += n;
    }
    return sizes;
}

/** Runs `process (left, right, n)` over the signals block by block. */
template <typename Process>
void inBlocks (Signal& left, Signal* right, const std::vector<int>& sizes, Process&& process)
{
    int at = 0;
    for (int n : sizes)
    {
        process (left.data() + at, right != nullptr ? right->data() + at : nullptr, n);
        at += n;
    }
}

} // namespace lorikeet::test
