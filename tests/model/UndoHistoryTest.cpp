/*
 * Checks the undo history as a bounded store of whole tapes. Push records a tape and, once 300 are
 * held, returns the oldest one it drops. Undo and redo each take the current tape and hand back
 * the one to show, keeping the current one for the other direction. Each tape is told apart by the
 * name of its single track, so a step's number can be read back after it moves.
 */
#include <gtest/gtest.h>

#include "model/UndoHistory.h"

namespace lorikeet
{

namespace
{
// Builds a tape whose only track is named by the number, so each step can be recognised after undo
// or redo.
TapeState tapeNumbered (int n)
{
    TapeState t;
    t.addTrack().name = juce::String (n);
    return t;
}

juce::String numberOf (const TapeState& t)
{
    return t.tracks[0].name;
}
} // namespace

TEST (UndoHistory, KeepsTheNewest300AndHandsBackTheOneItDropped)
{
    UndoHistory h;
    for (int i = 1; i <= 300; ++i)
        EXPECT_FALSE (h.push (tapeNumbered (i)).has_value());
    // The 301st push overflows the bound: the returned tape is the first one pushed, and the depth
    // stays at 300.
    auto evicted = h.push (tapeNumbered (301));
    ASSERT_TRUE (evicted.has_value());
    EXPECT_EQ (numberOf (*evicted), "1");
    EXPECT_EQ (h.undoDepth(), 300u);

    // Undo all the way: the first tape can no longer be reached.
    TapeState current = tapeNumbered (302);
    juce::String last;
    // Each undo hands back the previous tape and keeps the current one for redo. After 300 undos,
    // the oldest tape still reachable is tape 2, and 300 tapes wait to be redone.
    while (auto step = h.undo (current))
    {
        last = numberOf (*step);
        current = *step;
    }
    EXPECT_EQ (last, "2");
    EXPECT_EQ (h.redoDepth(), 300u);
}

TEST (UndoHistory, UndoRedoSwapTapesAndANewStepClearsRedo)
{
    UndoHistory h;
    h.push (tapeNumbered (1));
    auto back = h.undo (tapeNumbered (2));
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (numberOf (*back), "1");
    auto forward = h.redo (*back);
    ASSERT_TRUE (forward.has_value());
    EXPECT_EQ (numberOf (*forward), "2");
    EXPECT_EQ (h.undoDepth(), 1u);

    (void) h.undo (*forward); // back to tape 1 again, only so that a new step follows
    // Pushing after an undo clears redo, so redo returns nothing even when a tape is offered.
    h.push (tapeNumbered (3));
    EXPECT_FALSE (h.canRedo());
    EXPECT_FALSE (h.redo (tapeNumbered (4)).has_value());
}

TEST (UndoHistory, AStepThatChangedNothingIsDropped)
{
    UndoHistory h;
    const auto tape = tapeNumbered (1);
    h.push (tape);
    // Only a tape equal to the newest pushed one drops the step; a different tape leaves it in
    // place.
    EXPECT_FALSE (h.dropIfUnchanged (tapeNumbered (2)));
    EXPECT_TRUE (h.dropIfUnchanged (tape));
    EXPECT_FALSE (h.canUndo());
}

TEST (UndoHistory, CuttingBackAfterAFullStackRestoresItExactly)
{
    // A recording that captured nothing must leave the history as it was, even
    // when its own step pushed the oldest one out.
    for (size_t before : { (size_t) 0, (size_t) 5, UndoHistory::maxSteps })
    {
        UndoHistory h;
        for (size_t i = 1; i <= before; ++i)
            h.push (tapeNumbered ((int) i));
        auto evicted = h.push (tapeNumbered (1000));
        EXPECT_EQ (evicted.has_value(), before == UndoHistory::maxSteps);
        // restoreDepth takes the depth before the push and the evicted tape, if any. For a depth
        // of 300 it puts tape 1 back at the bottom, so all 300 steps undo in order down to 1.
        h.restoreDepth (before, std::move (evicted));
        ASSERT_EQ (h.undoDepth(), before);

        TapeState current = tapeNumbered (2000);
        // Undo walks from the newest step down: step i must hold tape i, ending at tape 1. For a
        // depth of 0 the loop never runs.
        for (size_t i = before; i >= 1; --i)
        {
            auto step = h.undo (current);
            ASSERT_TRUE (step.has_value());
            EXPECT_EQ (numberOf (*step), juce::String ((int) i));
            current = *step;
        }
        EXPECT_FALSE (h.canUndo());
    }
}

} // namespace lorikeet
