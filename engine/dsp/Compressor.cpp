/*
 * Runs a soft-knee peak compressor over a block in place. Each sample's peak level (the larger of
 * the two channels when stereo) becomes a target gain reduction in dB. A one-pole envelope with
 * separate attack and release coefficients smooths that target, and the applied gain is the
 * make-up minus the envelope, turned back from dB. prepare must run before process so the
 * coefficients match the rate, and set recomputes them only when the settings change. The SSE2
 * loops repeat the scalar arithmetic four samples at a time, so the path taken never changes the
 * output.
 */
#include "engine/dsp/Compressor.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/FastMath.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Selects the four-wide loops in compress; without it only the scalar loops run.
#define LORIKEET_COMP_SSE2 1
#else
#define LORIKEET_COMP_SSE2 0
#endif

namespace lorikeet
{

namespace
{
// Multiplying a log2 by this gives decibels; octavesPerDb is its inverse, which turns decibels
// back into a power of two for fastmath::exp2.
constexpr float dbPerOctave = 6.0205999132796239f;   // 20 log10 (2)
constexpr float octavesPerDb = 0.16609640474436813f; // log2 (10) / 20

/* RT context: the gain reduction a sample's level asks for, in dB (0 or more). */
inline float targetReduction (float level, float threshold, float slope, float kneeScale) noexcept
{
    // Levels at or below 1e-6, and not-a-number (for which the comparison fails), count as -120
    // dB, so log2 never sees zero or a denormal.
    const float levelDb = level > 1.0e-6f ? dbPerOctave * fastmath::log2 (std::max (level, 1.0e-6f)) : -120.0f;
    const float over = levelDb - threshold;
    // Over the 6 dB knee the reduction is (over + 3)^2 * slope / 12. That is 0 at over = -3 and 36
    // * slope / 12 = 3 * slope at over = 3, where it meets the straight line over * slope.
    // Example: threshold -20 dB and ratio 4 (slope 0.75), so a sample at -10 dB has over = 10 and
    // gets 7.5 dB of reduction.
    const float knee = (over + 3.0f) * (over + 3.0f) * kneeScale;
    return over <= -3.0f ? 0.0f : (over >= 3.0f ? over * slope : knee);
}

#if LORIKEET_COMP_SSE2
// Four samples at once through the same float operations, in the same order,
// as targetReduction and fastmath::log2 / exp2 take one: the same results to
// the bit. (Each std::max (a, b) is (a < b) ? b : a, which is _mm_max_ps (b, a),
// and std::min (a, b) is _mm_min_ps (b, a), not-a-number included.)
inline __m128 splat (float v) noexcept
{
    return _mm_set1_ps (v);
}
inline __m128i splatInt (int v) noexcept
{
    return _mm_set1_epi32 (v);
}

inline __m128 log2Four (__m128 x) noexcept
{
    // The same range reduction as fastmath::log2 on all four lanes: the exponent k and a mantissa
    // m near 1 come from shifting and masking the integer bits.
    const __m128i bits = _mm_add_epi32 (_mm_castps_si128 (x), splatInt (0x3F800000 - 0x3F3504F3));
    const __m128i k = _mm_sub_epi32 (_mm_srli_epi32 (bits, 23), splatInt (0x7F));
    const __m128 m =
        _mm_castsi128_ps (_mm_add_epi32 (_mm_and_si128 (bits, splatInt (0x007FFFFF)), splatInt (0x3F3504F3)));
    const __m128 one = splat (1.0f);
    const __m128 s = _mm_div_ps (_mm_sub_ps (m, one), _mm_add_ps (m, one));
    const __m128 s2 = _mm_mul_ps (s, s);
    __m128 series = _mm_add_ps (splat (0.28571429f), _mm_mul_ps (s2, splat (0.22222222f)));
    series = _mm_add_ps (splat (0.4f), _mm_mul_ps (s2, series));
    series = _mm_add_ps (splat (0.66666667f), _mm_mul_ps (s2, series));
    series = _mm_add_ps (splat (2.0f), _mm_mul_ps (s2, series));
    series = _mm_mul_ps (s, series);
    return _mm_add_ps (_mm_cvtepi32_ps (k), _mm_mul_ps (series, splat (1.4426950408889634f)));
}

inline __m128 exp2Four (__m128 x) noexcept
{
    x = _mm_min_ps (_mm_max_ps (x, splat (-126.0f)), splat (126.0f));
    const __m128 whole = _mm_sub_ps (_mm_add_ps (x, splat (12582912.0f)), splat (12582912.0f));
    const __m128 f = _mm_mul_ps (_mm_sub_ps (x, whole), splat (0.69314718055994531f));
    // The polynomial nests from the highest power down, matching fastmath::exp2 term for term.
    __m128 p = _mm_add_ps (splat (8.3333333e-3f), _mm_mul_ps (f, splat (1.3888889e-3f)));
    p = _mm_add_ps (splat (4.1666667e-2f), _mm_mul_ps (f, p));
    p = _mm_add_ps (splat (1.6666667e-1f), _mm_mul_ps (f, p));
    p = _mm_add_ps (splat (0.5f), _mm_mul_ps (f, p));
    p = _mm_add_ps (splat (1.0f), _mm_mul_ps (f, p));
    p = _mm_add_ps (splat (1.0f), _mm_mul_ps (f, p));
    // The integer part becomes the exponent field of a float equal to 2^whole; whole is already
    // integral, so the truncating conversion loses nothing.
    const __m128i exponent = _mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (whole), splatInt (127)), 23);
    return _mm_mul_ps (p, _mm_castsi128_ps (exponent));
}

inline __m128 targetReductionFour (__m128 level, float threshold, float slope, float kneeScale) noexcept
{
    const __m128 floor = splat (1.0e-6f);
    const __m128 logged = _mm_mul_ps (splat (dbPerOctave), log2Four (_mm_max_ps (floor, level)));
    // Lanes not above the floor, not-a-number included, take -120 dB through this mask, as the
    // scalar test does.
    const __m128 audible = _mm_cmpgt_ps (level, floor);
    const __m128 levelDb = _mm_or_ps (_mm_and_ps (audible, logged), _mm_andnot_ps (audible, splat (-120.0f)));
    const __m128 over = _mm_sub_ps (levelDb, splat (threshold));
    const __m128 shifted = _mm_add_ps (over, splat (3.0f));
    const __m128 knee = _mm_mul_ps (_mm_mul_ps (shifted, shifted), splat (kneeScale));
    const __m128 above = _mm_cmpge_ps (over, splat (3.0f));
    const __m128 sloped = _mm_or_ps (_mm_and_ps (above, _mm_mul_ps (over, splat (slope))), _mm_andnot_ps (above, knee));
    // Lanes at or below 3 dB under the threshold are zeroed and get no reduction.
    return _mm_andnot_ps (_mm_cmple_ps (over, splat (-3.0f)), sloped);
}
#endif

/* RT context: in stretches of up to `stretch` samples, in three passes: the
   targets, the envelope that follows them, the gains. Only the envelope
   depends on the sample before; the other two run four samples at a time.
   Each sample gets the same arithmetic as one at a time. */
template <bool stereo>
float compress (float* left, float* right, int n, float threshold, float slope, float makeupDb, float attackCoef,
                float releaseCoef, float& envelope) noexcept
{
    constexpr int stretch = 256;
    // Holds the targets and then the envelope values for one stretch. The 16-byte alignment lets
    // the aligned SSE2 store and load use it, since i steps in fours from 0.
    alignas (16) float reduction[stretch];
    float env = envelope;
    float largest = 0.0f;
    // Dividing by 12 makes the knee meet the straight section at 3 dB over; see targetReduction.
    const float kneeScale = slope / 12.0f;

    for (int start = 0; start < n; start += stretch)
    {
        const int m = std::min (stretch, n - start);
        float* const l = left + start;
        float* const r = stereo ? right + start : nullptr;

        int i = 0;
#if LORIKEET_COMP_SSE2
        const __m128 magnitude = _mm_castsi128_ps (splatInt (0x7FFFFFFF));
        for (; i + 4 <= m; i += 4)
        {
            __m128 level = _mm_and_ps (_mm_loadu_ps (l + i), magnitude);
            if (stereo)
                level = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (r + i), magnitude), level);
            _mm_store_ps (reduction + i, targetReductionFour (level, threshold, slope, kneeScale));
        }
#endif
        // Leftover samples (fewer than four, or all of them without SSE2) take the scalar path.
        for (; i < m; ++i)
        {
            const float level = stereo ? std::max (std::fabs (l[i]), std::fabs (r[i])) : std::fabs (l[i]);
            reduction[i] = targetReduction (level, threshold, slope, kneeScale);
        }

        for (i = 0; i < m; ++i)
        {
            const float target = reduction[i];
            // A rising target (more reduction) uses the attack coefficient and a falling one the
            // release. Each step moves env a fraction 1 - k of the way to the target.
            const float k = target > env ? attackCoef : releaseCoef;
            env = (env - target) * k + target;
            // The peak of the envelope over the whole block becomes the meter reading.
            largest = std::max (largest, env);
            reduction[i] = env;
        }

        i = 0;
#if LORIKEET_COMP_SSE2
        for (; i + 4 <= m; i += 4)
        {
            // Gain = 10^((makeup - reduction) / 20), computed as 2^(dB * octavesPerDb).
            const __m128 gain = exp2Four (
                _mm_mul_ps (_mm_sub_ps (splat (makeupDb), _mm_load_ps (reduction + i)), splat (octavesPerDb)));
            _mm_storeu_ps (l + i, _mm_mul_ps (_mm_loadu_ps (l + i), gain));
            if (stereo)
                _mm_storeu_ps (r + i, _mm_mul_ps (_mm_loadu_ps (r + i), gain));
        }
#endif
        for (; i < m; ++i)
        {
            const float gain = fastmath::exp2 ((makeupDb - reduction[i]) * octavesPerDb);
            l[i] = l[i] * gain;
            if (stereo)
                r[i] = r[i] * gain;
        }
    }

    // Stored back so the next block continues the envelope without a jump.
    envelope = env;
    return largest;
}
} // namespace

void Compressor::prepare (double rate) noexcept
{
    sampleRate = rate;
    computeCoefficients();
    reset();
}

void Compressor::set (const CompSettings& newSettings) noexcept
{
    // attackCoef of 0 means the coefficients were never computed, so the first set computes them
    // even when the settings are unchanged.
    if (newSettings != settings || attackCoef == 0.0f)
    {
        settings = newSettings;
        computeCoefficients();
    }
}

void Compressor::computeCoefficients() noexcept
{
    // Coefficient exp(-1 / (ms * fs / 1000)). Attack is floored at 0.1 ms and release at 1 ms,
    // keeping the time constant above zero. For 10 ms at 48 kHz this is exp(-1/480), about 0.9979.
    attackCoef = (float) std::exp (-1.0 / ((double) std::max (settings.attack, 0.1f) * 0.001 * sampleRate));
    releaseCoef = (float) std::exp (-1.0 / ((double) std::max (settings.release, 1.0f) * 0.001 * sampleRate));
}

void Compressor::reset() noexcept
{
    envelope = 0.0f;
    meter.store (0.0f);
}

/* RT context */
void Compressor::process (float* left, float* right, int n) noexcept
{
    // When off, the block passes through unchanged and the envelope restarts from zero, so
    // switching on again does not begin with a stale reduction.
    if (! isActive (settings.threshold) || left == nullptr)
    {
        envelope = 0.0f;
        meter.store (0.0f);
        return;
    }

    // slope is the share of overshoot removed: ratio 4 gives 0.75. Ratios below 1 count as 1,
    // giving slope 0 and no reduction.
    const float slope = 1.0f - 1.0f / std::max (settings.ratio, 1.0f);
    // Half the straight-line reduction a 0 dBFS peak would get is added back. With threshold -20
    // and slope 0.75, full scale gets 15 dB, so 7.5 dB plus the user's make-up.
    const float makeupDb = slope * -settings.threshold * 0.5f + settings.makeup;

    float largest = 0.0f;
    if (n > 0)
        largest = right != nullptr ? compress<true> (left, right, n, settings.threshold, slope, makeupDb, attackCoef,
                                                     releaseCoef, envelope)
                                   : compress<false> (left, right, n, settings.threshold, slope, makeupDb, attackCoef,
                                                      releaseCoef, envelope);
    // An empty block publishes 0; the atomic meter lets other threads read it while processing
    // runs.
    meter.exchange (largest);
}

} // namespace lorikeet
