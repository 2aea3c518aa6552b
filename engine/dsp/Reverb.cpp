#include "engine/dsp/Reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/dsp/FastMath.h"

namespace lorikeet
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double butterworthQ = 0.7071;
constexpr float allpassGain = 0.62f;
constexpr double allpassMs[Reverb::numAllpasses] = { 4.77, 7.31, 10.93, 15.17 };
constexpr double lineMs[Reverb::numLines] = { 29.7, 37.1, 41.1, 43.7, 53.3, 61.9, 71.3, 79.9 };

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
        auto& line = lines[(size_t) k];
        line.baseLength = (int) (lineMs[k] * 0.001 * rate * 2.2);
        line.length = (int) (line.baseLength + (int64_t) (rate * 0.004) + 8);
        line.offset = total;
        total += line.length;
        line.phase = k * 0.125;
        line.phaseStep = (1.0 + 0.13 * k) * 0.528 / rate;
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
    const double s = std::clamp ((double) settings.size, 0.0, 1.0) * 0.75 + 0.25;
    preDelaySamples = std::max (1, (int) (std::clamp ((double) settings.preDelay, 0.0, 200.0) * 0.001 * fs));

    const double decay = std::max ((double) settings.decay, 0.1);
    for (auto& line : lines)
    {
        line.delay = line.baseLength * s;
        line.gain = (float) std::pow (10.0, line.baseLength * s * -3.0 / (decay * fs));
    }

    const double damping = std::clamp ((double) settings.damping, 0.0, 1.0);
    dampingCoef = (float) std::exp (-2.0 * pi * ((1.0 - damping) * 14000.0 + 1500.0) / fs);
    modulationDepth = (s * 0.4 + 0.6) * fs * 0.0012;

    const double lowCut = std::clamp ((double) settings.lowCut, 20.0, 1000.0);
    const double highCut = std::clamp ((double) settings.highCut, 1000.0, 20000.0);
    for (int c = 0; c < 2; ++c)
    {
        highPass[(size_t) c].setHighPass (fs, lowCut, butterworthQ);
        lowPass[(size_t) c].setLowPass (fs, highCut, butterworthQ);
    }

    const double m = std::clamp ((double) settings.mix, 0.0, 1.0) * pi / 2.0;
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
    for (auto& line : lines)
    {
        line.writeIndex = 0;
        line.memory = 0.0f;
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
    float* const tank = tankStorage.data();
    const double depth = modulationDepth;
    const float damp = dampingCoef;
    const float width = std::clamp (settings.width, 0.0f, 1.0f);
    const float dry = dryGain, wet = wetGain;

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

        // Modulated taps of the tank.
        float taps[numLines];
        float sum = 0.0f;
        for (int k = 0; k < numLines; ++k)
        {
            auto& line = lines[(size_t) k];
            line.phase += line.phaseStep;
            if (line.phase >= 1.0)
                line.phase -= 1.0;
            double position = line.writeIndex - ((double) fastmath::sin2pi (line.phase) * depth + line.delay);
            if (position < 0.0)
                position += line.length;
            int i0 = (int) position;
            if (i0 >= line.length) // a tiny negative rounded up to the length
                i0 -= line.length, position -= line.length;
            const float frac = (float) (position - (double) i0);
            const int i1 = i0 + 1 == line.length ? 0 : i0 + 1;
            const float* ring = tank + line.offset;
            const float a = ring[i0];
            taps[k] = a + frac * (ring[i1] - a);
            sum += taps[k];
        }

        // Householder feedback with damping.
        const float quarterSum = 0.25f * sum;
        const float halfL = 0.5f * dl, halfR = 0.5f * dr;
        for (int k = 0; k < numLines; ++k)
        {
            auto& line = lines[(size_t) k];
            const float input = (taps[k] - quarterSum) * line.gain + ((k & 1) == 0 ? halfL : halfR);
            const float damped = (line.memory - input) * damp + input;
            line.memory = damped;
            tank[line.offset + line.writeIndex] = damped;
            if (++line.writeIndex == line.length)
                line.writeIndex = 0;
        }

        // Wet outputs, filtered, spread and mixed with the dry signal.
        float wetL = taps[0] + taps[2] + taps[4] + taps[6];
        float wetR = taps[1] + taps[3] + taps[5] + taps[7];
        wetL = filterPair (highPass[0], lowPass[0], wetL);
        wetR = filterPair (highPass[1], lowPass[1], wetR);
        const float mid = (wetL + wetR) * 0.5f;
        const float side = (wetL - wetR) * 0.5f * width;

        left[i] = (mid + side) * wet + inL * dry;
        if (right != nullptr)
            right[i] = (mid - side) * wet + inR * dry;
    }
}

} // namespace lorikeet
