#pragma once

#include <cstdint>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>

namespace lorikeet
{

class MediaDecoder;

/** Read-only format that hands the compressed files the framework does not
    decode (or, for MP3, does not trim) to the system's media decoder.
    Claims ".m4a", ".aac", ".mp4", ".m4b", ".wma", ".opus" and ".mp3". */
class MediaFoundationAudioFormat : public juce::AudioFormat
{
public:
    MediaFoundationAudioFormat();
    ~MediaFoundationAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** Only a juce::FileInputStream opens (the decoder reads the file by its
        path). A reader that opens carries the metadata values "codec" and
        "subtype". */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

/** The decoder's reader: 32-bit float frames, exactly the encoded ones, with
    exact seeking. A request past the end reads zeros there; a request the
    decoder cannot serve in full (a seek that misses, a stream that stops or
    fails before the end) returns false. */
class MfReader : public juce::AudioFormatReader
{
public:
    explicit MfReader (juce::FileInputStream* input);
    ~MfReader() override;

    bool isOpened() const noexcept { return opened; }

    juce::String getCodecName() const { return codecName; }
    juce::String getSubtype() const { return subtypeText; }
    /** Speaker bits as a WAVE channel mask, in the order the frames come; 0 when unknown. */
    uint32_t getChannelMask() const noexcept;
    /** The file's tags as the decoder reads them (lower-case keys). */
    juce::StringPairArray tags() const;

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    bool seekTo (int64_t frame);
    bool nextBlock();

    std::unique_ptr<MediaDecoder> decoder;
    juce::String codecName, subtypeText;

    const float* decodedBlock = nullptr;   // the decoder's last block, interleaved
    int blockOffset = 0, blockAvailable = 0;
    int64_t readPosition = 0;              // the frame the next read continues from; -1 forces a seek
    bool endOfStream = false, readFailed = false, opened = false;
};

/** Registers the system media decoder's read-only format (not as the default). */
void registerMediaFoundation (juce::AudioFormatManager& manager);

} // namespace lorikeet
