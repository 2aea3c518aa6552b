// Loading sound files onto the deck.
#include "session/Session.h"

#include "record/TakeRecovery.h"
#include "settings/Folders.h"
#include "settings/Formatting.h"

namespace lorikeet
{

// Passing confirmed as true skips the question. In multitrack mode nothing is asked, and the file
// goes onto the selected track rather than a new one.
void Session::loadFile (const juce::File& file, bool confirmed)
{
    if (! allowed (Command::load))
        return;
    if (doc.multitrack())
    {
        loadOntoTrack (file, false);
        return;
    }

    // On the one-take deck, track 0 supplies the name shown in the question, so at least one track
    // must exist here.
    auto& first = doc.tape()->tracks[0];
    // Without an onConfirm callback there is no question, and an unsaved take is replaced straight
    // away.
    if (! confirmed && onConfirm && doc.hasUnsavedTake())
    {
        // The question is asked once; a yes loads without asking again, and the
        // unsaved mark only changes when the new take is really in place.
        onConfirm ("Load " + file.getFileName() + "?\n\n\"" + first.takeName + "\" has not been saved.",
                   [this, file] { loadFile (file, true); });
        return;
    }
    loadOntoTrack (file, false);
}

// On the one-take deck this goes through loadFile and its question. In multitrack mode an empty
// current track is filled, and otherwise a new track is added, up to TapeState::maxTracks.
void Session::loadFromDeck (const juce::File& file)
{
    if (! doc.multitrack())
    {
        loadFile (file);
        return;
    }
    if (! allowed (Command::load))
        return;
    const auto& tape = *doc.tape();
    if (! tape.tracks[(size_t) doc.currentTrack()].hasTake())
        loadOntoTrack (file, false);
    else if ((int) tape.tracks.size() < TapeState::maxTracks)
        loadOntoTrack (file, true);
    else
        setStatus ("A tape can have up to " + juce::String (TapeState::maxTracks) + " tracks.");
}

void Session::loadOntoTrack (const juce::File& file, bool asNewTrack)
{
    // loader.load only starts the read. An error leaves the tape as it was, and on success
    // finishLoad completes the job once the reading ends.
    const auto error = loader.load (file);
    if (error.isNotEmpty())
    {
        setStatus (error, true);
        return;
    }

    playback.halt();

    TapeState copy = *doc.tape();
    int selected = doc.selectedTrack();
    if (asNewTrack)
    {
        copy.addTrack();
        selected = (int) copy.tracks.size() - 1;
    }
    const bool multitrack = doc.multitrack();
    // loadTrack records which track finishLoad must complete. It is clamped into the track list,
    // and on the one-take deck it is always 0.
    loadTrack = multitrack ? juce::jlimit (0, (int) copy.tracks.size() - 1, selected) : 0;
    loadingFrom = file;

    // In multitrack mode the take starts at the playhead's frame. On the one-take deck it starts
    // at frame 0.
    copy.putTake (loadTrack, loader.loadedTake(), file.getFileNameWithoutExtension(),
                  multitrack ? playback.playhead().frames : 0);
    albumMarks.clear();
    loadingFile = true;
    // On the one-take deck a file loaded onto a tape that was never saved adds
    // no unsaved work to it: the sound is in the file. A tape saved before
    // now differs from its file.
    const bool tapeStaysSaved = ! multitrack && ! doc.isTapeUnsaved() && doc.tapeFile() == juce::File();
    // tapeStaysSaved is worked out before apply, because apply marks both take and tape as
    // unsaved.
    doc.apply (std::move (copy), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::step });
    doc.selectTrack (selected);

    doc.clearSelection();
    if (! multitrack)
    {
        doc.setTakeUnsaved (false);
        if (tapeStaysSaved)
            doc.markSaved (false, true);
        playback.placePlayhead ({});
    }
    setStatus ("Loading " + file.getFileName() + "...");

    // The load folder is remembered only for files outside the takes folder, so loading a
    // recovered take does not move it.
    if (! Folders::isInsideTakesFolder (file))
        settings->setFolder (Settings::Keys::loadFolder, file.getParentDirectory());
}

juce::File Session::offerUnfinishedTake (const juce::File& folder)
{
    // Every take left unfinished is made readable; the newest one with sound is offered.
    juce::File newest;
    // Every take in the list is repaired and marked stopped, even after one has been picked. The
    // one offered is the first in the list's order that repairs without failing and holds frames.
    for (const auto& take : TakeRecovery::unfinishedTakes (folder))
    {
        int64_t frames = 0;
        // repairHeader comes first in the condition, so it runs for every take whether or not one
        // has already been chosen.
        if (TakeRecovery::repairHeader (take, &frames) != TakeRecovery::Repair::failed && frames > 0
            && newest == juce::File())
            newest = take;
        TakeRecovery::markStopped (take);
    }
    if (newest == juce::File())
        return {};

    offeredTake = newest;
    offeredText = "Lorikeet stopped while recording. Your take \"" + newest.getFileNameWithoutExtension()
                  + "\" is kept - LOAD > Earlier takes, or press here to load it.";
    setStatus (offeredText);
    return newest;
}

bool Session::statusOffersTake() const
{
    // The offer holds only while the status line still shows exactly the offer text and is not an
    // error. Any later status withdraws it.
    return offeredTake != juce::File() && ! statusLine.isError() && statusLine.text() == offeredText;
}

bool Session::loadOfferedTake()
{
    if (! statusOffersTake())
        return false;
    const auto take = offeredTake;
    // The offer is cleared before loading, so pressing again cannot load the same take twice.
    offeredTake = juce::File();
    loadFile (take);
    return true;
}

void Session::finishLoad()
{
    loader.stop();
    const auto error = loader.consumeError();

    TapeState copy = *doc.tape();
    // Once the read has ended, the track's edits are reset to cover the whole take, using its
    // final length.
    if (loadTrack < (int) copy.tracks.size() && copy.tracks[(size_t) loadTrack].hasTake())
        copy.tracks[(size_t) loadTrack].edits = TakeEdits::forLength (copy.tracks[(size_t) loadTrack].take->length());
    loadingFile = false;
    const bool multitrack = doc.multitrack();
    // On the one-take deck, finishing a load marks nothing unsaved. In multitrack mode the take
    // and the tape both count as changed.
    doc.apply (std::move (copy), { multitrack ? TapeDocument::Unsaved::takeAndTape : TapeDocument::Unsaved::none });
    if (! multitrack)
        doc.setTakeUnsaved (false);

    if (error.isNotEmpty())
    {
        setStatus (error, true);
        return;
    }

    const auto& tape = *doc.tape();
    // The index is clamped because tracks may have changed while the file was being read.
    const auto& track = tape.tracks[(size_t) juce::jlimit (0, (int) tape.tracks.size() - 1, loadTrack)];
    if (! track.hasTake() || track.take->length() <= 0)
    {
        setStatus (loadingFrom.getFileName() + " holds no audio.", true);
        return;
    }
    const auto& take = *track.take;
    // Example: 44100 Hz gives "44.1", and 48000 Hz gives "48.0", which the next step shortens to
    // "48".
    auto khz = juce::String (take.sampleRate / 1000.0, 1);
    if (khz.endsWith (".0"))
        khz = khz.dropLastCharacters (2);
    setStatus ("Loaded " + loadingFrom.getFileName() + (doc.multitrack() ? " onto " + track.name : juce::String())
               + ": " + formatTapeTime ((double) take.length() / take.sampleRate, true) + ", " + khz + " kHz "
               + (take.numChannels == 1 ? "mono." : "stereo."));
}

} // namespace lorikeet
