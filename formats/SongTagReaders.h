#pragma once

#include <juce_core/juce_core.h>

#include "model/SongTags.h"

namespace lorikeet
{

/** The tags of any sound file, read from its own bytes: ID3v2 (with ID3v1
    filling its gaps), FLAC, MP4, Ogg (Vorbis, Opus, FLAC, Speex), ASF (WMA)
    and WAV or AIFF chunks. Other files take the reader's metadata (the media
    decoder's keys). Never fails: damage gives what was found before it.

    A date keeps only its year where one can be found in it ("Oct 3, 1995"
    gives 1995, "05/24/99" 1999), else its text; several artists in one tag
    come joined as "A; B". */
SongTags readTags (const juce::File& file, const juce::StringPairArray& readerMetadata);
SongTags readTags (juce::InputStream& in, const juce::StringPairArray& readerMetadata);

SongTags readId3Tags (const juce::File& file);
SongTags readFlacTags (const juce::File& file);
SongTags readMp4Tags (const juce::File& file);
SongTags readOggTags (const juce::File& file);
SongTags readAsfTags (const juce::File& file);

// The same over any seekable stream (the file readers open one and call these).
SongTags readId3Tags (juce::InputStream& in);
SongTags readFlacTags (juce::InputStream& in);
SongTags readMp4Tags (juce::InputStream& in);
SongTags readOggTags (juce::InputStream& in);
SongTags readAsfTags (juce::InputStream& in);

/** The INFO ids of a RIFF WAVE stream's LIST/INFO chunks (every id, not only
    the ones the framework reader knows); empty for anything else. */
juce::StringPairArray readWavInfo (juce::InputStream& in);

/** Fills the track fields from a text "N" or "N/T". */
void parseTrackText (SongTags& tags, const juce::String& text);

} // namespace lorikeet
