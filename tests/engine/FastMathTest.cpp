// The quick sin, log2 and 2^x of the per-sample loops against the standard
// library, over the ranges the processors feed them.

#include <cmath>

#include <gtest/gtest.h>

#include "engine/dsp/FastMath.h"

namespace lorikeet
{
namespace
{

TEST (FastMath, SineOfAPhase)
{
    double worst = 0.0;
    for (int i = 0; i <= 1000000; ++i)
    {
        const double phase = i / 1000000.0 * 0.9999999;
        worst = std::max (
            worst, std::fabs ((double) fastmath::sin2pi (phase) - std::sin (2.0 * 3.14159265358979323846 * phase)));
    }
    EXPECT_LT (worst, 1.0e-6);
}

TEST (FastMath, Log2OverTheCompressorsLevels)
{
    // Levels from 1e-6 (-120 dB) to well above full scale. A float near 20 is
    // only good to 1e-6, so that is the bound; the compressor's dB are 6.02 x
    // this, a few millionths of a dB.
    double worst = 0.0;
    for (double x = 1.0e-6; x < 1000.0; x *= 1.0001)
        worst = std::max (worst, std::fabs ((double) fastmath::log2 ((float) x) - std::log2 ((double) (float) x)));
    EXPECT_LT (worst, 1.5e-6);
}

TEST (FastMath, PowerOfTwo)
{
    double worst = 0.0;
    for (double x = -40.0; x <= 40.0; x += 0.0001)
    {
        const double exact = std::exp2 ((double) (float) x);
        worst = std::max (worst, std::fabs ((double) fastmath::exp2 ((float) x) - exact) / exact);
    }
    EXPECT_LT (worst, 3.0e-7);
    EXPECT_EQ (fastmath::exp2 (0.0f), 1.0f);
    EXPECT_EQ (fastmath::exp2 (1.0f), 2.0f);
    EXPECT_EQ (fastmath::exp2 (-3.0f), 0.125f);
}

} // namespace
} // namespace lorikeet
