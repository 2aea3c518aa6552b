#pragma once

// Cheap replacements for the transcendental functions in the per-sample loops
// of the channel processors. Each is accurate to about float precision over the
// range the processors use, costs a handful of multiplies and never branches.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace lorikeet::fastmath
{

inline float bitsToFloat (uint32_t bits) noexcept
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

inline uint32_t floatToBits (float f) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}

/** sin (2 pi phase) for a phase in 0..1. Absolute error below 1e-6. */
inline float sin2piFloat (float phase) noexcept
{
    // sin (2 pi p) = -sin (2 pi (p - 0.5)); fold |x| into 0..0.25 by symmetry.
    const float x = phase - 0.5f;
    const float ax = std::fabs (x);
    const float u = std::min (ax, 0.5f - ax);
    const float t = u * 6.2831853071795865f;
    const float t2 = t * t;
    // Taylor series to t^11: the truncation error at t = pi/2 is below 6e-8.
    const float s =
        t
        * (1.0f
           + t2
                 * (-1.6666667e-1f
                    + t2 * (8.3333333e-3f + t2 * (-1.9841270e-4f + t2 * (2.7557319e-6f + t2 * -2.5052108e-8f)))));
    return std::copysign (s, -x);
}

inline float sin2pi (double phase) noexcept
{
    return sin2piFloat ((float) phase);
}

/** log2 of a positive, normal float. Absolute error below 1.5e-6 (float rounding of the result). */
inline float log2 (float x) noexcept
{
    // x = m * 2^k with m in [sqrt(1/2), sqrt(2)); log2 m = 2/ln2 * atanh ((m-1)/(m+1)).
    uint32_t bits = floatToBits (x);
    bits += 0x3F800000u - 0x3F3504F3u;
    const int k = (int) (bits >> 23) - 0x7F;
    const float m = bitsToFloat ((bits & 0x007FFFFFu) + 0x3F3504F3u);
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    // |s| < 0.1716: the series to s^9 leaves an error below 1e-8.
    const float series = s * (2.0f + s2 * (0.66666667f + s2 * (0.4f + s2 * (0.28571429f + s2 * 0.22222222f))));
    return (float) k + series * 1.4426950408889634f;
}

/** 2^x for x in about -126..126. Relative error below 2e-7; exactly 1 at 0. */
inline float exp2 (float x) noexcept
{
    x = std::min (126.0f, std::max (-126.0f, x));
    // Adding and removing 1.5 * 2^23 rounds to the nearest whole number.
    const float whole = (x + 12582912.0f) - 12582912.0f;
    const float f = (x - whole) * 0.69314718055994531f; // |f| <= ln2 / 2
    const float p =
        1.0f
        + f * (1.0f + f * (0.5f + f * (1.6666667e-1f + f * (4.1666667e-2f + f * (8.3333333e-3f + f * 1.3888889e-3f)))));
    return p * bitsToFloat ((uint32_t) ((int) whole + 127) << 23);
}

} // namespace lorikeet::fastmath
