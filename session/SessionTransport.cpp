// The deck's transport keys and its mode: each asks the command table, then
// the part that does the work (the recording while it runs, a job, a load, or
// playback).
#include "session/Session.h"

namespace lorikeet
{

void Session::play()
{
    // Each transport key asks the command table first and does nothing when refused.
    if (allowed (Command::play))
        playback.play();
}

void Session::pause()
{
    // A true result means the recording took the press, so playback is left alone.
    if (recordingControl.pauseOrCarryOn())
        return;
    if (allowed (Command::pause))
        playback.pause();
}

// Only the first of these that is active handles the press: the recording, then a job, then a
// load, and playback only when none of them runs.
void Session::stop()
{
    if (recordingControl.isRecording())
    {
        recordingControl.finish();
        return;
    }
    if (jobRunner.isRunning())
    {
        jobRunner.cancel(); // the job ends at its next step, an opening tape too
        return;
    }
    if (loadingFile)
    {
        // What has arrived stays on the track.
        loader.stop();
        // Runs after the loader has stopped, so nothing more arrives while the load is wound up.
        finishLoad();
        return;
    }
    playback.stop();
}

void Session::startWinding (int direction)
{
    if (allowed (Command::rewind))
        playback.startWinding (direction);
}

void Session::stopWinding()
{
    // Not gated, so releasing the key always ends winding even if the command table would now
    // refuse rewinding.
    playback.stopWinding();
}

void Session::cueTo (DeckPosition target)
{
    if (allowed (Command::cue))
        playback.cueTo (target);
}

void Session::goToStart()
{
    // While playing, the jump is allowed even if cueing is refused.
    if (allowed (Command::goToStart) && (getState() == State::playing || allowed (Command::cue)))
        playback.goToStart();
}

void Session::goToEnd()
{
    if (allowed (Command::goToEnd) && (getState() == State::playing || allowed (Command::cue)))
        playback.goToEnd();
}

void Session::setLoop (bool on)
{
    // The loop is set either way; the hint only explains that a loop needs a selection.
    playback.setLoop (on);
    if (on && doc.selection().isEmpty())
        setStatus ("LOOP plays a selection round and round: drag across the tape to choose one.");
}

void Session::setPlayhead (DeckPosition position)
{
    if (allowed (Command::movePlayhead))
        playback.setPlayhead (position);
}

//==============================================================================
// The mode

void Session::setMode (Mode newMode)
{
    // Picking the current mode again, or a refused change, does nothing.
    if (newMode == doc.mode() || ! allowed (Command::changeMode))
        return;

    // Playback stops and the album marks go before the mode changes.
    playback.halt();
    albumMarks.clear();

    settings->setString (Settings::Keys::view, newMode == Mode::advanced ? "advanced" : "simple");
    doc.setMode (newMode);
    const auto& tape = *doc.tape();
    // In the advanced deck the playhead goes to the tape's start (never below 0), in the simple
    // deck to the deck's zero.
    playback.placePlayhead (newMode == Mode::advanced ? DeckPosition (std::max ((int64_t) 0, tape.extent().start))
                                                      : DeckPosition());

    if (newMode == Mode::advanced)
    {
        setStatus ("Advanced: " + juce::String ((int) tape.tracks.size())
                   + " tracks and a mixer. Arm a track (R) and press REC to record onto it.");
        return;
    }
    bool othersHaveAudio = false;
    // Starts at 1 because track 1 is what the simple deck shows; only the other tracks matter for
    // the hint.
    for (size_t i = 1; i < tape.tracks.size(); ++i)
        othersHaveAudio = othersHaveAudio || tape.tracks[i].hasKeptAudio();
    setStatus (othersHaveAudio ? "Simple mode shows track 1 on its own - your other tracks wait in Advanced."
                               : "Simple: one take, recorded, edited and saved.");
}

//==============================================================================
// Album dividers

} // namespace lorikeet
