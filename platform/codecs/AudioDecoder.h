#pragma once

#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** A compressed-audio decoder for one file: AAC, ALAC, MP3, WMA, Opus and
    whatever else the system's library knows, as interleaved 32-bit float
    frames on a timeline that holds exactly the frames that were encoded:
    frame 0 is the first real frame (encoder priming already removed) and the
    timeline ends at getLength() (encoder padding cut off).

    Not thread-safe; one thread at a time may use it, any thread. */
class AudioDecoder
{
public:
    /** Why open() gave no decoder. */
    enum class Problem
    {
        none,
        unreadable, // not a file the library can read, or damaged past reading
        noDecoder   // the stream is there but the library has no decoder for its codec
    };

    /** The system's decoder (FFmpeg) for the file; nullptr when the file
        cannot be opened, holds no audio stream, has no decoder, or has a rate
        outside 1..768000 Hz or 1..8 channels (`why`, when given, says
        which). */
    [[nodiscard]] static std::unique_ptr<AudioDecoder> open (const juce::File& file, Problem* why = nullptr);

    virtual ~AudioDecoder() = default;

    virtual double getSampleRate() const noexcept = 0;
    virtual int getNumChannels() const noexcept = 0;

    /** Frames on the timeline: from the container where it is exact, else found
        by decoding the file's tail (a damaged tail counts up to where it
        stops decoding). 0 when the file holds an audio stream without frames. */
    virtual int64_t getLength() const noexcept = 0;

    /** WAVE_FORMAT_EXTENSIBLE speaker bits; 0 when the file does not say. */
    virtual uint32_t getChannelMask() const noexcept = 0;

    /** "AAC", "ALAC", "MP3", "WMA", "Opus" or "FLAC" (others read as "AAC"). */
    virtual juce::String getCodecName() const = 0;

    /** The codec's WAVE format tag as a media subtype text: the tag in
        lower-case hexadecimal, then "-0-10" (AAC: "1610-0-10"). */
    virtual juce::String getSubtype() const = 0;

    /** The file's tags as the container and the audio stream give them, keys
        in lower case ("title", "artist", "album", "album_artist", "genre",
        "date", "comment", "track"). */
    virtual juce::StringPairArray getTags() const = 0;

    /** One decoded block: frames interleaved, valid until the next call. */
    struct Block
    {
        const float* samples = nullptr;
        int numFrames = 0;
        int64_t firstFrame = 0; // index of samples[0] on the timeline; at Status::end, where the stream ended
                                // (-1 when no frame came since the seek)
        bool filled = false;    // zeros standing in for frames the file lost to damage
    };

    enum class Status
    {
        block, // a block with at least one frame
        end,   // the stream ended (at the length, or earlier if the file is cut short)
        failed // the file could not be read or decoded
    };

    /** Positions the stream so that the blocks that follow start at or before
        `frame` (each codec's preroll included); the caller drops the frames up
        to its target using Block::firstFrame. False when the stream cannot
        seek there. */
    [[nodiscard]] virtual bool seek (int64_t frame) = 0;

    /** The next block after the previous one (or after a seek). Damaged
        frames are skipped as other players skip them, and what they held is
        handed back as a filled block of zeros, so that the audio after them
        stays at its time. */
    [[nodiscard]] virtual Status next (Block& block) = 0;
};

} // namespace lorikeet
