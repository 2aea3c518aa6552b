// Opening a tape file on the opening thread.
#include "session/Session.h"

namespace lorikeet
{

void Session::openTape (const juce::File& file, bool confirmed)
{
    if (state == State::recording || state == State::recordingPaused || state == State::loading || state == State::busy)
    {
        setStatus ("Stop first, then open the tape.");
        return;
    }

    // Opening clears the undo history, so unsaved work would be gone for good:
    // ask in advanced mode, and in simple mode when the take or another
    // track's audio is unsaved.
    bool ask = false;
    if (mode == Mode::advanced)
        ask = deckHasAudio() && tapeUnsaved;
    else
        ask = needsQuitQuestion();
    if (! confirmed && onConfirm && ask)
    {
        onConfirm ("Open " + file.getFileName() + "?\n\nThe tape you have has not been saved. (Ctrl+Z won't bring it back.)",
                   [this, file] { openTape (file, true); });
        return;
    }

    stopPlayer();
    clearAlbumMarks();
    albumTitle = {};
    resetWinding();
    if (openThread.joinable())
        openThread.join();

    opening = true;
    openDone.store (false);
    openError = {};
    openedTape = TapeState();
    openingFile = file;
    jobProgress.store (0.0);

    openThread = std::thread ([this, file, reader = tapeReader]
    {
        juce::Thread::setCurrentThreadName ("Lorikeet tape");
        TapeState read;
        juce::String error;
        if (! reader)
            error = "Lorikeet can't open tapes in this build.";
        else
            error = reader (file, read, [this] (double p)
            {
                jobProgress.store (p);
                return true;   // opening cannot be cancelled
            });
        openedTape = std::move (read);
        openError = error;
        openDone.store (true, std::memory_order_release);
    });

    state = State::loading;
    publish();
    sendChangeMessage();
    setStatus ("Opening " + file.getFileName() + "...");
}

void Session::finishOpening()
{
    if (openThread.joinable())
        openThread.join();
    opening = false;

    if (openError.isNotEmpty())
    {
        stateFromAudio();
        publish();
        setStatus (openError, true);
        return;
    }

    mode = Mode::advanced;
    settings->setString (Settings::Keys::view, "advanced");
    TapeState t = std::move (openedTape);
    openedTape = TapeState();
    t.fixNextTrackId();
    ensureTracks (t);
    tape = std::make_shared<const TapeState> (std::move (t));
    history.clear();
    selectedTrack = 0;
    clampTrackIndices();
    selection = {};
    playhead = std::max<int64_t> (0, tape->extent().start);
    tapeFile = openingFile;
    tapeName = openingFile.getFileNameWithoutExtension();
    takeUnsaved = false;
    tapeUnsaved = false;
    stateFromAudio();
    publish();
    setStatus ("Opened the tape " + openingFile.getFileName() + ": " + juce::String ((int) tape->tracks.size()) + " tracks.");
}

} // namespace lorikeet
