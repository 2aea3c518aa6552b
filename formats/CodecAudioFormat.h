#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace lorikeet
{

/** Read-only format that hands the compressed files the framework does not
    decode (or, for MP3, does not trim) to the system's audio decoder.
    Claims ".m4a", ".aac", ".mp4", ".m4b", ".wma", ".opus" and ".mp3". */
class CodecAudioFormat : public juce::AudioFormat
{
public:
    CodecAudioFormat();
    ~CodecAudioFormat() override;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** Only a juce::FileInputStream opens (the decoder reads the file by its
        path). A reader that opens carries the metadata values "codec" and
        "subtype". */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

/** Why the system decoder does not read a file with one of the extensions
    only it claims (".m4a", ".aac", ".mp4", ".m4b", ".wma", ".opus"), in the
    user's words: the codec's decoder is missing, or the file is damaged; a
    file that opens but holds no frames "holds no audio". Empty when the file
    reads, or has another extension. */
juce::String whyCodecFileUnreadable (const juce::File& file);

/** Registers the system decoder's read-only format (not as the default). */
void registerCodecAudioFormat (juce::AudioFormatManager& manager);

} // namespace lorikeet
