/*
 * Decides, from a snapshot of deck facts, whether each command may run now and what to say when it
 * may not. availability() maps every Command through one switch and shares helpers for jobs,
 * selection edits and silent refusals. CommandGate::allowed asks availability and posts the
 * reason, when there is one, to the status line. A refusal with an empty reason is quiet and just
 * leaves the control off. The job and drag refusals pass true as their error flag.
 */
#include "session/CommandAvailability.h"

#include "model/Tape.h"
#include "session/StatusLine.h"

namespace lorikeet
{

bool CommandGate::allowed (Command command, StatusLine& status) const
{
    const auto answer = availability (command);
    // A quiet refusal leaves the status line as it was.
    if (! answer.enabled && answer.reason.isNotEmpty())
        status.set (answer.reason, answer.reasonIsError);
    return answer.enabled;
}

juce::String oneMoment (const juce::String& what)
{
    // Callers end the phrase themselves: oneMoment ("loading.") gives "One moment - Lorikeet is
    // still loading."
    return "One moment - Lorikeet is still " + what;
}

namespace
{
/** A job can't start while another runs, a recording runs or a file loads. */
Availability canStartJob (const DeckFacts& f, const char* whatAfterStop)
{
    // The checks run in order, so a recording with nothing on the deck reports the recording, not
    // the empty deck.
    if (f.recording)
        return Availability::no (juce::String ("Lorikeet is recording: STOP first, then ") + whatAfterStop, true);
    if (f.loading || f.busy)
        return Availability::no (oneMoment (f.busy ? "busy with the tape" : "loading") + ": try again when it is done.",
                                 true);
    if (! f.sound)
        return Availability::no ("There is nothing to save yet: record or load a take first.", true);
    return Availability::yes();
}

/** A selection command needs an editable take and a selection. */
Availability withSelection (const DeckFacts& f, bool running, const char* dragTo)
{
    // Without an editable take, or while anything runs, the command is off quietly; only a missing
    // selection explains itself.
    if (! f.takeEditable || running)
        return Availability::no();
    if (! f.selection)
        return Availability::no (juce::String ("Drag across the waveform to choose what to ") + dragTo + ".");
    return Availability::yes();
}

Availability quietUnless (bool ok)
{
    return ok ? Availability::yes() : Availability::no();
}
} // namespace

Availability availability (Command command, const DeckFacts& f)
{
    // A recording, a load and a job each hold the deck.
    const bool running = f.recording || f.loading || f.busy;

    switch (command)
    {
        case Command::play:
        case Command::rewind:
        case Command::fastForward:
        case Command::cue: return quietUnless (f.sound && ! running);
        // PAUSE also works during a recording, where PLAY does not.
        case Command::pause: return quietUnless (f.recording || (f.sound && ! running));
        case Command::stop:
        case Command::loop:
        case Command::setTimer: return Availability::yes();
        case Command::goToStart:
        case Command::goToEnd:
        case Command::movePlayhead:
        // These stay on during a load or a job and are off only while recording or with no sound.
        case Command::zoom: return quietUnless (f.sound && ! f.recording);

        case Command::record:
            // This is checked before f.recording, so REC resumes a paused recording rather than
            // being refused.
            if (f.recordingPaused)
                return Availability::yes(); // REC carries on after PAUSE
            if (f.recording)
                return Availability::no();
            if (f.loading)
                return Availability::no (oneMoment ("loading."));
            if (f.busy)
                return Availability::no (oneMoment ("saving."));
            // With nothing running, REC depends only on audio being enabled.
            return quietUnless (f.audioEnabled);
        case Command::mark:
            if (! f.recording)
                return Availability::no ("MARK puts a divider in while recording: a new song starts here.");
            // MARK needs a recording that has begun, not one still waiting for the sound server.
            if (f.recordWaiting)
                return Availability::no (
                    "MARK works once the recording has begun: Lorikeet is still waiting for the sound server.");
            return Availability::yes();
        case Command::chooseSource:
        case Command::autoRecord: return quietUnless (! f.recording);
        // Full level applies only while the source is an output.
        case Command::fullLevel: return quietUnless (! f.recording && f.sourceIsOutput);

        case Command::load: return running ? Availability::no ("Stop first, then LOAD.") : Availability::yes();
        case Command::openTape:
            return running ? Availability::no ("Stop first, then open the tape.") : Availability::yes();
        case Command::save:
        case Command::saveTape: return canStartJob (f, "save.");
        case Command::saveAlbum:
            // This quiet refusal comes before canStartJob's messages. With nothing running, only
            // its empty-deck check can still refuse.
            if (! f.takeEditable || running)
                return Availability::no();
            return canStartJob (f, "save.");
        case Command::measureLoudness:
            if (! f.takeEditable)
                return Availability::no ("Record or load a take first.");
            return canStartJob (f, "measure.");
        case Command::cleanUp:
            if (! f.takeEditable)
                return Availability::no ("Record or load a take first, then CLEAN UP.");
            return canStartJob (f, "CLEAN UP.");
        // EJECT needs sound on the deck, or a multitrack tape with a take on any track.
        case Command::eject: return quietUnless (! running && (f.sound || (f.multitrack && f.anyTake)));
        case Command::scrapTake:
        case Command::blankTape: return quietUnless (! running);

        case Command::cut: return withSelection (f, running, "cut");
        case Command::keep: return withSelection (f, running, "keep");
        case Command::louder:
        case Command::quieter: return withSelection (f, running, "turn up or down");
        case Command::reverse: return withSelection (f, running, "reverse");
        case Command::normalize:
        case Command::findSongs:
        case Command::editDividers: return quietUnless (f.takeEditable && ! running);
        case Command::selectAll: return quietUnless (f.sound);
        case Command::dragOut:
        case Command::dragWhole:
            // Both drags refuse with an error while recording, loading or busy; only dragOut also
            // needs sound and a selection.
            if (f.recording)
                return Availability::no (command == Command::dragOut
                                             ? "Lorikeet is recording: STOP first, then drag the selection out."
                                             : "Lorikeet is recording: STOP first, then drag it out.",
                                         true);
            if (f.loading || f.busy)
                return Availability::no (
                    oneMoment (f.busy ? "busy with the tape" : "loading") + ": try again when it is done.", true);
            if (command == Command::dragOut && (! f.sound || ! f.selection))
                return Availability::no ("Select a part of the take first.", true);
            return Availability::yes();
        case Command::undo: return quietUnless (! running && f.canUndo);
        case Command::redo: return quietUnless (! running && f.canRedo);

        case Command::addTrack:
            // Only a full tape stops a new track, even while something runs.
            if (f.tracksFull)
                return Availability::no ("A tape can have up to " + juce::String (TapeState::maxTracks) + " tracks.");
            return Availability::yes();
        case Command::removeTrack:
        case Command::moveTrack:
            if (f.recording)
                return Availability::no();
            if (f.loading)
                return Availability::no (oneMoment ("loading."));
            if (f.busy)
                return Availability::no (oneMoment ("busy with the tape."));
            return Availability::yes();
        case Command::armTrack:
        case Command::moveTakeOnTape: return quietUnless (! f.recording);
        case Command::changeMode:
            return running ? Availability::no ("Stop first, then change the mode.") : Availability::yes();
    }
    // Reached only for a value the switch does not list, which is refused quietly.
    return Availability::no();
}

} // namespace lorikeet
