#pragma once

#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** Writes one lossy compressed file: MP3 or AAC-LC in an .m4a container.
    Takes interleaved 16-bit frames. Every operation returns an error text,
    empty on success. Lives for one file; runs on the calling (job) thread. A
    half-written file is left on disk for the caller. */
class LossyEncoder
{
public:
    enum class Codec
    {
        aac,
        mp3
    };

    /** The system's encoder for the codec: LAME for MP3, FFmpeg for AAC. */
    static std::unique_ptr<LossyEncoder> create (Codec codec);

    /** The bit rates (kbps) the codec's encoder offers for this rate and
        channel count, in rising order; empty when it can't write them. */
    static juce::Array<int> availableBitRates (Codec codec, int sampleRate, int numChannels);

    virtual ~LossyEncoder() = default;

    LossyEncoder (const LossyEncoder&) = delete;
    LossyEncoder& operator= (const LossyEncoder&) = delete;

    /** Creates the file and starts the encoder at the bit rate of its list
        closest to kbps (the lower one on a tie). */
    [[nodiscard]] virtual juce::String open (const juce::File& file, int sampleRate, int numChannels, int kbps) = 0;

    /** Encodes count interleaved frames of numChannels 16-bit samples. */
    [[nodiscard]] virtual juce::String write (const int16_t* frames, int count) = 0;

    /** Drains the encoder and completes the file. */
    [[nodiscard]] virtual juce::String finish() = 0;

    /** The bit rate chosen by open, in kbps (0 before). */
    int bitRate() const noexcept { return chosenKbps; }
    int64_t framesWritten() const noexcept { return written; }

protected:
    LossyEncoder() = default;

    /** The rate of the list closest to kbps, the lower one on a tie. */
    static int closestRate (const juce::Array<int>& rates, int kbps);

    int chosenKbps = 0;
    int64_t written = 0;
};

} // namespace lorikeet
