/*
 * Colours audio like tape by writing each sample into a short ring and reading it back at a
 * fractional position that wanders around a fixed delay, shaping the result and then filtering it.
 * prepare sets the rate, sizes the rings and resets. setAmount only stores the clamped amount.
 * process redesigns the filters when the amount has changed since the last design, so new filter
 * settings take effect at block boundaries. The wow and flutter phases, the drift and the random
 * state persist across blocks, so the modulation stays continuous from one block to the next.
 */
#include "engine/dsp/TapeColour.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/FastMath.h"

namespace lorikeet
{

namespace
{
// About 1/sqrt 2: the Butterworth value, a second-order response with no peak.
constexpr double butterworthQ = 0.7071;

/* RT context: the sample at a fractional ring position, four-point Catmull-Rom. */
inline float readCubic (const float* ring, int length, double position) noexcept
{
    // position must lie in [0, length); each neighbour wraps at most once, e.g. length 488,
    // position 487.25 gives i0 487, t 0.25, im1 486, i1 0, i2 1.
    const int i0 = (int) position;
    const float t = (float) (position - (double) i0);
    const int im1 = i0 == 0 ? length - 1 : i0 - 1;
    const int i1 = i0 + 1 >= length ? i0 + 1 - length : i0 + 1;
    const int i2 = i0 + 2 >= length ? i0 + 2 - length : i0 + 2;
    const float xm1 = ring[im1], x0 = ring[i0], x1 = ring[i1], x2 = ring[i2];
    // Catmull-Rom in Horner form: t = 0 yields x0 exactly and t = 1 yields x1.
    return x0
           + t
                 * (0.5f * (x1 - xm1)
                    + t * ((xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2) + t * (1.5f * (x0 - x1) + 0.5f * (x2 - xm1))));
}

} // namespace

void TapeColour::prepare (double rate)
{
    sampleRate = rate;
    // At 48000 Hz this is 240 samples and the ring is 488, which leaves room for the modulation on
    // either side of the base delay.
    baseDelay = (int) std::round (0.005 * rate);
    const auto length = (size_t) (2 * baseDelay + 8);
    if (delayLeft.size() != length) // the same rate again allocates nothing
    {
        delayLeft.assign (length, 0.0f);
        delayRight.assign (length, 0.0f);
    }
    // No clamped amount (0..1) equals -1, so the next process designs the filters for the new
    // rate.
    designedAmount = -1.0f;
    reset();
}

void TapeColour::setAmount (float value) noexcept
{
    // A comparison with not-a-number is false, so NaN becomes 0; negatives also become 0 and
    // values above 1 become 1.
    amount = value > 0.0f ? std::min (value, 1.0f) : 0.0f; // not-a-number reads as 0
}

void TapeColour::reset() noexcept
{
    std::fill (delayLeft.begin(), delayLeft.end(), 0.0f);
    std::fill (delayRight.begin(), delayRight.end(), 0.0f);
    writeIndex = 0;
    for (auto& f : filters)
    {
        f.headBump.reset();
        f.softTop.reset();
        f.subsonic.reset();
    }
}

void TapeColour::design() noexcept
{
    designedAmount = amount;
    for (auto& f : filters)
    {
        // The shelf's gain argument grows with amount up to 2.5, and the top cutoff falls from 20
        // kHz at amount 0 to 11 kHz at amount 1.
        f.headBump.setLowShelf (sampleRate, 90.0, (double) amount * 2.5);
        f.softTop.setLowPass (sampleRate, 20000.0 - 9000.0 * (double) amount, butterworthQ);
        f.subsonic.setHighPass (sampleRate, 8.0, butterworthQ);
    }
}

float TapeColour::shape (float x, float a) noexcept
{
    // At a = 1 and x = 0.5: 0.5 + 0.01 - 0.00625 = 0.50375.
    float y = x + 0.04f * a * x * x - 0.05f * a * x * x * x;
    // The knee drops from 1 at a = 0 to 0.4 at a = 1. Above it tanh squeezes the magnitude into
    // (t, 1): at a = 1, size 1.0 becomes 0.4 + 0.6 x tanh 1 ≈ 0.857.
    const float t = 1.0f - 0.6f * a;
    const float size = std::fabs (y);
    if (size > t)
    {
        const float range = 1.0f - t;
        y = std::copysign (std::min (1.0f, t + range * std::tanh ((size - t) / range)), y);
    }
    return y;
}

/* RT context */
void TapeColour::process (float* left, float* right, int n) noexcept
{
    if (delayLeft.empty() || left == nullptr || n <= 0)
        return;
    // An exact compare: the filters are redesigned once per change, at the start of a block.
    if (amount != designedAmount)
        design();

    const int length = (int) delayLeft.size();
    float* const ringL = delayLeft.data();
    float* const ringR = delayRight.data();
    int w = writeIndex;

    if (amount <= 0.0f)
    {
        // A plain delay of baseDelay samples.
        for (int i = 0; i < n; ++i)
        {
            int r = w - baseDelay;
            if (r < 0)
                r += length;
            ringL[w] = left[i];
            left[i] = ringL[r];
            if (right != nullptr)
            {
                ringR[w] = right[i];
                right[i] = ringR[r];
            }
            if (++w == length)
                w = 0;
        }
        writeIndex = w;
        return;
    }

    const double wowStep = 0.55 / sampleRate;
    const double flutterStep = 6.3 / sampleRate;
    // Depth in samples: 1 ms at full amount, e.g. 48 samples at 48000 Hz.
    const double depth = (double) amount * 0.001 * sampleRate;
    const int driftPeriod = (int) (0.4 * sampleRate);
    auto& fl = filters[0];
    auto& fr = filters[1];

    for (int i = 0; i < n; ++i)
    {
        wowPhase += wowStep;
        if (wowPhase >= 1.0)
            wowPhase -= 1.0;
        flutterPhase += flutterStep;
        if (flutterPhase >= 1.0)
            flutterPhase -= 1.0;
        // driftCountdown starts at 0, so the first sample already draws a target.
        if (--driftCountdown < 1)
        {
            // The state wraps modulo 2^32. Bits 8..23 give 0..65535, which maps to -1..+1.
            randomState = randomState * 1664525u + 1013904223u;
            driftTarget = (float) ((randomState >> 8) & 0xFFFFu) / 32767.5f - 1.0f;
            driftCountdown = driftPeriod;
        }
        // A one-pole glide with a time constant of 20000 samples, about 0.42 s at 48000 Hz.
        drift += (driftTarget - drift) * 0.00005f;

        // The magnitude stays within 0.63 x depth, about 30 samples at 48000 Hz and full amount,
        // so the read point stays between roughly 210 and 270 samples behind w.
        const double modulation = (0.45 * (double) fastmath::sin2pi (wowPhase)
                                   + 0.06 * (double) fastmath::sin2pi (flutterPhase) + 0.12 * (double) drift)
                                  * depth;
        // Positive modulation lengthens the delay; one wrap is enough because that range is far
        // smaller than the ring.
        double position = (double) (w - baseDelay) - modulation;
        if (position < 0.0)
            position += length;
        if (position >= length) // only when rounding lands a tiny negative on the length
            position -= length;

        // Both channels read at the same position, so the stereo image stays aligned.
        ringL[w] = left[i];
        left[i] = shape (readCubic (ringL, length, position), amount);
        if (right != nullptr)
        {
            ringR[w] = right[i];
            right[i] = shape (readCubic (ringR, length, position), amount);
        }
        if (++w == length)
            w = 0;
    }
    writeIndex = w;

    // Then the filters over the whole block (they take nothing from the ring),
    // each section's output rounded to float before the next.
    if (right != nullptr)
    {
        Biquad* const leftChain[] = { &fl.subsonic, &fl.headBump, &fl.softTop };
        Biquad* const rightChain[] = { &fr.subsonic, &fr.headBump, &fr.softTop };
        processStereoChain (leftChain, rightChain, left, right, n);
    }
    else
    {
        fl.subsonic.process (left, n);
        fl.headBump.process (left, n);
        fl.softTop.process (left, n);
    }
}

} // namespace lorikeet
