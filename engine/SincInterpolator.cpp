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

// The AVX2 path is compiled into every x86 build with GCC or Clang and chosen
// at run time, so the program still runs on processors without it.
#if LORIKEET_SINC_SSE2 && (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LORIKEET_SINC_AVX2 1
#define LORIKEET_TARGET_AVX2 __attribute__ ((target ("avx2,fma")))
#else
#define LORIKEET_SINC_AVX2 0
#endif

// An empty asm statement that takes a register value in and out: the
// compiler must have the value rounded in that register, so it cannot fuse
// the multiplication that made it into a later addition.
#if LORIKEET_SINC_SSE2 && (defined(__GNUC__) || defined(__clang__))
#define LORIKEET_SINC_ROUNDING_BARRIER 1
#else
#define LORIKEET_SINC_ROUNDING_BARRIER 0
#endif

#if defined(__GNUC__) || defined(__clang__)
#define LORIKEET_ALWAYS_INLINE inline __attribute__ ((always_inline))
#define LORIKEET_FLATTEN __attribute__ ((flatten)) // every call inside compiled into it, for its target
#else
#define LORIKEET_ALWAYS_INLINE inline
#define LORIKEET_FLATTEN
#endif

namespace lorikeet
{

namespace
{
constexpr int crossings = SincInterpolator::numCrossings;
constexpr int stepsPerCrossing = 100; // table steps between two taps
constexpr int tableSize = crossings * stepsPerCrossing + 1;
constexpr int rowLength = 104; // taps per row: 101 used, padded to whole vectors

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
    value + fraction * slope, exactly as the framework computes it.

    An output sample reads the forward rows from their first tap and the
    backward rows from their second, but at a whole-numbered sinc position
    (rare). The rows lie whole vectors apart, placed so that those taps start
    32-byte lines: most vector loads of the table are aligned. */
struct KernelTables
{
    /** Rows of rowLength taps; tap `alignedTap` of each is 32-byte aligned. */
    template <int alignedTap>
    struct Rows
    {
        alignas (64) float storage[stepsPerCrossing * rowLength + 8] {};

        float* operator[] (int r) noexcept { return storage + (8 - alignedTap) + r * rowLength; }
        const float* operator[] (int r) const noexcept { return storage + (8 - alignedTap) + r * rowLength; }
    };

    Rows<0> forwardValue, forwardSlope;
    Rows<1> backwardValue, backwardSlope;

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

/** v rounded to float as it stands. The compiler may otherwise fuse the
    product that made v into a following addition or subtraction (in the AVX2
    code, or in any code built for a processor with FMA), which would move the
    framework's table positions, fractions and weights by a last bit. */
LORIKEET_ALWAYS_INLINE float rounded (float v) noexcept
{
#if LORIKEET_SINC_ROUNDING_BARRIER
    asm("" : "+x"(v));
#endif
    return v;
}

/** Where the taps of one output sample read the kernel: the table rows and
    fractions for the 100 taps before the centre and the 100 from it on. As
    the framework's valueAtOffset: the taps before the centre take their table
    index and fraction from the first tap, those from the centre on from the
    first tap at or after it. (Its loop also visits a 201st tap, past the
    window, that is always outside the kernel and adds nothing.) */
struct Rows
{
    const float* beforeValue;
    const float* beforeSlope;
    const float* afterValue;
    const float* afterSlope;
    float beforeFraction, afterFraction;
};

LORIKEET_ALWAYS_INLINE Rows rowsAt (const KernelTables& tables, float offset) noexcept
{
    const float x = 1.0f - offset; // sinc position of the centre tap

    // Both table positions are positive, so truncation is the framework's floor.
    const float before = rounded (-(x - (float) crossings) * 100.0f);
    const int beforeIndex = (int) before; // 9900..10000
    const float beforeFraction = before - (float) beforeIndex;

    // At x == 1 the framework counts the tap before the centre (entry 0,
    // weight 1) to this side; the backward row gives it the same weight, and
    // x * 100 gives the centre tap its entry 100.
    const float after = rounded (x * 100.0f);
    const int afterIndex = (int) after; // 0..100
    const float afterFraction = after - (float) afterIndex;

    const int beforeRow = beforeIndex % stepsPerCrossing;
    const int beforeStart = crossings - beforeIndex / stepsPerCrossing;
    const int afterRow = afterIndex % stepsPerCrossing;
    const int afterStart = afterIndex / stepsPerCrossing;

    return { tables.backwardValue[beforeRow] + beforeStart,
             tables.backwardSlope[beforeRow] + beforeStart,
             tables.forwardValue[afterRow] + afterStart,
             tables.forwardSlope[afterRow] + afterStart,
             beforeFraction,
             afterFraction };
}

#if LORIKEET_SINC_SSE2
using Lanes = __m128;
inline Lanes zeroLanes() noexcept
{
    return _mm_setzero_ps();
}
inline Lanes splat (float v) noexcept
{
    return _mm_set1_ps (v);
}
inline Lanes load (const float* p) noexcept
{
    return _mm_loadu_ps (p);
}
inline Lanes add (Lanes a, Lanes b) noexcept
{
    return _mm_add_ps (a, b);
}
inline Lanes mul (Lanes a, Lanes b) noexcept
{
    return _mm_mul_ps (a, b);
}
inline Lanes rounded (Lanes a) noexcept
{
#if LORIKEET_SINC_ROUNDING_BARRIER
    asm("" : "+x"(a));
#endif
    return a;
}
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
inline Lanes zeroLanes() noexcept
{
    return { { 0.0f, 0.0f, 0.0f, 0.0f } };
}
inline Lanes splat (float x) noexcept
{
    return { { x, x, x, x } };
}
inline Lanes load (const float* p) noexcept
{
    return { { p[0], p[1], p[2], p[3] } };
}
inline Lanes add (Lanes a, Lanes b) noexcept
{
    return { { a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3] } };
}
inline Lanes mul (Lanes a, Lanes b) noexcept
{
    return { { a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3] } };
}
inline Lanes rounded (Lanes a) noexcept
{
    return a;
}
inline float sumLanes (Lanes a) noexcept
{
    return (a.v[0] + a.v[2]) + (a.v[1] + a.v[3]);
}
#endif

/** The weights of four taps: value + fraction * slope, as the framework's. */
inline Lanes weights (const float* value, const float* slope, Lanes fraction) noexcept
{
    return add (load (value), rounded (mul (fraction, load (slope))));
}

/** Adds four taps to a sum: history * weight. */
inline Lanes taps (Lanes acc, const float* h, Lanes w) noexcept
{
    return add (acc, mul (load (h), w));
}

/** The dot products in four lanes (SSE2, or plain code off x86). */
struct BaselineKernel
{
    /** One output sample per channel from the windows of the last 200 inputs
        (oldest first) at sub-sample `offset` (0..1). */
    template <int C>
    static LORIKEET_ALWAYS_INLINE void valueAt (const KernelTables& tables, const float* const* windows, float offset,
                                                float* results) noexcept
    {
        const Rows rows = rowsAt (tables, offset);
        const Lanes bf = splat (rows.beforeFraction);
        const Lanes af = splat (rows.afterFraction);
        Lanes b0[C], b1[C], a0[C], a1[C];
        for (int c = 0; c < C; ++c)
            b0[c] = b1[c] = a0[c] = a1[c] = zeroLanes();

        // 100 taps a side: 12 pairs of four, then one more four.
        int j = 0;
        for (; j + 8 <= crossings; j += 8)
        {
            const Lanes wb0 = weights (rows.beforeValue + j, rows.beforeSlope + j, bf);
            const Lanes wa0 = weights (rows.afterValue + j, rows.afterSlope + j, af);
            const Lanes wb1 = weights (rows.beforeValue + j + 4, rows.beforeSlope + j + 4, bf);
            const Lanes wa1 = weights (rows.afterValue + j + 4, rows.afterSlope + j + 4, af);
            for (int c = 0; c < C; ++c)
            {
                const float* early = windows[c];
                const float* late = windows[c] + crossings;
                b0[c] = taps (b0[c], early + j, wb0);
                a0[c] = taps (a0[c], late + j, wa0);
                b1[c] = taps (b1[c], early + j + 4, wb1);
                a1[c] = taps (a1[c], late + j + 4, wa1);
            }
        }
        const Lanes wb0 = weights (rows.beforeValue + j, rows.beforeSlope + j, bf);
        const Lanes wa0 = weights (rows.afterValue + j, rows.afterSlope + j, af);
        for (int c = 0; c < C; ++c)
        {
            b0[c] = taps (b0[c], windows[c] + j, wb0);
            a0[c] = taps (a0[c], windows[c] + crossings + j, wa0);
            results[c] = sumLanes (add (add (b0[c], b1[c]), add (a0[c], a1[c])));
        }
    }
};

#if LORIKEET_SINC_AVX2
/** The weights of eight taps: value + fraction * slope, unfused, as the framework's. */
LORIKEET_TARGET_AVX2 inline __m256 weights8 (const float* value, const float* slope, __m256 fraction) noexcept
{
    __m256 product = _mm256_mul_ps (fraction, _mm256_loadu_ps (slope));
    asm("" : "+x"(product));
    return _mm256_add_ps (_mm256_loadu_ps (value), product);
}

LORIKEET_TARGET_AVX2 inline __m128 weights4 (const float* value, const float* slope, __m128 fraction) noexcept
{
    __m128 product = _mm_mul_ps (fraction, _mm_loadu_ps (slope));
    asm("" : "+x"(product));
    return _mm_add_ps (_mm_loadu_ps (value), product);
}

/** The dot products in eight lanes with fused multiply-adds. */
struct Avx2Kernel
{
    template <int C>
    LORIKEET_TARGET_AVX2 static inline void valueAt (const KernelTables& tables, const float* const* windows,
                                                     float offset, float* results) noexcept
    {
        const Rows rows = rowsAt (tables, offset);
        const __m256 bf = _mm256_set1_ps (rows.beforeFraction);
        const __m256 af = _mm256_set1_ps (rows.afterFraction);
        __m256 b0[C], b1[C], a0[C], a1[C];
        for (int c = 0; c < C; ++c)
            b0[c] = b1[c] = a0[c] = a1[c] = _mm256_setzero_ps();

        // 100 taps a side: 6 pairs of eight, then one four.
        constexpr int wide = 96;
        for (int j = 0; j < wide; j += 16)
        {
            const __m256 wb0 = weights8 (rows.beforeValue + j, rows.beforeSlope + j, bf);
            const __m256 wa0 = weights8 (rows.afterValue + j, rows.afterSlope + j, af);
            const __m256 wb1 = weights8 (rows.beforeValue + j + 8, rows.beforeSlope + j + 8, bf);
            const __m256 wa1 = weights8 (rows.afterValue + j + 8, rows.afterSlope + j + 8, af);
            for (int c = 0; c < C; ++c)
            {
                const float* early = windows[c];
                const float* late = windows[c] + crossings;
                b0[c] = _mm256_fmadd_ps (_mm256_loadu_ps (early + j), wb0, b0[c]);
                a0[c] = _mm256_fmadd_ps (_mm256_loadu_ps (late + j), wa0, a0[c]);
                b1[c] = _mm256_fmadd_ps (_mm256_loadu_ps (early + j + 8), wb1, b1[c]);
                a1[c] = _mm256_fmadd_ps (_mm256_loadu_ps (late + j + 8), wa1, a1[c]);
            }
        }
        const __m128 tb = weights4 (rows.beforeValue + wide, rows.beforeSlope + wide, _mm256_castps256_ps128 (bf));
        const __m128 ta = weights4 (rows.afterValue + wide, rows.afterSlope + wide, _mm256_castps256_ps128 (af));
        for (int c = 0; c < C; ++c)
        {
            const __m128 tail = _mm_fmadd_ps (_mm_loadu_ps (windows[c] + wide), tb,
                                              _mm_mul_ps (_mm_loadu_ps (windows[c] + crossings + wide), ta));
            const __m256 sum = _mm256_add_ps (_mm256_add_ps (b0[c], b1[c]), _mm256_add_ps (a0[c], a1[c]));
            const __m128 four =
                _mm_add_ps (_mm_add_ps (_mm256_castps256_ps128 (sum), _mm256_extractf128_ps (sum, 1)), tail);
            const __m128 pairs = _mm_add_ps (four, _mm_movehl_ps (four, four));
            results[c] = _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
        }
    }
};
#endif

bool processorHasAvx2() noexcept
{
#if LORIKEET_SINC_AVX2
    static const bool has = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    }();
    return has;
#else
    return false;
#endif
}

bool chooseAvx2 (SincInterpolator::Instructions instructions) noexcept
{
    return instructions != SincInterpolator::Instructions::baseline && processorHasAvx2();
}

/** Reads the caller's input as the framework's plain process() does. */
struct PlainSource
{
    int used = 0;

    /** The index of the next input sample; false when zeros are fed instead. */
    bool next (int& index) noexcept
    {
        index = used++;
        return true;
    }
};

/** Reads at most `available` samples, then loops back `wrap` samples or
    feeds zeros, as the framework's bounded process() does (it reads one
    sample even when none is available). */
struct BoundedSource
{
    int available;
    int wrap;
    int at = 0;
    bool exceeded = false;

    bool next (int& index) noexcept
    {
        if (exceeded)
            return false;

        index = at++;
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
        return true;
    }

    int used() const noexcept { return wrap == 0 ? at : (at + wrap) % wrap; }
};

/** The state of C interpolators that move together, and their buffers. */
template <int C>
struct Frames
{
    float* history[C];
    double& subSamplePos;
    int& head;
    const float* in[C];
    float* out[C];
};

/** The resampling loop, the same for every kernel: consume input samples
    while the position has moved past the newest, then make one output sample
    per channel and step the position on. */
template <class Kernel, int C, class Source>
LORIKEET_ALWAYS_INLINE void runFrames (const KernelTables& tables, Frames<C>& frames, double speedRatio, int numOut,
                                       Source& source) noexcept
{
    // A negative ratio would move the position before the window (outside the
    // table), an infinite or NaN one would never finish: take those as 0.
    if (! (speedRatio >= 0.0) || ! std::isfinite (speedRatio))
        speedRatio = 0.0;

    constexpr int historySize = SincInterpolator::historySize;
    double pos = frames.subSamplePos;
    int head = frames.head;

    for (int i = 0; i < numOut; ++i)
    {
        while (pos >= 1.0)
        {
            int at = 0;
            const bool real = source.next (at);
            for (int c = 0; c < C; ++c)
            {
                const float sample = real ? frames.in[c][at] : 0.0f;
                frames.history[c][head] = sample;
                frames.history[c][head + historySize] = sample;
            }
            if (++head == historySize)
                head = 0;
            pos -= 1.0;
        }

        const float* windows[C];
        float results[C];
        for (int c = 0; c < C; ++c)
            windows[c] = frames.history[c] + head;
        Kernel::template valueAt<C> (tables, windows, (float) pos, results);
        for (int c = 0; c < C; ++c)
            frames.out[c][i] = results[c];
        pos += speedRatio;
    }

    frames.subSamplePos = pos;
    frames.head = head;
}

template <int C, class Source>
void runBaseline (const KernelTables& tables, Frames<C>& frames, double speedRatio, int numOut, Source& source) noexcept
{
    runFrames<BaselineKernel> (tables, frames, speedRatio, numOut, source);
}

#if LORIKEET_SINC_AVX2
template <int C, class Source>
LORIKEET_TARGET_AVX2 LORIKEET_FLATTEN void runAvx2 (const KernelTables& tables, Frames<C>& frames, double speedRatio,
                                                    int numOut, Source& source) noexcept
{
    runFrames<Avx2Kernel> (tables, frames, speedRatio, numOut, source);
}
#endif

template <int C, class Source>
void run (bool useAvx2, Frames<C>& frames, double speedRatio, int numOut, Source& source) noexcept
{
    // The tables come in from here, so that no copy of their making is
    // compiled into the AVX2 code (they must be the same on every path).
    const KernelTables& tables = kernelTables();
#if LORIKEET_SINC_AVX2
    if (useAvx2)
    {
        runAvx2 (tables, frames, speedRatio, numOut, source);
        return;
    }
#else
    (void) useAvx2;
#endif
    runBaseline (tables, frames, speedRatio, numOut, source);
}
} // namespace

bool SincInterpolator::isAvailable (Instructions instructions) noexcept
{
    return instructions != Instructions::avx2 || processorHasAvx2();
}

SincInterpolator::SincInterpolator (Instructions instructions) noexcept : useAvx2 (chooseAvx2 (instructions))
{
    kernelTables(); // built here, never first on the audio thread
    reset();
}

void SincInterpolator::reset() noexcept
{
    std::fill (std::begin (history), std::end (history), 0.0f);
    subSamplePos = 1.0;
    head = 0;
}

/* RT context */
int SincInterpolator::process (double speedRatio, const float* in, float* out, int numOut) noexcept
{
    Frames<1> frames { { history }, subSamplePos, head, { in }, { out } };
    PlainSource source;
    run (useAvx2, frames, speedRatio, numOut, source);
    return source.used;
}

/* RT context */
int SincInterpolator::process (double speedRatio, const float* in, float* out, int numOut, int numInAvailable,
                               int wrapAround) noexcept
{
    Frames<1> frames { { history }, subSamplePos, head, { in }, { out } };
    BoundedSource source { numInAvailable, wrapAround };
    run (useAvx2, frames, speedRatio, numOut, source);
    return source.used();
}

StereoSincInterpolator::StereoSincInterpolator (Instructions instructions) noexcept
    : useAvx2 (chooseAvx2 (instructions))
{
    kernelTables();
    reset();
}

void StereoSincInterpolator::reset() noexcept
{
    for (auto& channel : history)
        std::fill (std::begin (channel), std::end (channel), 0.0f);
    subSamplePos = 1.0;
    head = 0;
}

/* RT context */
int StereoSincInterpolator::process (double speedRatio, const float* inLeft, const float* inRight, float* outLeft,
                                     float* outRight, int numOut) noexcept
{
    Frames<2> frames { { history[0], history[1] }, subSamplePos, head, { inLeft, inRight }, { outLeft, outRight } };
    PlainSource source;
    run (useAvx2, frames, speedRatio, numOut, source);
    return source.used;
}

/* RT context */
int StereoSincInterpolator::process (double speedRatio, const float* inLeft, const float* inRight, float* outLeft,
                                     float* outRight, int numOut, int numInAvailable, int wrapAround) noexcept
{
    Frames<2> frames { { history[0], history[1] }, subSamplePos, head, { inLeft, inRight }, { outLeft, outRight } };
    BoundedSource source { numInAvailable, wrapAround };
    run (useAvx2, frames, speedRatio, numOut, source);
    return source.used();
}

} // namespace lorikeet
