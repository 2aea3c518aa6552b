#pragma once

#include <vector>

#include "platform/desktop/AudioCapture.h"

namespace lorikeet
{

/** Turns the interleaved frames of a capture stream into one or two float
    channels: a mono stream stays mono, stereo maps straight, and more
    channels are folded down by their speaker positions. */
class CaptureConversion
{
public:
    /** Prepares for `format`; false when it cannot be converted (no channels,
        no rate). Allocates: call before capture starts. */
    [[nodiscard]] bool setUp (const CaptureFormat& format);

    /** 1 for a mono stream, else 2. */
    int outputChannels() const noexcept { return outChannels; }
    int inputChannels() const noexcept { return inChannels; }

    /** The weight of input channel `channel` in the left (output 0) or right
        (output 1) channel. */
    float weight (int output, int channel) const noexcept;

    /* RT context */
    /** Decodes `frames` frames of `data` into left (and right for a stereo
        output; `right` is not touched for a mono one). */
    void convert (const void* data, int frames, float* left, float* right) const noexcept;

private:
    CaptureFormat::SampleType type = CaptureFormat::SampleType::float32;
    int inChannels = 0, outChannels = 0, bytesPerSample = 4;
    std::vector<float> weightsLeft, weightsRight;
};

} // namespace lorikeet
