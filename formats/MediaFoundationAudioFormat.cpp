/*
 * Hands compressed files to the system media decoder and serves them as 32-bit float frames
 * through a read-only AudioFormat. createReaderFor accepts only file streams, builds an MfReader
 * that opens the decoder by the file's path, and copies the codec, subtype, channel mask and
 * chosen tags into the reader's metadata under the framework's keys. MfReader keeps a cursor,
 * readPosition, and the current decoded block. A read that starts at the cursor goes on consuming
 * blocks in order; any other start seeks first. A seek that fails, or a stream that ends or fails
 * early, zeroes the rest of the read and sets the cursor to -1, so the next read seeks again.
 */
#include "formats/MediaFoundationAudioFormat.h"

#include <algorithm>

#include "platform/codecs/MediaDecoder.h"

namespace lorikeet
{

namespace
{
// On this system FFmpeg does the decoding; the name says so.
const char* const decoderFormatName = "FFmpeg (AAC / WMA)";
} // namespace

//==============================================================================
MediaFoundationAudioFormat::MediaFoundationAudioFormat()
    : juce::AudioFormat (decoderFormatName, juce::StringArray { ".m4a", ".aac", ".mp4", ".m4b", ".wma", ".opus", ".mp3" })
{
}

MediaFoundationAudioFormat::~MediaFoundationAudioFormat() = default;

juce::AudioFormatReader* MediaFoundationAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                                      bool deleteStreamIfOpeningFails)
{
    // The decoder opens the file by its path rather than reading the stream, so any other kind of
    // stream is refused.
    auto* fileStream = dynamic_cast<juce::FileInputStream*> (sourceStream);
    if (fileStream == nullptr)
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }

    auto reader = std::make_unique<MfReader> (fileStream);
    if (! reader->isOpened())
    {
        // The reader's destructor deletes its input stream; clearing the pointer first leaves the
        // caller's stream alive.
        if (! deleteStreamIfOpeningFails)
            reader->input = nullptr;   // the caller keeps its stream
        return nullptr;
    }

    reader->metadataValues.set ("codec", reader->getCodecName());
    reader->metadataValues.set ("subtype", reader->getSubtype());
    // The speaker layout the decoder reports, under the key the WAV reader
    // uses for its channel mask (Ogg and Opus order 5.1 differently from WAV).
    if (reader->getChannelMask() != 0)
        reader->metadataValues.set ("ChannelMask", juce::String ((juce::int64) reader->getChannelMask()));
    // Song tags under the keys the framework's Ogg Vorbis reader uses, so the
    // tag reader takes them the same way.
    const auto tags = reader->tags();
    // Only tags the decoder actually reports are copied; absent keys leave the metadata unset.
    static const std::pair<const char*, const char*> tagKeys[] = {
        { "title", "id3title" },     { "artist", "id3artist" },   { "album", "id3album" },
        { "album_artist", "id3albumArtist" }, { "genre", "id3genre" }, { "date", "id3date" },
        { "comment", "id3comment" }, { "track", "id3trackNumber" },
    };
    for (const auto& [from, to] : tagKeys)
        if (tags.containsKey (from))
            reader->metadataValues.set (to, tags[from]);
    return reader.release();
}

void registerMediaFoundation (juce::AudioFormatManager& manager)
{
    // false: this format is registered without becoming the manager's default.
    manager.registerFormat (new MediaFoundationAudioFormat(), false);
}

//==============================================================================
MfReader::MfReader (juce::FileInputStream* in) : juce::AudioFormatReader (in, decoderFormatName)
{
    // Every codec is reported as 32-bit float, so readSamples writes floats into the int buffers
    // it is given.
    bitsPerSample = 32;
    usesFloatingPointData = true;

    decoder = MediaDecoder::open (in->getFile());
    if (decoder == nullptr)
        return;

    sampleRate = decoder->getSampleRate();
    numChannels = (unsigned int) decoder->getNumChannels();
    lengthInSamples = decoder->getLength();
    codecName = decoder->getCodecName();
    subtypeText = decoder->getSubtype();
    // A decoder that reports no length counts as not opened, and createReaderFor then returns
    // null.
    opened = lengthInSamples > 0;
}

MfReader::~MfReader() = default;

juce::StringPairArray MfReader::tags() const
{
    return decoder != nullptr ? decoder->getTags() : juce::StringPairArray();
}

uint32_t MfReader::getChannelMask() const noexcept
{
    return decoder != nullptr ? decoder->getChannelMask() : 0;
}

bool MfReader::seekTo (int64_t frame)
{
    // Drops the held block and clears both sticky flags so nextBlock starts fresh after the seek.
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
bool MfReader::nextBlock()
{
    decodedBlock = nullptr;
    blockOffset = blockAvailable = 0;

    while (! endOfStream && ! readFailed)
    {
        MediaDecoder::Block block;
        switch (decoder->next (block))
        {
            case MediaDecoder::Status::end:    endOfStream = true; break;
            case MediaDecoder::Status::failed: readFailed = true; break;
            case MediaDecoder::Status::block:
            {
                const auto blockEnd = block.firstFrame + block.numFrames;
                // Blocks that end at or before the cursor are what the codec's preroll decodes
                // after a seek.
                if (blockEnd <= readPosition)
                    break;   // before the target: drop it and decode on
                if (block.firstFrame > readPosition)
                {
                    readFailed = true;
                    break;
                }
                // For example, with readPosition 1000 and a block of 1024 frames at 960: the block
                // ends at 1984, 40 frames are skipped, and 984 remain available.
                const auto pendingSkip = (int) (readPosition - block.firstFrame);
                decodedBlock = block.samples;
                blockOffset = pendingSkip;
                blockAvailable = block.numFrames - pendingSkip;
                return true;
            }
        }
    }
    // Reached only at the end of the stream or after a failure; both flags stay set until the next
    // seekTo.
    return false;
}

bool MfReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                            juce::int64 startSampleInFile, int numSamples)
{
    // A reader that never opened always fails; an empty request succeeds.
    if (! opened || numSamples <= 0)
        return opened;

    auto clearFrom = [&] (int offset, int count)
    {
        for (int i = 0; i < numDestChannels; ++i)
            if (destChannels[i] != nullptr)
                juce::zeromem (destChannels[i] + offset, sizeof (float) * (size_t) count);
    };

    // For example, start -10, 100 frames, length 50: all 100 are cleared, the first 10 stay zero,
    // reading starts at frame 0 at offset 10, and the count is clamped to 50.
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

    // A read that continues where the last one ended needs no seek.
    if (startSampleInFile != readPosition && ! seekTo (startSampleInFile))
    {
        clearFrom (startOffsetInDestBuffer, numSamples);
        // -1 matches no valid start, so the next read seeks.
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
            // Destination channels past the decoder's repeat its last channel; with stereo into
            // four, channels 2 and 3 both get channel 1.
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
        // The decoder's position no longer matches, so the next read must seek.
        readPosition = -1;
        return false;
    }
    return true;
}

} // namespace lorikeet
