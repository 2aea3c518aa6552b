#include "session/Session.h"

#include <cmath>

#include "formats/TapeFile.h"
#include "settings/Formatting.h"

namespace lorikeet
{

namespace
{
int64_t floorToFrame (double v) { return (int64_t) std::floor (v); }
int64_t ceilToFrame (double v) { return (int64_t) std::ceil (v); }
} // namespace

//==============================================================================
Session::Session (bool enableAudio, const juce::File& settingsFile, std::unique_ptr<AudioCaptureSystem> capture)
    : audioEnabled (enableAudio),
      settings (std::make_unique<Settings> (settingsFile)),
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
    mode = settings->advancedView() ? Mode::advanced : Mode::simple;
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

    TapeState fresh;
    ensureTracks (fresh);
    tape = std::make_shared<const TapeState> (std::move (fresh));
    tapeReader = TapeFile::open;

    if (audioEnabled)
    {
        // Ask for the sound server's own rate so the output is not resampled
        // twice on its way to the speakers.
        juce::AudioDeviceManager::AudioDeviceSetup preferred;
        preferred.sampleRate = outputRatePreference;
        auto error = deviceManager.initialise (0, 2, nullptr, true, {}, &preferred);
        if (error.isEmpty() && deviceManager.getCurrentAudioDevice() == nullptr)
            error = "no output device was found.";
        if (error.isNotEmpty())
            setStatus ("Lorikeet can't play through your output: " + error, true);
        sourcePlayer.setSource (&player);
        deviceManager.addAudioCallback (&sourcePlayer);
    }

    if (audioEnabled && nameSongs)
        nowPlaying.start();

    publish();
    if (status.isEmpty())
        setStatus ("Press REC to record what your PC is playing.");

    startTimer (33);
}

Session::~Session()
{
    stopTimer();
    nowPlaying.stop();
    keepAwake.setActive (false);

    cancelJob.store (true);
    if (jobThread.joinable())
        jobThread.join();
    if (openThread.joinable())
        openThread.join();
    recorder->stop();
    loader.stop();

    if (audioEnabled)
    {
        deviceManager.removeAudioCallback (&sourcePlayer);
        sourcePlayer.setSource (nullptr);
        deviceManager.closeAudioDevice();
    }
    settings->saveNow();
}

//==============================================================================
// Reading

int Session::currentTrack() const
{
    if (mode == Mode::simple || tape->tracks.empty())
        return 0;
    return juce::jlimit (0, (int) tape->tracks.size() - 1, selectedTrack);
}

const Track* Session::currentTrackPtr() const
{
    const int index = currentTrack();
    if (index < 0 || index >= (int) tape->tracks.size())
        return nullptr;
    return &tape->tracks[(size_t) index];
}

double Session::deckRate() const
{
    if (mode == Mode::simple && ! tape->tracks.empty() && tape->tracks[0].hasTake())
        return tape->tracks[0].take->sampleRate;
    return tape->rate;
}

bool Session::deckHasAudio() const
{
    if (mode == Mode::simple)
        return ! tape->tracks.empty() && tape->tracks[0].hasTake() && tape->tracks[0].take->length() > 0;
    for (auto& t : tape->tracks)
        if (t.hasTake() && t.take->length() > 0)
            return true;
    return false;
}

bool Session::canEditTake() const
{
    auto* t = currentTrackPtr();
    if (t == nullptr || ! t->hasTake() || t->take->length() <= 0)
        return false;
    return state != State::recording && state != State::recordingPaused && state != State::loading && state != State::busy;
}

int64_t Session::editToDeck (int64_t e) const
{
    auto* t = currentTrackPtr();
    if (t == nullptr)
        return e;
    if (mode == Mode::simple)
        return (int64_t) std::llround ((double) e / (double) t->mix.speed);
    return (int64_t) std::llround (t->editToTape ((double) e, tape->rate));
}

int64_t Session::deckToEdit (int64_t x) const
{
    auto* t = currentTrackPtr();
    if (t == nullptr)
        return x;
    if (mode == Mode::simple)
        return (int64_t) std::llround ((double) x * (double) t->mix.speed);
    return (int64_t) std::llround (t->tapeToEdit ((double) x, tape->rate));
}

int64_t Session::takeStartOnDeck() const
{
    auto* t = currentTrackPtr();
    if (t == nullptr || ! t->hasTake())
        return 0;
    if (mode == Mode::simple)
        return floorToFrame ((double) t->edits.trimIn / (double) t->mix.speed);
    return floorToFrame (t->editToTape ((double) t->edits.trimIn, tape->rate));
}

int64_t Session::keptEndOnDeck() const
{
    auto* t = currentTrackPtr();
    if (t == nullptr || ! t->hasTake())
        return 0;
    if (mode == Mode::simple)
        return ceilToFrame ((double) t->edits.trimOut / (double) t->mix.speed);
    return ceilToFrame (t->editToTape ((double) t->edits.trimOut, tape->rate));
}

int64_t Session::takeEndOnDeck() const
{
    auto* t = currentTrackPtr();
    if (t == nullptr || ! t->hasTake())
        return 0;
    return keptEndOnDeck() + t->reverbTail (deckRate());
}

int64_t Session::deckLength() const
{
    if (mode == Mode::simple)
    {
        if (tape->tracks.empty() || ! tape->tracks[0].hasTake())
            return 0;
        auto& t = tape->tracks[0];
        return ceilToFrame ((double) t.edits.totalLength() / (double) t.mix.speed);
    }
    int64_t longest = 0;
    for (auto& t : tape->tracks)
        if (t.hasTake())
            longest = std::max (longest, ceilToFrame ((double) t.edits.totalLength() / t.ratio (tape->rate) + (double) t.offset));
    return longest;
}

int64_t Session::currentPosition() const
{
    if (recordingNow() && recordTrack < (int) tape->tracks.size())
    {
        const auto& t = tape->tracks[(size_t) recordTrack];
        const auto length = t.hasTake() ? t.take->length() : 0;
        if (mode == Mode::simple)
            return length;
        return (int64_t) std::llround (t.editToTape ((double) length, tape->rate));
    }
    if (state == State::playing)
        return player.getPosition();
    if (state == State::winding)
        return (int64_t) std::llround (cueing ? cuePosition() : woundPosition);
    return playhead;
}

juce::String Session::tapeDisplayName() const
{
    if (mode == Mode::advanced)
    {
        if (tapeName.isNotEmpty())
            return tapeName;
        const bool recording = state == State::recording || state == State::recordingPaused;
        if (tape->hasAudio() || recording)
            return "New tape";
        return {};
    }
    if (tape->tracks.empty())
        return {};
    return tape->tracks[0].takeName;
}

double Session::reelSpeed() const
{
    switch (state)
    {
        case State::recording:
        case State::playing:
            return 1.0;
        case State::winding:
            if (cueing)
                return windTarget < windOrigin ? -14.0 : 14.0;
            return windDirection * windSpeed();
        default:
            return 0.0;
    }
}

LevelReading Session::takeLevels()
{
    return recordingNow() ? recorder->takeLevels() : player.takeLevels();
}

bool Session::needsQuitQuestion() const
{
    if (! deckHasAudio() && ! tape->hasAudio())
        return false;
    if (mode == Mode::advanced)
        return deckHasAudio() && tapeUnsaved;
    if (deckHasAudio() && takeUnsaved)
        return true;
    // Tracks 2-16 keep their audio while the one-take deck shows track 1.
    if (tapeUnsaved)
        for (size_t i = 1; i < tape->tracks.size(); ++i)
            if (tape->tracks[i].hasTake() && tape->tracks[i].take->length() > 0)
                return true;
    return false;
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
// Tape hand-over

void Session::setStatus (const juce::String& text, bool isError)
{
    status = text;
    statusIsError = isError;
    sendChangeMessage();
}

void Session::ensureTracks (TapeState& t) const
{
    const size_t wanted = mode == Mode::advanced ? 3 : 1;
    while (t.tracks.size() < wanted)
        t.addTrack();
}

void Session::commit (const TapeState& newTape, bool markUnsaved)
{
    tape = std::make_shared<const TapeState> (newTape);
    if (markUnsaved)
    {
        takeUnsaved = true;
        tapeUnsaved = true;
    }
    publish();
    sendChangeMessage();
}

void Session::publish()
{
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
        player.setTape (tape, mode == Mode::advanced);
    }

    while (publishedTapes.size() >= 25)
        publishedTapes.erase (publishedTapes.begin());

    const bool loopActive = loop && mode == Mode::advanced && ! selection.isEmpty();
    player.setLoop (loopActive, selection);
}

void Session::clearAlbumMarks()
{
    dividers.clear();
    songTags.clear();
}

void Session::setState (State s)
{
    state = s;
}

void Session::stateFromAudio()
{
    state = deckHasAudio() ? State::stopped : State::empty;
}

void Session::resetWinding()
{
    windDirection = 0;
    resumeAfterWind = false;
    cueing = false;
    if (state == State::winding)
        state = State::stopped;
}

void Session::stopPlayer()
{
    if (state == State::playing)
        playhead = player.getPosition();
    player.stop();
    if (state == State::playing || state == State::playPaused)
        state = State::stopped;
}

void Session::clampTrackIndices()
{
    const int last = std::max (0, (int) tape->tracks.size() - 1);
    selectedTrack = juce::jlimit (0, last, selectedTrack);
    armedTrack = juce::jlimit (0, last, armedTrack);
}

void Session::replaceTape (const TapeState& newTape, const juce::String& name, Mode newMode)
{
    player.stop();
    mode = newMode;
    TapeState t = newTape;
    ensureTracks (t);
    tape = std::make_shared<const TapeState> (std::move (t));
    tapeName = name;
    takeUnsaved = true;
    tapeUnsaved = true;
    history.clear();
    clampTrackIndices();
    selection = {};
    playhead = 0;
    stateFromAudio();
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
        if (state == State::playing)
            lastPlayTime = now;
        if (now - lastStandbyTick > 500.0)
        {
            lastStandbyTick = now;
            runStandby();
        }
    }

    switch (state)
    {
        case State::recording:
        case State::recordingPaused:
            tickRecording();
            break;

        case State::playing:
            if (player.takeFinished())
            {
                playhead = player.getEndPosition();
                state = State::stopped;
                publish();
                sendChangeMessage();
            }
            break;

        case State::busy:
            if (jobDone.load (std::memory_order_acquire))
                finishJob();
            break;

        case State::winding:
            if (cueing)
            {
                if (nowMs() - windStartMs >= windDurationMs)
                {
                    playhead = windTarget;
                    cueing = false;
                    state = State::stopped;
                    publish();
                }
            }
            else
            {
                advanceWinding();
            }
            sendChangeMessage();
            break;

        case State::loading:
            if (opening)
            {
                if (openDone.load (std::memory_order_acquire))
                    finishOpening();
            }
            else if (loader.isLoading())
            {
                growTrack (loadTrack, false);
            }
            else
            {
                finishLoad();
            }
            break;

        default:
            break;
    }
}

//==============================================================================
// Jobs

bool Session::startSaving (Job job, const juce::File& target, const juce::String& kind, const juce::String& statusText,
                           std::function<void()> onDone)
{
    if (state == State::recording || state == State::recordingPaused)
    {
        const juce::String word = kind == "loudness" ? "measure." : kind == "cleanup" ? "CLEAN UP." : "save.";
        setStatus ("Lorikeet is recording: STOP first, then " + word, true);
        return false;
    }
    if (state == State::loading || state == State::busy)
    {
        setStatus (oneMoment (state == State::busy ? "busy with the tape" : "loading") + ": try again when it is done.", true);
        return false;
    }
    if (! deckHasAudio())
    {
        setStatus ("There is nothing to save yet: record or load a take first.", true);
        return false;
    }

    if (state == State::playing || state == State::playPaused)
        stopPlayer();
    resetWinding();
    if (jobThread.joinable())
        jobThread.join();

    jobTarget = target;
    jobKind = kind;
    jobTape = tape;
    jobProgress.store (0.0);
    cancelJob.store (false);
    jobDone.store (false);
    jobResult = {};
    jobFinisher = std::move (onDone);

    jobThread = std::thread ([this, job = std::move (job)]
    {
        juce::Thread::setCurrentThreadName ("Lorikeet job");
        auto progress = [this] (double p)
        {
            jobProgress.store (p);
            return ! cancelJob.load();
        };
        juce::String result;
        try
        {
            result = job (progress);
        }
        catch (const std::bad_alloc&)
        {
            result = "There was not enough memory to finish.";
        }
        jobResult = result;
        jobDone.store (true, std::memory_order_release);
    });

    state = State::busy;
    publish();
    sendChangeMessage();
    setStatus (statusText.isNotEmpty() ? statusText : "Saving " + target.getFileName() + "...");
    return true;
}

void Session::finishJobNow()
{
    if (state != State::busy)
        return;
    while (! jobDone.load (std::memory_order_acquire))
        juce::Thread::sleep (1);
    finishJob();
}

void Session::finishJob()
{
    if (jobThread.joinable())
        jobThread.join();
    const bool wasCancelled = cancelJob.load();
    const bool tapeUnchanged = tape == jobTape;
    auto savedTape = std::move (jobTape);
    jobTape = nullptr;

    state = State::stopped;
    publish();
    sendChangeMessage();

    auto finisher = std::move (jobFinisher);
    jobFinisher = nullptr;
    if (jobResult.isNotEmpty())
    {
        setStatus (jobResult, ! wasCancelled);
        return;
    }
    if (finisher)
    {
        finisher();
        return;
    }

    const auto fileName = jobTarget.getFileName();
    const auto folder = jobTarget.getParentDirectory().getFullPathName();

    if (jobKind == "take")
    {
        // The work is saved only if nothing changed while the job ran.
        if (tapeUnchanged)
            takeUnsaved = false;

        if (! tape->tracks.empty() && savedTape != nullptr && ! savedTape->tracks.empty()
            && tape->tracks[0].take == savedTape->tracks[0].take && tape->tracks[0].hasTake())
        {
            TapeState renamed = *tape;
            renamed.tracks[0].takeName = jobTarget.getFileNameWithoutExtension();
            tape = std::make_shared<const TapeState> (std::move (renamed));
            publish();
        }
        setStatus ("Saved " + fileName + " in " + folder + ".");
    }
    else if (jobKind == "tape")
    {
        if (tapeUnchanged)
            tapeUnsaved = false;
        tapeFile = jobTarget;
        tapeName = jobTarget.getFileNameWithoutExtension();
        setStatus ("Saved the tape " + fileName + " in " + folder + "." + " LOAD > Open a tape brings it all back.");
    }
    else
    {
        setStatus ("Saved the " + jobKind + ": " + fileName + " in " + folder + ".");
    }
}

//==============================================================================
// Undo

void Session::pushUndo()
{
    history.push (*tape);
}

void Session::beginGesture()
{
    pushUndo();
}

void Session::endGesture()
{
    history.dropIfUnchanged (*tape);
}

void Session::applyEdits (const TakeEdits& edits)
{
    pushUndo();
    TakeEdits normalised = edits;
    normalised.normalise();
    const int index = currentTrack();
    if (index < (int) tape->tracks.size() && normalised != tape->tracks[(size_t) index].edits)
    {
        TapeState copy = *tape;
        copy.tracks[(size_t) index].edits = std::move (normalised);
        commit (copy, true);
    }
    history.dropIfUnchanged (*tape);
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
    if (! (forward ? history.canRedo() : history.canUndo()))
        return;
    if (state == State::recording || state == State::recordingPaused || state == State::loading || state == State::busy)
        return;
    resetWinding();

    const auto before = currentTrackPtr() != nullptr ? currentTrackPtr()->take : nullptr;
    auto step = forward ? history.redo (*tape) : history.undo (*tape);
    if (! step)
        return;
    tape = std::make_shared<const TapeState> (std::move (*step));
    takeUnsaved = tapeUnsaved = true;

    // Album marks describe one take: a different take of another length or
    // rate makes them meaningless.
    auto* now = currentTrackPtr();
    const auto after = now != nullptr ? now->take : nullptr;
    if (after != before
        && (after == nullptr || before == nullptr || after->length() != before->length() || after->sampleRate != before->sampleRate))
    {
        clearAlbumMarks();
        albumTitle = {};
    }

    clampTrackIndices();
    selection = {};
    playhead = juce::jlimit ((int64_t) 0, std::max ((int64_t) 0, deckLength()), playhead);
    if (state != State::playing)
        stateFromAudio();
    publish();
    sendChangeMessage();
}

} // namespace lorikeet
