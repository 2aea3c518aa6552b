#pragma once

#include <memory>

#include "platform/codecs/AudioDecoder.h"

namespace lorikeet
{

/** The decoder on FFmpeg: its demuxers and decoders, with the exact lengths
    and priming of the MP4 edit list and the MP3 encoder tag read from the
    file itself. Channel masks are FFmpeg's AV_CH_* bits (equal to the WAVE
    speaker bits); tag keys are FFmpeg's. */
class FfmpegDecoder final : public AudioDecoder
{
public:
    /** nullptr when the file cannot be opened, holds no audio stream, has no
        decoder, or has a rate outside 1..768000 Hz or 1..8 channels. */
    [[nodiscard]] static std::unique_ptr<FfmpegDecoder> open (const juce::File& file, Problem* why = nullptr);

    ~FfmpegDecoder() override;

    double getSampleRate() const noexcept override;
    int getNumChannels() const noexcept override;
    int64_t getLength() const noexcept override;
    uint32_t getChannelMask() const noexcept override;
    juce::String getCodecName() const override;
    juce::String getSubtype() const override;
    juce::StringPairArray getTags() const override;

    [[nodiscard]] bool seek (int64_t frame) override;
    [[nodiscard]] Status next (Block& block) override;

private:
    struct Impl;
    explicit FfmpegDecoder (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

} // namespace lorikeet
