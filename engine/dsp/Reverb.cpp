#include "engine/dsp/Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace lorikeet
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double butterworthQ = 0.7071;
constexpr float allpassGain = 0.62f;
constexpr double allpassMs[Reverb::numAllpasses] = { 4.77, 7.31, 10.93, 15.17 };
constexpr double lineMs[Reverb::numLines] = { 29.7, 37.1, 41.1, 43.7, 53.3, 61.9, 71.3, 79.9 };

/** A setting clamped into its range; a value that is not a number (a damaged
    document) takes the default instead, so it can never reach an index. */
double limit (float value, double low, double high, float fallback) noexcept
{
    return std::isnan (value) ? (double) fallback : std::clamp ((double) value, low, high);
}

template <typename T>
void ensureSize (std::vector<T>& v, size_t size)
{
    if (v.size() != size)
        v.assign (size, T {});
}

/* RT context */
inline float allpass (float* ring, int length, int& index, float x) noexcept
{
    const float v = ring[index] - allpassGain * x;
    ring[index] = allpassGain * v + x;
    if (++index == length)
        index = 0;
    return v;
}

inline float filterPair (Biquad& a, Biquad& b, float x) noexcept
{
    return (float) b.processSample ((float) a.processSample (x));
}
} // namespace

void Reverb::prepare (double rate)
{
    sampleRate = rate;

    const auto preDelayLength = (size_t) ((int64_t) (rate * 0.21) + 8);
    ensureSize (preDelayLeft, preDelayLength);
    ensureSize (preDelayRight, preDelayLength);

    int total = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numAllpasses; ++i)
        {
            auto& ap = allpasses[(size_t) (c * numAllpasses + i)];
            const double ms = allpassMs[i] * (c == 0 ? 1.0 : 1.07);
            ap.length = std::max (2, (int) (ms * 0.001 * rate));
            ap.offset = total;
            total += ap.length;
        }
    ensureSize (allpassStorage, (size_t) total);

    total = 0;
    for (int k = 0; k < numLines; ++k)
    {
        tank.baseLength[k] = (int) (lineMs[k] * 0.001 * rate * 2.2);
        tank.length[k] = (int) (tank.baseLength[k] + (int64_t) (rate * 0.004) + 8);
        tank.offset[k] = total;
        total += tank.length[k];
        tank.phase[k] = k * 0.125;
        tank.phaseStep[k] = (1.0 + 0.13 * k) * 0.528 / rate;
        tank.wobbleSin[k] = std::sin (2.0 * pi * tank.phase[k]);
        tank.wobbleCos[k] = std::cos (2.0 * pi * tank.phase[k]);
        tank.turnSin[k] = std::sin (2.0 * pi * tank.phaseStep[k]);
        tank.turnCos[k] = std::cos (2.0 * pi * tank.phaseStep[k]);
    }
    ensureSize (tankStorage, (size_t) total);

    designed = false;
    design();
    designed = true;
    reset();
}

void Reverb::set (const ReverbSettings& newSettings) noexcept
{
    if (designed && newSettings == settings)
        return;
    settings = newSettings;
    design();
    designed = true;
}

void Reverb::design() noexcept
{
    const double fs = sampleRate;
    const double s = limit (settings.size, 0.0, 1.0, 0.7f) * 0.75 + 0.25;
    preDelaySamples = std::max (1, (int) (limit (settings.preDelay, 0.0, 200.0, 30.0f) * 0.001 * fs));

    const double decay = limit (settings.decay, 0.1, std::numeric_limits<double>::max(), 3.5f);
    for (int k = 0; k < numLines; ++k)
    {
        tank.delay[k] = tank.baseLength[k] * s;
        tank.gain[k] = (float) std::pow (10.0, tank.baseLength[k] * s * -3.0 / (decay * fs));
    }

    const double damping = limit (settings.damping, 0.0, 1.0, 0.5f);
    dampingCoef = (float) std::exp (-2.0 * pi * ((1.0 - damping) * 14000.0 + 1500.0) / fs);
    modulationDepth = (s * 0.4 + 0.6) * fs * 0.0012;

    const double lowCut = limit (settings.lowCut, 20.0, 1000.0, 150.0f);
    const double highCut = limit (settings.highCut, 1000.0, 20000.0, 9000.0f);
    for (int c = 0; c < 2; ++c)
    {
        highPass[(size_t) c].setHighPass (fs, lowCut, butterworthQ);
        lowPass[(size_t) c].setLowPass (fs, highCut, butterworthQ);
    }

    const double m = limit (settings.mix, 0.0, 1.0, 0.0f) * pi / 2.0;
    dryGain = (float) std::cos (m);
    wetGain = (float) (std::sin (m) * 0.55);
}

void Reverb::reset() noexcept
{
    std::fill (preDelayLeft.begin(), preDelayLeft.end(), 0.0f);
    std::fill (preDelayRight.begin(), preDelayRight.end(), 0.0f);
    preDelayIndex = 0;
    std::fill (allpassStorage.begin(), allpassStorage.end(), 0.0f);
    for (auto& ap : allpasses)
        ap.index = 0;
    std::fill (tankStorage.begin(), tankStorage.end(), 0.0f);
    for (int k = 0; k < numLines; ++k)
    {
        tank.writeIndex[k] = 0;
        tank.memory[k] = 0.0f;
    }
    for (int c = 0; c < 2; ++c)
    {
        highPass[(size_t) c].reset();
        lowPass[(size_t) c].reset();
    }
}

/* RT context */
void Reverb::process (float* left, float* right, int n) noexcept
{
    if (! isOn() || tankStorage.empty() || left == nullptr || n <= 0)
        return;

    float* const pdL = preDelayLeft.data();
    float* const pdR = preDelayRight.data();
    const int pdLength = (int) preDelayLeft.size();
    float* const apRings = allpassStorage.data();
    float* const rings = tankStorage.data();
    const double depth = modulationDepth;
    const float damp = dampingCoef;
    const float width = (float) limit (settings.width, 0.0, 1.0, 1.0f);
    const float dry = dryGain, wet = wetGain;

    // The tank's state in locals for the block, so that writing the rings
    // cannot be taken to change it.
    alignas (16) double phase[numLines], phaseStep[numLines], delay[numLines], lineLength[numLines];
    alignas (16) double wobbleSin[numLines], wobbleCos[numLines], turnSin[numLines], turnCos[numLines];
    alignas (16) float gain[numLines], memory[numLines];
    int offset[numLines], length[numLines], writeIndex[numLines];
    for (int k = 0; k < numLines; ++k)
    {
        phase[k] = tank.phase[k];
        phaseStep[k] = tank.phaseStep[k];
        wobbleSin[k] = tank.wobbleSin[k];
        wobbleCos[k] = tank.wobbleCos[k];
        turnSin[k] = tank.turnSin[k];
        turnCos[k] = tank.turnCos[k];
        delay[k] = tank.delay[k];
        lineLength[k] = tank.length[k];
        gain[k] = tank.gain[k];
        memory[k] = tank.memory[k];
        offset[k] = tank.offset[k];
        length[k] = tank.length[k];
        writeIndex[k] = tank.writeIndex[k];
    }

    for (int i = 0; i < n; ++i)
    {
        const float inL = left[i];
        const float inR = right != nullptr ? right[i] : inL;

        // Pre-delay.
        pdL[preDelayIndex] = inL;
        pdR[preDelayIndex] = inR;
        int readIndex = preDelayIndex - preDelaySamples;
        if (readIndex < 0)
            readIndex += pdLength;
        float dl = pdL[readIndex];
        float dr = pdR[readIndex];
        if (++preDelayIndex == pdLength)
            preDelayIndex = 0;

        // Input diffusion.
        for (int a = 0; a < numAllpasses; ++a)
        {
            auto& apL = allpasses[(size_t) a];
            auto& apR = allpasses[(size_t) (numAllpasses + a)];
            dl = allpass (apRings + apL.offset, apL.length, apL.index, dl);
            dr = allpass (apRings + apR.offset, apR.length, apR.index, dr);
        }

        // Where each line is read: its length scaled by the size, wobbling. The
        // wobble, sin (2 pi phase), turns by a fixed angle each sample; it is
        // taken afresh from the phase whenever the phase wraps.
        bool wrapped = false;
        for (int k = 0; k < numLines; ++k)
        {
            const double p = phase[k] + phaseStep[k];
            wrapped |= p >= 1.0;
            phase[k] = p >= 1.0 ? p - 1.0 : p;
        }
        for (int k = 0; k < numLines; ++k)
        {
            const double s = wobbleSin[k] * turnCos[k] + wobbleCos[k] * turnSin[k];
            const double co = wobbleCos[k] * turnCos[k] - wobbleSin[k] * turnSin[k];
            wobbleSin[k] = s;
            wobbleCos[k] = co;
        }
        if (wrapped)
            for (int k = 0; k < numLines; ++k)
                if (phase[k] < phaseStep[k])
                {
                    wobbleSin[k] = std::sin (2.0 * pi * phase[k]);
                    wobbleCos[k] = std::cos (2.0 * pi * phase[k]);
                }
        alignas (16) double position[numLines];
        for (int k = 0; k < numLines; ++k)
        {
            const double q = (double) writeIndex[k] - (wobbleSin[k] * depth + delay[k]);
            position[k] = q < 0.0 ? q + lineLength[k] : q;
        }

        // The taps, read between samples.
        alignas (16) float taps[numLines];
        for (int k = 0; k < numLines; ++k)
        {
            int i0 = (int) position[k];
            double p = position[k];
            if (i0 >= length[k]) // a tiny negative rounded up to the length
            {
                i0 -= length[k];
                p -= lineLength[k];
            }
            const float frac = (float) (p - (double) i0);
            const int i1 = i0 + 1 == length[k] ? 0 : i0 + 1;
            const float* ring = rings + offset[k];
            const float a = ring[i0];
            taps[k] = a + frac * (ring[i1] - a);
        }
        const float sum = ((taps[0] + taps[1]) + (taps[2] + taps[3])) + ((taps[4] + taps[5]) + (taps[6] + taps[7]));

        // Householder feedback with damping.
        const float quarterSum = 0.25f * sum;
        const float halfL = 0.5f * dl, halfR = 0.5f * dr;
        alignas (16) float damped[numLines];
        for (int k = 0; k < numLines; ++k)
        {
            const float input = (taps[k] - quarterSum) * gain[k] + ((k & 1) == 0 ? halfL : halfR);
            damped[k] = (memory[k] - input) * damp + input;
            memory[k] = damped[k];
        }
        for (int k = 0; k < numLines; ++k)
        {
            rings[offset[k] + writeIndex[k]] = damped[k];
            writeIndex[k] = writeIndex[k] + 1 == length[k] ? 0 : writeIndex[k] + 1;
        }

        // Wet outputs, filtered, spread and mixed with the dry signal.
        float wetL = (taps[0] + taps[2]) + (taps[4] + taps[6]);
        float wetR = (taps[1] + taps[3]) + (taps[5] + taps[7]);
        wetL = filterPair (highPass[0], lowPass[0], wetL);
        wetR = filterPair (highPass[1], lowPass[1], wetR);
        const float mid = (wetL + wetR) * 0.5f;
        const float side = (wetL - wetR) * 0.5f * width;

        left[i] = (mid + side) * wet + inL * dry;
        if (right != nullptr)
            right[i] = (mid - side) * wet + inR * dry;
    }

    for (int k = 0; k < numLines; ++k)
    {
        tank.phase[k] = phase[k];
        tank.wobbleSin[k] = wobbleSin[k];
        tank.wobbleCos[k] = wobbleCos[k];
        tank.memory[k] = memory[k];
        tank.writeIndex[k] = writeIndex[k];
    }
}

} // namespace lorikeet
