// Opening a tape file as a job: STOP ends it and leaves the tape as it was.
#include "session/Session.h"

#include "formats/TapeFile.h"

namespace lorikeet
{

void Session::openTape (const juce::File& file, bool confirmed)
{
    if (! allowed (Command::openTape))
        return;

    // Opening clears the undo history, so unsaved work would be gone for good:
    // ask in advanced mode, and in simple mode when the take or another
    // track's audio is unsaved.
    const bool ask = doc.multitrack() ? doc.deckHasAudio() && doc.isTapeUnsaved() : doc.wouldLoseWork();
    if (! confirmed && onConfirm && ask)
    {
        onConfirm ("Open " + file.getFileName()
                       + "?\n\nThe tape you have has not been saved. (Ctrl+Z won't bring it back.)",
                   [this, file] { openTape (file, true); });
        return;
    }

    playback.halt();
    albumMarks.clear();

    auto opened = std::make_shared<TapeState>();
    jobRunner.start (
        JobKind::openTape,
        [file, opened, reader = tapeReader] (const Progress& progress) -> juce::String
        {
            if (! reader)
                return "Lorikeet can't open tapes in this build.";
            return reader (file, *opened, progress);
        },
        [this, opened, file] (const JobRunner::Outcome& outcome) { finishOpening (outcome, opened, file); });

    publish();
    sendChangeMessage();
    setStatus ("Opening " + file.getFileName() + "...");
}

void Session::finishOpening (const JobRunner::Outcome& outcome, std::shared_ptr<TapeState> opened,
                             const juce::File& file)
{
    if (outcome.error.isNotEmpty())
    {
        publish();
        setStatus (outcome.error, ! (outcome.cancelled && outcome.error == TapeFile::openCancelledMessage));
        return;
    }

    settings->setString (Settings::Keys::view, "advanced");
    TapeState t = std::move (*opened);
    t.fixNextTrackId();
    doc.setTrackIndices (0, doc.armedTrack());
    doc.setTapeFile (file, file.getFileNameWithoutExtension());
    doc.replace (std::move (t), Mode::advanced, false);
    playback.placePlayhead (DeckPosition (std::max<int64_t> (0, doc.tape()->extent().start)));
    publish();
    setStatus ("Opened the tape " + file.getFileName() + ": " + juce::String ((int) doc.tape()->tracks.size())
               + " tracks.");
}

} // namespace lorikeet
