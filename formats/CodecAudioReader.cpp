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
    opened = lengthInSamples >= 0;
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
    blockFilled = false;
    endOfStream = false;
    streamEnd = -1;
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
    blockFilled = false;

    while (! endOfStream && ! readFailed)
    {
        AudioDecoder::Block block;
        switch (decoder->next (block))
        {
            case AudioDecoder::Status::end:
                endOfStream = true;
                streamEnd = block.firstFrame;
                break;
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
                blockFilled = block.filled;
                return true;
            }
        }
    }
    return false;
}

/** Where the stream really ends, found from before `before` (a seek that
    landed past the frames that are there sees none): further and further
    back until a seek lands on frames, then decoded to their end. */
int64_t CodecAudioReader::findRealEnd (int64_t before)
{
    for (int64_t back = 65536;; back *= 4)
    {
        const auto from = std::max<int64_t> (0, before - back);
        int64_t end = -1;
        if (decoder->seek (from))
        {
            for (;;)
            {
                AudioDecoder::Block block;
                const auto status = decoder->next (block);
                if (status == AudioDecoder::Status::block)
                {
                    end = block.firstFrame + block.numFrames;
                    continue;
                }
                if (status == AudioDecoder::Status::end && block.firstFrame >= 0)
                    end = std::max (end, block.firstFrame);
                break;
            }
        }
        if (end >= 0 || from == 0)
            return std::clamp<int64_t> (end, 0, before);
    }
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

    // Frames outside the stream read as zeros: before 0, past the length, and
    // past the real end of a stream that stopped early.
    const auto end = endMet >= 0 ? std::min<juce::int64> (endMet, lengthInSamples) : lengthInSamples;
    if (startSampleInFile < 0 || startSampleInFile + numSamples > end)
    {
        clearFrom (startOffsetInDestBuffer, numSamples);
        if (startSampleInFile < 0)
        {
            const auto before = (int) std::min<juce::int64> (numSamples, -startSampleInFile);
            startOffsetInDestBuffer += before;
            numSamples -= before;
            startSampleInFile = 0;
        }
        numSamples = (int) std::clamp<juce::int64> (end - startSampleInFile, 0, numSamples);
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
        if (blockFilled && readPosition + n > filledCountedTo)
        {
            filledAfterDamage += readPosition + n - std::max (readPosition, filledCountedTo);
            filledCountedTo = readPosition + n;
        }
        blockOffset += n;
        blockAvailable -= n;
        readPosition += n;
        done += n;
    }

    if (done < numSamples)
    {
        clearFrom (startOffsetInDestBuffer + done, numSamples - done);
        const auto stoppedAt = readPosition;
        readPosition = -1;
        if (readFailed)
            return false;
        // The stream stopped before its length: a cut file. Where it stopped
        // is known when frames came since the seek; else it lies further back.
        endMet = streamEnd >= 0 ? std::min (streamEnd, stoppedAt) : findRealEnd (stoppedAt);
        return true;
    }
    return true;
}

} // namespace lorikeet
