/*
 * Designs normalised second-order coefficients for high-pass, low-pass, shelving and bell filters
 * and runs samples through them in transposed direct form II. Each design computes w0 = 2π·hz/rate
 * and divides every coefficient by a0 before setCoefficients stores it, leaving the delay state
 * untouched. process then reads the stored coefficients and state.
 */
#include "engine/dsp/Biquad.h"

#include <algorithm>
#include <cmath>

namespace lorikeet
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

double limitFrequency (double sampleRate, double hz) noexcept
{
    // The outer max keeps the upper bound at least 10 for rates under about 22 Hz, so clamp never
    // gets a low bound above its high one. At 48000 Hz the range is 10 to 21600.
    return std::clamp (hz, 10.0, std::max (10.0, 0.45 * sampleRate));
}
} // namespace

void Biquad::setCoefficients (double nb0, double nb1, double nb2, double na1, double na2) noexcept
{
    b0 = nb0;
    b1 = nb1;
    b2 = nb2;
    a1 = na1;
    a2 = na2;
}

void Biquad::setPassThrough() noexcept
{
    // With b0 at 1 and the rest 0, the old state still adds to the next two outputs: y = x + z1,
    // then y = x + z2, then x alone.
    setCoefficients (1.0, 0.0, 0.0, 0.0, 0.0);
}

void Biquad::setHighPass (double sampleRate, double hz, double q) noexcept
{
    const double w0 = twoPi * limitFrequency (sampleRate, hz) / sampleRate;
    const double cs = std::cos (w0), sn = std::sin (w0);
    const double alpha = sn / (2.0 * q);
    const double a0 = 1.0 + alpha;
    setCoefficients ((1.0 + cs) / 2.0 / a0, -(1.0 + cs) / a0, (1.0 + cs) / 2.0 / a0, -2.0 * cs / a0,
                     (1.0 - alpha) / a0);
}

void Biquad::setLowPass (double sampleRate, double hz, double q) noexcept
{
    const double w0 = twoPi * limitFrequency (sampleRate, hz) / sampleRate;
    const double cs = std::cos (w0), sn = std::sin (w0);
    const double alpha = sn / (2.0 * q);
    const double a0 = 1.0 + alpha;
    setCoefficients ((1.0 - cs) / 2.0 / a0, (1.0 - cs) / a0, (1.0 - cs) / 2.0 / a0, -2.0 * cs / a0, (1.0 - alpha) / a0);
}

void Biquad::setLowShelf (double sampleRate, double hz, double gainDb) noexcept
{
    const double w0 = twoPi * limitFrequency (sampleRate, hz) / sampleRate;
    const double cs = std::cos (w0), sn = std::sin (w0);
    // A is the square root of the linear gain: +6 dB gives about 1.995. At 0 dB, A is 1, and the
    // numerator and denominator coefficients come out equal, so the shelf is flat.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double k = sn * std::sqrt (2.0 * A);
    const double a0 = (A + 1.0) + (A - 1.0) * cs + k;
    setCoefficients (A * ((A + 1.0) - (A - 1.0) * cs + k) / a0, 2.0 * A * ((A - 1.0) - (A + 1.0) * cs) / a0,
                     A * ((A + 1.0) - (A - 1.0) * cs - k) / a0, -2.0 * ((A - 1.0) + (A + 1.0) * cs) / a0,
                     ((A + 1.0) + (A - 1.0) * cs - k) / a0);
}

void Biquad::setHighShelf (double sampleRate, double hz, double gainDb) noexcept
{
    // Only the upper limit applies here: 8000 Hz stays 8000 at 44100 Hz but becomes 7200 at 16000
    // Hz.
    const double w0 = twoPi * std::min (hz, 0.45 * sampleRate) / sampleRate;
    const double cs = std::cos (w0), sn = std::sin (w0);
    const double A = std::pow (10.0, gainDb / 40.0);
    const double k = sn * std::sqrt (2.0 * A);
    const double a0 = (A + 1.0) - (A - 1.0) * cs + k;
    setCoefficients (A * ((A + 1.0) + (A - 1.0) * cs + k) / a0, -2.0 * A * ((A - 1.0) + (A + 1.0) * cs) / a0,
                     A * ((A + 1.0) + (A - 1.0) * cs - k) / a0, 2.0 * ((A - 1.0) - (A + 1.0) * cs) / a0,
                     ((A + 1.0) - (A - 1.0) * cs - k) / a0);
}

void Biquad::setBell (double sampleRate, double hz, double gainDb) noexcept
{
    const double w0 = twoPi * limitFrequency (sampleRate, hz) / sampleRate;
    const double cs = std::cos (w0), sn = std::sin (w0);
    const double A = std::pow (10.0, gainDb / 40.0);
    // Dividing by 1.6 gives alpha for Q 0.8. At 0 dB, A is 1, so b0 = a0's numerator and b2 = a2:
    // the bell is flat.
    const double alpha = sn / 1.6;
    const double a0 = 1.0 + alpha / A;
    setCoefficients ((1.0 + alpha * A) / a0, -2.0 * cs / a0, (1.0 - alpha * A) / a0, -2.0 * cs / a0,
                     (1.0 - alpha / A) / a0);
}

/* RT context */
void Biquad::process (float* data, int n) noexcept
{
    // Copies coefficients and state into locals for the loop and writes the state back at the end,
    // so n of 0 leaves the filter as it was.
    const double c0 = b0, c1 = b1, c2 = b2, d1 = a1, d2 = a2;
    double m1 = z1, m2 = z2;
    for (int i = 0; i < n; ++i)
    {
        const double x = data[i];
        // In transposed form each output needs one multiply plus the state carried in. m1 and m2
        // then take this sample's contributions to the next two outputs.
        const double y = c0 * x + m1;
        m1 = c1 * x - d1 * y + m2;
        m2 = c2 * x - d2 * y;
        data[i] = (float) y;
    }
    z1 = m1;
    z2 = m2;
}

} // namespace lorikeet
