// The track lanes and their headers on a session in the multitrack mode:
// rows that follow the tracks, the track menu, the keys of a header and what
// they leave in the undo history, the ruler strip, the wheel, the DRAG grip
// and the name editor.

#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "settings/Folders.h"
#include "support/FakeCapture.h"
#include "support/TestTakes.h"
#include "ui/lanes/TrackLanes.h"

namespace lorikeet::ui
{

namespace
{
using namespace widgettest;
using test::FakeCaptureSystem;

// At this size the rows' area is 454 px high: 4 rows fit, 16 do not.
constexpr int lanesWidth = 1000, lanesHeight = 500;

/** A menu as lines: "---" a separator, "## " a header, "(off) " disabled. */
std::vector<juce::String> linesOf (const juce::PopupMenu& menu)
{
    // Each top-level item becomes exactly one line, in menu order, so two menus compare equal only
    // if their items, kinds and enabled states match one for one.
    std::vector<juce::String> lines;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // The separator and header checks come first, so the "(off) " prefix is only ever put on
        // ordinary items, never on a header or a separator.
        if (item.isSeparator)
            lines.push_back ("---");
        else if (item.isSectionHeader)
            lines.push_back ("## " + item.text);
        else
            lines.push_back ((item.isEnabled ? "" : "(off) ") + item.text);
    }
    return lines;
}

/** Runs the item with this text, as choosing it would. */
void choose (const juce::PopupMenu& menu, const juce::String& text)
{
    // Stops at the first item whose text matches exactly. A failed ASSERT here returns from this
    // helper only, but it still marks the test as failed, so choosing a disabled or action-less
    // item can never pass quietly.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == text)
        {
            ASSERT_TRUE (it.getItem().isEnabled) << text;
            ASSERT_TRUE (it.getItem().action) << text;
            // Runs the item's action directly, with no menu on screen, the same way a pick from
            // the shown menu would.
            it.getItem().action();
            return;
        }
    // Reached only when no item's text matched; this records the failure rather than doing
    // nothing.
    FAIL() << "no item " << text;
}

// The braces value-initialise the details, so every field except the two deltas is zero or false.
juce::MouseWheelDetails wheelOf (float dx, float dy)
{
    juce::MouseWheelDetails details {};
    details.deltaX = dx;
    details.deltaY = dy;
    return details;
}

} // namespace

// Each test gets its own temporary settings folder and a Session whose tape has three empty tracks
// in the advanced mode. It also gets a 1000 x 500 TrackLanes on that session, refreshed once so
// the rows exist before any check.
class Lanes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile gives a fresh unique name; createDirectory makes it a folder, which
        // TearDown deletes with everything inside it.
        folder = juce::File::createTempFile ("lorikeet-lanes");
        folder.createDirectory();
        makeLanes (false);
    }

    // Rebuilds both the session and the lanes, so a test can switch to a session with audio
    // capture after SetUp has already built one without it.
    void makeLanes (bool withAudio)
    {
        // The lanes are dropped before the session because TrackLanes was built from *session and
        // must not outlive it.
        lanes = nullptr;
        session = nullptr;
        std::unique_ptr<AudioCaptureSystem> capture;
        if (withAudio)
        {
            auto fakeCapture = std::make_unique<FakeCaptureSystem>();
            // The fake is owned by the Session once it is moved in, so this raw pointer is only
            // usable while that session lives. It is left unchanged when withAudio is false.
            fake = fakeCapture.get();
            capture = std::move (fakeCapture);
        }
        session = std::make_unique<Session> (withAudio, folder.getChildFile ("test.settings"), std::move (capture));
        // Every rebuilt session starts from tapeOf (3), so each test begins with "Track 1" to
        // "Track 3" and no takes.
        session->replaceTape (tapeOf (3), {}, Session::Mode::advanced);
        lanes = std::make_unique<TrackLanes> (*session);
        // The layout depends on this size: with 1000 px of width, laneWidth comes to 1000 - 12 -
        // 170 = 818 px, as the scroll test checks.
        lanes->setSize (lanesWidth, lanesHeight);
        // One refresh builds the rows for the new session; without it rowCount would not yet
        // reflect the tape.
        tick();
    }

    void TearDown() override
    {
        // Same order as in makeLanes: the lanes go before the session they refer to.
        lanes = nullptr;
        session = nullptr;
        folder.deleteRecursively();
    }

    /** A tape of `count` tracks; the tracks in `withTakes` hold a take of `seconds`. */
    static TapeState tapeOf (int count, std::initializer_list<int> withTakes = {}, double seconds = 2.0)
    {
        TapeState tape;
        // All tracks are added before any take is put, so every index in withTakes must be below
        // count.
        for (int i = 0; i < count; ++i)
            tape.addTrack();
        for (int index : withTakes)
            tape.putTake (index, test::makeSineTake ((int64_t) (seconds * 48000.0)), "Take " + juce::String (index + 1),
                          0);
        return tape;
    }

    void useTape (const TapeState& tape)
    {
        // The tape is replaced in the same advanced mode; the tick then rebuilds the rows to match
        // it.
        session->replaceTape (tape, {}, Session::Mode::advanced);
        tick();
    }

    // Each tick advances the lanes by one sixtieth of a second.
    void tick() { lanes->refresh (1.0 / 60.0); }

    // The names are read from the header labels, so they show what the lanes display rather than
    // what the tape holds.
    juce::StringArray rowNames()
    {
        juce::StringArray names;
        for (int i = 0; i < lanes->rowCount(); ++i)
            names.add (lanes->header (i).nameLabel().getText());
        return names;
    }

    // at() throws on a bad index, so a track that is missing fails the test instead of reading
    // past the vector.
    const Track& trackAt (int index) const { return session->document().tape()->tracks.at ((size_t) index); }
    size_t undoDepth() const { return session->document().history().undoDepth(); }

    /** The centre of the lanes' wave area, in the lanes' pixels. */
    juce::Point<float> overLanes() const
    {
        // The x position is halfway across the lane width from waveLeft; y is fixed at 100 px,
        // below the 28 px ruler strip.
        return { (float) lanes->waveLeft() + 0.5f * (float) lanes->laneWidth(), 100.0f };
    }

    void wheelAt (juce::Point<float> at, float dx, float dy, juce::ModifierKeys mods = {})
    {
        // Calls mouseWheelMove on the lanes directly, so the position given, over the headers or
        // over the lanes, is what decides between scrolling and zooming.
        lanes->mouseWheelMove (mouseEvent (*lanes, at, at, mods), wheelOf (dx, dy));
    }

    /** Starts a recording onto the armed track from the fake capture. */
    void startRecording()
    {
        // Feeds 200 packets of 4800 frames each (960000 frames in all) of a 0.2-amplitude sine
        // through the fake capture before REC is pressed.
        session->recording().setAlreadyRolling (0.0);
        fake->packets (200, 4800, [] (int, int64_t f) { return 0.2f * (float) std::sin ((double) f * 0.05); });
        session->recording().recKey();
        // The message loop runs for 50 ms so the start of the recording can complete before the
        // state is checked; if it has not, the failure message shows the status text.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        ASSERT_EQ (session->getState(), Session::State::recording) << session->getStatus();
        tick();
    }

    juce::File folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<TrackLanes> lanes;
    // Stays null unless makeLanes (true) has run, so only tests that rebuild with audio may call
    // startRecording.
    FakeCaptureSystem* fake = nullptr;
};

//==============================================================================
// Rows

TEST_F (Lanes, RowsFollowTheTracksAddedRemovedAndMoved)
{
    // An ASSERT here, because the loop below indexes header (i) and lane (i) for rows 0 to 2.
    ASSERT_EQ (lanes->rowCount(), 3);
    EXPECT_EQ (rowNames(), juce::StringArray ({ "Track 1", "Track 2", "Track 3" }));
    EXPECT_EQ (lanes->trackCountText(), "3 TRACKS");
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (lanes->header (i).trackIndex(), i);
        EXPECT_EQ (lanes->lane (i).trackIndex(), i);
        // Each header and its lane share the same y, so a row's controls and its wave sit on one
        // line.
        EXPECT_EQ (lanes->lane (i).getY(), lanes->header (i).getY());
        EXPECT_EQ (lanes->lane (i).getWidth(), lanes->laneWidth());
    }

    // "+ ADD TRACK" adds one, and its row at once.
    ASSERT_TRUE (lanes->addTrackKey().isEnabled());
    // The click adds the row at once: rowCount is already 4 before the tick, and the tick then
    // fills in the names.
    lanes->addTrackKey().onClick();
    EXPECT_EQ (lanes->rowCount(), 4);
    tick();
    EXPECT_EQ (rowNames(), juce::StringArray ({ "Track 1", "Track 2", "Track 3", "Track 4" }));
    // The add key sits 4 px below the last row, at 4 * rowHeight + 4.
    EXPECT_EQ (lanes->addTrackKey().getY(), 4 * TrackLanes::rowHeight + 4);
    // Painted: the corner, and the empty room under the rows.
    const juce::Point<float> corner (150.0f, 12.0f), underRows (400.0f, (float) TrackLanes::lanesTop + 4 * 92 + 40);
    expectColourNear (pixel (*lanes, corner, 1.0f), juce::Colour (0xFF0D0B09));
    expectColourNear (pixel (*lanes, underRows, 1.0f), juce::Colour (0xFF12100D));

    // A removed track takes its row with it; the rows below show the tracks that moved up.
    session->tracks().remove (0);
    tick();
    EXPECT_EQ (rowNames(), juce::StringArray ({ "Track 2", "Track 3", "Track 4" }));
    EXPECT_EQ (lanes->trackCountText(), "3 TRACKS");

    // Moving index 0 to index 2 turns [2, 3, 4] into [3, 4, 2].
    session->tracks().move (0, 2);
    tick();
    EXPECT_EQ (rowNames(), juce::StringArray ({ "Track 3", "Track 4", "Track 2" }));

    session->tracks().remove (2);
    session->tracks().remove (1);
    tick();
    EXPECT_EQ (rowNames(), juce::StringArray ({ "Track 3" }));
    // With a single track the text is singular.
    EXPECT_EQ (lanes->trackCountText(), "1 TRACK");
}

TEST_F (Lanes, SixteenTracksScrollAndTakeNoMore)
{
    EXPECT_FALSE (lanes->verticalScrollBar().isVisible());
    // Three rows fit, so no scroll bar is shown and the lanes get the full 818 px.
    EXPECT_EQ (lanes->laneWidth(), lanesWidth - 12 - 170);

    // maxTracks tracks give the 16 rows that the next ASSERT requires; at that count the add key
    // is disabled.
    useTape (tapeOf (TapeState::maxTracks, { 0 }));
    ASSERT_EQ (lanes->rowCount(), 16);
    EXPECT_EQ (lanes->header (15).nameLabel().getText(), "Track 16");
    EXPECT_FALSE (lanes->addTrackKey().isEnabled());
    EXPECT_TRUE (lanes->verticalScrollBar().isVisible());
    // 818 - 12 = 806 px, and every lane follows that new width.
    EXPECT_EQ (lanes->laneWidth(), lanesWidth - 12 - 170 - 12) << "the scroll bar takes its width from the lanes";
    EXPECT_EQ (lanes->lane (0).getWidth(), lanes->laneWidth());

    // Checks that each row's header and lane are shown or hidden together, and returns the indices
    // of the rows that are shown.
    const auto shown = [this]
    {
        std::vector<int> rows;
        for (int i = 0; i < lanes->rowCount(); ++i)
        {
            EXPECT_EQ (lanes->header (i).isVisible(), lanes->lane (i).isVisible()) << i;
            if (lanes->header (i).isVisible())
                rows.push_back (i);
        }
        return rows;
    };
    // 454 px show rows 0..4 (the fifth in part).
    EXPECT_EQ (shown(), std::vector<int> ({ 0, 1, 2, 3, 4 }));

    // The plain wheel over the headers scrolls the rows, 200 px a unit...
    wheelAt ({ 60.0f, 200.0f }, 0.0f, -1.0f);
    // A wheel delta of -1 scrolls down by 200 px, so row 2 now starts 200 px higher than it would
    // unscrolled.
    EXPECT_EQ (lanes->scrollOffset(), 200);
    EXPECT_EQ (lanes->header (2).getY(), 2 * TrackLanes::rowHeight - 200);
    EXPECT_EQ (shown(), std::vector<int> ({ 2, 3, 4, 5, 6, 7 }));
    // ... and so does Alt+wheel over the lanes, while the plain wheel there zooms.
    wheelAt (overLanes(), 0.0f, 0.5f, juce::ModifierKeys::altModifier);
    EXPECT_EQ (lanes->scrollOffset(), 100);
    const double before = lanes->viewRange().samplesPerPixel;
    // fitAll is cleared first; the check below is then that the plain wheel over the lanes changes
    // the zoom while leaving the row scroll at 100.
    lanes->viewRange().fitAll = false;
    wheelAt (overLanes(), 0.0f, 1.0f);
    EXPECT_EQ (lanes->scrollOffset(), 100);
    EXPECT_NE (lanes->viewRange().samplesPerPixel, before);

    // Never beyond the last row and the room for "+ ADD TRACK".
    lanes->setScrollOffset (100000);
    // The largest offset is the height of all 16 rows, plus 30 px for the add key, minus the rows'
    // area; any larger request is clamped to it.
    const int most = 16 * TrackLanes::rowHeight + 30 - lanes->rowsArea().getHeight();
    EXPECT_EQ (lanes->scrollOffset(), most);
    EXPECT_EQ (shown(), std::vector<int> ({ 11, 12, 13, 14, 15 }));
    // The add key's bottom is at 16 * rowHeight + 4 + 22, the key being 22 px tall, shifted up by
    // the clamped offset; this keeps it inside the 30 px allowed.
    EXPECT_EQ (lanes->addTrackKey().getBottom(), 16 * TrackLanes::rowHeight + 4 + 22 - most);
    // A negative offset is clamped to 0.
    lanes->setScrollOffset (-5);
    EXPECT_EQ (lanes->scrollOffset(), 0);

    // With fewer tracks the rows fit again, and the wheel over the headers does nothing to them.
    useTape (tapeOf (3));
    EXPECT_FALSE (lanes->verticalScrollBar().isVisible());
    wheelAt ({ 60.0f, 200.0f }, 0.0f, -1.0f);
    EXPECT_EQ (lanes->scrollOffset(), 0);
}

//==============================================================================
// While recording

TEST_F (Lanes, WhileRecordingTheRecordedTrackSaysSoAndTracksStayPut)
{
    // Rebuilds with the fake capture, which startRecording needs.
    makeLanes (true);
    useTape (tapeOf (3, { 0 }));
    session->tracks().arm (1);
    tick();
    EXPECT_EQ (lanes->header (1).statusText(), "ARMED");
    EXPECT_EQ (lanes->header (0).statusText(), "");
    EXPECT_TRUE (lanes->header (1).armKey().isOn());
    EXPECT_TRUE (lanes->addTrackKey().isEnabled());

    startRecording();
    EXPECT_EQ (lanes->header (1).statusText(), "RECORDING");
    EXPECT_EQ (lanes->header (0).statusText(), "");
    EXPECT_FALSE (lanes->addTrackKey().isEnabled());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE (lanes->header (i).armKey().isEnabled()) << i;
    // Track 0 holds a take, yet while recording both its scrap and remove items are shown
    // disabled.
    const auto lines = linesOf (lanes->header (0).makeMenu());
    EXPECT_NE (std::find (lines.begin(), lines.end(), "(off) Scrap its take"), lines.end());
    EXPECT_NE (std::find (lines.begin(), lines.end(), "(off) Remove the track"), lines.end());

    // R does nothing while recording; M is heard at once but kept as no undo step.
    lanes->header (2).armKey().onClick();
    EXPECT_EQ (session->document().armedTrack(), 1);
    // The undo depth is taken here to show that the mute below changes the tape but adds no undo
    // step while recording.
    const auto depth = session->document().history().undoDepth();
    lanes->header (0).muteKey().onClick();
    EXPECT_TRUE (session->document().tape()->tracks[0].mix.mute);
    EXPECT_EQ (session->document().history().undoDepth(), depth);

    // Once stopped and ticked, the header says ARMED again and the add and arm keys are enabled
    // once more.
    session->stop();
    tick();
    EXPECT_FALSE (session->recording().isRecording());
    EXPECT_EQ (lanes->header (1).statusText(), "ARMED");
    EXPECT_TRUE (lanes->addTrackKey().isEnabled());
    EXPECT_TRUE (lanes->header (2).armKey().isEnabled());
}

//==============================================================================
// A header

TEST_F (Lanes, ArmingOneTrackMovesTheArmedWord)
{
    lanes->header (2).armKey().onClick();
    tick();
    EXPECT_EQ (session->document().armedTrack(), 2);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (lanes->header (i).statusText(), i == 2 ? "ARMED" : "") << i;
        EXPECT_EQ (lanes->header (i).armKey().isOn(), i == 2) << i;
    }
}

TEST_F (Lanes, TheTrackMenuOffersWhatCanBeDoneToThatTrack)
{
    // tracks is the final track count, takes lists which tracks hold a take, row is the header
    // whose menu is read, and lines is the menu expected.
    struct Case
    {
        const char* what;
        int tracks;
        std::initializer_list<int> takes;
        int row;
        std::vector<juce::String> lines;
    };
    // Every case ends with this disabled hint line.
    const juce::String bring = "(off) To bring it into your audio editor: drag the DRAG grip onto a track there";
    const Case cases[] = {
        { "the first of three, with a take",
          3,
          { 0 },
          0,
          { "## Track 1", "Rename...", "(off) Move up", "Move down", "---", "Scrap its take", "Remove the track", "---",
            bring } },
        { "the middle one, empty",
          3,
          { 0 },
          1,
          { "## Track 2", "Rename...", "Move up", "Move down", "---", "(off) Scrap its take", "Remove the track", "---",
            bring } },
        { "the last one, with a take",
          3,
          { 2 },
          2,
          { "## Track 3", "Rename...", "Move up", "(off) Move down", "---", "Scrap its take", "Remove the track", "---",
            bring } },
        { "the only one",
          1,
          { 0 },
          0,
          { "## Track 1", "Rename...", "(off) Move up", "(off) Move down", "---", "Scrap its take",
            "(off) Remove the track", "---", bring } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        useTape (tapeOf (3, c.takes));
        // Always starts from three tracks and trims from the end: with tracks == 1, index 1 is
        // removed twice, leaving only the first track.
        while ((int) session->document().tape()->tracks.size() > c.tracks) // the multitrack deck starts with 3
            session->tracks().remove (c.tracks);
        tick();
        // The first row has Move up off, the last has Move down off, a row with no take has Scrap
        // off, and the only track has Remove off.
        EXPECT_EQ (linesOf (lanes->header (c.row).makeMenu()), c.lines);
    }
}

TEST_F (Lanes, TheTrackMenuActsOnTheTrackItWasOpenedFor)
{
    useTape (tapeOf (3, { 1 }));
    // The id identifies the track across moves, where its index would not.
    const int secondId = trackAt (1).id;

    choose (lanes->header (1).makeMenu(), "Move down");
    tick();
    EXPECT_EQ (trackAt (2).id, secondId);
    EXPECT_EQ (rowNames(), juce::StringArray ({ "Track 1", "Track 3", "Track 2" }));

    // A menu opened before the track moved still acts on that track.
    const auto stale = lanes->header (2).makeMenu();
    session->tracks().move (2, 0);
    tick();
    choose (stale, "Scrap its take");
    EXPECT_FALSE (trackAt (0).hasTake());
    EXPECT_EQ (trackAt (0).id, secondId);

    // ... and does nothing once the track is gone.
    const auto gone = lanes->header (0).makeMenu();
    session->tracks().remove (0);
    tick();
    const auto names = rowNames();
    choose (gone, "Remove the track");
    tick();
    EXPECT_EQ (rowNames(), names);

    // "Track 1" and "Track 3" remain, so removing row 1 leaves only "Track 1".
    choose (lanes->header (1).makeMenu(), "Remove the track");
    tick();
    EXPECT_EQ (rowNames(), juce::StringArray ({ "Track 1" }));
}

TEST_F (Lanes, MuteAndSoloReachTheTapeAsOneUndoStepPerClick)
{
    struct Case
    {
        const char* key;
        // A pointer to a member lets one loop check either mute or solo on the track's mix.
        bool TrackMix::*field;
    };
    const Case cases[] = { { "M", &TrackMix::mute }, { "S", &TrackMix::solo } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        useTape (tapeOf (3, { 0 }));
        auto& header = lanes->header (1);
        auto& key = juce::String (c.key) == "M" ? header.muteKey() : header.soloKey();
        const auto depth = undoDepth();

        // Three quick clicks: three steps (the grouping of quick changes is the strip's, not the header's).
        for (int click = 1; click <= 3; ++click)
        {
            key.onClick();
            tick();
            // Odd clicks turn the key on and even clicks turn it off: 1 is on, 2 is off, 3 is on,
            // each adding one undo step.
            const bool on = click % 2 == 1;
            EXPECT_EQ (trackAt (1).mix.*c.field, on) << click;
            EXPECT_EQ (key.isOn(), on) << click;
            EXPECT_EQ (undoDepth(), depth + (size_t) click);
        }
        EXPECT_FALSE (trackAt (0).mix.*c.field) << "only its own track";

        // After three clicks the state is on; the first undo returns to the state after click 2
        // (off), and the second to the state after click 1 (on).
        session->edits().undo();
        EXPECT_FALSE (trackAt (1).mix.*c.field);
        session->edits().undo();
        EXPECT_TRUE (trackAt (1).mix.*c.field);
        // The key only shows the undone state after a tick, because it follows the tape rather
        // than its own clicks.
        tick();
        EXPECT_TRUE (key.isOn()) << "the key shows the tape";
    }
}

TEST_F (Lanes, PressingAHeaderSelectsItsTrackAndItIsDrawnSo)
{
    auto& header = lanes->header (2);
    // A point in the header's body, away from its keys, sampled before and after the selection.
    const juce::Point<float> plain (50.0f, 36.0f);
    expectColourNear (pixel (header, plain, 1.0f), juce::Colour (0xFF191714));

    // The document's selection changes on the press itself; the header only draws as selected
    // after the tick.
    header.mouseDown (mouseEvent (header, plain, plain, pressed()));
    header.mouseUp (mouseEvent (header, plain, plain, {}));
    EXPECT_EQ (session->document().selectedTrack(), 2);
    tick();
    EXPECT_TRUE (header.isShownSelected());
    EXPECT_FALSE (lanes->header (0).isShownSelected());
    expectColourNear (pixel (header, plain, 1.0f), juce::Colour (0xFF2B251D));

    // A press on the name selects too.
    auto& name = lanes->header (0).nameLabel();
    const juce::Point<float> onName (20.0f, 10.0f);
    // A mouseDown on the label alone is enough to select track 0.
    name.mouseDown (mouseEvent (name, onName, onName, pressed()));
    EXPECT_EQ (session->document().selectedTrack(), 0);
}

TEST_F (Lanes, KeysMeterGripAndNameAreNamedForAScreenReader)
{
    useTape (tapeOf (3, { 1 }));
    auto& header = lanes->header (1);
    EXPECT_EQ (header.armKey().getTitle(), "Arm Track 2");
    EXPECT_EQ (header.muteKey().getTitle(), "Mute Track 2");
    EXPECT_EQ (header.soloKey().getTitle(), "Solo Track 2");
    EXPECT_EQ (header.meter().getTitle(), "Track 2 level");
    EXPECT_EQ (header.nameLabel().getTitle(), "Track name");
    EXPECT_EQ (header.nameLabel().getTooltip(), "Double-click to rename the track");
    EXPECT_EQ (header.armKey().getTooltip(), "Arm this track: REC records onto it, from the playhead");
    EXPECT_EQ (header.muteKey().getTooltip(), "Mute the track");
    EXPECT_EQ (header.soloKey().getTooltip(), "Solo: hear only the soloed tracks");
    EXPECT_EQ (lanes->addTrackKey().getTooltip(), "Add an empty track (up to 16)");

    auto& grip = header.dragGrip();
    EXPECT_EQ (grip.getTitle(), "Drag Track 2 out as a file");
    EXPECT_TRUE (grip.isVisible()) << "the track has a take";
    // The grip is placed at the fixed area that TrackHeader::gripArea gives.
    EXPECT_EQ (grip.getBoundsInParent(), TrackHeader::gripArea());
    EXPECT_EQ (grip.createAccessibilityHandler()->getRole(), juce::AccessibilityRole::button);
    // Only track 1 holds a take in this tape, so track 0 has nothing to drag and its grip is
    // hidden.
    EXPECT_FALSE (lanes->header (0).dragGrip().isVisible()) << "nothing to drag";
}

//==============================================================================
// The DRAG grip

TEST_F (Lanes, TheGripOfAnEmptyTrackSaysSoAndDragsNothing)
{
    std::vector<juce::File> dragged;
    auto& header = lanes->header (1);
    // The drag start is replaced by a recorder, so no real file drag begins and each started drag
    // is counted.
    header.startFileDrag = [&dragged] (const juce::File& f) { dragged.push_back (f); };
    const auto from = TrackHeader::gripArea().toFloat().getCentre();
    // The moves reach 20 px, well past the drag distance, yet an empty track starts no drag and
    // sets an error status instead.
    drag (header, from, { from + juce::Point<float> (3.0f, 0.0f), from + juce::Point<float> (20.0f, 4.0f) });
    EXPECT_TRUE (dragged.empty());
    EXPECT_EQ (session->getStatus(), "Track 2 has nothing on it.");
    EXPECT_TRUE (session->isStatusError());
}

TEST_F (Lanes, TheGripOfATrackWithATakeDragsItsFileOncePerPress)
{
    // A 0.5 s take, 24000 frames, keeps the file written for the drag small.
    useTape (tapeOf (3, { 1 }, 0.5));
    std::vector<juce::File> dragged;
    auto& header = lanes->header (1);
    header.startFileDrag = [&dragged] (const juce::File& f) { dragged.push_back (f); };
    const auto from = TrackHeader::gripArea().toFloat().getCentre();

    // Five pixels are not yet a drag.
    drag (header, from, { from + juce::Point<float> (5.0f, 0.0f) });
    EXPECT_TRUE (dragged.empty());

    // The drag starts once the pointer passes 5 px (here at 6 px); the later move to 40 px within
    // the same press starts no second drag, so exactly one file is recorded.
    drag (header, from,
          { from + juce::Point<float> (4.0f, 0.0f), from + juce::Point<float> (6.0f, 0.0f),
            from + juce::Point<float> (40.0f, 10.0f) });
    ASSERT_EQ (dragged.size(), 1u);
    EXPECT_TRUE (dragged[0].existsAsFile());
    EXPECT_EQ (dragged[0].getFileName(), "Track 2 - Take 2.wav");
    EXPECT_FALSE (session->isStatusError());

    // A press elsewhere in the header drags nothing out.
    const juce::Point<float> elsewhere (20.0f, 80.0f);
    drag (header, elsewhere, { elsewhere + juce::Point<float> (40.0f, 0.0f) });
    EXPECT_EQ (dragged.size(), 1u);
    // Deletes the files written for the drag, so the run leaves none behind.
    Folders::dragFolder().deleteRecursively();
}

//==============================================================================
// The name

TEST_F (Lanes, ANameEditRenamesTheTrackItBeganOn)
{
    auto& header = lanes->header (1);
    header.nameLabel().showEditor();
    ASSERT_TRUE (header.nameLabel().isBeingEdited());
    header.nameLabel().getCurrentTextEditor()->setText ("Bass", false);
    // hideEditor (false) keeps the typed text, which renames the track.
    header.nameLabel().hideEditor (false);
    tick();
    EXPECT_EQ (trackAt (1).name, "Bass");
    EXPECT_EQ (header.nameLabel().getText(), "Bass");

    // The track moves while its name is edited: the new name follows it.
    header.nameLabel().showEditor();
    header.nameLabel().getCurrentTextEditor()->setText ("Drums", false);
    // The track under edit moves to index 0 while its editor is still open; on commit the new name
    // goes to that track, and the track now at index 1 keeps "Track 1".
    session->tracks().move (1, 0);
    tick();
    EXPECT_TRUE (header.nameLabel().isBeingEdited()) << "the track is still there";
    header.nameLabel().hideEditor (false);
    tick();
    EXPECT_EQ (trackAt (0).name, "Drums");
    EXPECT_EQ (trackAt (1).name, "Track 1");

    // The track goes away while its name is edited: the edit goes too, and no other track is renamed.
    auto& last = lanes->header (2);
    last.nameLabel().showEditor();
    last.nameLabel().getCurrentTextEditor()->setText ("Keys", false);
    // Removing the edited track drops its row, and "Keys" reaches no other track.
    session->tracks().remove (2);
    tick();
    EXPECT_EQ (lanes->rowCount(), 2);
    EXPECT_EQ (rowNames(), juce::StringArray ({ "Drums", "Track 1" }));

    auto& second = lanes->header (1);
    second.nameLabel().showEditor();
    second.nameLabel().getCurrentTextEditor()->setText ("Keys", false);
    session->tracks().remove (1);
    // update is called on the header directly, with no tick, so it is the header's own check that
    // the track is gone which closes the editor.
    second.update (0.0);
    EXPECT_FALSE (second.nameLabel().isBeingEdited());
    EXPECT_EQ (trackAt (0).name, "Drums");
}

//==============================================================================
// The ruler strip and the view

TEST_F (Lanes, TheRulerStripPlacesAndDragsThePlayhead)
{
    const auto ruler = lanes->rulerArea();
    // The strip is 22 px high starting at y 6, and as wide as the lanes.
    EXPECT_EQ (ruler, juce::Rectangle<int> (176, 6, lanesWidth - 12 - 170, 22));
    // A point 100 px into the strip, with y 15 inside its 6 to 28 px range.
    const juce::Point<float> press ((float) ruler.getX() + 100.0f, 15.0f);

    // An empty tape has nowhere to go.
    lanes->mouseDown (mouseEvent (*lanes, press, press, pressed()));
    lanes->mouseUp (mouseEvent (*lanes, press, press, {}));
    EXPECT_EQ (session->currentPosition().frames, 0);

    useTape (tapeOf (3, { 0 }, 40.0));
    // A selection is set so the press below can show that a ruler press clears it.
    session->edits().select ({ DeckPosition (1000), DeckPosition (5000) });
    const auto& range = lanes->viewRange();
    // The expected frame is the view's position at that x, rounded to the nearest frame.
    const auto expected = [&range, this] (float x)
    { return (int64_t) std::llround (range.positionAt (x, lanes->waveLeft())); };

    lanes->mouseDown (mouseEvent (*lanes, press, press, pressed()));
    EXPECT_EQ (session->currentPosition().frames, expected (press.x));
    EXPECT_TRUE (session->document().selection().isEmpty());
    const juce::Point<float> further (press.x + 250.0f, 15.0f);
    lanes->mouseDrag (mouseEvent (*lanes, further, press, pressed()));
    EXPECT_EQ (session->currentPosition().frames, expected (further.x));
    // x 20 lies left of the wave area, so the position found there is clamped to frame 0.
    const juce::Point<float> leftOfLanes (20.0f, 15.0f);
    lanes->mouseDrag (mouseEvent (*lanes, leftOfLanes, press, pressed()));
    EXPECT_EQ (session->currentPosition().frames, 0) << "never below 0";
    lanes->mouseUp (mouseEvent (*lanes, leftOfLanes, press, {}));

    // A press below the strip is no ruler press.
    const juce::Point<float> below (press.x, 40.0f);
    session->setPlayhead (DeckPosition (777));
    lanes->mouseDown (mouseEvent (*lanes, below, below, pressed()));
    EXPECT_EQ (session->currentPosition().frames, 777);
}

TEST_F (Lanes, TheWheelZoomsAndScrollsEveryLaneAtOnce)
{
    useTape (tapeOf (3, { 0, 2 }, 60.0));
    auto& range = lanes->viewRange();
    const double extent = lanes->viewExtent();
    EXPECT_TRUE (range.fitAll);
    // Fit-all spreads the whole extent over the lane width, so samplesPerPixel = extent /
    // laneWidth.
    EXPECT_NEAR (range.samplesPerPixel, extent / lanes->laneWidth(), 1.0e-9);
    EXPECT_FALSE (lanes->horizontalScrollBar().isVisible());

    // Up zooms in by 0.8 about the mouse, down out by 1.25.
    const double fit = range.samplesPerPixel;
    const auto at = overLanes();
    // The sample under the mouse is read before the zoom; afterwards that same sample is still
    // under the same x.
    const double under = range.positionAt (at.x, lanes->waveLeft());
    wheelAt (at, 0.0f, 1.0f);
    EXPECT_NEAR (range.samplesPerPixel, 0.8 * fit, 1.0e-9);
    EXPECT_FALSE (range.fitAll);
    EXPECT_NEAR (range.positionAt (at.x, lanes->waveLeft()), under, 1.0e-6);
    tick();
    EXPECT_TRUE (lanes->horizontalScrollBar().isVisible());
    EXPECT_NEAR (range.samplesPerPixel, 0.8 * fit, 1.0e-9) << "the tick keeps the zoom";

    // Sideways, or with Shift, it scrolls.
    const double start = range.startSample;
    // A sideways delta of -0.5 moves the view later, while Shift with +0.25 moves it earlier.
    wheelAt (at, -0.5f, 0.0f);
    EXPECT_GT (range.startSample, start);
    const double scrolled = range.startSample;
    wheelAt (at, 0.0f, 0.25f, juce::ModifierKeys::shiftModifier);
    EXPECT_LT (range.startSample, scrolled);

    // Back out to the fitting scale: fit-all again, and no scroll bar.
    wheelAt (at, 0.0f, -1.0f);
    wheelAt (at, 0.0f, -1.0f);
    EXPECT_TRUE (range.fitAll);
    EXPECT_NEAR (range.samplesPerPixel, fit, 1.0e-9);
    tick();
    EXPECT_FALSE (lanes->horizontalScrollBar().isVisible());

    // The keys' zoom: about the playhead when it is in view.
    session->setPlayhead (DeckPosition ((int64_t) (20.0 * 48000.0)));
    const double playheadX = range.xOf (20.0 * 48000.0, lanes->waveLeft());
    lanes->zoomBy (ViewRange::zoomInFactor);
    EXPECT_NEAR (range.samplesPerPixel, ViewRange::zoomInFactor * fit, 1.0e-9);
    EXPECT_NEAR (range.xOf (20.0 * 48000.0, lanes->waveLeft()), playheadX, 1.0e-6);
    lanes->zoomToFit();
    EXPECT_TRUE (range.fitAll);
    EXPECT_NEAR (range.samplesPerPixel, fit, 1.0e-9);

    // Zoomed in, the view stays until no track has a take any more; then it fits again.
    wheelAt (at, 0.0f, 1.0f);
    session->tracks().scrapTake (0);
    tick();
    EXPECT_FALSE (range.fitAll);
    session->tracks().scrapTake (2);
    tick();
    EXPECT_TRUE (range.fitAll);
    EXPECT_NEAR (range.samplesPerPixel, lanes->viewExtent() / lanes->laneWidth(), 1.0e-9);
}

TEST_F (Lanes, AWheelOverALaneReachesTheLanes)
{
    useTape (tapeOf (3, { 0 }, 60.0));
    auto& lane = lanes->lane (1);
    const double fit = lanes->viewRange().samplesPerPixel;
    // One wheel step over a lane zooms the shared view by 0.8; a step out over a name label then
    // returns exactly to fit, which would not be the case had either event been applied twice.
    wheel (lane, 1.0f);
    EXPECT_NEAR (lanes->viewRange().samplesPerPixel, 0.8 * fit, 1.0e-9);
    wheel (lanes->header (1).nameLabel(), -1.0f);
    EXPECT_NEAR (lanes->viewRange().samplesPerPixel, fit, 1.0e-9) << "once, not twice";
}

TEST_F (Lanes, OnlyThePlayheadMovingRepaintsTwoStripsOfTheRuler)
{
    useTape (tapeOf (3, { 0 }, 40.0));
    session->setPlayhead (DeckPosition (48000 * 5));
    tick();
    std::vector<juce::Rectangle<int>> areas;
    // The callback records each ruler area that is repainted; a tick with nothing changed records
    // none.
    lanes->onRulerRepaint = [&areas] (juce::Rectangle<int> r) { areas.push_back (r); };
    tick();
    EXPECT_TRUE (areas.empty()) << "nothing changed";

    const auto& range = lanes->viewRange();
    session->setPlayhead (DeckPosition (48000 * 10));
    tick();
    // The old playhead strip is recorded first, then the new one. Each is 17 px wide from floor(x
    // - 8.5): for x = 300.2 that gives 291, covering 291 to 308.
    ASSERT_EQ (areas.size(), 2u);
    const double x = range.xOf (48000.0 * 10.0, lanes->waveLeft());
    EXPECT_EQ (areas[1], juce::Rectangle<int> ((int) std::floor (x - 8.5), 6, 17, 22));
    const double old = range.xOf (48000.0 * 5.0, lanes->waveLeft());
    EXPECT_EQ (areas[0], juce::Rectangle<int> ((int) std::floor (old - 8.5), 6, 17, 22));

    areas.clear();
    // A change of scale marks the whole ruler strip once, rather than two playhead strips.
    lanes->viewRange().fitAll = false;
    lanes->viewRange().samplesPerPixel *= 0.5;
    tick();
    ASSERT_EQ (areas.size(), 1u);
    EXPECT_EQ (areas[0], lanes->rulerArea());
}

} // namespace lorikeet::ui
