#pragma once

#include <atomic>

#include "model/Tape.h"

namespace lorikeet
{

/** Soft-knee (6 dB) stereo-linked peak compressor with automatic make-up:
    half the reduction a full-scale signal would get is given back. A threshold
    above -0.05 dB turns it off. The gain reduction meter may be read from any
    thread. */
class Compressor
{
public:
    /** Stores the rate, computes the time constants, clears the envelope and meter. */
    void prepare (double sampleRate) noexcept;

    /** Takes new settings; recomputes the time constants when anything changed. */
    void set (const CompSettings& newSettings) noexcept;

    /* RT context: compresses in place; right may be null (mono, detected on left). */
    void process (float* left, float* right, int n) noexcept;

    /** Clears the envelope and the meter. */
    void reset() noexcept;

    /** The largest gain reduction (dB, 0 or more) of the last block. Any thread. */
    float getMeter() const noexcept { return meter.load (std::memory_order_relaxed); }

    const CompSettings& getSettings() const noexcept { return settings; }
    /** The smoothed gain reduction in dB now. */
    float getEnvelope() const noexcept { return envelope; }

    /** Whether a threshold switches the compressor on (-0.05 dB and below). */
    static bool isActive (float threshold) noexcept { return threshold <= -0.05f; }

private:
    void computeCoefficients() noexcept;

    double sampleRate = 48000.0;
    CompSettings settings;
    float attackCoef = 0.0f, releaseCoef = 0.0f;
    float envelope = 0.0f;
    std::atomic<float> meter { 0.0f };
};

} // namespace lorikeet
