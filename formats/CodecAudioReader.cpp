#include "formats/CodecAudioReader.h"

#include <algorithm>

#include "platform/codecs/AudioDecoder.h"

namespace lorikeet
{

CodecAudioReader::CodecAudioReader (juce::FileInputStream* in, const juce::String& nameOfFormat)
    : juce::AudioFormatReader (in, nameOfFormat)
{
    bitsPerSample = 32;
    usesFloatingPointData = true;

    decoder = AudioDecoder::open (in->getFile());
    if (decoder == nullptr)
        return;

    sampleRate = decoder->getSampleRate();
    numChannels = (unsigned int) decoder->getNumChannels();
    lengthInSamples = decoder->getLength();
    codecName = decoder->getCodecName();
    subtypeText = decoder->getSubtype();
    opened = lengthInSamples > 0;
}

CodecAudioReader::~CodecAudioReader() = default;

juce::StringPairArray CodecAudioReader::tags() const
{
    return decoder != nullptr ? decoder->getTags() : juce::StringPairArray();
}

uint32_t CodecAudioReader::getChannelMask() const noexcept
{
    return decoder != nullptr ? decoder->getChannelMask() : 0;
}

bool CodecAudioReader::seekTo (int64_t frame)
{
    decodedBlock = nullptr;
    blockOffset = blockAvailable = 0;
    endOfStream = false;
    readFailed = ! decoder->seek (frame);
    readPosition = frame;
    return ! readFailed;
}

/** Fetches the block that holds readPosition, dropping whatever lies before it
    (a seek lands early by the codec's preroll). A block that starts past
    readPosition leaves a hole the decoder cannot fill: a failure. */
bool CodecAudioReader::nextBlock()
{
    decodedBlock = nullptr;
    blockOffset = blockAvailable = 0;

    while (! endOfStream && ! readFailed)
    {
        AudioDecoder::Block block;
        switch (decoder->next (block))
        {
            case AudioDecoder::Status::end: endOfStream = true; break;
            case AudioDecoder::Status::failed: readFailed = true; break;
            case AudioDecoder::Status::block:
            {
                const auto blockEnd = block.firstFrame + block.numFrames;
                if (blockEnd <= readPosition)
                    break; // before the target: drop it and decode on
                if (block.firstFrame > readPosition)
                {
                    readFailed = true;
                    break;
                }
                const auto pendingSkip = (int) (readPosition - block.firstFrame);
                decodedBlock = block.samples;
                blockOffset = pendingSkip;
                blockAvailable = block.numFrames - pendingSkip;
                return true;
            }
        }
    }
    return false;
}

bool CodecAudioReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                    juce::int64 startSampleInFile, int numSamples)
{
    if (! opened || numSamples <= 0)
        return opened;

    auto clearFrom = [&] (int offset, int count)
    {
        for (int i = 0; i < numDestChannels; ++i)
            if (destChannels[i] != nullptr)
                juce::zeromem (destChannels[i] + offset, sizeof (float) * (size_t) count);
    };

    if (startSampleInFile < 0 || startSampleInFile + numSamples > lengthInSamples)
    {
        clearFrom (startOffsetInDestBuffer, numSamples);
        if (startSampleInFile < 0)
        {
            const auto before = (int) std::min<juce::int64> (numSamples, -startSampleInFile);
            startOffsetInDestBuffer += before;
            numSamples -= before;
            startSampleInFile = 0;
        }
        numSamples = (int) std::clamp<juce::int64> (lengthInSamples - startSampleInFile, 0, numSamples);
        if (numSamples <= 0)
            return true;
    }

    if (startSampleInFile != readPosition && ! seekTo (startSampleInFile))
    {
        clearFrom (startOffsetInDestBuffer, numSamples);
        readPosition = -1;
        return false;
    }

    const int channels = (int) numChannels;
    int done = 0;
    while (done < numSamples)
    {
        if (blockAvailable == 0 && ! nextBlock())
            break;

        const int n = std::min (blockAvailable, numSamples - done);
        const float* src = decodedBlock + (size_t) blockOffset * (size_t) channels;
        for (int i = 0; i < numDestChannels; ++i)
        {
            auto* dest = reinterpret_cast<float*> (destChannels[i]);
            if (dest == nullptr)
                continue;
            dest += startOffsetInDestBuffer + done;
            const int c = std::min (i, channels - 1);
            for (int f = 0; f < n; ++f)
                dest[f] = src[f * channels + c];
        }
        blockOffset += n;
        blockAvailable -= n;
        readPosition += n;
        done += n;
    }

    if (done < numSamples)
    {
        // The stream ended or failed before the length it promised.
        clearFrom (startOffsetInDestBuffer + done, numSamples - done);
        readPosition = -1;
        return false;
    }
    return true;
}

} // namespace lorikeet
