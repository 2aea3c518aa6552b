/*
 * Holds a saved song's text tags, its track number and count (0 for none), and its cover image
 * bytes.
 */
#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** What a saved song is called and where it belongs. */
struct SongTags
{
    juce::String title;
    juce::String artist;
    juce::String album;
    juce::String albumArtist;
    juce::String year;
    juce::String genre;
    juce::String comment;
    int trackNumber = 0; // 0 = none
    int trackCount = 0;  // 0 = none
    juce::MemoryBlock cover;

    bool operator== (const SongTags& o) const noexcept
    {
        // Every field takes part, the cover's bytes included, so a changed cover alone makes two
        // tag sets differ.
        return title == o.title && artist == o.artist && album == o.album && albumArtist == o.albumArtist
               && year == o.year && genre == o.genre && comment == o.comment && trackNumber == o.trackNumber
               && trackCount == o.trackCount && cover == o.cover;
    }
    bool operator!= (const SongTags& o) const noexcept { return ! (*this == o); }
};

} // namespace lorikeet
