#pragma once

#include <cstdint>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

namespace lorikeet
{

class AudioDecoder;

/** The reader of a CodecAudioFormat file: the system decoder's 32-bit float
    frames, exactly the encoded ones, with exact seeking. A request past the
    end reads zeros there. Damaged frames inside the stream read as zeros
    (counted by framesFilledAfterDamage()); a stream that stops before the end
    (a cut file) reads zeros from where it stopped (realEnd()). A request the
    decoder cannot serve at all (a seek that fails, a decoder that fails)
    returns false. */
class CodecAudioReader : public juce::AudioFormatReader
{
public:
    CodecAudioReader (juce::FileInputStream* input, const juce::String& nameOfFormat);
    ~CodecAudioReader() override;

    /** The decoder opened the file (its length may be 0: a stream without
        frames holds no audio). */
    bool isOpened() const noexcept { return opened; }

    juce::String getCodecName() const { return codecName; }
    juce::String getSubtype() const { return subtypeText; }
    /** Speaker bits as a WAVE channel mask, in the order the frames come; 0 when unknown. */
    uint32_t getChannelMask() const noexcept;
    /** The file's tags as the decoder reads them (lower-case keys). */
    juce::StringPairArray tags() const;

    /** Frames that were filled with silence because the stream was damaged
        there (the frames around them decoded and were kept); 0 when none. */
    int64_t framesFilledAfterDamage() const noexcept { return filledAfterDamage; }

    /** Where the stream really ended, when it ended before lengthInSamples
        (a cut file); -1 while no such end has been met. Frames from there on
        read as zeros: they are not in the file. */
    int64_t realEnd() const noexcept { return endMet; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    [[nodiscard]] bool seekTo (int64_t frame);
    [[nodiscard]] bool nextBlock();
    int64_t findRealEnd (int64_t before);

    std::unique_ptr<AudioDecoder> decoder;
    juce::String codecName, subtypeText;

    const float* decodedBlock = nullptr; // the decoder's last block, interleaved
    int blockOffset = 0, blockAvailable = 0;
    int64_t readPosition = 0; // the frame the next read continues from; -1 forces a seek
    bool blockFilled = false; // the last block is zeros standing in for damage
    bool endOfStream = false, readFailed = false, opened = false;
    int64_t streamEnd = -1; // where the decoder said the stream ended (-1: not said)
    int64_t filledAfterDamage = 0, endMet = -1;
    int64_t filledCountedTo = 0; // filled frames are counted once, as reading passes them
};

} // namespace lorikeet
