#pragma once

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/SincInterpolator.h"
#include "model/Tape.h"

namespace lorikeet
{

/** Reads one track's take through its edit list at the renderer's rate,
    tape-style: the take plays faster and higher, or slower and lower, with
    its speed. A take at the render rate and speed 1 is read sample-exact. */
class VarispeedReader
{
public:
    using Interpolator = StereoSincInterpolator;
    static constexpr double maxRatio = 8.0;
    static constexpr int latency = 100; // the interpolator's base latency, in source samples

    /** Sizes the source buffers for blocks of up to maxBlock samples. Allocates. */
    void prepare (int maxBlock);
    /** Forgets the history: the next read starts cleanly. */
    void reset() noexcept;

    /** Source samples the buffers hold (ceil(maxBlock * 8) + 1536). */
    int capacity() const noexcept { return sourceCapacity; }

    /* RT context: n frames of the track at timeline position `position`. */
    void read (const Track& track, double renderRate, int64_t position, int n, float* left, float* right) noexcept;

    bool isResampling() const noexcept { return resampling; }

private:
    void fill (const Track& track, int wanted) noexcept;
    void restartAt (const Track& track, int64_t readPosition) noexcept;

    int sourceCapacity = 0;
    bool resampling = false;
    int64_t expectedPosition = 0;
    int64_t sourceReadPosition = 0;
    int buffered = 0;
    std::vector<float> sourceLeft, sourceRight, scratch;
    Interpolator interpolator; // both channels: they share speed, position and input counts
};

} // namespace lorikeet
