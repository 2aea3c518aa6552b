#pragma once

#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** The system's compressed-audio decoder (FFmpeg) for one file: AAC, ALAC,
    MP3, WMA, Opus and whatever else the library knows, as interleaved 32-bit
    float frames on a timeline that holds exactly the frames that were encoded:
    frame 0 is the first real frame (encoder priming already removed) and the
    timeline ends at getLength() (encoder padding cut off).

    Not thread-safe; one thread at a time may use it, any thread. */
class MediaDecoder
{
public:
    /** nullptr when the file cannot be opened, holds no audio stream, has no
        decoder, or has a rate outside 1..768000 Hz or 1..8 channels. */
    static std::unique_ptr<MediaDecoder> open (const juce::File& file);

    ~MediaDecoder();

    double getSampleRate() const noexcept;
    int getNumChannels() const noexcept;

    /** Frames on the timeline: from the container where it is exact, else found
        by decoding the file's tail. */
    int64_t getLength() const noexcept;

    /** WAVE_FORMAT_EXTENSIBLE speaker bits (equal to FFmpeg's AV_CH_* bits);
        0 when the file does not say. */
    uint32_t getChannelMask() const noexcept;

    /** "AAC", "ALAC", "MP3", "WMA", "Opus" or "FLAC" (others read as "AAC"). */
    juce::String getCodecName() const;

    /** The codec's WAVE format tag as a media subtype text: the tag in
        lower-case hexadecimal, then "-0-10" (AAC: "1610-0-10"). */
    juce::String getSubtype() const;

    /** The file's tags as the container and the audio stream give them,
        keys in lower case as FFmpeg names them ("title", "artist", "album",
        "album_artist", "genre", "date", "comment", "track"). */
    juce::StringPairArray getTags() const;

    /** One decoded block: frames interleaved, valid until the next call. */
    struct Block
    {
        const float* samples = nullptr;
        int numFrames = 0;
        int64_t firstFrame = 0;   // index of samples[0] on the timeline
    };

    enum class Status
    {
        block,    // a block with at least one frame
        end,      // the stream ended (at the length, or earlier if the file is cut short)
        failed    // the file could not be read or decoded
    };

    /** Positions the stream so that the blocks that follow start at or before
        `frame` (each codec's preroll included); the caller drops the frames up
        to its target using Block::firstFrame. False when the stream cannot
        seek there. */
    bool seek (int64_t frame);

    /** The next block after the previous one (or after a seek). */
    Status next (Block& block);

private:
    struct Impl;
    explicit MediaDecoder (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

} // namespace lorikeet
