#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"

namespace lorikeet::ui
{

/** The song names panel: the album's name and artist, and a title and an
    artist for every song between the dividers, each stored in the session's
    album marks as soon as it is typed.

    A row stands for the song it was built for: that stretch of the deck on
    that take of that track. A recording, a split or an edit can change the
    songs while the panel is open; a row whose song is no longer there stores
    nothing, and the panel then builds its rows again from the new songs (or
    hands that over to onStale). Message thread only. */
class SongNamesPanel
    : public juce::Component
    , private juce::ChangeListener
    , private juce::AsyncUpdater
    , private juce::FocusChangeListener
{
public:
    static constexpr int panelWidth = 540, rowHeight = 30, mostRowsShown = 10;

    /** The panel's height for a number of songs: up to ten rows show at once, the rest scroll. */
    static int heightFor (size_t songs) noexcept;

    /** One song's names. */
    class Row : public juce::Component
    {
    public:
        /** The row at `position` in the panel, for `song` of the current take. */
        Row (int position, const AlbumMarks::Song& song, const SongTags& tags);

        int getPosition() const noexcept { return position; }
        /** The song's entry in the tag list when the row was built. */
        size_t getTagIndex() const noexcept { return song.tagIndex; }
        DeckRange getRange() const noexcept { return song.range; }
        juce::TextEditor& getTitleBox() noexcept { return titleBox; }
        juce::TextEditor& getArtistBox() noexcept { return artistBox; }

        /** A change of either box's text. */
        std::function<void()> onChange;

        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        const int position;
        const AlbumMarks::Song song;
        juce::TextEditor titleBox, artistBox;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Row)
    };

    explicit SongNamesPanel (Session& session);
    ~SongNamesPanel() override;

    /** When set, called in place of building the rows again once the songs
        have changed under the panel; the owner may close (delete) it there. */
    std::function<void()> onStale;

    int getNumRows() const noexcept { return (int) rows.size(); }
    Row& getRow (int position) noexcept { return *rows[(size_t) position]; }
    juce::TextEditor& getAlbumNameBox() noexcept { return albumNameBox; }
    juce::TextEditor& getAlbumArtistBox() noexcept { return albumArtistBox; }
    juce::Viewport& getList() noexcept { return list; }

    /** A box reached with Tab below or above the list's view scrolls into it. */
    void globalFocusChanged (juce::Component* focused) override;

    /** Whether the songs are still those the rows were built for. */
    bool songsAreCurrent() const;
    /** Builds the rows again when the songs have changed (or calls onStale). */
    void checkSongs();

    /** The album's name box's first text: the album title when set, else
        the album every entry naming one agrees on, else the tape's name. */
    static juce::String initialAlbumName (const Session& session, const std::vector<SongTags>& entries);
    /** The album artist box's first text: the last entry's that has one. */
    static juce::String initialAlbumArtist (const std::vector<SongTags>& entries);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    /** What the rows were built for: the track, its take and the songs. */
    struct Basis
    {
        int trackId = -1;
        std::weak_ptr<const Take> take;
        std::vector<AlbumMarks::Song> songs;
    };

    Basis currentBasis() const;
    void buildRows();
    void rowChanged (Row& row);
    void albumNameChanged();
    void albumArtistChanged();
    SongTags entryAt (size_t tagIndex) const;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { checkSongs(); }
    void handleAsyncUpdate() override { checkSongs(); }

    Session& session;
    Basis basis;
    bool staleReported = false;
    juce::TextEditor albumNameBox, albumArtistBox;
    juce::Viewport list;
    juce::Component listContent;
    std::vector<std::unique_ptr<Row>> rows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SongNamesPanel)
};

} // namespace lorikeet::ui
