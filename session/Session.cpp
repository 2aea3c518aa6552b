/*
 * Builds and shuts down the deck's controller, and answers what the deck is doing now. getState
 * folds the recording, a running job, a file load and the transport into one value, and facts
 * gathers the flags that the command table turns into availability. Each tape change reaches the
 * player through publish: documentChanged, recordingChanged, replaceTape, startSaving and
 * finishSave call it before their change message, so listeners find the player already updated.
 * The timer drives tickParts, where a recording, then a job, then a file load each take the tick
 * ahead of playback, and keepPace switches between the active and idle rates.
 */
#include "session/Session.h"

#include <algorithm>
#include <cmath>

#include "formats/AudioWriter.h"
#include "formats/TapeFile.h"
#include "model/TakeStore.h"
#include "platform/system/SystemMemory.h"
#include "settings/Folders.h"
#include "settings/Formatting.h"

namespace lorikeet
{

//==============================================================================
Session::Session (bool enableAudio, const juce::File& settingsFile, std::unique_ptr<AudioCaptureSystem> capture,
                  std::unique_ptr<AudioOutput> audioOutput)
    : audioEnabled (enableAudio),
      settings (std::make_unique<Settings> (settingsFile)),
      output (std::move (audioOutput)),
      recordingControl (enableAudio, *settings, std::move (capture), doc, playback, player, albumMarks, statusLine,
                        *this),
      trackCommands (doc, playback, albumMarks, statusLine, *this, *settings)
{
    doc.addListener (this);
    playback.setListener (this);
    albumMarks.setListener (this);
    statusLine.setListener (this);
    recordingControl.setListener (this);
    // The empty starting tape takes its mode from the saved advanced-view setting.
    doc.replace (TapeState(), settings->advancedView() ? Mode::advanced : Mode::simple, false);
    TakeStore::instance().setCacheFolder (Folders::takeCacheFolder().getFullPathName().toStdString());
    // The default reader hands availableMemoryBytes to TapeFile::open; setTapeReader can replace
    // it.
    tapeReader = [] (const juce::File& file, TapeState& out, const Progress& progress)
    { return TapeFile::open (file, out, progress, availableMemoryBytes); };

    // Files dragged out in an earlier run have long been copied by their drop targets.
    if (audioEnabled)
        cleanDragFolder (Folders::dragFolder(), juce::Time::getCurrentTime());

    // A failed output start only sets an error on the status line: the session goes on without
    // sound.
    if (output != nullptr)
    {
        const auto error = output->start (player);
        if (error.isNotEmpty())
            setStatus ("Lorikeet can't play through your output: " + error, true);
    }

    publish();
    // The greeting is set only when nothing, such as the output error above, has already taken the
    // status line.
    if (statusLine.text().isEmpty())
        setStatus ("Press REC to record what your computer is playing.");

    // The timer starts at the active rate; keepPace lowers it once the deck stands still.
    startTimer (activeTickMs);
}

Session::~Session()
{
    // The timer stops before the job runner and loader are abandoned and stopped, so no tick
    // reaches them mid-teardown.
    stopTimer();
    jobRunner.abandon();
    loader.stop();

    if (output != nullptr)
        output->stop();
    (void) settings->saveNow(); // on the way out there is no one left to tell
    if (audioEnabled)
        cleanDragFolder (Folders::dragFolder(), juce::Time::getCurrentTime());
    doc.removeListener (this);
}

//==============================================================================
// Reading

Session::State Session::getState() const noexcept
{
    // Precedence runs recording, then job, then file load, then transport. So a transport that is
    // still playing reads as busy while a job runs.
    if (recordingControl.isRecording())
        return recordingControl.isPaused() ? State::recordingPaused : State::recording;
    if (jobRunner.isRunning())
        return jobRunner.kind() == JobKind::openTape ? State::loading : State::busy;
    if (loadingFile)
        return State::loading;
    switch (playback.state())
    {
        case Transport::State::playing: return State::playing;
        case Transport::State::paused: return State::playPaused;
        case Transport::State::winding: return State::winding;
        case Transport::State::stopped: break;
    }
    // A stopped transport reads as empty or stopped depending only on whether the deck holds
    // audio.
    return doc.deckHasAudio() ? State::stopped : State::empty;
}

DeckFacts Session::facts() const
{
    DeckFacts f;
    f.audioEnabled = audioEnabled;
    f.recording = recordingControl.isRecording();
    f.recordingPaused = recordingControl.isPaused();
    f.recordWaiting = recordingControl.isWaitingForServer();
    // Opening a tape counts as loading rather than busy, matching getState's loading state for
    // JobKind::openTape.
    f.loading = loadingFile || isOpeningTape();
    f.busy = jobRunner.isRunning() && ! isOpeningTape();
    f.sound = doc.deckHasAudio();
    f.anyTake =
        std::any_of (doc.tape()->tracks.begin(), doc.tape()->tracks.end(), [] (const Track& t) { return t.hasTake(); });
    const auto* current = doc.currentTrackPtr();
    f.takeEditable = current != nullptr && current->hasTake() && current->take->length() > 0;
    f.selection = ! doc.selection().isEmpty();
    f.canUndo = doc.history().canUndo();
    f.canRedo = doc.history().canRedo();
    f.sourceIsOutput = recordingControl.source().kind == RecordSource::Kind::output;
    f.multitrack = doc.multitrack();
    // The tracks are full once their count reaches TapeState::maxTracks.
    f.tracksFull = (int) doc.tape()->tracks.size() >= TapeState::maxTracks;
    return f;
}

Availability Session::availability (Command command) const
{
    return lorikeet::availability (command, facts());
}

juce::String Session::unsavedWorkWarning() const
{
    // An empty text means closing loses nothing. Simple mode names the tape, and advanced mode
    // speaks of the whole tape.
    if (! doc.wouldLoseWork())
        return {};
    const auto& tracks = doc.tape()->tracks;
    // True when any track's take failed to reach its take file. The warning then says plainly that
    // it exists only in memory.
    const bool onlyInMemory =
        std::any_of (tracks.begin(), tracks.end(),
                     [this] (const Track& t) { return recordingControl.isOnlyInMemory (t.take.get()); });
    if (getMode() == Mode::simple)
        return "\"" + tapeDisplayName() + "\" has not been saved. "
               + (onlyInMemory ? "(The recording is only in memory - its take file could not be written: SAVE it, "
                                 "or it is lost.)"
                               : "(A recording stays in LOAD > Earlier takes, without your edits.)");
    return juce::String ("The tape has not been saved. (SAVE > Save the whole tape keeps every track and the mix.)")
           + (onlyInMemory ? " A recording on it is only in memory - its take file could not be written." : "");
}

Session::KeptAtQuit Session::keepWhatIsOnlyInMemory (juce::Array<juce::File> places)
{
    KeptAtQuit result;
    const auto takes = recordingControl.takesOnlyInMemoryNow();
    if (takes.empty())
        return result;
    // The default places, tried in this order. A caller's list replaces them entirely.
    if (places.isEmpty())
        places = { Folders::takesFolder(), Folders::defaultSaveFolder (*settings),
                   juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                   juce::File::getSpecialLocation (juce::File::tempDirectory) };

    // The file is named after the first track that holds this take and has a take name, made
    // legal. Otherwise it is "Lorikeet take".
    const auto nameOf = [this] (const Take* take)
    {
        for (const auto& track : doc.tape()->tracks)
            if (track.take.get() == take && track.takeName.isNotEmpty())
                return juce::File::createLegalFileName (track.takeName);
        return juce::String ("Lorikeet take");
    };
    for (const auto& take : takes)
    {
        const int channels = take->numChannels;
        // Room estimate: 4 bytes per float sample per channel, plus 4096 for the header. For
        // example, 10 s at 48 kHz stereo gives 480000 × 2 × 4 + 4096 = 3,844,096 bytes.
        const int64_t bytes = take->length() * channels * 4 + 4096;
        WriteSource source;
        source.sampleRate = take->sampleRate;
        source.numChannels = channels;
        source.length = take->length();
        // Reads straight from the in-memory take and always reports success.
        source.pull = [&take] (int64_t at, int count, float* const* out)
        {
            take->read (at, count, out);
            return true;
        };
        SaveOptions options;
        options.format = SaveOptions::wavFloat;
        options.dither = false;

        juce::StringArray tried;
        juce::File written;
        for (const auto& place : places)
        {
            // Each place is created when missing and skipped when its volume has less free space
            // than the estimate.
            if (! place.createDirectory().wasOk() || place.getBytesFreeOnVolume() < bytes)
            {
                tried.add (place.getFullPathName() + " (no room)");
                continue;
            }
            const auto file = createNewFile (place.getChildFile (nameOf (take.get()) + ".wav"));
            // An empty File from createNewFile means no file could be made in this place.
            if (file == juce::File())
            {
                tried.add (place.getFullPathName() + " (cannot write there)");
                continue;
            }
            const auto problem = writeAudio (source, file, options, {});
            if (problem.isEmpty())
            {
                written = file;
                break;
            }
            // A failed write's file is deleted. Its reason, with the trailing full stop trimmed,
            // joins the list of places tried.
            file.deleteFile();
            tried.add (place.getFullPathName() + " (" + problem.trimCharactersAtEnd (".") + ")");
        }
        // A take written nowhere sets problem, and the loop goes on with the remaining takes. A
        // later failure overwrites problem with its own list.
        if (written == juce::File())
        {
            result.problem = "A recording is only in memory, and Lorikeet could write it nowhere: "
                             + tried.joinIntoString (", ") + ". Free some room, or SAVE it somewhere, then quit.";
            continue;
        }
        // Once written, the take is marked kept elsewhere, so it no longer counts as only in
        // memory.
        recordingControl.keptElsewhere (take.get());
        result.files.add (written.getFullPathName());
    }
    return result;
}

bool Session::canEditTake() const
{
    // The table's rule for every command that edits the take.
    return availability (Command::normalize).enabled;
}

DeckPosition Session::currentPosition() const
{
    // The recording's position is used only while its track index is still inside the tape;
    // otherwise the transport's position is used.
    if (recordingControl.isRecording() && recordingControl.trackIndex() < (int) doc.tape()->tracks.size())
        return recordingControl.position();
    return playback.position();
}

double Session::reelSpeed() const
{
    if (recordingControl.isRecording())
        return recordingControl.isPaused() || recordingControl.isWaitingForServer() ? 0.0 : 1.0;
    return playback.reelSpeed();
}

LevelReading Session::consumeLevels()
{
    return recordingControl.isRecording() ? recordingControl.recorder().consumeLevels() : player.consumeLevels();
}

//==============================================================================
// The status line and the tape hand-over

void Session::setStatus (const juce::String& text, bool isError)
{
    statusLine.set (text, isError);
}

void Session::documentChanged (bool announced)
{
    // The player gets the tape first and the tick rate is adjusted next. The change message goes
    // out only for an announced change.
    publish();
    keepPace();
    if (announced)
        sendChangeMessage();
}

void Session::publish()
{
    const auto& tape = doc.tape();
    const int recordTrack = recordingControl.trackIndex();
    if (recordingControl.isRecording() && recordTrack >= 0 && recordTrack < (int) tape->tracks.size())
    {
        // The take being recorded must not play back into itself.
        TapeState without = *tape;
        without.tracks[(size_t) recordTrack].take = nullptr;
        player.setTape (std::make_shared<const TapeState> (std::move (without)), true);
    }
    else
    {
        // The player lets go of tapes only on this thread, so nothing else
        // needs keeping alive here.
        player.setTape (tape, doc.multitrack());
    }

    // The loop range is the selection's frames, sent again on every publish so it follows
    // selection changes.
    player.setLoop (playback.loopActive(), doc.selection().frames());
}

void Session::replaceTape (const TapeState& newTape, const juce::String& name, Mode newMode)
{
    // Playback halts before the swap. The tape keeps its current file under the new name, the
    // history-clearing replace follows, and the playhead goes to a default position.
    playback.halt();
    doc.setTapeFile (doc.tapeFile(), name);
    doc.replace (newTape, newMode, true);
    playback.placePlayhead ({});
    publish();
    sendChangeMessage();
}

//==============================================================================
// Timer

void Session::tick()
{
    tickParts();
    keepPace();
}

void Session::keepPace()
{
    // With nothing under way the tick slows down: fewer wake-ups for a deck
    // that stands still. Whatever starts (every command that does says so on
    // the status line or changes the tape) brings the full rate back at once.
    const auto state = getState();
    // Still means empty or stopped with nothing recording, running or loading. Playing, winding or
    // a paused playback keep the 33 ms rate.
    const bool still = (state == State::empty || state == State::stopped) && ! recordingControl.isRecording()
                       && ! jobRunner.isRunning() && ! loadingFile;
    const int wanted = still ? idleTickMs : activeTickMs;
    // The interval is changed only on a running timer, so keepPace never restarts a timer that the
    // destructor has stopped.
    if (isTimerRunning() && getTimerInterval() != wanted)
        startTimer (wanted);
}

void Session::tickParts()
{
    // tickAlways runs on every tick. After it, only one of recording, job, load or playback gets
    // the tick.
    recordingControl.tickAlways();
    if (recordingControl.isRecording())
    {
        recordingControl.tickRecording();
        return;
    }
    // While a job is finishing or still running, playback does not tick.
    if (jobRunner.poll() || jobRunner.isRunning())
        return;
    if (loadingFile)
    {
        // During a load, the load track grows on each tick. Once the loader stops, finishLoad
        // completes it exactly once, because it handles the loadingFile state.
        if (loader.isLoading())
            doc.growTrack (loadTrack, false);
        else
            finishLoad();
        return;
    }
    playback.tick();
}

bool Session::confirm (const juce::String& question, std::function<void()> yes)
{
    // Without an installed onConfirm nothing is asked, and false tells the caller no question was
    // put.
    if (! onConfirm)
        return false;
    onConfirm (question, std::move (yes));
    return true;
}

void Session::recordingChanged()
{
    publish();
    sendChangeMessage();
}

//==============================================================================
// Jobs

bool Session::startSaving (JobKind kind, Job job, const juce::File& target, const juce::String& what,
                           const juce::String& statusText, std::function<void()> onDone)
{
    // Each job kind is checked against the command whose row gates it. Any other kind, saveTake
    // among them, is checked as save.
    const auto command = kind == JobKind::measureLoudness ? Command::measureLoudness
                         : kind == JobKind::cleanUp       ? Command::cleanUp
                         : kind == JobKind::saveTape      ? Command::saveTape
                                                          : Command::save;
    // The loudness and clean-up commands said their own first words already;
    // here only the job's own refusals remain.
    const auto answer = availability (command);
    if (! answer.enabled)
    {
        setStatus (answer.reason, answer.reasonIsError);
        return false;
    }

    // The tape pointer is captured at start, so finishSave can tell whether anything replaced the
    // tape while the job ran.
    playback.halt();
    auto savedTape = doc.tape();
    jobRunner.start (kind, std::move (job),
                     [this, savedTape, target, what, onDone = std::move (onDone)] (const JobRunner::Outcome& outcome)
                     { finishSave (outcome, savedTape, target, what, onDone); });

    publish();
    sendChangeMessage();
    setStatus (statusText.isNotEmpty() ? statusText : "Saving " + target.getFileName() + "...");
    return true;
}

void Session::finishJobNow()
{
    jobRunner.finishNow();
}

void Session::finishSave (const JobRunner::Outcome& outcome, const TapePtr& savedTape, const juce::File& target,
                          const juce::String& what, const std::function<void()>& onDone)
{
    // Pointer identity: any new tape applied during the job makes this false. It is read before
    // publish and the callbacks can act.
    const bool tapeUnchanged = doc.tape() == savedTape;
    publish();
    sendChangeMessage();

    if (outcome.error.isNotEmpty())
    {
        // A cancelled job's text is shown, but not as an error.
        setStatus (outcome.error, ! outcome.cancelled);
        return;
    }
    // onDone takes the place of both the "Saved" message and the saved-flag and renaming steps
    // below.
    if (onDone)
    {
        onDone();
        return;
    }

    const auto fileName = target.getFileName();
    const auto folder = target.getParentDirectory().getFullPathName();

    if (outcome.kind == JobKind::saveTake)
    {
        // The work is saved only if nothing changed while the job ran.
        if (tapeUnchanged)
            doc.markSaved (true, false);

        const auto& tape = doc.tape();
        // Track 0's take is renamed after the file only when that track still holds the very take
        // that was saved. The rename adds no unsaved flag and no undo step.
        if (! tape->tracks.empty() && savedTape != nullptr && ! savedTape->tracks.empty()
            && tape->tracks[0].take == savedTape->tracks[0].take && tape->tracks[0].hasTake())
        {
            TapeState renamed = *tape;
            renamed.tracks[0].takeName = target.getFileNameWithoutExtension();
            doc.apply (std::move (renamed), { TapeDocument::Unsaved::none, TapeDocument::Undo::none, false });
        }
        setStatus ("Saved " + fileName + " in " + folder + ".");
    }
    else if (outcome.kind == JobKind::saveTape)
    {
        // The tape file and name are recorded even when the tape changed during the job; only the
        // saved mark depends on it.
        if (tapeUnchanged)
            doc.markSaved (false, true);
        doc.setTapeFile (target, target.getFileNameWithoutExtension());
        setStatus ("Saved the tape " + fileName + " in " + folder + "." + " LOAD > Open a tape brings it all back.");
    }
    else
    {
        setStatus ("Saved the " + what + ": " + fileName + " in " + folder + ".");
    }
}

//==============================================================================
// Undo

} // namespace lorikeet
