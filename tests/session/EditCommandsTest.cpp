/*
 * Tests the session's edit commands through SessionFixture: cut, keep, volume changes, reverse,
 * gestures, scrapping a take, undo and redo, and the clamping of the selection and playhead. Most
 * tests load a sine take with loadSine and select a range of frames built with sec. They then run
 * a command and check the take's edits, the status line and the undo history. Undo is checked in
 * two ways: by comparing the whole tape with a copy taken before the edit, and by the history
 * depth, which must grow by exactly one step for each real change.
 */
#include "SessionFixture.h"

namespace lorikeet::test
{

using EditCommands = SessionFixture;

TEST_F (EditCommands, StartsEmptyInSimpleModeWithTheRecPrompt)
{
    EXPECT_EQ (session->getMode(), Session::Mode::simple);
    EXPECT_EQ (session->getState(), Session::State::empty);
    EXPECT_EQ (session->document().tape()->tracks.size(), 1u);
    EXPECT_EQ (session->getStatus(), "Press REC to record what your computer is playing.");
    EXPECT_FALSE (session->isStatusError());
}

// Each command is run with no selection and only sets its prompt. The depth check afterwards shows
// that none of them made a step.
TEST_F (EditCommands, WithoutASelectionEachCommandSaysWhatToDo)
{
    loadSine (2.0);
    const size_t depth = session->document().history().undoDepth();
    const std::pair<std::function<void()>, const char*> cases[] = {
        { [&] { session->edits().cut(); }, "Drag across the waveform to choose what to cut." },
        { [&] { session->edits().keep(); }, "Drag across the waveform to choose what to keep." },
        { [&] { session->edits().changeVolume (1.0f); },
          "Drag across the waveform to choose what to turn up or down." },
        { [&] { session->edits().reverse(); }, "Drag across the waveform to choose what to reverse." },
    };
    for (auto& [command, message] : cases)
    {
        command();
        EXPECT_EQ (session->getStatus(), message);
    }
    EXPECT_EQ (session->document().history().undoDepth(), depth);
}

// Without a take, the cut is ignored silently: the status keeps the empty-deck prompt and no step
// is made.
TEST_F (EditCommands, EditCommandsDoNothingWithoutATake)
{
    session->edits().select ({ 10, 100 });
    session->edits().cut();
    EXPECT_EQ (session->getStatus(), "Press REC to record what your computer is playing.");
    EXPECT_FALSE (session->document().history().canUndo());
}

// Two +1 dB steps read as +2.0 dB. After two -1 dB steps the gains cancel, so the gain list is
// empty again. Each of the four changes is its own step, which gives a depth of 4.
TEST_F (EditCommands, LouderTwiceThenQuieterTwiceComesBackAsItWas)
{
    loadSine (2.0);
    session->edits().select ({ sec (0.5), sec (1.0) });
    session->edits().changeVolume (1.0f);
    session->edits().changeVolume (1.0f);
    EXPECT_EQ (session->getStatus(), "The selection is +2.0 dB.");
    session->edits().changeVolume (-1.0f);
    session->edits().changeVolume (-1.0f);
    EXPECT_EQ (session->getStatus(), "The selection is back as it was.");
    EXPECT_TRUE (edits().gains.empty());
    EXPECT_EQ (session->document().selection().frames(), (FrameRange { sec (0.5), sec (1.0) })); // the selection stays
    EXPECT_EQ (session->document().history().undoDepth(), 4u);
}

TEST_F (EditCommands, CutInsideRemovesFramesAndOneUndoBringsThemBack)
{
    loadSine (2.0);
    const auto before = *session->document().tape();
    session->edits().select ({ sec (0.5), sec (1.0) });
    session->edits().cut();
    // Cutting 0.5 s out of a 2 s take leaves 1.5 s, and trimOut moves to the new end.
    EXPECT_EQ (edits().totalLength(), sec (1.5));
    EXPECT_EQ (edits().trimOut, sec (1.5));
    EXPECT_TRUE (session->document().selection().frames().isEmpty());
    EXPECT_EQ (session->getStatus(), "Cut 00:00.5. Ctrl+Z puts it back.");
    EXPECT_EQ (session->transport().playhead().frames, 0);
    session->edits().undo();
    EXPECT_TRUE (*session->document().tape() == before);
}

TEST_F (EditCommands, CutTouchingOnlyTheStartTrimsAndKeepsTheSegments)
{
    loadSine (2.0);
    session->edits().select ({ sec (0.01), sec (0.5) }); // within 20 ms of the kept start
    session->edits().cut();
    // Because the cut touches the start, it becomes a trim: trimIn moves to 0.5 s, the one segment
    // stays whole and the total is still 2 s, so the cut part can be dragged back.
    EXPECT_EQ (edits().trimIn, sec (0.5));
    EXPECT_EQ (edits().segments.size(), 1u);
    EXPECT_EQ (edits().totalLength(), sec (2.0));
    EXPECT_EQ (session->getStatus(),
               "Took 00:00.5 off the start. It is greyed out - drag the bracket back out to bring it back.");
}

TEST_F (EditCommands, CutOfTheWholeKeptPartCutsItOut)
{
    loadSine (2.0);
    // The trims first make 0.5 s to 1.5 s the kept part. Cutting exactly that leaves nothing kept,
    // only the 0.5 s before and the 0.5 s after, 1.0 s in all.
    TakeEdits trimmed = edits();
    trimmed.trimIn = sec (0.5);
    trimmed.trimOut = sec (1.5);
    session->edits().apply (trimmed);
    session->edits().select ({ sec (0.5), sec (1.5) });
    session->edits().cut();
    EXPECT_EQ (edits().keptLength(), 0);
    EXPECT_EQ (edits().totalLength(), sec (1.0)); // what lay outside the trims stays
}

TEST_F (EditCommands, KeepThatChangesNothingLeavesNoStep)
{
    loadSine (2.0);
    session->edits().selectAll();
    const size_t depth = session->document().history().undoDepth();
    // Keeping the whole take changes nothing, so the status still reports the keep but no step is
    // added.
    session->edits().keep();
    EXPECT_EQ (session->document().history().undoDepth(), depth);
    EXPECT_EQ (session->getStatus(), "Kept 00:02.0. The rest is greyed out - drag the edges to bring it back.");
}

TEST_F (EditCommands, ReverseTwiceGivesTheSameTape)
{
    loadSine (2.0);
    const auto before = *session->document().tape();
    session->edits().select ({ sec (0.25), sec (0.75) });
    session->edits().reverse();
    // Reversing 0.25 s to 0.75 s splits the single segment into three: before, reversed and after.
    // The second reverse must join them again, because the whole tape is compared with its copy.
    EXPECT_EQ (edits().segments.size(), 3u);
    EXPECT_EQ (session->getStatus(), "Reversed 00:00.5. REVERSE again turns it back.");
    session->edits().reverse();
    EXPECT_TRUE (*session->document().tape() == before);
}

TEST_F (EditCommands, GestureWithoutChangeLeavesNoStepAndWithChangeExactlyOne)
{
    loadSine (1.0);
    // An empty gesture leaves no step. Three mix changes inside one gesture then collapse into a
    // single step, and undoing it returns the volume to 0.
    session->edits().beginGesture();
    session->edits().endGesture();
    EXPECT_FALSE (session->document().history().canUndo());

    session->edits().beginGesture();
    auto mix = track().mix;
    for (float v : { -1.0f, -2.0f, -3.0f })
    {
        mix.volume = v;
        session->tracks().setMix (0, mix);
    }
    session->edits().endGesture();
    EXPECT_EQ (session->document().history().undoDepth(), 1u);
    session->edits().undo();
    EXPECT_EQ (track().mix.volume, 0.0f);
}

TEST_F (EditCommands, ANewEditAfterUndoEmptiesRedo)
{
    loadSine (1.0);
    session->edits().select ({ sec (0.1), sec (0.2) });
    session->edits().changeVolume (3.0f);
    session->edits().undo();
    // Undo makes redo possible, and a new change made after the undo clears it.
    EXPECT_TRUE (session->document().history().canRedo());
    session->edits().select ({ sec (0.1), sec (0.2) });
    session->edits().changeVolume (-3.0f);
    EXPECT_FALSE (session->document().history().canRedo());
}

TEST_F (EditCommands, ScrapThenUndoBringsTakeNameAndEditsBackAndRedoScrapsAgain)
{
    auto take = loadSine (1.0);
    session->edits().select ({ sec (0.1), sec (0.2) });
    session->edits().changeVolume (1.0f);
    const auto before = track();
    // Scrapping empties the deck and clears the unsaved flag. Undo must bring back the whole
    // track, with its take and its volume edit, and the deck returns to stopped.
    session->tracks().scrapTake (0);
    EXPECT_EQ (session->getStatus(), "Scrapped \"Take 1\". Ctrl+Z brings it back.");
    EXPECT_EQ (session->getState(), Session::State::empty);
    EXPECT_FALSE (session->document().isTakeUnsaved());
    session->edits().undo();
    EXPECT_TRUE (track() == before);
    EXPECT_EQ (track().take, take);
    EXPECT_EQ (session->getState(), Session::State::stopped);
    EXPECT_FALSE (session->getStatus().contains ("Scrapped")) << "the line tells of a scrap undone";
    session->edits().redo();
    EXPECT_FALSE (track().hasTake());

    // A line that has nothing to do with the step stays.
    session->edits().undo();
    session->setStatus ("Saved x.wav in Music.");
    session->edits().redo();
    EXPECT_EQ (session->getStatus(), "Saved x.wav in Music.");
}

TEST_F (EditCommands, UndoToATakeOfAnotherLengthClearsTheDividersButNotAfterSameLengthChange)
{
    loadSine (4.0);
    session->album().addDivider (DeckPosition (sec (2.0)));
    ASSERT_EQ (session->album().dividers().size(), 1u);

    session->edits().select ({ sec (0.5), sec (1.0) });
    // The divider at 2 s survives a volume change and its undo, because the take keeps its length.
    session->edits().changeVolume (1.0f); // same take: the dividers stay
    session->edits().undo();
    EXPECT_EQ (session->album().dividers().size(), 1u);

    session->tracks().scrapTake (0);
    session->edits().undo(); // the scrapped take returns; scrap had cleared the marks already
    EXPECT_TRUE (session->album().dividers().empty());
}

TEST_F (EditCommands, PlayheadAndSelectionClampToTheDeck)
{
    loadSine (1.0);
    // A selection end of -100 is raised to its start of 0.5 s, which gives an empty range. Then -5
    // and 9 s are clamped to 0 and to the 1 s take length, and a playhead at 7 s is held at 1 s.
    session->edits().select ({ sec (0.5), -100 });
    EXPECT_EQ (session->document().selection().frames(), (FrameRange { sec (0.5), sec (0.5) }));
    session->edits().select ({ -5, sec (9.0) });
    EXPECT_EQ (session->document().selection().frames(), (FrameRange { 0, sec (1.0) }));
    session->setPlayhead (DeckPosition (sec (7.0)));
    EXPECT_EQ (session->transport().playhead().frames, sec (1.0));
}

} // namespace lorikeet::test
