#pragma once

#include <cstdint>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

namespace lorikeet
{

/** The reader of uncompressed WAV (RIFF, RF64, BW64) and AIFF / AIFC files:
    integer PCM of 8 to 32 bits, 32- and 64-bit float, A-law and mu-law.

    It reads only the bytes of the sound data chunk and believes the header
    only as far as the file bears it out:
    - a size the writer could not fill in (0xFFFFFFFF from a stream, or 0 in
      a file left unfinished, such as a recording cut short by a crash) means
      "to the end of the file";
    - an AIFF's length is bounded by its SSND chunk;
    - a file cut short keeps its header's length (lengthInSamples), while
      framesInFile() says how many whole frames are really there; frames past
      those read as zeros and make read() return false.

    Integer samples come as the framework's left-justified ints holding only
    the bits the header says are valid (bitsPerSample is their number, 8 for
    A-law and mu-law; frameBytes() gives the slots), float ones as floats. A sample narrower than its
    slot is found where the file's writer put it: at the top of the slot as
    the standard says, or in its low bytes as some writers do. */
class PcmFileReader : public juce::AudioFormatReader
{
public:
    enum class Container
    {
        wav,
        aiff
    };

    /** A reader for the stream, which it then owns; nullptr (the stream
        untouched and left with the caller) when the file is not one of these
        formats or holds a sample encoding this reader does not decode.
        `refusal`, when given, receives why an uncompressed file is not read
        when its header states a layout that cannot be (empty otherwise). */
    [[nodiscard]] static std::unique_ptr<PcmFileReader> open (juce::InputStream* stream, Container container,
                                                              juce::String* refusal = nullptr);

    /** Why the file is of these formats, uncompressed, and still not read:
        its header states a sample layout that cannot be (24-bit samples in
        2 bytes, more valid bits than the sample has). Empty otherwise. */
    static juce::String refusal (const juce::File& file, Container container);

    /** Whole frames of sound data present in the file (at most lengthInSamples). */
    int64_t framesInFile() const noexcept { return presentFrames; }

    /** The file ends before the length its header gives. */
    bool isCutOff() const noexcept { return presentFrames < lengthInSamples; }

    /** Bytes of one frame in the file. */
    int frameBytes() const noexcept { return bytesPerFrame; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    enum class Encoding
    {
        signedLE,
        signedBE,
        unsigned8,
        floatLE,
        floatBE,
        aLaw,
        muLaw
    };

    struct Layout;
    PcmFileReader (juce::InputStream* stream, const juce::String& nameOfFormat, const Layout& layout);

private:
    void convert (const uint8_t* bytes, int* const* dest, int numDest, int offset, int frames) const noexcept;

    Encoding encoding = Encoding::signedLE;
    int bytesPerSample = 2, bytesPerFrame = 4;
    int validBits = 16, validShift = 0;
    float floatScale = 1.0f;
    int64_t dataStart = 0, presentFrames = 0;
    juce::HeapBlock<uint8_t> scratch;
};

} // namespace lorikeet
