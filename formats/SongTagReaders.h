#pragma once

#include <juce_core/juce_core.h>

#include "model/SongTags.h"

namespace lorikeet
{

/** The tags of any sound file: its own ID3v2, FLAC or MP4 tags when it has
    them, otherwise the framework reader's metadata (RIFF INFO or Vorbis
    comment keys). Never fails: damage gives what was found before it. */
SongTags readTags (const juce::File& file, const juce::StringPairArray& readerMetadata);
SongTags readTags (juce::InputStream& in, const juce::StringPairArray& readerMetadata);

SongTags readId3Tags (const juce::File& file);
SongTags readFlacTags (const juce::File& file);
SongTags readMp4Tags (const juce::File& file);

// The same over any seekable stream (the file readers open one and call these).
SongTags readId3Tags (juce::InputStream& in);
SongTags readFlacTags (juce::InputStream& in);
SongTags readMp4Tags (juce::InputStream& in);

/** The INFO ids of a RIFF WAVE stream's LIST/INFO chunks (every id, not only
    the ones the framework reader knows); empty for anything else. */
juce::StringPairArray readWavInfo (juce::InputStream& in);

/** Fills the track fields from a text "N" or "N/T". */
void parseTrackText (SongTags& tags, const juce::String& text);

} // namespace lorikeet
