#include "formats/CodecAudioFormat.h"

#include <memory>

#include "formats/CodecAudioReader.h"

namespace lorikeet
{

namespace
{
// On this system FFmpeg does the decoding; the name says so.
const char* const decoderFormatName = "FFmpeg (AAC / WMA)";
} // namespace

//==============================================================================
CodecAudioFormat::CodecAudioFormat()
    : juce::AudioFormat (decoderFormatName,
                         juce::StringArray { ".m4a", ".aac", ".mp4", ".m4b", ".wma", ".opus", ".mp3" })
{
}

CodecAudioFormat::~CodecAudioFormat() = default;

juce::AudioFormatReader* CodecAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                            bool deleteStreamIfOpeningFails)
{
    auto* fileStream = dynamic_cast<juce::FileInputStream*> (sourceStream);
    if (fileStream == nullptr)
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }

    auto reader = std::make_unique<CodecAudioReader> (fileStream, getFormatName());
    if (! reader->isOpened())
    {
        if (! deleteStreamIfOpeningFails)
            reader->input = nullptr; // the caller keeps its stream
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
    static const std::pair<const char*, const char*> tagKeys[] = {
        { "title", "id3title" },     { "artist", "id3artist" },
        { "album", "id3album" },     { "album_artist", "id3albumArtist" },
        { "genre", "id3genre" },     { "date", "id3date" },
        { "comment", "id3comment" }, { "track", "id3trackNumber" },
    };
    for (const auto& [from, to] : tagKeys)
        if (tags.containsKey (from))
            reader->metadataValues.set (to, tags[from]);
    return reader.release();
}

void registerCodecAudioFormat (juce::AudioFormatManager& manager)
{
    manager.registerFormat (new CodecAudioFormat(), false);
}

} // namespace lorikeet
