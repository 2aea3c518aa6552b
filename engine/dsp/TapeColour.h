#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/dsp/Biquad.h"

namespace lorikeet
{

/** The master strip's TAPE control: wow, flutter and drift on a short delay
    line, gentle saturation with a soft limit, a head bump, a softer top and a
    subsonic filter. The signal is always delayed by getBaseDelay() samples
    (5 ms), even at amount 0, where it is otherwise untouched. */
class TapeColour
{
public:
    /** Stores the rate, sizes the delay rings and resets. Allocates only when
        the ring size changes. */
    void prepare (double sampleRate);

    /** The TAPE amount, clamped to 0..1; the filters follow at the next block. */
    void setAmount (float value) noexcept;

    /* RT context: colours in place; right may be null (mono). Does nothing before prepare. */
    void process (float* left, float* right, int n) noexcept;

    /** Silences the rings and filter memories; the oscillators and the drift run on. */
    void reset() noexcept;

    float getAmount() const noexcept { return amount; }
    /** round (0.005 x rate): the fixed delay of the tape path. */
    int getBaseDelay() const noexcept { return baseDelay; }

    /** The saturation and soft limit applied to one sample (amount above 0). Its
        result never exceeds 1 in magnitude. */
    static float shape (float x, float amount) noexcept;

private:
    void design() noexcept;

    double sampleRate = 48000.0;
    float amount = 0.0f;
    int baseDelay = 0;
    std::vector<float> delayLeft, delayRight;
    int writeIndex = 0;
    double wowPhase = 0.0, flutterPhase = 0.0;
    float drift = 0.0f, driftTarget = 0.0f;
    int driftCountdown = 0;
    uint32_t randomState = 12345u;

    struct ChannelFilters
    {
        Biquad headBump, softTop, subsonic;
    };
    std::array<ChannelFilters, 2> filters {};
    float designedAmount = -1.0f;
};

} // namespace lorikeet
