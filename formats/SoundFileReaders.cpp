#include "formats/SoundFileReaders.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/CodecAudioFormat.h"
#include "formats/FlacFileReader.h"
#include "formats/PcmFileReader.h"
#include "formats/SoundContent.h"

namespace lorikeet
{

namespace
{
constexpr double maxSampleRate = 768000.0;
constexpr unsigned int maxChannels = 64;

/** The framework's formats with the extra extensions their files also carry. */
/** Uncompressed WAV and AIFF go through our own reader, which believes the
    header only as far as the file bears it out and reads float64, A-law and
    mu-law too; the framework's reader still gathers the metadata (RIFF INFO,
    markers), and reads what ours leaves (Ogg Vorbis inside a WAV). */
template <typename Base, PcmFileReader::Container container>
juce::AudioFormatReader* openUncompressed (Base& format, juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    if (stream == nullptr)
        return nullptr;
    const auto start = stream->getPosition();
    juce::StringPairArray metadata;
    {
        std::unique_ptr<juce::AudioFormatReader> theirs (format.Base::createReaderFor (stream, false));
        if (theirs != nullptr)
        {
            metadata = theirs->metadataValues;
            theirs->input = nullptr; // the stream stays ours
        }
        (void) stream->setPosition (start); // judged by the reader that follows
    }
    juce::String refusal;
    if (auto ours = PcmFileReader::open (stream, container, &refusal))
    {
        for (const auto& key : metadata.getAllKeys())
            if (! ours->metadataValues.containsKey (key))
                ours->metadataValues.set (key, metadata[key]);
        return ours.release();
    }
    if (refusal.isNotEmpty())
    {
        // The framework's reader would take it and read the wrong samples.
        if (deleteStreamIfOpeningFails)
            delete stream;
        return nullptr;
    }
    return format.Base::createReaderFor (stream, deleteStreamIfOpeningFails);
}

struct WavReaderFormat final : juce::WavAudioFormat
{
    bool canHandleFile (const juce::File& f) override { return f.hasFileExtension (".wav;.bwf;.wave"); }
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        return openUncompressed<juce::WavAudioFormat, PcmFileReader::Container::wav> (*this, stream,
                                                                                      deleteStreamIfOpeningFails);
    }
};

struct AiffReaderFormat final : juce::AiffAudioFormat
{
    bool canHandleFile (const juce::File& f) override { return f.hasFileExtension (".aiff;.aif;.aifc"); }
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        return openUncompressed<juce::AiffAudioFormat, PcmFileReader::Container::aiff> (*this, stream,
                                                                                        deleteStreamIfOpeningFails);
    }
};

struct OggReaderFormat final : juce::OggVorbisAudioFormat
{
    bool canHandleFile (const juce::File& f) override { return f.hasFileExtension (".ogg;.oga"); }
};

/** The formats to try on a file, in order. A file is read by what it holds:
    the readers of the extension its content usually has, then the system
    decoder for what they refuse (float64 in RF64, ADPCM or GSM in a WAV, Opus
    or FLAC in Ogg). Only a file whose content is not recognised is left to
    the readers its extension names. */
std::vector<juce::AudioFormat*> formatsFor (juce::AudioFormatManager& manager, const juce::File& file)
{
    std::vector<juce::AudioFormat*> list;
    auto add = [&list] (juce::AudioFormat* format)
    {
        if (std::find (list.begin(), list.end(), format) == list.end())
            list.push_back (format);
    };
    const auto content = sniffSoundContent (file);
    if (content != SoundContent::unknown)
    {
        const juce::File usual ("/x" + usualExtension (content));
        for (int i = 0; i < manager.getNumKnownFormats(); ++i)
            if (manager.getKnownFormat (i)->canHandleFile (usual))
                add (manager.getKnownFormat (i));
        for (int i = 0; i < manager.getNumKnownFormats(); ++i)
            if (dynamic_cast<CodecAudioFormat*> (manager.getKnownFormat (i)) != nullptr)
                add (manager.getKnownFormat (i));
    }
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
        if (manager.getKnownFormat (i)->canHandleFile (file))
            add (manager.getKnownFormat (i));
    return list;
}

juce::String joinedWildcard (const juce::StringArray& extensions)
{
    juce::StringArray patterns;
    for (auto& e : extensions)
        patterns.add ("*" + e);
    return patterns.joinIntoString (";");
}
} // namespace

juce::String uncompressedRefusal (const juce::File& file)
{
    const auto content = sniffSoundContent (file);
    if (content == SoundContent::wav)
        return PcmFileReader::refusal (file, PcmFileReader::Container::wav);
    if (content == SoundContent::aiff)
        return PcmFileReader::refusal (file, PcmFileReader::Container::aiff);
    return {};
}

void registerReaderSet (juce::AudioFormatManager& manager)
{
    manager.registerFormat (new WavReaderFormat(), true);
    manager.registerFormat (new AiffReaderFormat(), false);
    // FLAC through our own reader: it checks the stream's signature, fills
    // damaged frames and never claims more audio than the file holds.
    manager.registerFormat (new FlacFileFormat(), false);
    manager.registerFormat (new OggReaderFormat(), false);
    // MP3 goes through the system decoder too: it trims the encoder's delay and
    // padding as the LAME tag gives them, where the framework's MP3 reader
    // neither trims them nor refuses random bytes.
    registerCodecAudioFormat (manager);
}

bool readerLooksSane (const juce::AudioFormatReader& reader)
{
    return reader.sampleRate >= 1.0 && reader.sampleRate <= maxSampleRate && reader.numChannels >= 1
           && reader.numChannels <= maxChannels;
}

std::unique_ptr<juce::AudioFormatReader> openSoundFile (juce::AudioFormatManager& manager, const juce::File& file)
{
    // An uncompressed file whose header states what cannot be is read by no
    // one: the system decoder would guess.
    if (uncompressedRefusal (file).isNotEmpty())
        return nullptr;
    for (auto* format : formatsFor (manager, file))
    {
        auto in = std::make_unique<juce::FileInputStream> (file);
        if (! in->openedOk())
            return nullptr;
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (in.release(), true));
        if (reader != nullptr && readerLooksSane (*reader))
            return reader;
    }
    return nullptr;
}

const juce::StringArray& readableExtensions()
{
    static const juce::StringArray list { ".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga",
                                          ".mp3", ".m4a",  ".aac", ".mp4",  ".m4b",  ".wma",  ".opus" };
    return list;
}

const juce::StringArray& unreadableExtensions()
{
    static const juce::StringArray list { ".ape", ".wv", ".mka", ".ac3", ".caf", ".amr", ".tta", ".mpc", ".dts" };
    return list;
}

juce::String readableWildcard()
{
    return joinedWildcard (readableExtensions());
}
juce::String unreadableWildcard()
{
    return joinedWildcard (unreadableExtensions());
}

juce::String loadPattern()
{
    return "*.wav;*.mp3;*.flac;*.aif;*.aiff;*.ogg;"
           + joinedWildcard ({ ".m4a", ".aac", ".mp4", ".m4b", ".wma", ".opus" });
}

juce::String whatHoldsNoSound (const juce::File& file)
{
    const auto size = file.getSize();
    if (! file.existsAsFile())
        return {};
    if (size == 0)
        return "is empty";

    // An ID3v2 tag (with its footer, if it says it has one) and after it
    // nothing but padding, an ID3v1 tag or an APE tag, however large the
    // cover in it.
    juce::FileInputStream in (file);
    uint8_t head[10] = {};
    if (in.openedOk() && in.read (head, 10) == 10 && std::memcmp (head, "ID3", 3) == 0)
    {
        const int64_t tagSize = ((int64_t) (head[6] & 0x7F) << 21) | ((int64_t) (head[7] & 0x7F) << 14)
                                | ((int64_t) (head[8] & 0x7F) << 7) | (int64_t) (head[9] & 0x7F);
        const auto tagEnd = std::min<int64_t> (size, 10 + tagSize + ((head[5] & 0x10) != 0 ? 10 : 0));
        constexpr int64_t mostAfterTag = 1 << 16; // as much as padding and end tags are read
        if (size - tagEnd <= mostAfterTag && in.setPosition (tagEnd))
        {
            juce::MemoryBlock after;
            in.readIntoMemoryBlock (after);
            const auto* b = static_cast<const uint8_t*> (after.getData());
            const auto n = (int64_t) after.getSize();
            int64_t at = 0;
            while (at < n && b[at] == 0)
                ++at;
            const auto rest = n - at;
            const bool tagsOnly = rest == 0 || (rest == 128 && std::memcmp (b + at, "TAG", 3) == 0)
                                  || (rest >= 32 && std::memcmp (b + at, "APETAGEX", 8) == 0);
            if (tagsOnly)
                return "holds only tags, no sound";
        }
    }

    // Fewer bytes than the smallest header of any format read here.
    constexpr int64_t fewestBytes = 12;
    if (size < fewestBytes)
        return "holds only " + juce::String (size) + (size == 1 ? " byte" : " bytes") + ", too few for any sound";
    return {};
}

const char* const damagedHeaderMessage = "The file's header doesn't make sense - it may be damaged.";

juce::String whyUnreadable (const juce::File& file)
{
    if (const auto what = whatHoldsNoSound (file); what.isNotEmpty())
        return "The file " + what + ".";

    // A reader that takes the file but describes no playable sound (a rate
    // past 768 kHz, hundreds of channels) met a damaged header.
    if (file.existsAsFile())
    {
        if (const auto why = uncompressedRefusal (file); why.isNotEmpty())
            return why;
        juce::AudioFormatManager formats;
        registerReaderSet (formats);
        for (auto* format : formatsFor (formats, file))
        {
            std::unique_ptr<juce::AudioFormatReader> reader (
                format->createReaderFor (file.createInputStream().release(), true));
            if (reader != nullptr && ! readerLooksSane (*reader))
                return damagedHeaderMessage;
        }
    }

    // What the file holds decides, when it can be told: an Ogg Vorbis file
    // named .opus is not an Opus file.
    const auto content = file.existsAsFile() ? sniffSoundContent (file) : SoundContent::unknown;
    const auto extension =
        content != SoundContent::unknown ? usualExtension (content) : file.getFileExtension().toLowerCase();
    if (juce::StringArray { ".opus", ".m4a", ".m4b", ".aac", ".mp4", ".wma" }.contains (extension))
    {
        // The decoder itself says whether it is missing or the file is damaged.
        if (const auto why = whyCodecFileUnreadable (file); why.isNotEmpty())
            return why;
        return "FFmpeg could not decode this file - it may be damaged, or use a codec FFmpeg does not have.";
    }
    if (unreadableExtensions().contains (extension))
        return extension.substring (1).toUpperCase() + " files can't be read by Lorikeet.";
    return "Lorikeet can't read this file: it is not a WAV, AIFF, FLAC, Ogg Vorbis, MP3, M4A / AAC / ALAC, WMA or Opus "
           "file, or it is damaged.";
}

} // namespace lorikeet
