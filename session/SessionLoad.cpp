// Loading sound files onto the deck.
#include "session/Session.h"

#include "settings/Folders.h"
#include "settings/Formatting.h"

namespace lorikeet
{

void Session::loadFile (const juce::File& file, bool confirmed)
{
    if (state == State::recording || state == State::recordingPaused || state == State::loading || state == State::busy)
    {
        setStatus ("Stop first, then LOAD.");
        return;
    }
    if (mode == Mode::advanced)
    {
        loadOntoTrack (file, false);
        return;
    }

    auto& first = tape->tracks[0];
    if (! confirmed && onConfirm && takeUnsaved && first.hasTake() && first.take->length() > 0)
    {
        // The question is asked once; a yes loads without asking again, and the
        // unsaved mark only changes when the new take is really in place.
        onConfirm ("Load " + file.getFileName() + "?\n\n\"" + first.takeName + "\" has not been saved.",
                   [this, file] { loadFile (file, true); });
        return;
    }
    loadOntoTrack (file, false);
}

void Session::loadFromDeck (const juce::File& file)
{
    if (mode == Mode::simple)
    {
        loadFile (file);
        return;
    }
    if (state == State::recording || state == State::recordingPaused || state == State::loading || state == State::busy)
    {
        setStatus ("Stop first, then LOAD.");
        return;
    }
    const int index = currentTrack();
    if (! tape->tracks[(size_t) index].hasTake())
        loadOntoTrack (file, false);
    else if ((int) tape->tracks.size() < TapeState::maxTracks)
        loadOntoTrack (file, true);
    else
        setStatus ("A tape can have up to " + juce::String (TapeState::maxTracks) + " tracks.");
}

void Session::loadOntoTrack (const juce::File& file, bool asNewTrack)
{
    const auto error = loader.load (file);
    if (error.isNotEmpty())
    {
        setStatus (error, true);
        return;
    }

    stopPlayer();
    resetWinding();
    pushUndo();

    TapeState copy = *tape;
    if (asNewTrack)
    {
        copy.addTrack();
        selectedTrack = (int) copy.tracks.size() - 1;
    }
    loadTrack = mode == Mode::advanced ? juce::jlimit (0, (int) copy.tracks.size() - 1, selectedTrack) : 0;
    loadingFile = file;

    copy.putTake (loadTrack, loader.loadedTake(), file.getFileNameWithoutExtension(), mode == Mode::advanced ? playhead : 0);
    clearAlbumMarks();
    albumTitle = {};
    state = State::loading;
    commit (copy, true);

    selection = {};
    if (mode == Mode::simple)
    {
        takeUnsaved = false;
        playhead = 0;
    }
    setStatus ("Loading " + file.getFileName() + "...");

    if (! Folders::isInsideTakesFolder (file))
        settings->setFolder (Settings::Keys::loadFolder, file.getParentDirectory());
}

void Session::growTrack (int index, bool notify)
{
    if (index < 0 || index >= (int) tape->tracks.size())
        return;
    const auto& track = tape->tracks[(size_t) index];
    if (! track.hasTake())
        return;
    const auto length = track.take->length();
    if (length <= track.edits.trimOut && track.edits.totalLength() == length)
        return;
    TapeState copy = *tape;
    copy.tracks[(size_t) index].edits = TakeEdits::forLength (length);
    tape = std::make_shared<const TapeState> (std::move (copy));
    publish();
    if (notify)
        sendChangeMessage();
}

void Session::finishLoad()
{
    loader.stop();
    const auto error = loader.takeError();

    TapeState copy = *tape;
    if (loadTrack < (int) copy.tracks.size() && copy.tracks[(size_t) loadTrack].hasTake())
        copy.tracks[(size_t) loadTrack].edits = TakeEdits::forLength (copy.tracks[(size_t) loadTrack].take->length());
    state = State::stopped;
    commit (copy, mode == Mode::advanced);
    if (mode == Mode::simple)
        takeUnsaved = false;
    if (! deckHasAudio())
        state = State::empty;
    publish();

    if (error.isNotEmpty())
    {
        setStatus (error, true);
        return;
    }

    const auto& track = tape->tracks[(size_t) juce::jlimit (0, (int) tape->tracks.size() - 1, loadTrack)];
    if (! track.hasTake() || track.take->length() <= 0)
    {
        setStatus (loadingFile.getFileName() + " holds no audio.", true);
        return;
    }
    const auto& take = *track.take;
    auto khz = juce::String (take.sampleRate / 1000.0, 1);
    if (khz.endsWith (".0"))
        khz = khz.dropLastCharacters (2);
    setStatus ("Loaded " + loadingFile.getFileName() + (mode == Mode::advanced ? " onto " + track.name : juce::String()) + ": "
               + formatTapeTime ((double) take.length() / take.sampleRate, true) + ", " + khz + " kHz "
               + (take.numChannels == 1 ? "mono." : "stereo."));
}

} // namespace lorikeet
