// The varispeed resampler against the framework's: the same stereo work (one
// minute of output at 48 kHz, in calls of 512 frames, as the mix renderer makes
// them) through two juce::WindowedSincInterpolators and through ours: two mono
// ones, and the stereo one the varispeed reader uses. Each figure is the
// framework's time divided by ours.

#include "Bench.h"

#include <cmath>
#include <random>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/SincInterpolator.h"

namespace lorikeet::bench
{

namespace
{
constexpr double outputRate = 48000.0;
constexpr int outputFrames = 60 * (int) outputRate;
constexpr int block = 512;

struct Programme
{
    std::vector<float> left, right;

    explicit Programme (double ratio)
    {
        const auto n = (size_t) std::ceil (outputFrames * ratio) + 4096;
        std::mt19937 gen (7);
        std::uniform_real_distribution<float> hiss (-0.1f, 0.1f);
        left.resize (n);
        right.resize (n);
        for (size_t i = 0; i < n; ++i)
        {
            const double t = (double) i / outputRate;
            left[i] = 0.5f * (float) std::sin (2.0 * M_PI * 220.0 * t) + hiss (gen);
            right[i] = 0.5f * (float) std::sin (2.0 * M_PI * 330.0 * t) + hiss (gen);
        }
    }
};

/** Best time of a minute of stereo output at `ratio` through Interpolator. */
template <typename Interpolator>
double stereoSeconds (const Programme& in, double ratio, int repeats)
{
    Interpolator left, right;
    std::vector<float> outLeft (block), outRight (block);
    return bestSeconds (repeats,
                        [&]
                        {
                            left.reset();
                            right.reset();
                            int readLeft = 0, readRight = 0;
                            for (int done = 0; done < outputFrames; done += block)
                            {
                                readLeft += left.process (ratio, in.left.data() + readLeft, outLeft.data(), block,
                                                          (int) in.left.size() - readLeft, 0);
                                readRight += right.process (ratio, in.right.data() + readRight, outRight.data(), block,
                                                            (int) in.right.size() - readRight, 0);
                                keep (outLeft);
                                keep (outRight);
                            }
                        });
}

/** The same through one StereoSincInterpolator. */
double stereoPairSeconds (const Programme& in, double ratio, int repeats)
{
    StereoSincInterpolator interpolator;
    std::vector<float> outLeft (block), outRight (block);
    return bestSeconds (repeats,
                        [&]
                        {
                            interpolator.reset();
                            int read = 0;
                            for (int done = 0; done < outputFrames; done += block)
                            {
                                read += interpolator.process (ratio, in.left.data() + read, in.right.data() + read,
                                                              outLeft.data(), outRight.data(), block,
                                                              (int) in.left.size() - read, 0);
                                keep (outLeft);
                                keep (outRight);
                            }
                        });
}

struct Speedups
{
    double mono, stereo;
};

Speedups speedups (double ratio)
{
    // The same number of repeats on every side: the best of fewer runs is
    // slower on average, which would flatter ours.
    constexpr int repeats = 5;
    const Programme in (ratio);
    const double framework = stereoSeconds<juce::WindowedSincInterpolator> (in, ratio, repeats);
    const double ours = stereoSeconds<SincInterpolator> (in, ratio, repeats);
    const double stereo = stereoPairSeconds (in, ratio, repeats);
    return { framework / ours, framework / stereo };
}
} // namespace

LK_BENCH ("sinc",
          [] (auto report)
          {
              const auto slowed = speedups (0.85);
              report ("sinc.speedup_vs_juce", slowed.mono);
              report ("sinc.stereo_speedup_vs_juce", slowed.stereo);
              const auto rates = speedups (44100.0 / 48000.0);
              report ("sinc.speedup_vs_juce_44k1_on_48k", rates.mono);
              report ("sinc.stereo_speedup_vs_juce_44k1_on_48k", rates.stereo);
          });

} // namespace lorikeet::bench
