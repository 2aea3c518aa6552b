#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** What a sound file holds, told by its first bytes rather than its name. */
enum class SoundContent
{
    unknown,
    wav,       // RIFF, RF64 or BW64 with WAVE
    aiff,      // FORM with AIFF or AIFC
    flac,      // native FLAC (an ID3 tag before it is stepped over)
    oggVorbis, // Ogg whose first packet is a Vorbis header
    oggOpus,
    oggFlac,
    oggOther,
    mpeg, // an ID3 tag or an MPEG audio frame sync
    adts, // raw AAC in ADTS frames
    mp4,  // ISO media ("ftyp")
    asf   // Windows Media
};

/** Reads the start of the file; unknown when it cannot be read or matches nothing. */
SoundContent sniffSoundContent (const juce::File& file);

/** The extension (with dot) a file of this content usually has; empty for unknown. */
juce::String usualExtension (SoundContent content);

/** The name the converter gives files of this content ("WAV", "AIFF", "FLAC",
    "OGG", "Opus", "MP3", "AAC", "WMA"); empty for unknown and for MP4, whose
    name depends on the codec inside. */
juce::String contentFormatName (SoundContent content);

} // namespace lorikeet
