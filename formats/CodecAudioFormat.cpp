#include "formats/CodecAudioFormat.h"

#include <memory>

#include "formats/CodecAudioReader.h"
#include "platform/codecs/AudioDecoder.h"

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

juce::String whyCodecFileUnreadable (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (! juce::StringArray { ".m4a", ".aac", ".mp4", ".m4b", ".wma", ".opus" }.contains (extension))
        return {};

    AudioDecoder::Problem problem = AudioDecoder::Problem::none;
    const auto decoder = AudioDecoder::open (file, &problem);
    if (decoder != nullptr)
        return decoder->getLength() > 0 ? juce::String() : file.getFileName() + " holds no audio.";
    if (problem == AudioDecoder::Problem::noDecoder)
    {
        if (extension == ".opus")
            return "Opus needs FFmpeg's Opus decoder (libavcodec); with it, Lorikeet reads it.";
        return "FFmpeg could not decode this file - it may be damaged, or use a codec FFmpeg does not have.";
    }
    if (extension == ".opus")
        return "FFmpeg could not decode this file - it may be damaged."; // its decoder is there
    return "FFmpeg could not decode this file - it may be damaged, or use a codec FFmpeg does not have.";
}

void registerCodecAudioFormat (juce::AudioFormatManager& manager)
{
    manager.registerFormat (new CodecAudioFormat(), false);
}

} // namespace lorikeet
