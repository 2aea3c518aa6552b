/*
 * Tests the track commands and album dividers reached through the session. These cover renaming,
 * adding and removing tracks within the limits, arming, moving, offsets, switching between simple
 * and advanced mode, blanking the tape, and placing, moving and removing dividers. Each command is
 * checked by the tape it leaves, the status line it sets and the undo steps it adds to the
 * document history.
 */
#include "SessionFixture.h"

namespace lorikeet::test
{

using TrackCommands = SessionFixture;

TEST_F (TrackCommands, RenameTrimsCutsToFortyAndFallsBackToTheDefault)
{
    session->setMode (Session::Mode::advanced);
    // A blank name trims to nothing and falls back to the default "Track 2". That is already the
    // name, so no undo step is kept.
    session->tracks().rename (1, "   ");
    EXPECT_EQ (track (1).name, "Track 2");
    EXPECT_FALSE (session->document().history().canUndo()); // the same name: nothing happened

    session->tracks().rename (1, "  Drums ");
    EXPECT_EQ (track (1).name, "Drums");
    EXPECT_TRUE (session->document().isTapeUnsaved());
    EXPECT_FALSE (session->document().isTakeUnsaved());

    // 60 characters are cut to 40.
    session->tracks().rename (1, juce::String::repeatedString ("x", 60));
    EXPECT_EQ (track (1).name.length(), 40);
    session->tracks().rename (1, " ");
    EXPECT_EQ (track (1).name, "Track 2");
    session->tracks().rename (7, "nobody"); // stale index: nothing
    // The three steps are Drums, the 40 x's and the return to Track 2. The blank rename and the
    // stale index added none.
    EXPECT_EQ (session->document().history().undoDepth(), 3u);
}

TEST_F (TrackCommands, TrackCountLimitsHaveTheirMessages)
{
    session->setMode (Session::Mode::advanced);
    while (session->document().tape()->tracks.size() < 16)
        session->tracks().add();
    EXPECT_EQ (session->getStatus(), "Added Track 16.");
    // The added track becomes the selected one, and index 15 is the sixteenth.
    EXPECT_EQ (session->document().selectedTrack(), 15);
    session->tracks().add();
    EXPECT_EQ (session->getStatus(), "A tape can have up to 16 tracks.");

    session->setMode (Session::Mode::simple);
    while (session->document().tape()->tracks.size() > 1)
        session->tracks().remove (0);
    session->tracks().remove (0);
    EXPECT_EQ (session->getStatus(), "A tape needs at least one track.");
}

TEST_F (TrackCommands, RemovingAndMovingKeepTheArmOnTheRightTrack)
{
    session->setMode (Session::Mode::advanced);
    session->tracks().add(); // 4 tracks: ids 1..4
    // Arms index 3, the last of the four tracks.
    session->tracks().arm (3);
    session->tracks().remove (3); // the armed last track goes: the new last is armed
    EXPECT_EQ (session->document().armedTrack(), 2);
    EXPECT_EQ (session->getStatus(), "Removed Track 4. Ctrl+Z brings it back.");

    session->tracks().arm (2);
    session->tracks().remove (0); // a track before the armed one: the same track stays armed
    EXPECT_EQ (session->document().armedTrack(), 1);
    // After id 1 is removed, index 1 holds id 3, the track that was armed at index 2.
    EXPECT_EQ (track (1).id, 3);

    // The arm stays at index 1, which now holds id 2. The moved track, id 3, is now at index 0 and
    // selected.
    session->tracks().move (1, 0); // moving does not move the arm
    EXPECT_EQ (session->document().armedTrack(), 1);
    EXPECT_EQ (track (0).id, 3);
    EXPECT_EQ (session->document().selectedTrack(), 0);

    session->edits().undo();
    session->edits().undo();
    // Two undos reverse the move and the removal of index 0, which brings back three tracks.
    EXPECT_EQ (session->document().tape()->tracks.size(), 3u);
}

TEST_F (TrackCommands, NewTrackIdsAreNeverReused)
{
    session->setMode (Session::Mode::advanced);
    // Removing index 1 (id 2) leaves ids 1 and 3. The new track gets id 4, not 2, and its default
    // name follows the id.
    session->tracks().remove (1);
    session->tracks().add();
    EXPECT_EQ (track (2).id, 4);
    EXPECT_EQ (track (2).name, "Track 4");
}

TEST_F (TrackCommands, SwitchingToAdvancedTopsUpToThreeTracks)
{
    loadSine (1.0);
    session->setMode (Session::Mode::advanced);
    EXPECT_EQ (session->getStatus(),
               "Advanced: 3 tracks and a mixer. Arm a track (R) and press REC to record onto it.");
    EXPECT_EQ (session->getSettings().getString ("view"), "advanced");
    // Topping up to three tracks when switching modes adds no undo step.
    EXPECT_FALSE (session->document().history().canUndo());

    session->setMode (Session::Mode::simple);
    EXPECT_EQ (session->getStatus(), "Simple: one take, recorded, edited and saved.");
}

TEST_F (TrackCommands, SimpleModeSaysWhenOtherTracksWait)
{
    auto take = makeSineTake (sec (1.0));
    session->replaceTape (tapeWithTake (take, 3, 2), {}, Session::Mode::advanced);
    session->setMode (Session::Mode::simple);
    EXPECT_EQ (session->getStatus(), "Simple mode shows track 1 on its own - your other tracks wait in Advanced.");
    // The state is empty because nothing that simple mode shows can be played.
    EXPECT_EQ (session->getState(), Session::State::empty);
}

TEST_F (TrackCommands, BlankTapeKeepsTheRateAndCanBeUndone)
{
    auto take = makeSineTake (44100, 44100.0);
    session->replaceTape (tapeWithTake (take), {}, Session::Mode::simple);
    ASSERT_EQ (session->document().tape()->rate, 44100.0);
    session->tracks().blankTape();
    EXPECT_EQ (session->document().tape()->rate, 44100.0);
    EXPECT_FALSE (session->document().tape()->tracks[0].hasTake());
    EXPECT_EQ (session->getState(), Session::State::empty);
    // The blank tape does not mark a take as unsaved.
    EXPECT_FALSE (session->document().isTakeUnsaved());
    EXPECT_EQ (session->getStatus(), "A blank tape. Ctrl+Z brings the old one back.");
    session->edits().undo();
    // Undo brings back the same take the tape had before.
    EXPECT_EQ (track().take, take);
}

TEST_F (TrackCommands, OffsetCannotPutTheFirstKeptFrameBeforeZero)
{
    loadSine (1.0, Session::Mode::advanced, 3);
    TakeEdits e = edits();
    e.trimIn = 4800;
    session->edits().apply (e);
    // The trim starts at 4800, so -4800 is the lowest offset: it puts the first kept frame at tape
    // frame 0. The requested -100000 is clamped to it.
    session->tracks().setOffset (0, -100000);
    EXPECT_EQ (track().offset, -4800);
}

using Dividers = SessionFixture;

TEST_F (Dividers, HalfASecondApartAtLeastAndInsideTheTake)
{
    loadSine (10.0);
    session->album().addDivider (DeckPosition (sec (3.0)));
    EXPECT_EQ (session->getStatus(), "2 tracks.");
    // 3.3 s is only 0.3 s from the divider at 3 s, so it is refused. 3.6 s is 0.6 s away, so it is
    // kept.
    session->album().addDivider (DeckPosition (sec (3.3)));
    EXPECT_EQ (session->album().dividers().size(), 1u);
    session->album().addDivider (DeckPosition (sec (3.6)));
    EXPECT_EQ (session->getStatus(), "3 tracks.");
    // 12 s lies past the end of the 10 s take.
    session->album().addDivider (DeckPosition (sec (12.0)));
    EXPECT_EQ (session->getStatus(), "A divider goes inside the take.");
    EXPECT_EQ (framesOf (session->album().dividers()), (std::vector<int64_t> { sec (3.0), sec (3.6) }));
    // Two dividers make three songs, each with its own tags.
    EXPECT_EQ (session->album().songTags().size(), 3u);
}

TEST_F (Dividers, MovesStayBetweenNeighboursAndRemovalJoinsSongs)
{
    loadSine (10.0);
    session->album().addDivider (DeckPosition (sec (3.0)));
    session->album().addDivider (DeckPosition (sec (6.0)));
    // Divider 0 cannot pass divider 1 at 6 s, so it stops one frame before it.
    session->album().moveDivider (0, DeckPosition (sec (8.0)));
    EXPECT_EQ (session->album().dividers()[0].frames, sec (6.0) - 1);
    session->album().moveDivider (1, DeckPosition (sec (20.0)));
    // The last divider stops one frame before the end of the 10 s take.
    EXPECT_EQ (session->album().dividers()[1].frames, sec (10.0) - 1);

    // Removing a divider joins its two songs, leaving two.
    session->album().removeDivider (0);
    EXPECT_EQ (session->album().dividers().size(), 1u);
    EXPECT_EQ (session->album().songTags().size(), 2u);
    session->album().clearDividers();
    EXPECT_TRUE (session->album().dividers().empty());
    EXPECT_EQ (session->album().songTags().size(), 1u);
}

} // namespace lorikeet::test
