// The deck's transport keys: each asks the command table, then the part that
// does the work (the recording while it runs, a job, a load, or playback).
#include "session/Session.h"

namespace lorikeet
{

void Session::play()
{
    if (allowed (Command::play))
        playback.play();
}

void Session::pause()
{
    if (recorderPart.pauseOrCarryOn())
        return;
    if (allowed (Command::pause))
        playback.pause();
}

void Session::stop()
{
    if (recorderPart.isRecording())
    {
        recorderPart.finish();
        return;
    }
    if (jobRunner.isRunning())
    {
        jobRunner.cancel();   // opening a tape cannot be stopped
        return;
    }
    if (loadingFile)
    {
        // What has arrived stays on the track.
        loader.stop();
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
    playback.stopWinding();
}

void Session::cueTo (DeckPosition target)
{
    if (allowed (Command::cue))
        playback.cueTo (target);
}

void Session::goToStart()
{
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
    playback.setLoop (on);
    if (on && doc.selection().isEmpty())
        setStatus ("LOOP plays a selection round and round: drag across the tape to choose one.");
}

void Session::setPlayhead (DeckPosition position)
{
    if (allowed (Command::movePlayhead))
        playback.setPlayhead (position);
}

} // namespace lorikeet
