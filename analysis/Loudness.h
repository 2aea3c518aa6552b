#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/MixRenderer.h"
#include "engine/dsp/Biquad.h"
#include "model/Tape.h"

namespace lorikeet
{

/** What a loudness measurement found. */
struct LoudnessResult
{
    static constexpr double noMeasurement = -1.0e9;

    double lufs = noMeasurement; // integrated loudness; noMeasurement when there is none
    float peak = 0.0f;           // largest absolute sample, linear
    bool cancelled = false;
};

/** Integrated programme loudness (K-weighting, 400 ms gating blocks stepping
    by 100 ms, an absolute gate at -70 LUFS and a relative gate 10 LU below
    the absolutely gated level). Samples go in through process(); only one
    double per 100 ms is kept. */
class LoudnessMeter
{
public:
    LoudnessMeter() = default;

    /** Designs the filters for the rate and clears everything. Allocates. */
    void prepare (double sampleRate);
    /** Clears the filters and the measurement; keeps the rate. */
    void reset() noexcept;

    /** Feeds n frames; `right` null means mono (the left channel alone, weight 1). */
    void process (const float* left, const float* right, int n);

    /** The integrated loudness of everything fed so far, or
        LoudnessResult::noMeasurement (under 0.4 s, or nothing above the gates). */
    double integratedLoudness() const { return integrate (blockPowers); }

    /** Integrated loudness from the mean squares of consecutive 100 ms sub-blocks. */
    static double integrate (const std::vector<double>& subBlockPowers);

    const std::vector<double>& getBlockPowers() const noexcept { return blockPowers; }
    int getBlockLength() const noexcept { return blockLength; }

    /** The K-weighting pair for a rate: shelf first, then the high-pass. */
    static void designKWeighting (double sampleRate, Biquad& shelf, Biquad& highPass) noexcept;

private:
    void filterAndSum (const float* left, const float* right, int n) noexcept;

    Biquad preFilter[2];
    Biquad highPass[2];
    int blockLength = 4800;
    double sum = 0.0;
    int count = 0;
    std::vector<double> blockPowers;
};

/** Renders `range` of the tape exactly as saveMix writes it (same renderer,
    rate, scope and master-delay pre-roll) and measures its loudness and peak.
    progress gets the fraction done after each block; false stops the
    measurement (the result is then marked cancelled). Job thread. */
[[nodiscard]] LoudnessResult measureLoudness (const TapeState& tape, MixRenderer::Scope scope, int trackId,
                                              FrameRange range, const std::function<bool (double)>& progress);

/** The largest absolute sample of n frames of both channels (right may be null). */
float peakOf (const float* left, const float* right, int n) noexcept;

} // namespace lorikeet
