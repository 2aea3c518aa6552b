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

    The dot products run on SSE2 (or plain code off x86), or on AVX2 with fused
    multiply-adds where the processor has them; the weights are the same on
    both, the sums differ by float rounding.

    It is stateful: call reset() at a break in the input, and use one per
    channel (or a StereoSincInterpolator for a pair that moves together). */
class SincInterpolator
{
public:
    static constexpr int numCrossings = 100;
    static constexpr int historySize = 2 * numCrossings;

    /** The vector instructions of the dot products. */
    enum class Instructions
    {
        automatic, // the best this processor has
        baseline,  // SSE2 on x86, plain code elsewhere: runs everywhere
        avx2       // AVX2 and FMA: only where isAvailable (avx2)
    };

    /** Whether this processor can run the given instructions. */
    static bool isAvailable (Instructions instructions) noexcept;

    /** An unavailable choice falls back to the baseline. */
    explicit SincInterpolator (Instructions instructions = Instructions::automatic) noexcept;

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
    // Every sample is stored twice, historySize apart, so the window of the
    // last historySize samples (oldest first) is history[head .. head + historySize).
    alignas (32) float history[2 * historySize];
    double subSamplePos = 1.0;
    int head = 0;
    bool useAvx2 = false;
};

/** Two SincInterpolators that always move together, as the two channels of a
    stereo source do: one speed, one sub-sample position, the same input counts.
    Each output sample's 200 tap weights are computed once and applied to both
    histories, so it costs much less than two. Each channel's output is, to the
    bit, what a SincInterpolator with the same instructions gives for it. */
class StereoSincInterpolator
{
public:
    using Instructions = SincInterpolator::Instructions;
    static constexpr int historySize = SincInterpolator::historySize;

    explicit StereoSincInterpolator (Instructions instructions = Instructions::automatic) noexcept;

    static constexpr float getBaseLatency() noexcept { return SincInterpolator::getBaseLatency(); }

    /** Forgets the input so far, as SincInterpolator::reset. */
    void reset() noexcept;

    /* RT context: numOut samples of each channel, as SincInterpolator::process;
       both inputs are read alike. Returns the input samples used (per channel). */
    int process (double speedRatio, const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 int numOut) noexcept;

    /* RT context: as above, with at most numInAvailable samples of each input
       and then wrap-around or zeros, as the bounded SincInterpolator::process. */
    int process (double speedRatio, const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                 int numOut, int numInAvailable, int wrapAround) noexcept;

private:
    alignas (32) float history[2][2 * historySize];
    double subSamplePos = 1.0;
    int head = 0;
    bool useAvx2 = false;
};

} // namespace lorikeet
