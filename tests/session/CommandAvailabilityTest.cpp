// The table of what may run when: the deck's keys grey from it and the
// commands refuse through it, so its rules are checked once, here.

#include <gtest/gtest.h>

#include "session/CommandAvailability.h"

namespace lorikeet::test
{
namespace
{

// The baseline every situation starts from: a take is present and editable, and nothing is
// running. Every field not set here keeps its DeckFacts default.
DeckFacts stoppedWithSound()
{
    DeckFacts f;
    f.sound = f.anyTake = f.takeEditable = true;
    return f;
}

// The six deck states the rules are written against. Their order matches the columns of
// KeyRule::expected and the situations array used below.
enum class Situation
{
    empty,
    stopped,
    recording,
    loading,
    saving,
    recWaiting // REC pressed, the sound server has not answered yet
};

// Changes the stopped baseline for each situation. Empty clears all three sound flags, and saving
// is shown by busy. REC waiting sets recording as well as recordWaiting, so to the table it is a
// kind of recording.
DeckFacts factsFor (Situation s)
{
    auto f = stoppedWithSound();
    switch (s)
    {
        case Situation::empty: f.sound = f.anyTake = f.takeEditable = false; break;
        case Situation::stopped: break;
        case Situation::recording: f.recording = true; break;
        case Situation::loading: f.loading = true; break;
        case Situation::saving: f.busy = true; break;
        case Situation::recWaiting: f.recording = f.recordWaiting = true; break;
    }
    return f;
}

// One row of the table: a command and whether it should be enabled in each of the six situations.
struct KeyRule
{
    Command command;
    // enabled when: empty, stopped, recording, loading, saving, REC waiting
    bool expected[6];
};

TEST (CommandAvailability, KeysFollowTheDecksState)
{
    // Reading the rows: pause is enabled while stopped, while recording and while REC is waiting.
    // Stop is enabled in all six situations. Mark is enabled only once recording has begun, not
    // while REC is still waiting.
    const KeyRule rules[] = {
        { Command::play, { false, true, false, false, false, false } },
        { Command::rewind, { false, true, false, false, false, false } },
        { Command::goToStart, { false, true, false, true, true, false } },
        { Command::zoom, { false, true, false, true, true, false } },
        { Command::save, { false, true, false, false, false, false } },
        { Command::load, { true, true, false, false, false, false } },
        { Command::eject, { false, true, false, false, false, false } },
        { Command::normalize, { false, true, false, false, false, false } },
        { Command::changeMode, { true, true, false, false, false, false } },
        { Command::chooseSource, { true, true, false, true, true, false } },
        { Command::record, { true, true, false, false, false, false } },
        { Command::mark, { false, false, true, false, false, false } },
        { Command::pause, { false, true, true, false, false, true } },
        { Command::stop, { true, true, true, true, true, true } },
    };
    const Situation situations[] = { Situation::empty,   Situation::stopped, Situation::recording,
                                     Situation::loading, Situation::saving,  Situation::recWaiting };
    // The 14 rules are each checked in all 6 situations, which makes 84 checks. A failure names
    // the command by its number and the situation by its index.
    for (const auto& rule : rules)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (availability (rule.command, factsFor (situations[i])).enabled, rule.expected[i])
                << "command " << (int) rule.command << " in situation " << i;
}

TEST (CommandAvailability, RefusalsSayWhyInTheDecksWords)
{
    // Each case expects the command to be refused with exactly this text and with this error flag.
    struct Case
    {
        Command command;
        Situation situation;
        const char* reason;
        bool isError;
    };
    // The same command gets different words in different situations: save while recording, saving,
    // loading or empty each has its own line. An empty reason, as for play while recording, is a
    // refusal with no message.
    const Case cases[] = {
        { Command::save, Situation::recording, "Lorikeet is recording: STOP first, then save.", true },
        { Command::measureLoudness, Situation::recording, "Lorikeet is recording: STOP first, then measure.", true },
        { Command::cleanUp, Situation::recording, "Lorikeet is recording: STOP first, then CLEAN UP.", true },
        { Command::save, Situation::saving,
          "One moment - Lorikeet is still busy with the tape: try again when it is done.", true },
        { Command::save, Situation::loading, "One moment - Lorikeet is still loading: try again when it is done.",
          true },
        { Command::save, Situation::empty, "There is nothing to save yet: record or load a take first.", true },
        { Command::measureLoudness, Situation::empty, "Record or load a take first.", false },
        { Command::cleanUp, Situation::empty, "Record or load a take first, then CLEAN UP.", false },
        { Command::load, Situation::saving, "Stop first, then LOAD.", false },
        { Command::openTape, Situation::recording, "Stop first, then open the tape.", false },
        { Command::record, Situation::loading, "One moment - Lorikeet is still loading.", false },
        { Command::record, Situation::saving, "One moment - Lorikeet is still saving.", false },
        { Command::removeTrack, Situation::saving, "One moment - Lorikeet is still busy with the tape.", false },
        { Command::changeMode, Situation::loading, "Stop first, then change the mode.", false },
        { Command::mark, Situation::stopped, "MARK puts a divider in while recording: a new song starts here.", false },
        { Command::mark, Situation::recWaiting,
          "MARK works once the recording has begun: Lorikeet is still waiting for the sound server.", false },
        { Command::cut, Situation::stopped, "Drag across the waveform to choose what to cut.", false },
        { Command::louder, Situation::stopped, "Drag across the waveform to choose what to turn up or down.", false },
        { Command::play, Situation::recording, "", false },
        { Command::dragOut, Situation::recording, "Lorikeet is recording: STOP first, then drag the selection out.",
          true },
        { Command::dragOut, Situation::loading, "One moment - Lorikeet is still loading: try again when it is done.",
          true },
        { Command::dragOut, Situation::saving,
          "One moment - Lorikeet is still busy with the tape: try again when it is done.", true },
        { Command::dragOut, Situation::stopped, "Select a part of the take first.", true },
        { Command::dragWhole, Situation::recording, "Lorikeet is recording: STOP first, then drag it out.", true },
        { Command::dragWhole, Situation::saving,
          "One moment - Lorikeet is still busy with the tape: try again when it is done.", true },
    };
    for (const auto& c : cases)
    {
        const auto answer = availability (c.command, factsFor (c.situation));
        // Every case here is a refusal, so enabled must be false before the text is compared.
        EXPECT_FALSE (answer.enabled) << c.reason;
        EXPECT_EQ (answer.reason, juce::String (c.reason));
        EXPECT_EQ (answer.reasonIsError, c.isError) << c.reason;
    }
}

TEST (CommandAvailability, SwitchesAndEditsNeedTheirOwnFacts)
{
    auto f = stoppedWithSound();
    f.sourceIsOutput = false; // a program or everything: FULL LEVEL has nothing to restore
    EXPECT_FALSE (availability (Command::fullLevel, f).enabled);
    f.sourceIsOutput = true;
    EXPECT_TRUE (availability (Command::fullLevel, f).enabled);

    // With a selection, cut is enabled, but undo still needs canUndo. Busy then disables both, so
    // a running job outweighs the edit facts.
    f.selection = true;
    EXPECT_TRUE (availability (Command::cut, f).enabled);
    EXPECT_FALSE (availability (Command::undo, f).enabled);
    f.canUndo = true;
    EXPECT_TRUE (availability (Command::undo, f).enabled);
    f.busy = true;
    EXPECT_FALSE (availability (Command::undo, f).enabled);
    EXPECT_FALSE (availability (Command::cut, f).enabled);

    // The multitrack deck's EJECT also clears a tape whose takes are all trimmed away.
    auto g = factsFor (Situation::empty);
    // Only these two flags differ from the empty situation.
    g.anyTake = g.multitrack = true;
    EXPECT_TRUE (availability (Command::eject, g).enabled);

    // REC carries on after PAUSE.
    auto r = factsFor (Situation::recording);
    r.recordingPaused = true;
    EXPECT_TRUE (availability (Command::record, r).enabled);
    r.recordingPaused = false;
    // Without the pause flag, record is refused while recording, as the table shows.
    EXPECT_FALSE (availability (Command::record, r).enabled);
}

} // namespace
} // namespace lorikeet::test
