#pragma once

namespace lorikeet
{

/** A windowed-sinc resampler for one channel, a drop-in for the framework's
    juce::WindowedSincInterpolator: the same kernel (100 zero crossings, the
    same Hann-windowed sinc table with linear interpolation between entries),
    the same 200-sample history and 100-sample base latency, the same
    sub-sample position, the same handling of short input (zeros or wrap-around)
    and the same return value, so the two can replace each other.

    Each output sample's 200 kernel taps are read from the table rows that lie
    contiguous for its fractional position and run as a vector dot product
    against a history kept as a double-length ring (so the 200-sample window is
    always one contiguous slice). The tap weights are bit-for-bit the
    framework's; only the order of the final sum differs, by float rounding.

    It is stateful: call reset() at a break in the input, and use one per channel. */
class SincInterpolator
{
public:
    static constexpr int numCrossings = 100;
    static constexpr int historySize = 2 * numCrossings;

    SincInterpolator() noexcept;

    /** The latency of the algorithm in input samples. */
    static constexpr float getBaseLatency() noexcept { return (float) numCrossings; }

    /** Forgets the input so far: the history is silence and the next output
        sample consumes one input sample first. */
    void reset() noexcept;

    /* RT context: makes numOut samples reading speedRatio input samples per
       output sample; `in` must hold enough of them (about speedRatio * numOut).
       Returns how many input samples were used. */
    int process (double speedRatio, const float* in, float* out, int numOut) noexcept;

    /* RT context: as above, reading at most numInAvailable samples of `in`.
       When those run out it goes on from wrapAround samples back (looping), or
       with wrapAround 0 it feeds zeros. Returns the input samples used (with
       wrap-around, the new read position relative to `in`, modulo wrapAround). */
    int process (double speedRatio, const float* in, float* out, int numOut, int numInAvailable,
                 int wrapAround) noexcept;

private:
    template <typename Source>
    void run (double speedRatio, float* out, int numOut, Source& source) noexcept;

    void push (float sample) noexcept
    {
        history[head] = sample;
        history[head + historySize] = sample;
        if (++head == historySize)
            head = 0;
    }

    // Every sample is stored twice, historySize apart, so the window of the
    // last historySize samples (oldest first) is history[head .. head + historySize).
    alignas (16) float history[2 * historySize];
    double subSamplePos = 1.0;
    int head = 0;
};

} // namespace lorikeet
