// The tape document on its own: the one writer, the undo history it keeps,
// and the view of the tape (selection, tracks, flags) held consistent.

#include <gtest/gtest.h>

#include "session/TapeDocument.h"
#include "support/TestTakes.h"

namespace lorikeet::test
{
namespace
{

struct CountingListener : TapeDocument::Listener
{
    void documentChanged (bool announced) override { ++(announced ? loud : quiet); }
    int loud = 0, quiet = 0;
};

class TapeDocumentTest : public ::testing::Test
{
protected:
    void SetUp() override { doc.addListener (&listener); }
    void TearDown() override { doc.removeListener (&listener); }

    TapeState withVolume (float db) const
    {
        TapeState t = *doc.tape();
        t.tracks[0].mix.volume = db;
        return t;
    }

    TapeDocument doc;
    CountingListener listener;
};

TEST_F (TapeDocumentTest, ApplyKeepsOneStepMarksWhatIsUnsavedAndTellsTheListeners)
{
    const auto first = doc.tape();
    doc.apply (withVolume (-3.0f), { TapeDocument::Unsaved::tape, TapeDocument::Undo::step });
    EXPECT_NE (doc.tape(), first);
    EXPECT_EQ (doc.history().undoDepth(), 1u);
    EXPECT_TRUE (doc.isTapeUnsaved());
    EXPECT_FALSE (doc.isTakeUnsaved());
    EXPECT_EQ (listener.loud, 1);

    // Quiet growth publishes without a repaint message and keeps no step.
    doc.apply (withVolume (-4.0f), { TapeDocument::Unsaved::none, TapeDocument::Undo::none, false });
    EXPECT_EQ (listener.quiet, 1);
    EXPECT_EQ (doc.history().undoDepth(), 1u);

    // Undo brings the first tape's value back and marks everything unsaved.
    ASSERT_TRUE (doc.stepHistory (false));
    EXPECT_EQ (*doc.tape(), *first);
    EXPECT_TRUE (doc.isTakeUnsaved());
    EXPECT_TRUE (doc.history().canRedo());

    // A change that changes nothing leaves no step, but it is still a new
    // action: redo is gone.
    const auto before = doc.tape();
    doc.apply (*doc.tape(), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::stepIfChanged });
    EXPECT_EQ (doc.tape(), before);
    EXPECT_EQ (doc.history().undoDepth(), 0u);
    EXPECT_FALSE (doc.history().canRedo());
}

TEST_F (TapeDocumentTest, GesturesAreOneStepAndAGestureThatChangedNothingIsDropped)
{
    doc.beginGesture();
    for (float db : { -1.0f, -2.0f, -3.0f })
        doc.apply (withVolume (db), {});
    doc.endGesture();
    EXPECT_EQ (doc.history().undoDepth(), 1u);

    doc.beginGesture();
    doc.endGesture();
    EXPECT_EQ (doc.history().undoDepth(), 1u);
}

TEST_F (TapeDocumentTest, TheSelectionStaysOnTheDeckAndTracksStayInRange)
{
    TapeState t = tapeWithTake (makeSineTake (48000), 3);
    doc.replace (t, TapeDocument::Mode::advanced, true);
    EXPECT_FALSE (doc.history().canUndo());
    EXPECT_EQ (doc.deckLength(), 48000);

    doc.setSelection ({ -500, 1000000 });
    EXPECT_EQ (doc.selection(), (DeckRange { 0, 48000 }));
    doc.setSelection ({ 3000, 2000 }); // a backwards drag is empty at its start
    EXPECT_EQ (doc.selection(), (DeckRange { 3000, 3000 }));

    doc.selectTrack (2);
    doc.armTrack (9);
    EXPECT_EQ (doc.armedTrack(), 2);
    TapeState fewer = *doc.tape();
    fewer.tracks.resize (1);
    doc.apply (std::move (fewer), { TapeDocument::Unsaved::tape, TapeDocument::Undo::step });
    EXPECT_EQ (doc.selectedTrack(), 0);
    EXPECT_EQ (doc.armedTrack(), 0);

    // Undo clears the selection: it was made on another tape.
    doc.setSelection ({ 100, 200 });
    ASSERT_TRUE (doc.stepHistory (false));
    EXPECT_TRUE (doc.selection().isEmpty());
}

TEST_F (TapeDocumentTest, TheOneTakeDeckCountsAtTheTakesRateAndSpeed)
{
    TapeState t = tapeWithTake (makeSineTake (44100, 44100.0));
    t.tracks[0].mix.speed = 0.5f;
    t.tracks[0].edits.trimIn = 4410;
    doc.replace (t, TapeDocument::Mode::simple, false);
    EXPECT_EQ (doc.deckRate(), 44100.0);
    EXPECT_EQ (doc.deckLength(), 88200);
    EXPECT_EQ (doc.takeStartOnDeck(), DeckPosition (8820));
    EXPECT_EQ (doc.playContent(), (DeckRange { 8820, 88200 }));

    // The same take in the multitrack deck sits on the tape at the tape's rate.
    doc.setMode (TapeDocument::Mode::advanced);
    EXPECT_EQ (doc.tape()->tracks.size(), 3u);
    EXPECT_EQ (doc.deckRate(), doc.tape()->rate);
}

} // namespace
} // namespace lorikeet::test
