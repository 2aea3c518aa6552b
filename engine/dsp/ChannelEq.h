#pragma once

#include <array>

#include "engine/dsp/Biquad.h"
#include "model/Tape.h"

namespace lorikeet
{

/** The channel strip's EQ: low cut (80 Hz high-pass), low shelf at 100 Hz, a
    bell at the mid frequency and a high shelf at 8 kHz, per channel. A flat EQ
    (all gains 0, low cut off) does nothing at all. */
class ChannelEq
{
public:
    /** Stores the rate, designs from the stored settings and clears all memories. */
    void prepare (double sampleRate) noexcept;

    /** Redesigns when the settings differ from the stored ones (memories kept). */
    void set (const EqSettings& newSettings) noexcept;

    /* RT context: filters in place; right may be null (mono). */
    void process (float* left, float* right, int n) noexcept;

    void reset() noexcept;

    bool isFlat() const noexcept;
    const EqSettings& getSettings() const noexcept { return settings; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The sections of a channel, in processing order. */
    enum Section
    {
        lowCutSection,
        lowShelfSection,
        bellSection,
        highShelfSection,
        numSections
    };

private:
    void design() noexcept;

    double sampleRate = 48000.0;
    EqSettings settings;
    bool designed = false;
    std::array<std::array<Biquad, numSections>, 2> sections {};
};

} // namespace lorikeet
