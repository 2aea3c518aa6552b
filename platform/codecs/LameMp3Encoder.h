#pragma once

#include <memory>

#include "platform/codecs/LossyEncoder.h"

namespace lorikeet
{

/** MP3 through LAME: constant bit rate, with its LAME tag frame so that
    decoders trim the encoder's delay and padding. 32, 44.1 or 48 kHz, mono
    or stereo. */
class LameMp3Encoder final : public LossyEncoder
{
public:
    LameMp3Encoder();
    ~LameMp3Encoder() override;

    /** MPEG-1 layer III's rates; empty for a rate or channel count it can't write. */
    static juce::Array<int> availableBitRates (int sampleRate, int numChannels);

    [[nodiscard]] juce::String open (const juce::File& file, int sampleRate, int numChannels, int kbps) override;
    [[nodiscard]] juce::String write (const int16_t* frames, int count) override;
    [[nodiscard]] juce::String finish() override;

private:
    struct Stream;
    std::unique_ptr<Stream> stream;
    int channels = 0;
};

} // namespace lorikeet
