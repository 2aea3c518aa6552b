// The sinc interpolator against the framework's juce::WindowedSincInterpolator,
// which it replaces: the same calls on the same input must use the same input
// samples and give the same output to float rounding of the sum. So must the
// stereo interpolator against two of the framework's, one per channel, and
// both on every instruction set this processor runs.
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
constexpr int impulseSpacing = 240; // more than the 200-sample window: one impulse in view at a time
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
    oneCall,          // one call for everything, the plain process()
    randomWithResets, // random-sized calls, both forms of process(), resets in between
    shortInput,       // fewer input samples available than the call needs: zeros fed
    wrapping          // a short loop read with wrap-around
};

const char* const signalNames[] = { "Noise", "Sweep", "Impulses", "Square" };
const char* const callNames[] = { "OneCall", "RandomWithResets", "ShortInput", "Wrapping" };

std::ostream& operator<< (std::ostream& s, Signal signal)
{
    return s << signalNames[(int) signal];
}
std::ostream& operator<< (std::ostream& s, Calls calls)
{
    return s << callNames[(int) calls];
}

/** Full-scale test input, long enough for outputLength samples at `ratio`. */
std::vector<float> makeSignal (Signal signal, double ratio, uint32_t seed = 1234)
{
    const int n = (int) std::ceil (outputLength * ratio) + 2048;
    std::vector<float> x ((size_t) n, 0.0f);
    std::mt19937 gen (seed);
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

/** A second channel for `left`: other noise or impulses, or the same
    sweep or square later in time, at -0.5 (which keeps products exact). */
std::vector<float> makeRightSignal (Signal signal, double ratio)
{
    auto x = makeSignal (signal, ratio, 5678);
    std::rotate (x.begin(), x.begin() + 57, x.end());
    for (auto& v : x)
        v *= -0.5f;
    return x;
}

using Instructions = SincInterpolator::Instructions;

enum class Layout
{
    mono,  // one SincInterpolator against one of the framework's
    stereo // one StereoSincInterpolator against two of the framework's
};

const char* const layoutNames[] = { "Mono", "Stereo" };
const char* const instructionNames[] = { "Automatic", "Baseline", "Avx2" };

std::ostream& operator<< (std::ostream& s, Layout layout)
{
    return s << layoutNames[(int) layout];
}

/** The interpolator under test, mono or stereo, behind one face. */
class Ours
{
public:
    Ours (Layout l, Instructions instructions) : layout (l), mono (instructions), stereo (instructions) {}

    int channels() const { return layout == Layout::stereo ? 2 : 1; }

    void reset()
    {
        mono.reset();
        stereo.reset();
    }

    int process (double ratio, const float* const* in, float* const* out, int n)
    {
        return layout == Layout::stereo ? stereo.process (ratio, in[0], in[1], out[0], out[1], n)
                                        : mono.process (ratio, in[0], out[0], n);
    }

    int process (double ratio, const float* const* in, float* const* out, int n, int available, int wrap)
    {
        return layout == Layout::stereo ? stereo.process (ratio, in[0], in[1], out[0], out[1], n, available, wrap)
                                        : mono.process (ratio, in[0], out[0], n, available, wrap);
    }

private:
    Layout layout;
    SincInterpolator mono;
    StereoSincInterpolator stereo;
};

struct Outputs
{
    std::vector<float> framework[2], ours[2];
};

/** Drives the framework's interpolators (one per channel) and ours with the
    same calls; every call must use the same input in each of them. */
Outputs runBoth (double ratio, const std::vector<float> (&in)[2], Calls calls, Layout layout, Instructions instructions)
{
    juce::WindowedSincInterpolator framework[2];
    Ours ours (layout, instructions);
    const int channels = ours.channels();
    Outputs out;
    for (int c = 0; c < channels; ++c)
    {
        out.framework[c].resize (outputLength);
        out.ours[c].resize (outputLength);
    }
    std::mt19937 gen (99);
    auto uniform = [&gen] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (gen); };

    const float* inputs[2] = {};
    float* outputs[2] = {};
    // Points the inputs at `read` and the outputs at `done`; the framework's
    // calls, one per channel, must all use the count the first one returns.
    const auto at = [&] (int read, int done)
    {
        for (int c = 0; c < channels; ++c)
        {
            inputs[c] = in[c].data() + read;
            outputs[c] = out.ours[c].data() + done;
        }
    };
    const auto frameworkProcess = [&] (auto call, int done)
    {
        const int used = call (framework[0], inputs[0], out.framework[0].data() + done);
        for (int c = 1; c < channels; ++c)
            EXPECT_EQ (call (framework[c], inputs[c], out.framework[c].data() + done), used) << "channel " << c;
        return used;
    };

    if (calls == Calls::oneCall)
    {
        at (0, 0);
        const int usedF = frameworkProcess (
            [&] (auto& f, const float* i, float* o) { return f.process (ratio, i, o, outputLength); }, 0);
        const int usedO = ours.process (ratio, inputs, outputs, outputLength);
        EXPECT_EQ (usedF, usedO);
        return out;
    }

    int read = 0;
    for (int done = 0, call = 0; done < outputLength; ++call)
    {
        const int n = std::min (uniform (1, 700), outputLength - done);
        const int needed = (int) std::ceil (n * ratio) + 1;
        int usedF = 0, usedO = 0;
        at (read, done);
        const auto bounded = [&] (int available, int wrap)
        {
            usedF = frameworkProcess (
                [&] (auto& f, const float* i, float* o) { return f.process (ratio, i, o, n, available, wrap); }, done);
            usedO = ours.process (ratio, inputs, outputs, n, available, wrap);
        };

        switch (calls)
        {
            case Calls::randomWithResets:
                if (uniform (0, 5) == 0)
                {
                    for (auto& f : framework)
                        f.reset();
                    ours.reset();
                }
                if (call % 2 == 0)
                {
                    usedF = frameworkProcess (
                        [&] (auto& f, const float* i, float* o) { return f.process (ratio, i, o, n); }, done);
                    usedO = ours.process (ratio, inputs, outputs, n);
                }
                else
                {
                    bounded ((int) in[0].size() - read, 0);
                }
                read += usedF;
                break;

            case Calls::shortInput:
                // From none at all (the framework still reads one) to just short.
                bounded (uniform (0, std::max (0, needed - 1)), 0);
                read += usedF;
                break;

            case Calls::wrapping:
                bounded (loopLength - read, loopLength);
                read = (read + usedF) % loopLength;
                break;

            case Calls::oneCall: break;
        }

        EXPECT_EQ (usedF, usedO) << "call " << call;
        if (usedF != usedO)
            break;
        done += n;
    }
    return out;
}

using Case = std::tuple<double, Signal, Calls, Layout, Instructions>;

class SincAgainstFramework : public ::testing::TestWithParam<Case>
{
};

TEST_P (SincAgainstFramework, SameInputUsedAndOutputWithin100dB)
{
    const auto [ratio, signal, calls, layout, instructions] = GetParam();
    if (! SincInterpolator::isAvailable (instructions))
        GTEST_SKIP() << "this processor has no " << instructionNames[(int) instructions];

    const std::vector<float> input[2] = { makeSignal (signal, ratio), makeRightSignal (signal, ratio) };
    const auto out = runBoth (ratio, input, calls, layout, instructions);

    for (int c = 0; c < (layout == Layout::stereo ? 2 : 1); ++c)
    {
        SCOPED_TRACE (c == 0 ? "left" : "right");
        double error = 0.0, energy = 0.0, worst = 0.0;
        size_t worstAt = 0, differing = 0;
        const auto& ours = out.ours[c];
        const auto& framework = out.framework[c];
        for (size_t i = 0; i < ours.size(); ++i)
        {
            const double d = (double) ours[i] - (double) framework[i];
            error += d * d;
            energy += (double) framework[i] * (double) framework[i];
            if (std::abs (d) > worst)
            {
                worst = std::abs (d);
                worstAt = i;
            }
            differing += ours[i] != framework[i] ? 1 : 0;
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
}

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    const auto [ratio, signal, calls, layout, instructions] = info.param;
    char text[32];
    std::snprintf (text, sizeof text, "%.10g", ratio);
    std::string r = text;
    std::replace (r.begin(), r.end(), '.', '_');
    return "Ratio" + r + signalNames[(int) signal] + callNames[(int) calls] + layoutNames[(int) layout]
           + instructionNames[(int) instructions];
}

// The ratios include 44.1 -> 48 kHz (0.91875) and back (1.0884), and two a hair
// either side of 1, whose sub-sample positions round to 1.0f or to a 0 offset.
INSTANTIATE_TEST_SUITE_P (
    Ratios, SincAgainstFramework,
    ::testing::Combine (::testing::Values (0.5, 0.85, 0.91875, 1.0, 1.0884, 1.7, 4.0, 8.0, 1.0 - std::ldexp (1.0, -30),
                                           1.0 + std::ldexp (1.0, -30)),
                        ::testing::Values (Signal::noise, Signal::sweep, Signal::impulses, Signal::square),
                        ::testing::Values (Calls::oneCall, Calls::randomWithResets, Calls::shortInput, Calls::wrapping),
                        ::testing::Values (Layout::mono, Layout::stereo),
                        ::testing::Values (Instructions::baseline, Instructions::avx2)),
    caseName);

TEST (SincInterpolator, EachStereoChannelIsTheMonoInterpolatorToTheBit)
{
    // The stereo interpolator shares the weights between its channels but must
    // sum each channel exactly as a mono one on the same instructions does.
    for (auto instructions : { Instructions::baseline, Instructions::avx2 })
    {
        if (! SincInterpolator::isAvailable (instructions))
            continue;
        SCOPED_TRACE (instructionNames[(int) instructions]);
        const auto left = makeSignal (Signal::noise, 2.0), right = makeRightSignal (Signal::sweep, 2.0);
        SincInterpolator monoLeft (instructions), monoRight (instructions);
        StereoSincInterpolator stereo (instructions);
        std::vector<float> ml (outputLength), mr (outputLength), sl (outputLength), sr (outputLength);
        int read = 0;
        for (int done = 0, call = 0; done < outputLength; ++call)
        {
            const int n = std::min (1 + call * 37 % 500, outputLength - done);
            const double ratio = call % 3 == 0 ? 0.85 : 1.0884 + 0.01 * (call % 7);
            const int available = (int) left.size() - read;
            const int used = monoLeft.process (ratio, left.data() + read, ml.data() + done, n, available, 0);
            monoRight.process (ratio, right.data() + read, mr.data() + done, n, available, 0);
            ASSERT_EQ (stereo.process (ratio, left.data() + read, right.data() + read, sl.data() + done,
                                       sr.data() + done, n, available, 0),
                       used);
            read += used;
            done += n;
        }
        EXPECT_EQ (sl, ml);
        EXPECT_EQ (sr, mr);
    }
}

TEST (SincInterpolator, UnavailableInstructionsFallBackToTheBaseline)
{
    // Whatever the processor, asking for any instruction set gives a working
    // interpolator; the baseline is always available.
    EXPECT_TRUE (SincInterpolator::isAvailable (Instructions::baseline));
    EXPECT_TRUE (SincInterpolator::isAvailable (Instructions::automatic));
    const auto in = makeSignal (Signal::sweep, 1.0);
    std::vector<float> baseline (1024), avx2 (1024);
    SincInterpolator (Instructions::baseline).process (0.85, in.data(), baseline.data(), 1024);
    SincInterpolator (Instructions::avx2).process (0.85, in.data(), avx2.data(), 1024);
    for (size_t i = 0; i < baseline.size(); ++i)
        ASSERT_NEAR (avx2[i], baseline[i], 1.0e-5f) << i;
}

TEST (SincInterpolator, ProcessAndResetAllocateNothing)
{
    SincInterpolator interpolator;
    StereoSincInterpolator stereo;
    std::vector<float> in (8192, 0.25f), out (1024), outRight (1024);
    test::CountAllocations counter;
    interpolator.process (0.85, in.data(), out.data(), 1024);
    interpolator.reset();
    interpolator.process (4.0, in.data(), out.data(), 1024, 100, 0);
    interpolator.process (1.7, in.data(), out.data(), 1024, 1000, 1000);
    stereo.process (0.85, in.data(), in.data(), out.data(), outRight.data(), 1024);
    stereo.reset();
    stereo.process (4.0, in.data(), in.data(), out.data(), outRight.data(), 1024, 100, 0);
    stereo.process (1.7, in.data(), in.data(), out.data(), outRight.data(), 1024, 1000, 1000);
    EXPECT_EQ (counter.count(), 0);
}

} // namespace
} // namespace lorikeet
