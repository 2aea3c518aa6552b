/*
 * Lets the user name the album and each song between the deck's dividers, storing every edit in
 * the session's album marks as it is typed. When buildRows makes one Row per song, it records a
 * Basis: the current track's id, its take and the song list. Every session change, and every
 * queued update, goes through checkSongs, which compares the session with that Basis and either
 * rebuilds the rows or reports once to onStale. A Row only passes on its text changes; rowChanged
 * finds the row's song again by deck range before storing its title and artist. The album artist
 * is copied into every song's tag entry.
 */
#include "ui/panels/SongNamesPanel.h"

#include <algorithm>

#include "ui/TapeLookAndFeel.h"
#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"

namespace lorikeet::ui
{

namespace
{
constexpr int margin = 16;
constexpr int boxTop = 40, boxHeight = 26, albumNameWidth = 300;
// listBelow is 38 pixels: the strip under the list where the hint text is painted.
constexpr int headingTop = 90, listTop = 108, listBelow = 146 - listTop;
constexpr int numberWidth = 32, titleLeft = 40, titleWidth = 270, artistLeft = 318;
// When the list scrolls, rows lose this much width so their boxes stay clear of the bar.
constexpr int scrollBarThickness = 8;

// Sets the panel's font, the skin's colours and a placeholder drawn in the hint ink; used for both
// album boxes and for both boxes of every row.
void styleBox (juce::TextEditor& box, const juce::String& title, const juce::String& placeholder)
{
    const auto& skin = SkinList::shared().current();
    box.setTitle (title);
    box.setFont (Fonts::interface (13.0f));
    box.setIndents (6, 0);
    // Centred, so the placeholder and the typed text sit on the same line.
    box.setJustification (juce::Justification::centredLeft);
    box.setColour (juce::TextEditor::textColourId, Inks::of (skin)[Inks::fieldText]);
    box.setColour (juce::TextEditor::backgroundColourId, juce::Colour (TapeLookAndFeel::entryField));
    box.setColour (juce::TextEditor::outlineColourId, skin[Skin::wave]);
    box.setColour (juce::TextEditor::focusedOutlineColourId, skin[Skin::wave]);
    box.setColour (juce::TextEditor::highlightColourId, skin[Skin::wave].withAlpha (0.35f));
    box.setTextToShowWhenEmpty (placeholder, Inks::of (skin)[Inks::fieldTextHint]);
}

// Pads to at least two digits: 7 gives "07", 12 stays "12", 123 stays "123".
juce::String twoDigits (int n)
{
    return juce::String (n).paddedLeft ('0', 2);
}

// True only when the counts match and each pair has the same deck range and tag index; the names
// in the tags play no part.
bool sameSongs (const std::vector<AlbumMarks::Song>& a, const std::vector<AlbumMarks::Song>& b)
{
    return std::equal (a.begin(), a.end(), b.begin(), b.end(),
                       [] (const AlbumMarks::Song& x, const AlbumMarks::Song& y)
                       { return x.range == y.range && x.tagIndex == y.tagIndex; });
}
} // namespace

//==============================================================================
// A row

SongNamesPanel::Row::Row (int positionInPanel, const AlbumMarks::Song& songOfRow, const SongTags& tags)
    : position (positionInPanel),
      song (songOfRow)
{
    // Rows count from one, so position 0 is "Track 1" in the titles and placeholder and "01" in
    // the painted number.
    const auto number = juce::String (position + 1);
    setTitle ("Track " + number);
    styleBox (titleBox, "Title of track " + number, "Track " + number);
    styleBox (artistBox, "Artist of track " + number, "Artist");
    // The texts go in before the callbacks: filling the boxes stores nothing.
    titleBox.setText (tags.title, false);
    artistBox.setText (tags.artist, false);
    // Both boxes share this one handler, so a change in either calls onChange without saying which
    // box changed; rowChanged reads both.
    titleBox.onTextChange = [this]
    {
        if (onChange)
            onChange();
    };
    artistBox.onTextChange = titleBox.onTextChange;
    addAndMakeVisible (titleBox);
    addAndMakeVisible (artistBox);
}

void SongNamesPanel::Row::resized()
{
    // The title box starts right of the 32-pixel number column; the artist box runs from 318 to 4
    // pixels short of the row's right edge.
    titleBox.setBounds (titleLeft, 3, titleWidth, 24);
    artistBox.setBounds (artistLeft, 3, getWidth() - artistLeft - 4, 24);
}

void SongNamesPanel::Row::paint (juce::Graphics& g)
{
    g.setColour (Inks::of (SkinList::shared().current())[Inks::bandAccent]);
    g.setFont (Fonts::mono (13.0f));
    g.drawText (twoDigits (position + 1), 0, 0, numberWidth, getHeight(), juce::Justification::centred);
}

//==============================================================================
// The panel

int SongNamesPanel::heightFor (size_t songs) noexcept
{
    // At most ten rows count toward the height, and 146 pixels cover the boxes, heading and hint:
    // 3 songs give 3*30+146 = 236; 14 songs give 10*30+146 = 446, and the other four scroll.
    return (int) std::min (songs, (size_t) mostRowsShown) * rowHeight + listTop + listBelow;
}

// The album boxes get their callbacks only after buildRows has filled them, and both listeners
// added here are removed in the destructor.
SongNamesPanel::SongNamesPanel (Session& s) : session (s)
{
    setTitle ("Song names");
    styleBox (albumNameBox, "Album name", "The album's name");
    styleBox (albumArtistBox, "Album artist", "Its artist (or Various Artists)");
    addAndMakeVisible (albumNameBox);
    addAndMakeVisible (albumArtistBox);

    list.setTitle ("Songs");
    // Vertical bar only, shown when needed; vertical scrolling works even without the bar, and
    // there is no horizontal scrolling.
    list.setScrollBarsShown (true, false, true, false);
    list.setScrollBarThickness (scrollBarThickness);
    list.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId,
                                           SkinList::shared().current()[Skin::wave].withAlpha (0.6f));
    // The viewport shows listContent without owning it: listContent is a member and is destroyed
    // with the panel.
    list.setViewedComponent (&listContent, false);
    // Tab goes from the album's boxes straight to the first title: the list
    // itself takes no keys (they would go nowhere).
    list.setWantsKeyboardFocus (false);
    addAndMakeVisible (list);

    buildRows();
    albumNameBox.onTextChange = [this] { albumNameChanged(); };
    albumArtistBox.onTextChange = [this] { albumArtistChanged(); };
    session.addChangeListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

SongNamesPanel::~SongNamesPanel()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    session.removeChangeListener (this);
}

void SongNamesPanel::globalFocusChanged (juce::Component* focused)
{
    // Only components inside the list's content count; focus anywhere else on the desktop leaves
    // the scroll alone.
    if (focused == nullptr || ! listContent.isParentOf (focused))
        return;
    // The focused box in listContent coordinates, the same space as the viewport's view area.
    const auto box = listContent.getLocalArea (focused, focused->getLocalBounds());
    const auto view = list.getViewArea();
    // Scrolls only as far as needed, with 4 pixels to spare: with a 300-pixel view at 0 and a box
    // ending at 330, the view moves to 34.
    if (box.getY() < view.getY())
        list.setViewPosition (0, box.getY() - 4);
    else if (box.getBottom() > view.getBottom())
        list.setViewPosition (0, box.getBottom() + 4 - view.getHeight());
}

SongNamesPanel::Basis SongNamesPanel::currentBasis() const
{
    Basis now;
    // With no current track, trackId stays -1 and the take empty, while the songs still come from
    // the album.
    if (const auto* track = session.document().currentTrackPtr())
    {
        now.trackId = track->id;
        now.take = track->take;
    }
    now.songs = session.album().songs();
    return now;
}

bool SongNamesPanel::songsAreCurrent() const
{
    const auto now = currentBasis();
    // Another take on the track is another set of songs, even where the
    // stretches happen to match.
    return now.trackId == basis.trackId && now.take.lock() == basis.take.lock() && sameSongs (now.songs, basis.songs);
}

void SongNamesPanel::checkSongs()
{
    if (songsAreCurrent())
        return;
    // With onStale set, the panel never rebuilds itself; staleReported is reset only by buildRows,
    // so repeated changes report once.
    if (onStale)
    {
        // The owner may delete the panel here: nothing may follow the call.
        if (! staleReported)
        {
            staleReported = true;
            onStale();
        }
        return;
    }
    buildRows();
}

SongTags SongNamesPanel::entryAt (size_t tagIndex) const
{
    const auto& tags = session.album().songTags();
    // A tag index past the end gives empty tags, so a song with no entry yet starts with blank
    // boxes.
    return tagIndex < tags.size() ? tags[tagIndex] : SongTags();
}

void SongNamesPanel::buildRows()
{
    // The basis is taken first, so later checks compare against exactly the songs these rows show.
    basis = currentBasis();
    staleReported = false;
    rows.clear();
    std::vector<SongTags> entries;
    for (size_t i = 0; i < basis.songs.size(); ++i)
    {
        const auto& song = basis.songs[i];
        entries.push_back (entryAt (song.tagIndex));
        auto row = std::make_unique<Row> ((int) i, song, entries.back());
        // The row is captured by raw pointer; rows owns it, and a rebuild deletes the row, its
        // boxes and this callback together.
        row->onChange = [this, r = row.get()] { rowChanged (*r); };
        listContent.addAndMakeVisible (*row);
        rows.push_back (std::move (row));
    }

    // A box being typed in keeps what is typed: it is stored already.
    if (! albumNameBox.hasKeyboardFocus (true))
        albumNameBox.setText (initialAlbumName (session, entries), false);
    if (! albumArtistBox.hasKeyboardFocus (true))
        albumArtistBox.setText (initialAlbumArtist (entries), false);

    // setSize lays out again when the height changes; when the height is unchanged, resized is
    // called directly so the new rows still get bounds.
    const int height = heightFor (rows.size());
    if (getHeight() != height)
        setSize (panelWidth, height);
    else
        resized();
    repaint();
}

juce::String SongNamesPanel::initialAlbumName (const Session& session, const std::vector<SongTags>& entries)
{
    // A stored album title wins outright; after that, entries with an empty album are skipped.
    if (session.album().albumTitle().isNotEmpty())
        return session.album().albumTitle();
    juce::String agreed;
    for (const auto& entry : entries)
    {
        if (entry.album.isEmpty())
            continue;
        // Albums "A", "", "A" give "A"; "A" and "B" disagree and give the tape's display name, as
        // do entries that name no album.
        if (agreed.isEmpty())
            agreed = entry.album;
        else if (entry.album != agreed)
            return session.tapeDisplayName();
    }
    return agreed.isNotEmpty() ? agreed : session.tapeDisplayName();
}

juce::String SongNamesPanel::initialAlbumArtist (const std::vector<SongTags>& entries)
{
    // Walks back from the last entry, so the latest song that names an album artist decides; if
    // none does, the box starts empty.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->albumArtist.isNotEmpty())
            return it->albumArtist;
    return {};
}

//==============================================================================
// Storing what is typed

void SongNamesPanel::rowChanged (Row& row)
{
    // The row's song, looked up afresh: its entry moves when a divider is
    // added or removed before it, and it may be gone altogether.
    const auto now = currentBasis();
    // The take is compared by identity, as in songsAreCurrent, so the same ranges on another take
    // are other songs.
    const bool sameTake = now.trackId == basis.trackId && now.take.lock() == basis.take.lock();
    // Matches on range alone; the tag index comes from the fresh song, not from the one the row
    // was built with.
    const auto song = std::find_if (now.songs.begin(), now.songs.end(),
                                    [&row] (const AlbumMarks::Song& s) { return s.range == row.getRange(); });
    if (! sameTake || song == now.songs.end())
    {
        // Not under this panel's feet: the rows are replaced from the
        // message loop, never while one of their boxes is calling.
        triggerAsyncUpdate();
        return;
    }
    // Starts from the stored entry, so fields the row does not edit, such as the album artist, are
    // kept.
    auto entry = entryAt (song->tagIndex);
    entry.title = row.getTitleBox().getText().trim();
    entry.artist = row.getArtistBox().getText().trim();
    session.album().setSongTags ((int) song->tagIndex, entry);
}

void SongNamesPanel::albumNameChanged()
{
    // Stored on every keystroke. An empty box stores an empty title, and the next build of the
    // rows then falls back to the entries' album or the tape's name.
    session.album().setAlbumTitle (albumNameBox.getText().trim());
}

void SongNamesPanel::albumArtistChanged()
{
    const auto artist = albumArtistBox.getText().trim();
    auto& album = session.album();
    // One setSongTags call per song, each keeping that entry's other fields and setting the same
    // album artist.
    for (size_t i = 0; i < album.songCount(); ++i)
    {
        auto entry = entryAt (i);
        entry.albumArtist = artist;
        album.setSongTags ((int) i, entry);
    }
}

//==============================================================================
// Layout and drawing

void SongNamesPanel::resized()
{
    albumNameBox.setBounds (margin, boxTop, albumNameWidth, boxHeight);
    albumArtistBox.setBounds (margin + albumNameWidth + 8, boxTop, getWidth() - (margin + albumNameWidth + 8) - margin,
                              boxHeight);
    // The list leaves 16 pixels on the left, 8 on the right and the 38-pixel hint strip below.
    list.setBounds (margin, listTop, getWidth() - 24, getHeight() - listTop - listBelow);

    const int contentHeight = (int) rows.size() * rowHeight;
    // Example: 12 rows are 360 pixels tall in a 300-pixel list, so they scroll and each row is 8
    // pixels narrower, leaving room for the bar.
    const bool scrolls = contentHeight > list.getHeight();
    const int rowWidth = list.getWidth() - (scrolls ? scrollBarThickness : 0);
    listContent.setSize (rowWidth, contentHeight);
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, (int) i * rowHeight, rowWidth, rowHeight);
}

void SongNamesPanel::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto bounds = getLocalBounds().toFloat();
    g.setGradientFill (
        juce::ColourGradient::vertical (skin[Skin::bandLight], 0.0f, skin[Skin::band], bounds.getBottom()));
    g.fillRoundedRectangle (bounds, 6.0f);

    const auto& inks = Inks::of (skin);
    const int count = (int) rows.size();
    g.setColour (inks[Inks::bandTitle]);
    g.setFont (Fonts::interface (14.0f, true));
    // One song reads "1 track"; every other count, zero included, reads "tracks".
    g.drawText ("THE SONGS  -  " + juce::String (count) + (count == 1 ? " track" : " tracks"), margin, 10,
                getWidth() - 2 * margin, 22, juce::Justification::centredLeft);

    g.setColour (inks[Inks::bandTextSoft]);
    g.setFont (Fonts::interface (9.5f, true));
    // The list is inset by margin, so the headings sit at margin plus the offsets of the rows'
    // boxes.
    g.drawText ("TITLE", margin + titleLeft, headingTop, titleWidth, 14, juce::Justification::centredLeft);
    g.drawText ("ARTIST", margin + artistLeft, headingTop, titleWidth, 14, juce::Justification::centredLeft);

    g.setColour (inks[Inks::bandTextHint]);
    g.setFont (Fonts::interface (9.0f));
    // The hint sits in the bottom strip, 6 pixels in from its top and bottom, on at most two
    // lines.
    g.drawFittedText ("The names go into the file names (\"03 - Title\") and the tags, with the cover, when the album "
                      "is saved.",
                      margin, getHeight() - listBelow + 6, getWidth() - 2 * margin, listBelow - 12,
                      juce::Justification::centredLeft, 2, 1.0f);
}

} // namespace lorikeet::ui
