#include "engine/SincInterpolator.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define LORIKEET_SINC_SSE2 1
#else
#define LORIKEET_SINC_SSE2 0
#endif

namespace lorikeet
{

namespace
{
constexpr int crossings = SincInterpolator::numCrossings;
constexpr int stepsPerCrossing = 100;                    // table steps between two taps
constexpr int tableSize = crossings * stepsPerCrossing + 1;
constexpr int rowLength = 104;                           // taps per row: 101 used, padded to whole vectors

/** The kernel table, laid out for the taps of one output sample.

    The table itself is the framework's: entry k is the Hann-windowed sinc
        sinc (k / 99) * (0.5 + 0.5 cos (pi k / 9900))   for k < 9900, else 0,
    rounded to float, with the rounding noise at the sinc's zero crossings
    (below 1e-17) stored as exact zeros. Its entries step by 1/99 of a zero
    crossing while the interpolator steps 100 entries per tap; keeping both
    keeps the kernel the same (very slightly widened) sinc.

    For one output sample the taps on either side of the centre read the
    entries r, r + 100, r + 200, ... of the table with one common fraction.
    So for every r in 0..99 the row of those entries is stored contiguously,
    forward (taps after the centre) and backward (taps before it), each with
    the difference to the next entry, and a tap's weight is
    value + fraction * slope, exactly as the framework computes it. */
struct KernelTables
{
    alignas (16) float forwardValue[stepsPerCrossing][rowLength];
    alignas (16) float forwardSlope[stepsPerCrossing][rowLength];
    alignas (16) float backwardValue[stepsPerCrossing][rowLength];
    alignas (16) float backwardSlope[stepsPerCrossing][rowLength];

    KernelTables()
    {
        constexpr double pi = 3.141592653589793238462643383279502884;
        constexpr int windowEnd = 99 * stepsPerCrossing;

        // Zero beyond the last entry, so every row can run past it.
        std::vector<float> table ((size_t) (tableSize + stepsPerCrossing * rowLength + 1), 0.0f);
        for (int k = 0; k < windowEnd; ++k)
        {
            const double x = k / 99.0;
            const double sinc = k == 0 ? 1.0 : std::sin (pi * x) / (pi * x);
            const double value = sinc * (0.5 + 0.5 * std::cos (pi * k / (double) windowEnd));
            table[(size_t) k] = std::abs (value) < 1.0e-17 ? 0.0f : (float) value;
        }

        const auto entry = [&table] (int index) { return index < 0 ? 0.0f : table[(size_t) index]; };
        const auto slope = [&entry] (int index) { return index < 0 ? 0.0f : entry (index + 1) - entry (index); };

        for (int r = 0; r < stepsPerCrossing; ++r)
        {
            for (int k = 0; k < rowLength; ++k)
            {
                const int forward = r + stepsPerCrossing * k;
                forwardValue[r][k] = entry (forward);
                forwardSlope[r][k] = slope (forward);

                const int backward = r + stepsPerCrossing * (crossings - k);
                backwardValue[r][k] = entry (backward);
                backwardSlope[r][k] = slope (backward);
            }
        }
    }
};

const KernelTables& kernelTables() noexcept
{
    static const KernelTables tables;
    return tables;
}

#if LORIKEET_SINC_SSE2
using Lanes = __m128;
inline Lanes zeroLanes() noexcept { return _mm_setzero_ps(); }
inline Lanes splat (float v) noexcept { return _mm_set1_ps (v); }
inline Lanes load (const float* p) noexcept { return _mm_loadu_ps (p); }
inline Lanes add (Lanes a, Lanes b) noexcept { return _mm_add_ps (a, b); }
inline Lanes mul (Lanes a, Lanes b) noexcept { return _mm_mul_ps (a, b); }
inline float sumLanes (Lanes a) noexcept
{
    // (a0 + a2) + (a1 + a3)
    const Lanes pairs = _mm_add_ps (a, _mm_movehl_ps (a, a));
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}
#else
// The same four lanes in plain code, so every build sums in the same order.
struct Lanes
{
    float v[4];
};
inline Lanes zeroLanes() noexcept { return { { 0.0f, 0.0f, 0.0f, 0.0f } }; }
inline Lanes splat (float x) noexcept { return { { x, x, x, x } }; }
inline Lanes load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
inline Lanes add (Lanes a, Lanes b) noexcept
{
    return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } };
}
inline Lanes mul (Lanes a, Lanes b) noexcept
{
    return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } };
}
inline float sumLanes (Lanes a) noexcept { return (a.v[0] + a.v[2]) + (a.v[1] + a.v[3]); }
#endif

/** Weighted sum of four taps: history * (value + fraction * slope). */
inline Lanes taps (Lanes acc, const float* h, const float* value, const float* slope, Lanes fraction) noexcept
{
    return add (acc, mul (load (h), add (load (value), mul (fraction, load (slope)))));
}

/** One output sample from the window of the last 200 inputs (oldest first) at
    sub-sample `offset` (0..1), as the framework's valueAtOffset: the taps
    before the centre take their table index and fraction from the first tap,
    those from the centre on from the first tap at or after it. (Its loop
    also visits a 201st tap, past the window, that is always outside the
    kernel and adds nothing.) */
inline float valueAt (const KernelTables& tables, const float* window, float offset) noexcept
{
    const float x = 1.0f - offset;   // sinc position of the centre tap

    // Both table positions are positive, so truncation is the framework's floor.
    const float before = -(x - (float) crossings) * 100.0f;
    const int beforeIndex = (int) before;            // 9900..10000
    const float beforeFraction = before - (float) beforeIndex;

    // At x == 1 the framework counts the tap before the centre (entry 0,
    // weight 1) to this side; the backward row gives it the same weight, and
    // x * 100 gives the centre tap its entry 100.
    const float after = x * 100.0f;
    const int afterIndex = (int) after;              // 0..100
    const float afterFraction = after - (float) afterIndex;

    const int beforeRow = beforeIndex % stepsPerCrossing;
    const int beforeStart = crossings - beforeIndex / stepsPerCrossing;
    const int afterRow = afterIndex % stepsPerCrossing;
    const int afterStart = afterIndex / stepsPerCrossing;

    const float* bv = tables.backwardValue[beforeRow] + beforeStart;
    const float* bs = tables.backwardSlope[beforeRow] + beforeStart;
    const float* av = tables.forwardValue[afterRow] + afterStart;
    const float* as = tables.forwardSlope[afterRow] + afterStart;
    const float* early = window;
    const float* late = window + crossings;

    const Lanes bf = splat (beforeFraction);
    const Lanes af = splat (afterFraction);
    Lanes b0 = zeroLanes(), b1 = zeroLanes(), a0 = zeroLanes(), a1 = zeroLanes();

    // 100 taps a side: 12 pairs of four, then one more four.
    int j = 0;
    for (; j + 8 <= crossings; j += 8)
    {
        b0 = taps (b0, early + j, bv + j, bs + j, bf);
        a0 = taps (a0, late + j, av + j, as + j, af);
        b1 = taps (b1, early + j + 4, bv + j + 4, bs + j + 4, bf);
        a1 = taps (a1, late + j + 4, av + j + 4, as + j + 4, af);
    }
    b0 = taps (b0, early + j, bv + j, bs + j, bf);
    a0 = taps (a0, late + j, av + j, as + j, af);

    return sumLanes (add (add (b0, b1), add (a0, a1)));
}

/** Reads the caller's input as the framework's plain process() does. */
struct PlainSource
{
    const float* in;
    int used = 0;

    float operator()() noexcept { return in[used++]; }
};

/** Reads at most `available` samples, then loops back `wrap` samples or
    feeds zeros, as the framework's bounded process() does (it reads one
    sample even when none is available). */
struct BoundedSource
{
    const float* in;
    int available;
    int wrap;
    int at = 0;
    bool exceeded = false;

    float operator()() noexcept
    {
        if (exceeded)
            return 0.0f;

        const float sample = in[at++];
        if (--available <= 0)
        {
            if (wrap > 0)
            {
                at -= wrap;
                available += wrap;
            }
            else
            {
                exceeded = true;
            }
        }
        return sample;
    }

    int used() const noexcept { return wrap == 0 ? at : (at + wrap) % wrap; }
};
} // namespace

SincInterpolator::SincInterpolator() noexcept
{
    kernelTables();   // built here, never first on the audio thread
    reset();
}

void SincInterpolator::reset() noexcept
{
    std::fill (std::begin (history), std::end (history), 0.0f);
    subSamplePos = 1.0;
    head = 0;
}

template <typename Source>
void SincInterpolator::run (double speedRatio, float* out, int numOut, Source& source) noexcept
{
    // A negative ratio would move the position before the window (outside the
    // table), an infinite or NaN one would never finish: take those as 0.
    if (! (speedRatio >= 0.0) || ! std::isfinite (speedRatio))
        speedRatio = 0.0;

    const KernelTables& tables = kernelTables();
    double pos = subSamplePos;

    for (int i = 0; i < numOut; ++i)
    {
        while (pos >= 1.0)
        {
            push (source());
            pos -= 1.0;
        }

        out[i] = valueAt (tables, history + head, (float) pos);
        pos += speedRatio;
    }

    subSamplePos = pos;
}

/* RT context */
int SincInterpolator::process (double speedRatio, const float* in, float* out, int numOut) noexcept
{
    PlainSource source { in };
    run (speedRatio, out, numOut, source);
    return source.used;
}

/* RT context */
int SincInterpolator::process (double speedRatio, const float* in, float* out, int numOut, int numInAvailable,
                               int wrapAround) noexcept
{
    BoundedSource source { in, numInAvailable, wrapAround };
    run (speedRatio, out, numOut, source);
    return source.used();
}

} // namespace lorikeet
