#include "engine/dsp/Compressor.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/FastMath.h"

namespace lorikeet
{

namespace
{
constexpr float dbPerOctave = 6.0205999132796239f;    // 20 log10 (2)
constexpr float octavesPerDb = 0.16609640474436813f;  // log2 (10) / 20

/* RT context */
template <bool stereo>
float compress (float* left, float* right, int n, float threshold, float slope, float makeupDb, float attackCoef,
                float releaseCoef, float& envelope) noexcept
{
    float env = envelope;
    float largest = 0.0f;
    const float kneeScale = slope / 12.0f;

    for (int i = 0; i < n; ++i)
    {
        const float l = left[i];
        const float r = stereo ? right[i] : 0.0f;
        const float level = stereo ? std::max (std::fabs (l), std::fabs (r)) : std::fabs (l);
        const float levelDb = level > 1.0e-6f ? dbPerOctave * fastmath::log2 (std::max (level, 1.0e-6f)) : -120.0f;
        const float over = levelDb - threshold;
        const float knee = (over + 3.0f) * (over + 3.0f) * kneeScale;
        const float target = over <= -3.0f ? 0.0f : (over >= 3.0f ? over * slope : knee);
        const float k = target > env ? attackCoef : releaseCoef;
        env = (env - target) * k + target;
        largest = std::max (largest, env);
        const float gain = fastmath::exp2 ((makeupDb - env) * octavesPerDb);
        left[i] = l * gain;
        if (stereo)
            right[i] = r * gain;
    }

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
    if (newSettings != settings || attackCoef == 0.0f)
    {
        settings = newSettings;
        computeCoefficients();
    }
}

void Compressor::computeCoefficients() noexcept
{
    attackCoef = (float) std::exp (-1.0 / (std::max (settings.attack, 0.1f) * 0.001 * sampleRate));
    releaseCoef = (float) std::exp (-1.0 / (std::max (settings.release, 1.0f) * 0.001 * sampleRate));
}

void Compressor::reset() noexcept
{
    envelope = 0.0f;
    meter.store (0.0f);
}

/* RT context */
void Compressor::process (float* left, float* right, int n) noexcept
{
    if (! isActive (settings.threshold) || left == nullptr)
    {
        envelope = 0.0f;
        meter.store (0.0f);
        return;
    }

    const float slope = 1.0f - 1.0f / std::max (settings.ratio, 1.0f);
    const float makeupDb = slope * -settings.threshold * 0.5f + settings.makeup;

    float largest = 0.0f;
    if (n > 0)
        largest = right != nullptr
                      ? compress<true> (left, right, n, settings.threshold, slope, makeupDb, attackCoef, releaseCoef, envelope)
                      : compress<false> (left, right, n, settings.threshold, slope, makeupDb, attackCoef, releaseCoef, envelope);
    meter.exchange (largest);
}

} // namespace lorikeet
