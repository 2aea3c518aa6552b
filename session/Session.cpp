#include "session/Session.h"

#include <cmath>

#include "app/settings/Formatting.h"
#include "formats/TapeFile.h"

namespace lorikeet
{

//==============================================================================
Session::Session (bool enableAudio, const juce::File& settingsFile, std::unique_ptr<AudioCaptureSystem> capture,
                  std::unique_ptr<AudioOutput> audioOutput)
    : audioEnabled (enableAudio),
      settings (std::make_unique<Settings> (settingsFile)),
      output (std::move (audioOutput)),
      captureSystem (capture != nullptr ? std::move (capture) : AudioCaptureSystem::createDefault())
{
    recorder = std::make_unique<LoopbackRecorder> (*captureSystem);

    // Options, in the order they are stored.
    fullLevel = settings->restoreFullLevel();
    autoRecord = settings->autoRecord();
    stopAfterSilence = settings->stopAfterSilence();
    splitAtSilence = settings->splitAtSilence();
    alreadyRolling = settings->alreadyRolling();
    nameSongs = settings->nameSongs();
    recorder->setFullLevel (fullLevel);

    // The two decks' sources: the one-take deck records an output; the
    // multitrack deck also one program or everything but Lorikeet where the
    // sound server can.
    simpleSource.deviceId = settings->getString (Settings::Keys::source);
    const auto kind = audioEnabled ? settings->advancedSourceKind (captureSystem->canRecordPrograms())
                                   : settings->getString (Settings::Keys::advancedSourceKind, "output");
    advancedSource.kind = kind == "app" ? RecordSource::Kind::app : kind == "all" ? RecordSource::Kind::all : RecordSource::Kind::output;
    advancedSource.deviceId = settings->getString (Settings::Keys::advancedSourceDevice);
    advancedSource.exeName = settings->getString (Settings::Keys::advancedSourceApp);
    advancedSource.displayName = settings->getString (Settings::Keys::advancedSourceAppName);

    doc.addListener (this);
    playback.setListener (this);
    albumMarks.setListener (this);
    statusLine.setListener (this);
    doc.replace (TapeState(), settings->advancedView() ? Mode::advanced : Mode::simple, false);
    tapeReader = TapeFile::open;

    if (output != nullptr)
    {
        const auto error = output->start (player);
        if (error.isNotEmpty())
            setStatus ("Lorikeet can't play through your output: " + error, true);
    }

    if (audioEnabled && nameSongs)
        nowPlaying.start();

    publish();
    if (statusLine.text().isEmpty())
        setStatus ("Press REC to record what your PC is playing.");

    startTimer (33);
}

Session::~Session()
{
    stopTimer();
    nowPlaying.stop();
    keepAwake.setActive (false);

    jobRunner.abandon();
    recorder->stop();
    loader.stop();

    if (output != nullptr)
        output->stop();
    settings->saveNow();
    doc.removeListener (this);
}

//==============================================================================
// Reading

Session::State Session::getState() const noexcept
{
    if (recording == Recording::on)
        return State::recording;
    if (recording == Recording::paused)
        return State::recordingPaused;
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
    return doc.deckHasAudio() ? State::stopped : State::empty;
}

DeckFacts Session::facts() const
{
    DeckFacts f;
    f.audioEnabled = audioEnabled;
    f.recording = recordingNow();
    f.recordingPaused = recording == Recording::paused;
    f.loading = loadingFile || isOpeningTape();
    f.busy = jobRunner.isRunning() && ! isOpeningTape();
    f.sound = doc.deckHasAudio();
    f.anyTake = std::any_of (doc.tape()->tracks.begin(), doc.tape()->tracks.end(), [] (const Track& t) { return t.hasTake(); });
    const auto* current = doc.currentTrackPtr();
    f.takeEditable = current != nullptr && current->hasTake() && current->take->length() > 0;
    f.selection = ! doc.selection().isEmpty();
    f.canUndo = doc.history().canUndo();
    f.canRedo = doc.history().canRedo();
    f.sourceIsOutput = getSource().kind == RecordSource::Kind::output;
    f.multitrack = doc.multitrack();
    f.tracksFull = (int) doc.tape()->tracks.size() >= TapeState::maxTracks;
    return f;
}

Availability Session::availability (Command command) const
{
    return lorikeet::availability (command, facts());
}

bool Session::allowed (Command command)
{
    const auto answer = availability (command);
    if (! answer.enabled && answer.reason.isNotEmpty())
        setStatus (answer.reason, answer.reasonIsError);
    return answer.enabled;
}

bool Session::canEditTake() const
{
    const auto f = facts();
    return f.takeEditable && ! f.recording && ! f.loading && ! f.busy;
}

int64_t Session::currentPosition() const
{
    const auto& tape = *doc.tape();
    if (recordingNow() && recordTrack < (int) tape.tracks.size())
    {
        const auto& t = tape.tracks[(size_t) recordTrack];
        const auto length = t.hasTake() ? t.take->length() : 0;
        if (! doc.multitrack())
            return length;
        return doc.mapOf (t).toDeck (EditPosition (length)).frames;
    }
    return playback.position().frames;
}

double Session::reelSpeed() const
{
    return recording == Recording::on ? 1.0 : recordingNow() ? 0.0 : playback.reelSpeed();
}

LevelReading Session::consumeLevels()
{
    return recordingNow() ? recorder->consumeLevels() : player.consumeLevels();
}

//==============================================================================
// Options

void Session::setFullLevel (bool on)
{
    fullLevel = on;
    recorder->setFullLevel (on);
    settings->setBool (Settings::Keys::restoreFullLevel, on);
    sendChangeMessage();
}

void Session::setAutoRecord (bool on)
{
    autoRecord = on;
    settings->setBool (Settings::Keys::autoRecord, on);
    sendChangeMessage();
}

void Session::setStopAfterSilence (double seconds)
{
    stopAfterSilence = (seconds > 0.0 && std::isfinite (seconds)) ? seconds : 0.0;
    settings->setStopAfterSilence (stopAfterSilence);
    sendChangeMessage();
}

void Session::setSplitAtSilence (bool on)
{
    splitAtSilence = on;
    settings->setBool (Settings::Keys::splitAtSilence, on);
    sendChangeMessage();
}

void Session::setAlreadyRolling (double seconds)
{
    settings->setAlreadyRolling (seconds);
    alreadyRolling = settings->alreadyRolling(); // the stored range: 0 .. 600 s
    // A standby of the old length stops; the next tick starts one of the new.
    if (isStandingBy())
    {
        recorder->stop();
        standbySource.reset();
    }
    lastStandbyTick = 0.0;
    nextStandbyAttempt = 0.0;
    sendChangeMessage();
}

void Session::setNameSongs (bool on)
{
    nameSongs = on;
    settings->setBool (Settings::Keys::nameSongs, on);
    if (! on)
        nowPlaying.stop();
    else if (audioEnabled)
        nowPlaying.start();
    sendChangeMessage();
}

//==============================================================================
// The status line and the tape hand-over

void Session::setStatus (const juce::String& text, bool isError)
{
    statusLine.set (text, isError);
}

void Session::documentChanged (bool announced)
{
    publish();
    if (announced)
        sendChangeMessage();
}

void Session::publish()
{
    const auto& tape = doc.tape();
    if (recordingNow() && recordTrack >= 0 && recordTrack < (int) tape->tracks.size())
    {
        // The take being recorded must not play back into itself.
        TapeState without = *tape;
        without.tracks[(size_t) recordTrack].take = nullptr;
        auto playing = std::make_shared<const TapeState> (std::move (without));
        publishedTapes.push_back (tape);
        publishedTapes.push_back (playing);
        player.setTape (playing, true);
    }
    else
    {
        publishedTapes.push_back (tape);
        player.setTape (tape, doc.multitrack());
    }

    while (publishedTapes.size() >= 25)
        publishedTapes.erase (publishedTapes.begin());

    player.setLoop (playback.loopActive(), doc.selection().frames());
}

void Session::replaceTape (const TapeState& newTape, const juce::String& name, Mode newMode)
{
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
    timerCheck();
    if (audioEnabled)
    {
        const bool wantAwake = recordingNow() || timer.on;
        if (wantAwake != keepingAwake)
        {
            keepingAwake = wantAwake;
            keepAwake.setActive (wantAwake);
        }
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (getState() == State::playing)
            lastPlayTime = now;
        if (now - lastStandbyTick > 500.0)
        {
            lastStandbyTick = now;
            runStandby();
        }
    }

    if (recordingNow())
    {
        tickRecording();
        return;
    }
    if (jobRunner.poll())
        return;
    if (jobRunner.isRunning())
        return;
    if (loadingFile)
    {
        if (loader.isLoading())
            growTrack (loadTrack, false);
        else
            finishLoad();
        return;
    }
    playback.tick();
}

//==============================================================================
// Jobs

bool Session::startSaving (JobKind kind, Job job, const juce::File& target, const juce::String& what,
                           const juce::String& statusText, std::function<void()> onDone)
{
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
    const bool tapeUnchanged = doc.tape() == savedTape;
    publish();
    sendChangeMessage();

    if (outcome.error.isNotEmpty())
    {
        setStatus (outcome.error, ! outcome.cancelled);
        return;
    }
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

void Session::applyEdits (const TakeEdits& edits)
{
    TakeEdits normalised = edits;
    normalised.normalise();
    const int index = doc.currentTrack();
    TapeState copy = *doc.tape();
    if (index < (int) copy.tracks.size())
        copy.tracks[(size_t) index].edits = std::move (normalised);
    doc.apply (std::move (copy), { TapeDocument::Unsaved::takeAndTape, TapeDocument::Undo::stepIfChanged });
}

void Session::undo()
{
    stepHistory (false);
}

void Session::redo()
{
    stepHistory (true);
}

void Session::stepHistory (bool forward)
{
    if (! allowed (forward ? Command::redo : Command::undo))
        return;
    playback.resetWinding();

    const auto* was = doc.currentTrackPtr();
    const auto before = was != nullptr ? was->take : nullptr;
    if (! doc.stepHistory (forward))
        return;

    // Album marks describe one take: a different take of another length or
    // rate makes them meaningless.
    auto* now = doc.currentTrackPtr();
    const auto after = now != nullptr ? now->take : nullptr;
    if (after != before
        && (after == nullptr || before == nullptr || after->length() != before->length() || after->sampleRate != before->sampleRate))
    {
        albumMarks.clear();
    }

    playback.placePlayhead (DeckPosition::clamp (playback.playhead(), {}, DeckPosition (std::max ((int64_t) 0, doc.deckLength()))));
    publish();
    sendChangeMessage();
}

} // namespace lorikeet
