#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <juce_core/juce_core.h>

namespace test
{

/** Interleaved stereo that aligns one way only: a rising chirp over
    noise-like steps, the right channel -0.5 times the left. */
inline std::vector<float> chirpOverSteps (int frames, double rate, uint32_t seed)
{
    std::vector<float> v ((size_t) frames * 2);
    uint32_t state = seed;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        state = state * 1664525u + 1013904223u;
        const float x = (float) (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * (300.0 + 400.0 * t) * t))
                        + (float) (int32_t) state * 2.0e-11f;
        v[(size_t) i * 2] = x;
        v[(size_t) i * 2 + 1] = -0.5f * x;
    }
    return v;
}

} // namespace test
