#pragma once

#include <array>
#include <vector>

#include "engine/dsp/Biquad.h"
#include "model/Tape.h"

namespace lorikeet
{

/** The hall of "slowed + reverb": a pre-delay, four allpass diffusers per
    channel and a tank of eight slowly modulated delay lines mixed through a
    Householder matrix, with damping in the feedback and a high-pass and
    low-pass on the wet signal. The tail falls by 60 dB in `decay` seconds.
    Mix at or below 0.0005 costs nothing and leaves the signal untouched. */
class Reverb
{
public:
    static constexpr int numLines = 8;
    static constexpr int numAllpasses = 4;

    /** Sizes the rings for the rate, designs from the stored settings, starts
        the modulation phases and clears everything. Allocates only when the
        ring sizes change: preparing again at the same rate is real-time safe. */
    void prepare (double sampleRate);

    /** Takes new settings; redesigns when any field changed (the tail rings on). */
    void set (const ReverbSettings& newSettings) noexcept;

    /* RT context: in place; right may be null (mono: the left input feeds both
       sides of the hall and only the left output is written). */
    void process (float* left, float* right, int n) noexcept;

    /** Clears all rings, indices and filter memories. */
    void reset() noexcept;

    const ReverbSettings& getSettings() const noexcept { return settings; }
    bool isOn() const noexcept { return settings.mix > 0.0005f; }

    /** Whether the tank may run on AVX2 where the processor has it (the
        default). Both ways give the same output to the bit. */
    void allowWideInstructions (bool allowed) noexcept;
    bool usesWideInstructions() const noexcept { return useAvx2; }

    /** Ring lengths for the rate given to prepare (0 before it). */
    int getAllpassLength (int channel, int index) const noexcept
    {
        return allpasses[(size_t) (channel * numAllpasses + index)].length;
    }
    int getLineBaseLength (int line) const noexcept { return tank.baseLength[line]; }
    int getPreDelaySamples() const noexcept { return preDelaySamples; }
    float getDryGain() const noexcept { return dryGain; }
    float getWetGain() const noexcept { return wetGain; }

    /** The tank's state, one array per quantity so that the per-line
        arithmetic of a sample runs across the lines at once. */
    struct Tank
    {
        alignas (16) double phase[numLines] {};
        alignas (16) double phaseStep[numLines] {};
        alignas (16) double wobbleSin[numLines] {}; // sin (2 pi phase), carried by rotation
        alignas (16) double wobbleCos[numLines] {};
        alignas (16) double turnSin[numLines] {}; // the rotation of one sample
        alignas (16) double turnCos[numLines] {};
        alignas (16) double delay[numLines] {}; // base length x size factor, in samples
        alignas (16) float gain[numLines] {};
        alignas (16) float memory[numLines] {};
        int offset[numLines] {}, length[numLines] {}, writeIndex[numLines] {}, baseLength[numLines] {};
    };

private:
    /** The longest stretch processed at once. */
    static constexpr int maxChunk = 128;

    void design() noexcept;
    /* RT context: m samples, m at most maxChunk. */
    void processChunk (float* left, float* right, int m) noexcept;

    struct Allpass
    {
        int offset = 0, length = 0, index = 0;
    };

    double sampleRate = 48000.0;
    ReverbSettings settings;
    bool designed = false;

    std::vector<float> preDelayLeft, preDelayRight;
    int preDelayIndex = 0, preDelaySamples = 1;

    std::vector<float> allpassStorage;
    std::array<Allpass, 2 * numAllpasses> allpasses {}; // left 0..3, right 4..7

    std::vector<float> tankStorage;
    Tank tank;

    float dampingCoef = 0.0f;
    double modulationDepth = 0.0;
    std::array<Biquad, 2> highPass {}, lowPass {};
    float dryGain = 1.0f, wetGain = 0.0f;
    bool wideAllowed = true, useAvx2 = false;
};

} // namespace lorikeet
