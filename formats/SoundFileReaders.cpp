#include "formats/SoundFileReaders.h"

#include "formats/CodecAudioFormat.h"
#include "formats/FlacFileReader.h"

namespace lorikeet
{

namespace
{
constexpr double maxSampleRate = 768000.0;
constexpr unsigned int maxChannels = 64;

/** The framework's formats with the extra extensions their files also carry. */
struct WavReaderFormat final : juce::WavAudioFormat
{
    bool canHandleFile (const juce::File& f) override { return f.hasFileExtension (".wav;.bwf;.wave"); }
};

struct AiffReaderFormat final : juce::AiffAudioFormat
{
    bool canHandleFile (const juce::File& f) override { return f.hasFileExtension (".aiff;.aif;.aifc"); }
};

struct OggReaderFormat final : juce::OggVorbisAudioFormat
{
    bool canHandleFile (const juce::File& f) override { return f.hasFileExtension (".ogg;.oga"); }
};

juce::String joinedWildcard (const juce::StringArray& extensions)
{
    juce::StringArray patterns;
    for (auto& e : extensions)
        patterns.add ("*" + e);
    return patterns.joinIntoString (";");
}
} // namespace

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
    for (int i = 0; i < manager.getNumKnownFormats(); ++i)
    {
        auto* format = manager.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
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

const char* const damagedHeaderMessage = "The file's header doesn't make sense - it may be damaged.";

juce::String whyUnreadable (const juce::File& file)
{
    // A reader that takes the file but describes no playable sound (a rate
    // past 768 kHz, hundreds of channels) met a damaged header.
    if (file.existsAsFile())
    {
        juce::AudioFormatManager formats;
        registerReaderSet (formats);
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        {
            auto* format = formats.getKnownFormat (i);
            if (! format->canHandleFile (file))
                continue;
            std::unique_ptr<juce::AudioFormatReader> reader (
                format->createReaderFor (file.createInputStream().release(), true));
            if (reader != nullptr && ! readerLooksSane (*reader))
                return damagedHeaderMessage;
        }
    }

    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".opus")
        return "Opus needs FFmpeg's Opus decoder (libavcodec); with it, Lorikeet reads it.";
    if (juce::StringArray { ".m4a", ".m4b", ".aac", ".mp4", ".wma" }.contains (extension))
        return "FFmpeg could not decode this file - it may be damaged, or use a codec FFmpeg does not have.";
    if (unreadableExtensions().contains (extension))
        return extension.substring (1).toUpperCase() + " files can't be read by Lorikeet.";
    return "Lorikeet can't read this file: it is not a WAV, AIFF, FLAC, Ogg Vorbis, MP3, M4A / AAC / ALAC, WMA or Opus "
           "file, or it is damaged.";
}

} // namespace lorikeet
