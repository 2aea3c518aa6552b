// The song names panel on a session with a long take cut into songs by
// dividers: its size and scrolling, the texts it opens with, what typing
// stores and where, and what happens when the songs change under it.

#include <memory>

#include <gtest/gtest.h>

#include "support/TestTakes.h"
#include "ui/panels/SongNamesPanel.h"

namespace lorikeet::ui
{

namespace
{
// Sample rate of the test take; with takeSeconds it is 768000 samples long.
constexpr double rate = 48000.0;
constexpr double takeSeconds = 16.0;

/** Types into a box as the user would, and lets the change arrive. */
void type (juce::TextEditor& box, const juce::String& text)
{
    auto arrived = std::make_shared<bool> (false);
    // The old handler is captured by value and still called, so the panel's own handling runs; the
    // flag lives in a shared_ptr because this wrapper stays installed after the function returns.
    box.onTextChange = [arrived, original = box.onTextChange]
    {
        *arrived = true;
        if (original)
            original();
    };
    // With notification the change reaches onTextChange through the message loop, which the loop
    // below pumps, up to 200 rounds of 10 ms.
    box.setText (text, true);
    for (int i = 0; i < 200 && ! *arrived; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_TRUE (*arrived) << "the text change never arrived";
}

/** A change that reaches the box at once, before anything else the message
    loop holds: what typing does when it lands between a change of the songs
    and the panel hearing of it. */
void typeBeforeAnythingElse (juce::TextEditor& box, const juce::String& text)
{
    // No notification is queued; the handler is called directly, so nothing waiting in the message
    // loop, such as news of changed songs, runs first.
    box.setText (text, false);
    ASSERT_TRUE (box.onTextChange != nullptr);
    box.onTextChange();
}
} // namespace

class SongNamesPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile gives an unused path, which is then made a folder for the session's
        // settings file.
        folder = juce::File::createTempFile ("lorikeet-songnames");
        folder.createDirectory();
        session = std::make_unique<Session> (false, folder.getChildFile ("test.settings"));
        putTake();
    }

    void TearDown() override
    {
        // The panel goes first: it was built on *session and must not outlive it.
        panel = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    void putTake()
    {
        // A 16-second sine take at 48000 Hz, in simple mode, with no dividers yet.
        session->replaceTape (test::tapeWithTake (test::makeSineTake ((int64_t) (rate * takeSeconds), rate)), {},
                              Session::Mode::simple);
    }

    DeckPosition at (double seconds) const
    {
        // Seconds times the document's deck rate, truncated to whole frames.
        return DeckPosition ((int64_t) (seconds * session->document().deckRate()));
    }

    /** Dividers that cut the take into `songs` equal songs. */
    void makeSongs (int songs)
    {
        for (int i = 1; i < songs; ++i)
            session->album().addDivider (at (takeSeconds * i / songs));
        ASSERT_EQ (session->album().songs().size(), (size_t) songs);
    }

    void setEntry (int index, std::function<void (SongTags&)> change)
    {
        // The entry is copied, changed and written back whole, so fields the change does not touch
        // keep their stored values.
        auto tags = session->album().songTags()[(size_t) index];
        change (tags);
        session->album().setSongTags (index, tags);
    }

    // Each call builds a new panel from the album as it is now, replacing the old one.
    void open() { panel = std::make_unique<SongNamesPanel> (*session); }

    std::vector<juce::String> storedTitles() const
    {
        std::vector<juce::String> titles;
        for (const auto& t : session->album().songTags())
            titles.push_back (t.title);
        return titles;
    }

    juce::File folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<SongNamesPanel> panel;
};

TEST_F (SongNamesPanelTest, GrowsWithTheSongsAndScrollsPastTen)
{
    struct Case
    {
        int songs, height;
        bool scrolls;
    };
    // Height is 146 plus 30 per row, up to ten rows: 3 songs give 146 + 90 = 236, and 14 songs
    // stay at 446 and scroll.
    const Case cases[] = { { 1, 176, false }, { 3, 236, false }, { 10, 446, false }, { 14, 446, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.songs);
        session->album().clearDividers();
        makeSongs (c.songs);
        open();
        EXPECT_EQ (panel->getWidth(), 540);
        EXPECT_EQ (panel->getHeight(), c.height);
        EXPECT_EQ (SongNamesPanel::heightFor ((size_t) c.songs), c.height);
        ASSERT_EQ (panel->getNumRows(), c.songs);

        auto& list = panel->getList();
        // The list takes the height left after 146 pixels of fixed parts, so it shows all its rows
        // up to ten.
        EXPECT_EQ (list.getBounds(), juce::Rectangle<int> (16, 108, 516, c.height - 146));
        EXPECT_EQ (list.canScrollVertically(), c.scrolls);
        EXPECT_FALSE (list.canScrollHorizontally());
        auto& last = panel->getRow (c.songs - 1);
        EXPECT_EQ (last.getY(), (c.songs - 1) * 30);
        EXPECT_EQ (last.getHeight(), 30);
        EXPECT_EQ (last.getTitleBox().getBounds(), juce::Rectangle<int> (40, 3, 270, 24));
        EXPECT_EQ (last.getArtistBox().getBounds(), juce::Rectangle<int> (318, 3, last.getWidth() - 322, 24));

        // Scrolling to the end brings the last row into view.
        list.setViewPosition (0, c.songs * 30);
        const auto shown = list.getViewArea();
        EXPECT_TRUE (shown.contains (last.getBounds())) << shown.toString();
        EXPECT_EQ (shown.getY() > 0, c.scrolls);
    }
}

TEST_F (SongNamesPanelTest, TabGoesFromTheAlbumToEachTitleAndArtistInTurnScrollingThemIntoView)
{
    makeSongs (14);
    open();
    std::vector<juce::Component*> wanted { &panel->getAlbumNameBox(), &panel->getAlbumArtistBox() };
    for (int i = 0; i < 14; ++i)
    {
        wanted.push_back (&panel->getRow (i).getTitleBox());
        wanted.push_back (&panel->getRow (i).getArtistBox());
    }
    auto traverser = panel->createKeyboardFocusTraverser();
    // Each box's next box must be the following one in wanted: the album boxes, then title and
    // artist row by row.
    for (size_t i = 0; i + 1 < wanted.size(); ++i)
        ASSERT_EQ (traverser->getNextComponent (wanted[i]), wanted[i + 1]) << "after box " << i;

    // The last title, reached from the keyboard, scrolls into view; the first row's box back up.
    auto& last = panel->getRow (13);
    // globalFocusChanged is called directly, as a change of focus would call it, so no window is
    // needed.
    panel->globalFocusChanged (&last.getTitleBox());
    EXPECT_TRUE (panel->getList().getViewArea().contains (last.getBounds()));
    panel->globalFocusChanged (&panel->getRow (0).getArtistBox());
    EXPECT_EQ (panel->getList().getViewArea().getY(), 0);
}

TEST_F (SongNamesPanelTest, RowsAndBoxesOpenWithTheStoredNames)
{
    makeSongs (3);
    setEntry (0,
              [] (SongTags& t)
              {
                  t.title = "Opening";
                  t.artist = "The Wrens";
                  t.albumArtist = "Early";
              });
    setEntry (2,
              [] (SongTags& t)
              {
                  t.title = "Closing";
                  t.albumArtist = "Late";
              });
    open();

    struct Case
    {
        int row;
        const char *title, *artist, *titlePlaceholder;
    };
    const Case cases[] = { { 0, "Opening", "The Wrens", "Track 1" },
                           { 1, "", "", "Track 2" },
                           { 2, "Closing", "", "Track 3" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row);
        auto& row = panel->getRow (c.row);
        EXPECT_EQ (row.getPosition(), c.row);
        EXPECT_EQ (row.getTagIndex(), (size_t) c.row);
        EXPECT_EQ (row.getTitleBox().getText(), c.title);
        EXPECT_EQ (row.getArtistBox().getText(), c.artist);
        EXPECT_EQ (row.getTitleBox().getTextToShowWhenEmpty(), c.titlePlaceholder);
        EXPECT_EQ (row.getArtistBox().getTextToShowWhenEmpty(), "Artist");
    }
    // Entry 0 has album artist Early and entry 2 Late; the box shows Late.
    EXPECT_EQ (panel->getAlbumArtistBox().getText(), "Late");
    EXPECT_EQ (panel->getAlbumNameBox().getTextToShowWhenEmpty(), "The album's name");
    EXPECT_EQ (panel->getAlbumArtistBox().getTextToShowWhenEmpty(), "Its artist (or Various Artists)");
    // Filling the boxes stored nothing.
    EXPECT_EQ (storedTitles(), (std::vector<juce::String> { "Opening", "", "Closing" }));
}

TEST_F (SongNamesPanelTest, TheAlbumsNameIsTheTitleOrWhatTheSongsAgreeOn)
{
    struct Case
    {
        const char* name;
        const char* title;
        std::vector<const char*> albums;
        const char* shown; // nullptr: the tape's display name
    };
    // The album box shows the album title if set; otherwise the album the entries agree on, empty
    // entries not counting; otherwise the tape's display name.
    const Case cases[] = {
        { "two albums", "", { "A", "B" }, nullptr },
        { "both A", "", { "A", "A" }, "A" },
        { "one names it", "", { "", "A" }, "A" },
        { "none names one", "", { "", "" }, nullptr },
        { "the title wins", "Mixtape", { "A", "B" }, "Mixtape" },
    };
    makeSongs (2);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        session->album().setAlbumTitle (c.title);
        for (int i = 0; i < 2; ++i)
            setEntry (i, [&] (SongTags& t) { t.album = c.albums[(size_t) i]; });
        open();
        const auto expected = c.shown != nullptr ? juce::String (c.shown) : session->tapeDisplayName();
        EXPECT_EQ (panel->getAlbumNameBox().getText(), expected);
    }
    EXPECT_EQ (session->tapeDisplayName(), "Take 1");
}

TEST_F (SongNamesPanelTest, TypingStoresTrimmedNamesForThatSong)
{
    makeSongs (3);
    setEntry (1,
              [] (SongTags& t)
              {
                  t.album = "Kept";
                  t.year = "1987";
              });
    open();
    auto& row = panel->getRow (1);
    // Leading and trailing spaces and tabs are trimmed before storing, and only entry 1 changes.
    type (row.getTitleBox(), "  Blue Moon \t");
    type (row.getArtistBox(), " Nina ");

    const auto& tags = session->album().songTags();
    EXPECT_EQ (storedTitles(), (std::vector<juce::String> { "", "Blue Moon", "" }));
    EXPECT_EQ (tags[1].artist, "Nina");
    EXPECT_EQ (tags[0].artist, "");
    EXPECT_EQ (tags[2].artist, "");
    // The rest of the entry is left as it was.
    EXPECT_EQ (tags[1].album, "Kept");
    EXPECT_EQ (tags[1].year, "1987");

    // The album name box writes the album title, not a song's entry.
    type (panel->getAlbumNameBox(), "  Night Drive ");
    EXPECT_EQ (session->album().albumTitle(), "Night Drive");
    // The panel's own changes do not rebuild it.
    EXPECT_EQ (&panel->getRow (1), &row);
}

TEST_F (SongNamesPanelTest, TheAlbumArtistGoesToEverySong)
{
    makeSongs (4);
    setEntry (2,
              [] (SongTags& t)
              {
                  t.title = "Third";
                  t.albumArtist = "Someone";
              });
    open();
    EXPECT_EQ (panel->getAlbumArtistBox().getText(), "Someone");
    // The album artist typed once is written into every entry, leaving their titles.
    type (panel->getAlbumArtistBox(), " Various Artists ");
    const auto& tags = session->album().songTags();
    ASSERT_EQ (tags.size(), 4u);
    for (const auto& t : tags)
        EXPECT_EQ (t.albumArtist, "Various Artists");
    EXPECT_EQ (tags[2].title, "Third");
}

TEST_F (SongNamesPanelTest, NamesNeverLandOnAnotherSongWhenTheSongsChange)
{
    // The songs the panel opens with, the change, and then a name typed into
    // each row before the panel hears of it.
    struct Case
    {
        const char* name;
        std::vector<double> dividers; // seconds
        std::function<void()> change;
        std::vector<int> storedAt; // the entry each row's name lands on, -1 for none
        int rowsAfter;
    };
    // Dividers at 4 and 8 seconds give songs 0-4, 4-8 and 8-16. A split at 2 removes 0-4, so row
    // 0's name lands nowhere while rows 4-8 and 8-16 reach entries 2 and 3. Removing the first
    // divider leaves only 8-16, at entry 1. A new recording of equal length stores nothing, though
    // the range matches.
    const Case cases[] = {
        { "a split inside the first song",
          { 4.0, 8.0 },
          [this] { session->album().addDivider (at (2.0)); },
          { -1, 2, 3 },
          4 },
        { "the first divider removed", { 4.0, 8.0 }, [this] { session->album().removeDivider (0); }, { -1, -1, 1 }, 2 },
        { "a new recording as long as the last",
          {},
          [this]
          {
              putTake();
              session->album().setFromRecording ({}, {});
          },
          { -1 },
          1 },
        { "nothing changed", { 4.0, 8.0 }, [] {}, { 0, 1, 2 }, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from a fresh take and an empty album.
        putTake();
        session->album().clear();
        for (auto seconds : c.dividers)
            session->album().addDivider (at (seconds));
        open();
        const int rows = (int) c.dividers.size() + 1;
        ASSERT_EQ (panel->getNumRows(), rows);
        // The change happens before the panel hears of it, so its rows still show the old songs.
        c.change();

        const juce::String names[] = { "First", "Second", "Third" };
        for (int i = 0; i < rows; ++i)
            typeBeforeAnythingElse (panel->getRow (i).getTitleBox(), names[i]);

        auto titles = storedTitles();
        // Padded to at least four entries, the most any case reaches, so entries never made
        // compare as empty.
        titles.resize (std::max (titles.size(), (size_t) 4));
        for (int i = 0; i < rows; ++i)
        {
            SCOPED_TRACE (names[i]);
            for (size_t entry = 0; entry < titles.size(); ++entry)
                EXPECT_EQ (titles[entry] == names[i], (int) entry == c.storedAt[(size_t) i]) << "entry " << entry;
        }

        // Once it hears, the panel shows the songs as they are now.
        panel->checkSongs();
        EXPECT_TRUE (panel->songsAreCurrent());
        ASSERT_EQ (panel->getNumRows(), c.rowsAfter);
        EXPECT_EQ (panel->getHeight(), SongNamesPanel::heightFor ((size_t) c.rowsAfter));
        const auto songs = session->album().songs();
        titles = storedTitles();
        for (int i = 0; i < c.rowsAfter; ++i)
        {
            EXPECT_EQ (panel->getRow (i).getRange(), songs[(size_t) i].range);
            const auto tagIndex = songs[(size_t) i].tagIndex;
            // A song whose tag index is past the stored entries shows an empty title.
            EXPECT_EQ (panel->getRow (i).getTitleBox().getText(), tagIndex < titles.size() ? titles[tagIndex] : "");
        }
    }
}

TEST_F (SongNamesPanelTest, HearsASplitThroughTheSessionAndRebuilds)
{
    makeSongs (2);
    open();
    type (panel->getRow (1).getTitleBox(), "Before");
    // The divider is added through the session and the panel hears of it through the message loop,
    // so the loop is pumped until 3 rows show.
    session->album().addDivider (at (12.0));
    for (int i = 0; i < 200 && panel->getNumRows() != 3; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_EQ (panel->getNumRows(), 3);
    EXPECT_EQ (panel->getHeight(), 236);
    // The first half keeps the song's entry; the new song has none yet.
    EXPECT_EQ (panel->getRow (1).getTitleBox().getText(), "Before");
    EXPECT_EQ (panel->getRow (2).getTitleBox().getText(), "");
    type (panel->getRow (2).getTitleBox(), "After");
    EXPECT_EQ (storedTitles(), (std::vector<juce::String> { "", "Before", "After" }));
}

TEST_F (SongNamesPanelTest, OnStaleIsToldOnceInPlaceOfARebuild)
{
    makeSongs (3);
    open();
    int staleCalls = 0;
    // With onStale set, checkSongs on changed songs reports once instead of rebuilding, however
    // often it is called.
    panel->onStale = [&staleCalls] { ++staleCalls; };
    panel->checkSongs();
    EXPECT_EQ (staleCalls, 0);

    // Removing divider 1 leaves two songs, but the panel keeps its three rows.
    session->album().removeDivider (1);
    panel->checkSongs();
    panel->checkSongs();
    EXPECT_EQ (staleCalls, 1);
    EXPECT_EQ (panel->getNumRows(), 3);
    // Typing into a stale row stores nothing; the album keeps its two empty entries.
    typeBeforeAnythingElse (panel->getRow (2).getTitleBox(), "Gone");
    typeBeforeAnythingElse (panel->getRow (1).getTitleBox(), "Also gone");
    EXPECT_EQ (storedTitles(), (std::vector<juce::String> { "", "" }));
}

} // namespace lorikeet::ui
