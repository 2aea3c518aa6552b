#pragma once

#include <memory>

#include "platform/codecs/LossyEncoder.h"

namespace lorikeet
{

/** AAC-LC in an .m4a container through FFmpeg's AAC encoder and MP4 muxer,
    with an edit list for the priming. 44.1 or 48 kHz, mono or stereo. */
class FfmpegAacEncoder final : public LossyEncoder
{
public:
    FfmpegAacEncoder();
    ~FfmpegAacEncoder() override;

    /** The rates the encoder reaches; empty for a rate or channel count it can't write. */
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
