// The sinc interpolator against the framework's juce::WindowedSincInterpolator,
// which it replaces: the same calls on the same input must use the same input
// samples and give the same output to float rounding of the sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/SincInterpolator.h"
#include "support/AllocationCounter.h"

namespace lorikeet
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int outputLength = 16384;
constexpr int impulseSpacing = 240;   // more than the 200-sample window: one impulse in view at a time
constexpr int loopLength = 5 * impulseSpacing;

enum class Signal
{
    noise,
    sweep,
    impulses,
    square
};

enum class Calls
{
    oneCall,            // one call for everything, the plain process()
    randomWithResets,   // random-sized calls, both forms of process(), resets in between
    shortInput,         // fewer input samples available than the call needs: zeros fed
    wrapping            // a short loop read with wrap-around
};

const char* const signalNames[] = { "Noise", "Sweep", "Impulses", "Square" };
const char* const callNames[] = { "OneCall", "RandomWithResets", "ShortInput", "Wrapping" };

std::ostream& operator<< (std::ostream& s, Signal signal) { return s << signalNames[(int) signal]; }
std::ostream& operator<< (std::ostream& s, Calls calls) { return s << callNames[(int) calls]; }

/** Full-scale test input, long enough for outputLength samples at `ratio`. */
std::vector<float> makeSignal (Signal signal, double ratio)
{
    const int n = (int) std::ceil (outputLength * ratio) + 2048;
    std::vector<float> x ((size_t) n, 0.0f);
    std::mt19937 gen (1234);
    switch (signal)
    {
        case Signal::noise:
        {
            std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
            for (auto& v : x)
                v = dist (gen);
            break;
        }
        case Signal::sweep:
        {
            // Exponential sweep from 20 Hz to 0.45 of the rate (at 48 kHz), full scale.
            const double f0 = 20.0 / 48000.0, f1 = 0.45, k = std::log (f1 / f0) / n;
            for (int i = 0; i < n; ++i)
                x[(size_t) i] = (float) std::sin (2.0 * pi * f0 * (std::exp (k * i) - 1.0) / k);
            break;
        }
        case Signal::impulses:
        {
            // Powers of two, so weight * amplitude is exact.
            const float amplitudes[] = { 1.0f, -1.0f, 0.5f, -0.5f, 0.25f };
            std::uniform_int_distribution<int> pick (0, 4);
            for (int i = impulseSpacing / 2; i < n; i += impulseSpacing)
                x[(size_t) i] = amplitudes[pick (gen)];
            break;
        }
        case Signal::square:
            for (int i = 0; i < n; ++i)
                x[(size_t) i] = (i / 37) % 2 == 0 ? 1.0f : -1.0f;
            break;
    }
    return x;
}

struct Outputs
{
    std::vector<float> framework, ours;
};

/** Drives both interpolators with the same calls; every call must use the same input. */
Outputs runBoth (double ratio, const std::vector<float>& in, Calls calls)
{
    juce::WindowedSincInterpolator framework;
    SincInterpolator ours;
    Outputs out { std::vector<float> (outputLength), std::vector<float> (outputLength) };
    std::mt19937 gen (99);
    auto uniform = [&gen] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (gen); };

    if (calls == Calls::oneCall)
    {
        const int usedF = framework.process (ratio, in.data(), out.framework.data(), outputLength);
        const int usedO = ours.process (ratio, in.data(), out.ours.data(), outputLength);
        EXPECT_EQ (usedF, usedO);
        return out;
    }

    int read = 0;
    for (int done = 0, call = 0; done < outputLength; ++call)
    {
        const int n = std::min (uniform (1, 700), outputLength - done);
        float* f = out.framework.data() + done;
        float* o = out.ours.data() + done;
        const int needed = (int) std::ceil (n * ratio) + 1;
        int usedF = 0, usedO = 0;

        switch (calls)
        {
            case Calls::randomWithResets:
                if (uniform (0, 5) == 0)
                {
                    framework.reset();
                    ours.reset();
                }
                if (call % 2 == 0)
                {
                    usedF = framework.process (ratio, in.data() + read, f, n);
                    usedO = ours.process (ratio, in.data() + read, o, n);
                }
                else
                {
                    const int available = (int) in.size() - read;
                    usedF = framework.process (ratio, in.data() + read, f, n, available, 0);
                    usedO = ours.process (ratio, in.data() + read, o, n, available, 0);
                }
                read += usedF;
                break;

            case Calls::shortInput:
            {
                // From none at all (the framework still reads one) to just short.
                const int available = uniform (0, std::max (0, needed - 1));
                usedF = framework.process (ratio, in.data() + read, f, n, available, 0);
                usedO = ours.process (ratio, in.data() + read, o, n, available, 0);
                read += usedF;
                break;
            }

            case Calls::wrapping:
                usedF = framework.process (ratio, in.data() + read, f, n, loopLength - read, loopLength);
                usedO = ours.process (ratio, in.data() + read, o, n, loopLength - read, loopLength);
                read = (read + usedF) % loopLength;
                break;

            case Calls::oneCall:
                break;
        }

        EXPECT_EQ (usedF, usedO) << "call " << call;
        if (usedF != usedO)
            break;
        done += n;
    }
    return out;
}

using Case = std::tuple<double, Signal, Calls>;

class SincAgainstFramework : public ::testing::TestWithParam<Case>
{
};

TEST_P (SincAgainstFramework, SameInputUsedAndOutputWithin100dB)
{
    const auto [ratio, signal, calls] = GetParam();
    const auto input = makeSignal (signal, ratio);
    const auto out = runBoth (ratio, input, calls);

    double error = 0.0, energy = 0.0, worst = 0.0;
    size_t worstAt = 0, differing = 0;
    for (size_t i = 0; i < out.ours.size(); ++i)
    {
        const double d = (double) out.ours[i] - (double) out.framework[i];
        error += d * d;
        energy += (double) out.framework[i] * out.framework[i];
        if (std::abs (d) > worst)
        {
            worst = std::abs (d);
            worstAt = i;
        }
        differing += out.ours[i] != out.framework[i] ? 1 : 0;
    }

    ASSERT_GT (energy, 0.0);
    EXPECT_LT (worst, 1.0e-5) << "at output " << worstAt;
    EXPECT_LT (10.0 * std::log10 (std::max (error, 1.0e-300) / energy), -100.0);

    // With one impulse in the window each output is a single kernel weight:
    // the weights themselves must be the framework's to the bit.
    if (signal == Signal::impulses)
    {
        EXPECT_EQ (differing, 0u) << "worst at output " << worstAt;
    }
}

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    const auto [ratio, signal, calls] = info.param;
    char text[32];
    std::snprintf (text, sizeof text, "%.10g", ratio);
    std::string r = text;
    std::replace (r.begin(), r.end(), '.', '_');
    return "Ratio" + r + signalNames[(int) signal] + callNames[(int) calls];
}

// The ratios include 44.1 -> 48 kHz (0.91875) and back (1.0884), and two a hair
// either side of 1, whose sub-sample positions round to 1.0f or to a 0 offset.
INSTANTIATE_TEST_SUITE_P (Ratios, SincAgainstFramework,
                          ::testing::Combine (::testing::Values (0.5, 0.85, 0.91875, 1.0, 1.0884, 1.7, 4.0, 8.0,
                                                                 1.0 - std::ldexp (1.0, -30), 1.0 + std::ldexp (1.0, -30)),
                                              ::testing::Values (Signal::noise, Signal::sweep, Signal::impulses,
                                                                 Signal::square),
                                              ::testing::Values (Calls::oneCall, Calls::randomWithResets,
                                                                 Calls::shortInput, Calls::wrapping)),
                          caseName);

TEST (SincInterpolator, ProcessAndResetAllocateNothing)
{
    SincInterpolator interpolator;
    std::vector<float> in (8192, 0.25f), out (1024);
    test::CountAllocations counter;
    interpolator.process (0.85, in.data(), out.data(), 1024);
    interpolator.reset();
    interpolator.process (4.0, in.data(), out.data(), 1024, 100, 0);
    interpolator.process (1.7, in.data(), out.data(), 1024, 1000, 1000);
    EXPECT_EQ (counter.count(), 0);
}

} // namespace
} // namespace lorikeet
