#pragma once

#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** Writes one MP3 file (LAME, constant bit rate, with its LAME tag frame so
    that decoders trim the encoder's delay and padding) or one AAC-LC file in
    an .m4a container (FFmpeg's AAC encoder and MP4 muxer, with an edit list
    for the priming). Takes interleaved 16-bit frames. Every operation returns
    an error text, empty on success. Lives for one file; runs on the calling
    (job) thread. A half-written file is left on disk for the caller. */
class PlatformEncoder
{
public:
    enum class Codec
    {
        aac,
        mp3
    };

    PlatformEncoder();
    ~PlatformEncoder();

    PlatformEncoder (const PlatformEncoder&) = delete;
    PlatformEncoder& operator= (const PlatformEncoder&) = delete;

    /** Creates the file and starts the encoder at the bit rate of its list
        closest to kbps (the lower one on a tie). */
    juce::String open (const juce::File& file, int sampleRate, int numChannels, int kbps, Codec codec);

    /** Encodes count interleaved frames of numChannels 16-bit samples. */
    juce::String write (const int16_t* frames, int count);

    /** Drains the encoder and completes the file. */
    juce::String finish();

    /** The bit rate chosen by open, in kbps (0 before). */
    int bitRate() const noexcept { return chosenKbps; }
    int64_t framesWritten() const noexcept { return written; }

    /** The bit rates (kbps) the encoder offers for this rate and channel
        count, in rising order; empty when it can't write them. */
    static juce::Array<int> availableBitRates (Codec codec, int sampleRate, int numChannels);

private:
    struct Mp3;
    struct Aac;

    juce::String name() const;

    Codec codec = Codec::mp3;
    int rate = 0;
    int channels = 0;
    int chosenKbps = 0;
    int64_t written = 0;
    std::unique_ptr<Mp3> mp3;
    std::unique_ptr<Aac> aac;
};

} // namespace lorikeet
