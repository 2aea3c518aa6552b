#pragma once

#include <vector>

#include "model/SongTags.h"
#include "session/CommandAvailability.h"
#include "session/StatusLine.h"
#include "session/TapeDocument.h"

namespace lorikeet
{

/** The songs of a long take: the dividers between them on the deck's
    timeline, each song's tags and the album's title. They describe the take
    on the deck as it is, so whatever puts another take there clears them.
    Message thread only. */
class AlbumMarks
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void albumMarksChanged() = 0;
    };

    /** One song: its stretch of the deck and its entry in the tag list. */
    struct Song
    {
        DeckRange range;
        size_t tagIndex = 0;
    };

    AlbumMarks (const TapeDocument& document, StatusLine& status, const CommandGate& gate);
    void setListener (Listener* l) noexcept { listener = l; }

    const std::vector<DeckPosition>& dividers() const noexcept { return marks; }
    const std::vector<SongTags>& songTags() const noexcept { return tags; }
    const juce::String& albumTitle() const noexcept { return title; }
    size_t songCount() const noexcept { return marks.size() + 1; }

    /** The songs between the dividers (the last one includes the reverb's ring-out). */
    std::vector<Song> songs() const;
    /** The tags a song is saved with: its own, numbered, with the album's
        name, artist and cover filled in from the others. */
    SongTags tagsForSong (int index, const juce::String& albumName) const;

    /** Adds a divider inside the take (not within half a second of another), while the take can be edited. */
    void addDivider (DeckPosition position);
    /** Moves a divider, keeping it between its neighbours and inside the take. */
    void moveDivider (int index, DeckPosition position);
    void removeDivider (int index);
    void clearDividers();
    /** Puts a divider in the middle of each quiet gap of the current take and
        says what it found; returns the number of songs. */
    size_t findSongs (float thresholdDb, double minimumGapSeconds, double minimumSongSeconds);
    /** Dividers and names that a recording noted, in edit time of the current track. */
    void setFromRecording (const std::vector<int64_t>& editDividers, std::vector<SongTags> names);

    void setSongTags (int index, const SongTags& songTags);
    void setAlbumTitle (const juce::String& newTitle);

    /** Forgets the dividers and the names (another take is on the deck); `withTitle` the album's title too. */
    void clear (bool withTitle = true);

private:
    void fitTags();
    void changed();

    const TapeDocument& doc;
    StatusLine& status;
    const CommandGate& gate;
    Listener* listener = nullptr;
    std::vector<DeckPosition> marks;
    std::vector<SongTags> tags;
    juce::String title;

    JUCE_DECLARE_NON_COPYABLE (AlbumMarks)
};

} // namespace lorikeet
