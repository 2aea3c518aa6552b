// Recording: REC, PAUSE, STOP and MARK while recording, the standby before
// REC, song names from what is playing, finishing a recording, and the timer.
#include "session/RecordingController.h"

#include <algorithm>
#include <cmath>

#include "formats/AudioWriter.h"
#include "record/TakeRecovery.h"
#include "settings/Folders.h"
#include "settings/Formatting.h"

namespace lorikeet
{

namespace
{
// Artist and title are joined as "Artist - Title"; with no artist only the title is used, which
// may itself be empty.
juce::String songName (const SongTags& tags)
{
    return tags.artist.isNotEmpty() ? tags.artist + " - " + tags.title : tags.title;
}

SongTags tagsFrom (const NowPlaying::SongInfo& info)
{
    SongTags tags;
    tags.title = info.title;
    tags.artist = info.artist;
    tags.album = info.album;
    tags.albumArtist = info.albumArtist;
    tags.trackNumber = info.trackNumber;
    tags.cover = info.cover;
    return tags;
}

// These words are what setSource stores for the multitrack source; the constructor maps them back,
// reading anything other than "app" or "all" as an output.
juce::String kindText (RecordSource::Kind kind)
{
    return kind == RecordSource::Kind::app ? "app" : kind == RecordSource::Kind::all ? "all" : "output";
}

/** A sound server that answers within this long starts REC at once; one that
    takes longer is waited for over the next ticks. */
constexpr int answerAtOnceMs = 30;

/** Lets go of a recorder whose capture thread is still inside a sound server
    that does not answer: it is neither waited for nor killed, and it is
    deleted, with the capture system it is inside, once the server lets the
    thread go. If the program ends first, both go with it. */
void letGoOfStuckRecorder (std::unique_ptr<LoopbackRecorder> recorder, std::unique_ptr<AudioCaptureSystem> system)
{
    // The watching thread and this function share ownership of both objects, so they live until
    // the thread lets go of them even though the caller has given them up.
    struct Stuck
    {
        std::unique_ptr<LoopbackRecorder> recorder;
        std::unique_ptr<AudioCaptureSystem> system;
    };
    auto stuck = std::make_shared<Stuck> (Stuck { std::move (recorder), std::move (system) });
    const bool watched = juce::Thread::launch (
        [stuck]
        {
            // Polled every 50 ms: the capture thread is never joined here, only waited out.
            while (stuck->recorder->isCapturing())
                juce::Thread::sleep (50);
            stuck->recorder.reset(); // the recorder first: it uses the system
            stuck->system.reset();
        });
    // juce::Thread::launch returned false, so no thread holds them.
    if (! watched)
    {
        // Nobody can watch them: they stay until the program ends.
        (void) stuck->recorder.release();
        (void) stuck->system.release();
    }
}
} // namespace

//==============================================================================

RecordingController::RecordingController (bool enableAudio, Settings& settingsFile,
                                          std::unique_ptr<AudioCaptureSystem> captureSystem, TapeDocument& document,
                                          Transport& transport, Player& p, AlbumMarks& album, StatusLine& statusLine,
                                          Deck& around)
    : audioEnabled (enableAudio),
      settings (settingsFile),
      doc (document),
      playback (transport),
      player (p),
      albumMarks (album),
      status (statusLine),
      deck (around),
      capture (captureSystem != nullptr ? std::move (captureSystem) : AudioCaptureSystem::createDefault())
{
    // The recorder is built on the capture system, which therefore has to outlive it; the
    // destructor hands both over together when the recorder is stuck.
    loopback = std::make_unique<LoopbackRecorder> (*capture);

    // Options, in the order they are stored.
    options.fullLevel = settings.restoreFullLevel();
    options.autoRecord = settings.autoRecord();
    options.stopAfterSilence = settings.stopAfterSilence();
    options.splitAtSilence = settings.splitAtSilence();
    options.alreadyRolling = settings.alreadyRolling();
    options.nameSongs = settings.nameSongs();
    loopback->setFullLevel (options.fullLevel);

    // The two decks' sources: the one-take deck records an output; the
    // multitrack deck also one program or everything but Lorikeet where the
    // sound server can.
    simpleSource.deviceId = settings.getString (Settings::Keys::source);
    // The sound server is asked only when no choice is stored yet: a server
    // that hangs would hold the start of the program.
    const bool stored = settings.containsKey (Settings::Keys::advancedSourceKind);
    // With a stored choice, or with audio off, advancedSourceKind is given false and the server's
    // canRecordPrograms is never called.
    const auto kind = audioEnabled && ! stored ? settings.advancedSourceKind (capture->canRecordPrograms())
                                               : settings.advancedSourceKind (false);
    // The stored word is mapped back as kindText writes it; any other text, including none, falls
    // back to an output.
    advancedSource.kind = kind == "app"   ? RecordSource::Kind::app
                          : kind == "all" ? RecordSource::Kind::all
                                          : RecordSource::Kind::output;
    advancedSource.deviceId = settings.getString (Settings::Keys::advancedSourceDevice);
    advancedSource.exeName = settings.getString (Settings::Keys::advancedSourceApp);
    advancedSource.displayName = settings.getString (Settings::Keys::advancedSourceAppName);

    // Song names are followed only with sound on and the option set; setNameSongs starts and stops
    // the follower later.
    if (audioEnabled && options.nameSongs)
        songInfo.start();
}

RecordingController::~RecordingController()
{
    songInfo.stop();
    keepAwake.setActive (false);
    // A REC still waiting for the server is called off before the recorder is stopped or let go.
    if (phase == Phase::waiting)
        callOffWaitingCapture();
    if (loopback->isCapturing() && ! loopback->status().listening)
    {
        // Still inside a server that has not answered: stopping would wait for
        // it, then kill the thread.
        loopback->cancelStart();
        letGoOfStuckRecorder (std::move (loopback), std::move (capture));
        return;
    }
    // A recorder that listens, or has already stopped, is stopped normally, and the take's marker
    // then says it ended cleanly.
    loopback->stop();
    TakeRecovery::markStopped (markedTake);
}

bool RecordingController::allowed (Command command)
{
    return deck.allowed (command, status);
}

void RecordingController::changed()
{
    if (listener != nullptr)
        listener->recordingChanged();
}

DeckPosition RecordingController::position() const
{
    // While waiting, the position is where the take will start.
    if (phase == Phase::waiting)
        return DeckPosition (recordStart);
    const auto& tape = *doc.tape();
    if (recordTrack >= (int) tape.tracks.size())
        return {};
    const auto& t = tape.tracks[(size_t) recordTrack];
    const auto length = t.hasTake() ? t.take->length() : 0;
    // On the one-take deck the take is the whole deck, so its length is the position; on the
    // multitrack deck the take's end is mapped through the track's placement.
    if (! doc.multitrack())
        return DeckPosition (length);
    return doc.mapOf (t).toDeck (EditPosition (length));
}

bool RecordingController::pauseOrCarryOn()
{
    // PAUSE while REC waits ends the wait through finish, with no take and no undo step.
    if (phase == Phase::waiting)
    {
        finish(); // nothing to hold yet: PAUSE calls REC off
        return true;
    }
    if (phase == Phase::on)
    {
        // Nothing reaches the take until it carries on; the take simply
        // continues then, with no gap.
        loopback->setPaused (true);
        phase = Phase::paused;
        status.set ("Paused: nothing is kept until you press PAUSE or REC again.");
        return true;
    }
    if (phase == Phase::paused)
    {
        loopback->setPaused (false);
        phase = Phase::on;
        status.set ("Recording again.");
        return true;
    }
    // With no recording, false tells the caller that PAUSE did nothing here.
    return false;
}

void RecordingController::tickAlways()
{
    // The timer is checked on every tick, with or without audio.
    timerCheck();
    if (! audioEnabled)
        return;
    const bool wantAwake = isRecording() || timer.on;
    // The keep-awake request changes only when the wanted state changes, not on every tick.
    if (wantAwake != keepingAwake)
    {
        keepingAwake = wantAwake;
        keepAwake.setActive (wantAwake);
    }
    const double now = juce::Time::getMillisecondCounterHiRes();
    // lastPlayTime holds the last tick the deck played on its own, outside recording and while not
    // held; REC from an output standby keeps no more pre-roll than the time since then, so the
    // deck's own playback stays out of the take.
    if (! deck.isHeld() && ! isRecording() && playback.state() == Transport::State::playing)
        lastPlayTime = now;
    // The standby is looked at at most every 500 ms.
    if (now - lastStandbyTick > 500.0)
    {
        lastStandbyTick = now;
        runStandby();
    }
}

//==============================================================================
// Options

void RecordingController::setFullLevel (bool on)
{
    options.fullLevel = on;
    loopback->setFullLevel (on);
    settings.setBool (Settings::Keys::restoreFullLevel, on);
    changed();
}

void RecordingController::setAutoRecord (bool on)
{
    options.autoRecord = on;
    settings.setBool (Settings::Keys::autoRecord, on);
    changed();
}

void RecordingController::setStopAfterSilence (double seconds)
{
    // Negative, zero, NaN and infinite lengths all become 0, which turns stopping after silence
    // off.
    options.stopAfterSilence = (seconds > 0.0 && std::isfinite (seconds)) ? seconds : 0.0;
    settings.setStopAfterSilence (options.stopAfterSilence);
    changed();
}

void RecordingController::setSplitAtSilence (bool on)
{
    options.splitAtSilence = on;
    settings.setBool (Settings::Keys::splitAtSilence, on);
    changed();
}

void RecordingController::setAlreadyRolling (double seconds)
{
    settings.setAlreadyRolling (seconds);
    // The settings clamp the value, so it is read back rather than taken as given.
    options.alreadyRolling = settings.alreadyRolling(); // the stored range: 0 .. 600 s
    // A standby of the old length stops; the next tick starts one of the new.
    if (isStandingBy() && phase == Phase::off)
    {
        loopback->stop();
        standbySource.reset();
    }
    // Zeroing both times makes the next tickAlways run runStandby at once and lifts any retry
    // delay.
    lastStandbyTick = 0.0;
    nextStandbyAttempt = 0.0;
    changed();
}

void RecordingController::setNameSongs (bool on)
{
    options.nameSongs = on;
    settings.setBool (Settings::Keys::nameSongs, on);
    // Turning the option off stops following at once; turning it on starts it only when sound is
    // enabled.
    if (! on)
        songInfo.stop();
    else if (audioEnabled)
        songInfo.start();
    changed();
}

//==============================================================================
// Sources

RecordSource RecordingController::source() const
{
    return doc.multitrack() ? advancedSource : simpleSource;
}

void RecordingController::setSource (const RecordSource& source)
{
    if (doc.multitrack())
    {
        advancedSource = source;
        settings.setString (Settings::Keys::advancedSourceKind, kindText (source.kind));
        settings.setString (Settings::Keys::advancedSourceDevice, source.deviceId);
        settings.setString (Settings::Keys::advancedSourceApp, source.exeName);
        settings.setString (Settings::Keys::advancedSourceAppName, source.displayName);
    }
    else
    {
        // The one-take deck records outputs only.
        simpleSource = RecordSource();
        // Only the device is kept; the rest of the RecordSource stays at its defaults, so program
        // fields from the multitrack source are not carried over.
        simpleSource.deviceId = source.deviceId;
        settings.setString (Settings::Keys::source, source.deviceId);
    }
    changed();
}

RecordSettings RecordingController::recordSettings() const
{
    RecordSettings s;
    s.autoRecord = options.autoRecord;
    s.stopAfterSilence = options.stopAfterSilence;
    s.keepBefore = options.keepBeforeSound;
    return s;
}

bool RecordingController::isStandingBy() const
{
    // A standby counts only once it listens, has pre-roll to hand over, has not started a take,
    // and its capture still runs.
    const auto reading = loopback->status();
    return reading.standby && reading.standbySeconds > 0.0 && ! reading.started && reading.listening
           && loopback->isCapturing();
}

juce::int64 RecordingController::wallNow() const
{
    // When wallClock is set it replaces the system clock for the timer.
    return wallClock ? wallClock() : juce::Time::currentTimeMillis();
}

//==============================================================================
// REC

void RecordingController::recKey (bool confirmed)
{
    // REC while paused carries on the recording rather than starting a new take.
    if (phase == Phase::paused)
    {
        pauseOrCarryOn();
        return;
    }
    if (! allowed (Command::record))
        return;
    // On the one-take deck an unsaved take would be replaced: when deck.confirm returns true, REC
    // stops here and only its callback, recKey (true), goes on.
    if (! confirmed && ! doc.multitrack() && doc.hasUnsavedTake()
        && deck.confirm ("Record a new take?\n\n\"" + doc.tape()->tracks[0].takeName
                             + "\" has not been saved - UNDO brings it back afterwards.",
                         [this] { recKey (true); }))
        return;
    record();
}

void RecordingController::recordFromHotkey()
{
    // The hotkey toggles: a recording, or a REC waiting for the server, ends through finish.
    if (phase == Phase::on || phase == Phase::waiting)
    {
        finish();
        return;
    }
    const bool replacesUnsaved = ! doc.multitrack() && doc.hasUnsavedTake();
    // Replacing an unsaved take from the hotkey asks nothing; the warning is added to the REC
    // message instead, kept with the waiting REC when the server has not answered yet. A paused or
    // held deck goes through recKey.
    if (replacesUnsaved && phase != Phase::paused && ! deck.isHeld())
    {
        const auto note =
            " (\"" + doc.tape()->tracks[0].takeName + "\" was not saved: UNDO after STOP brings it back.)";
        record();
        if (phase == Phase::waiting)
            waitingRec->note = note;
        else if (isRecording())
            status.set (status.text() + note);
        return;
    }
    recKey (true);
}

void RecordingController::record (bool startedByTimer)
{
    // availability, unlike allowed, writes nothing to the status line, so a refused REC from the
    // timer or hotkey returns quietly.
    if (isRecording() || ! deck.availability (Command::record).enabled)
        return;
    // Low memory refuses REC as an error before any file is made.
    if (loopback->memoryIsLow())
    {
        status.set (
            "Lorikeet can't record: the computer is running out of memory. Close some programs, then press REC again.",
            true);
        return;
    }

    WaitingRec rec;
    rec.pressedAt = juce::Time::getMillisecondCounterHiRes();
    rec.source = this->source();
    rec.startedByTimer = startedByTimer;
    const auto& source = rec.source;
    int target = 0;
    int64_t start = 0;
    const auto& tape = *doc.tape();
    if (doc.multitrack())
    {
        // The armed track is clamped to the tracks that exist; an empty tape records onto track 0,
        // and beginRecording calls ensureTracks on the copy before putting the take there.
        target = tape.tracks.empty() ? 0 : juce::jlimit (0, (int) tape.tracks.size() - 1, doc.armedTrack());
        // The take starts at the playhead, never before zero.
        start = std::max<int64_t> (0, playback.playheadNow().frames);
        // Recording a program or everything plays the other tracks along when any other track
        // holds a take with a non-empty edit list.
        if (source.kind != RecordSource::Kind::output)
            for (int i = 0; i < (int) tape.tracks.size(); ++i)
                if (i != target && tape.tracks[(size_t) i].hasTake() && tape.tracks[(size_t) i].edits.totalLength() > 0)
                    rec.playAlong = true;
    }

    // Old takes are pruned and song notes from an earlier recording dropped; the song follower
    // watches the recorded program's exe name, or no program.
    Folders::pruneTakes();
    noted.clear();
    songInfo.follow (source.kind == RecordSource::Kind::app ? source.exeName : juce::String());

    // Two recordings within one second (in this copy of Lorikeet or another)
    // must not share a file: the name is taken by making the file, and a
    // taken name gets a number. Without a file the take is still recorded.
    const auto stamp = "Take " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M.%S");
    Folders::takesFolder().createDirectory();
    // createNewFile gives an empty File when no file could be made; the take is then named from
    // the stamp alone and recorded without a file.
    rec.takeFile = createNewFile (Folders::takesFolder().getChildFile (stamp + ".wav"));
    rec.takeName = rec.takeFile != juce::File() ? rec.takeFile.getFileNameWithoutExtension() : stamp;
    // The marker beside the take says it is being written, until a clean stop.
    TakeRecovery::markStopped (markedTake);
    markedTake = rec.takeFile;
    TakeRecovery::markRecording (markedTake);
    rec.settings = recordSettings();
    // recordTrack and recordStart are set now because position and beginRecording read them, also
    // while REC waits.
    recordTrack = target;
    recordStart = start;

    // A standby already listening on the same source becomes the take at once, keeping up to
    // alreadyRolling seconds heard before REC. From an output, time while the deck itself played
    // is left out: with alreadyRolling 30 and the deck stopped 12 s ago, 12 s are kept; while it
    // still plays, none. AUTO and the timer keep none, and the ring's length caps the rest.
    if (isStandingBy() && standbySource == source)
    {
        double kept = options.alreadyRolling;
        if (source.kind == RecordSource::Kind::output)
        {
            // The deck's own playback is not kept.
            if (playback.state() == Transport::State::playing)
                kept = 0.0;
            else if (lastPlayTime > 0.0)
                kept = std::min (kept, (juce::Time::getMillisecondCounterHiRes() - lastPlayTime) / 1000.0);
        }
        if (options.autoRecord || startedByTimer)
            kept = 0.0;
        kept = std::max (0.0, std::min (kept, loopback->status().ringSeconds));
        loopback->handOver (rec.takeFile, rec.settings, kept);
        standbySource.reset();
        waitingRec = std::move (rec);
        // beginRecording consumes waitingRec, so it is stored first.
        beginRecording (kept);
        return;
    }

    // Whatever the capture needs from the sound server happens on the
    // recorder's thread; the message thread only looks at how far it got.
    playback.halt();
    // Playback halts before a new capture is asked for. A standby still opening on this source is
    // not stopped, because stopping would wait on the server.
    if (standbyOpening && standbySource == source && loopback->isCapturing())
    {
        // The standby is opening on this very source: stopping it would wait
        // for the server. Its capture becomes the recording once it listens.
        rec.waitingFor = WaitingRec::For::standby;
    }
    else
    {
        standbySource.reset();
        // Any other capture, including a standby on another source, has to end first: one that
        // listens stops now, one still inside the server is cancelled and may run on until the
        // server lets it go.
        if (loopback->isCapturing())
        {
            if (loopback->status().listening)
                loopback->stop(); // a capture that listens ends at once
            else
                loopback->cancelStart(); // one inside the server ends when the server lets it go
        }
        // When it still runs, REC waits for it to end before starting its own capture.
        if (loopback->isCapturing())
        {
            rec.waitingFor = WaitingRec::For::earlierCapture;
        }
        else
        {
            (void) loopback->consumeStartError();
            // Any start error left from an earlier attempt is cleared first, so checkWaitingRec
            // reads only this start's error.
            loopback->startInBackground (source, rec.takeFile, false, rec.settings);
        }
    }
    standbyOpening = false;
    waitingRec = std::move (rec);
    phase = Phase::waiting;

    // Waiting up to answerAtOnceMs lets a quick server begin the take within this call; a REC
    // behind an earlier capture does not wait here.
    if (waitingRec->waitingFor != WaitingRec::For::earlierCapture)
        (void) loopback->waitForAnswer (answerAtOnceMs);
    checkWaitingRec();
    // Only a server that has not answered yet leaves the user a message to wait.
    if (phase == Phase::waiting)
    {
        status.set ("Waiting for the sound server... Recording starts as soon as it answers; STOP calls it off.");
        changed();
    }
}

namespace
{

/** "Is PipeWire stuck?", naming the server that runs where it can be told. */
juce::String isItStuck (AudioCaptureSystem& system)
{
    const auto name = system.serverName();
    return "Is " + (name.isNotEmpty() ? name : juce::String ("PipeWire or PulseAudio")) + " stuck?";
}

juce::String noAnswer (AudioCaptureSystem& system)
{
    return "The sound server did not answer within " + formatDuration (RecordingController::serverAnswerSeconds)
           + " when Lorikeet asked to listen: nothing was recorded. " + isItStuck (system);
}

} // namespace

void RecordingController::checkWaitingRec()
{
    // Runs from record and from each tickRecording while phase is waiting; it either begins the
    // recording, ends the wait with an error, or leaves it waiting.
    auto& rec = *waitingRec;
    const double now = juce::Time::getMillisecondCounterHiRes();
    // The time allowed is serverAnswerSeconds, counted from the moment REC was pressed.
    const bool timedOut = now - rec.pressedAt >= serverAnswerSeconds * 1000.0;

    // Behind an earlier capture nothing starts until it ends; then REC starts its own capture and
    // goes on to the checks below in the same call.
    if (rec.waitingFor == WaitingRec::For::earlierCapture)
    {
        if (loopback->isCapturing())
        {
            if (timedOut)
                endWaitingRec (noAnswer (*capture), true);
            return;
        }
        (void) loopback->consumeStartError();
        loopback->startInBackground (rec.source, rec.takeFile, false, rec.settings);
        rec.waitingFor = WaitingRec::For::capture;
    }

    const bool capturing = loopback->isCapturing();
    // A capture that listens begins the take; from the standby, all it has heard is handed over,
    // since it opened after REC.
    if (capturing && loopback->status().listening)
    {
        if (rec.waitingFor == WaitingRec::For::standby)
        {
            // Everything the standby heard came after REC: all of it is kept,
            // and the take starts as near to REC as the server allowed.
            loopback->handOver (rec.takeFile, rec.settings, loopback->status().standbySeconds);
            standbySource.reset();
        }
        beginRecording (0.0);
        return;
    }

    // consumeStartError clears the error as it reads it.
    auto error = loopback->consumeStartError();
    if (error.isNotEmpty() || ! capturing)
    {
        // When the standby fails, REC tries its own capture and the standby is held off for 15 s;
        // while the failed thread still runs, waitingFor stays standby and the next tick looks
        // again.
        if (rec.waitingFor == WaitingRec::For::standby)
        {
            // The standby could not listen: the recording tries on its own,
            // and says why when it cannot either.
            standbySource.reset();
            nextStandbyAttempt = now + 15000.0;
            if (capturing)
                return; // the thread that failed ends in a moment
            rec.waitingFor = WaitingRec::For::capture;
            loopback->startInBackground (rec.source, rec.takeFile, false, rec.settings);
            return;
        }
        // No error and a take means it listened and already ended; beginRecording makes it the
        // take, and the next tickRecording finds the stopped capture and finishes it.
        if (error.isEmpty() && loopback->take() != nullptr)
        {
            // It listened, and ended before this look: the next tick finishes it with its reason.
            beginRecording (0.0);
            return;
        }
        // Otherwise the start failed: a capture still running is stopped, and the wait ends with
        // its error or a general one.
        if (capturing)
            loopback->stop(); // it has given its answer and ends now
        endWaitingRec (error.isNotEmpty() ? error : juce::String ("Lorikeet could not start listening."), true);
        return;
    }

    // After the timeout the capture is cancelled and the wait ends with the no-answer text; a
    // standby that was waited for is held off for 15 s.
    if (timedOut)
    {
        if (rec.waitingFor == WaitingRec::For::standby)
        {
            standbySource.reset();
            nextStandbyAttempt = now + 15000.0;
        }
        loopback->cancelStart(); // its thread ends when the server lets it go
        endWaitingRec (noAnswer (*capture), true);
    }
}

void RecordingController::endWaitingRec (const juce::String& text, bool isError)
{
    // The take file made at REC is deleted and its marker cleared, since no take was recorded.
    waitingRec->takeFile.deleteFile();
    TakeRecovery::markStopped (waitingRec->takeFile);
    waitingRec.reset();
    phase = Phase::off;
    // timerRecording is cleared so a timer's REC that never started is neither ended nor reported
    // later.
    timerRecording = false;
    noted.clear();
    status.set (text, isError);
    changed();
}

void RecordingController::callOffWaitingCapture()
{
    // The capture REC waits for goes on only when it is the standby's own.
    const auto waitingFor = waitingRec->waitingFor;
    // The standby's own capture is left to go on as the standby; standbyOpening is set again while
    // it is still opening, so runStandby keeps watching it.
    if (waitingFor == WaitingRec::For::standby)
    {
        standbyOpening = loopback->isCapturing() && ! loopback->status().listening;
        return;
    }
    // Only a capture REC started itself is stopped or cancelled here; one waited for as
    // earlierCapture was already told to end in record.
    if (waitingFor == WaitingRec::For::capture && loopback->isCapturing())
    {
        if (loopback->status().listening)
            loopback->stop();
        else
            loopback->cancelStart();
    }
    waitingRec->takeFile.deleteFile();
    TakeRecovery::markStopped (waitingRec->takeFile);
}

void RecordingController::beginRecording (double keptBeforeRec)
{
    // The waiting REC is consumed; recordTrack and recordStart, set in record, say where the take
    // goes.
    const auto rec = std::move (*waitingRec);
    waitingRec.reset();
    const auto& source = rec.source;
    const int target = recordTrack;
    const int64_t start = recordStart;

    playback.halt();

    // The tape, the undo depth and what pushUndoStep evicted are kept so finish can put all of it
    // back when nothing was recorded. The step is pushed before the take goes onto the tape, so
    // UNDO after STOP returns to the tape before REC.
    tapeBeforeRecording = doc.tape();
    undoDepthAtRecord = doc.history().undoDepth();
    evictedAtRecord = doc.pushUndoStep();
    doc.clearSelection();

    TapeState copy = *doc.tape();
    doc.ensureTracks (copy);
    copy.putTake (target, loopback->take(), rec.takeName, start);
    albumMarks.clear();
    phase = Phase::on;
    // Applied without an undo step of its own: the step was pushed above.
    doc.apply (std::move (copy), {});

    const auto& recorded = *doc.tape();
    // Play-along runs from the take's start to an hour past the tape's end.
    if (rec.playAlong)
        player.play (start, std::max (start, recorded.extent().end) + (int64_t) (recorded.rate * 3600.0));

    const auto& track = recorded.tracks[(size_t) target];
    const auto sourceName = loopback->sourceName();
    juce::String text;
    // Three texts: a program or everything on the multitrack deck, an output on the multitrack
    // deck, and the one-take deck.
    if (doc.multitrack() && source.kind != RecordSource::Kind::output)
        text = "Recording " + sourceName + " onto " + track.name
               + (rec.playAlong ? " - the other tracks play along, and Lorikeet is left out of the take." : ".");
    else if (doc.multitrack())
        text = "Recording onto " + track.name + " from " + sourceName
               + ". The other tracks stay silent: to hear them, record from 'Everything the computer plays'.";
    else
        text = "Recording what plays on " + sourceName + ".";

    // AUTO's text goes first and already names stopping after silence, so the separate sentence is
    // added only without AUTO; pre-roll of under one second is not mentioned.
    if (options.autoRecord)
        text = "Waiting for sound... (AUTO: recording starts with the sound"
               + (options.stopAfterSilence > 0.0
                      ? ", and stops after " + formatDuration (options.stopAfterSilence) + " of silence"
                      : juce::String())
               + ".) " + text;
    else if (options.stopAfterSilence > 0.0)
        text += " It stops by itself after " + formatDuration (options.stopAfterSilence) + " of silence.";
    // What surprises a first take is said first, where a long line is never cut short.
    if (keptBeforeRec >= 1.0)
        text =
            "The tape was already rolling: the take starts " + formatDuration (keptBeforeRec) + " before REC. " + text;
    status.set (text);

    takeFileToldOf = false;
    serverSilenceToldOf = false;
    // Without a take file the problem is the question about the disk, which tellOfTakeFile reports
    // at once.
    noTakeFile = rec.takeFile == juce::File() ? "is the disk full, or the takes folder read-only?" : juce::String();
    tellOfTakeFile();
    // A timer's REC that had to wait replaces the message with the timer's own; a hotkey note is
    // added after either.
    if (timerRecording)
        status.set (timerStartedText()); // the timer's REC, which had to wait for the server
    if (rec.note.isNotEmpty())
        status.set (status.text() + rec.note);
    changed();
}

namespace
{

/** What the status line says when the take file stops growing: `problem` is
    the reason in a few words, or a question. */
juce::String takeOnlyInMemory (const juce::String& problem)
{
    // A question is joined with a dash, anything else goes in brackets: a missing file reads
    // "could not be written - is the disk full, or the takes folder read-only?".
    return "The take file could not be written" + (problem.endsWith ("?") ? " - " + problem : " (" + problem + ").")
           + " Lorikeet goes on recording, but the take is only in memory: SAVE it before you quit.";
}

const char* const stillOnlyInMemory =
    " (The take file could not be written, so the take is only in memory: SAVE it before you quit.)";

} // namespace

void RecordingController::tellOfTakeFile()
{
    // Told once per recording, and never while off.
    if (takeFileToldOf || phase == Phase::off)
        return;
    // A missing file is told first; otherwise only a write that failed during the recording is
    // told, with the recorder's reason.
    juce::String problem = noTakeFile;
    if (problem.isEmpty())
    {
        const auto reading = loopback->status();
        if (! reading.takeFileFailed)
            return;
        problem = reading.takeFileProblem;
    }
    takeFileToldOf = true;
    status.set (takeOnlyInMemory (problem), true);
}

namespace
{

const char* const serverStopped = "The sound server has stopped sending sound - nothing is being recorded. ";

} // namespace

void RecordingController::tellOfServerSilence()
{
    // Only changes are told: the error once when the server falls silent, and the all-clear once
    // when it sends again.
    const bool silent = loopback->status().serverSilent && phase == Phase::on;
    if (silent == serverSilenceToldOf)
        return;
    serverSilenceToldOf = silent;
    if (silent)
        status.set (serverStopped + isItStuck (*capture), true);
    else
        status.set ("The sound server is sending sound again: recording goes on.");
}

//==============================================================================
// MARK

void RecordingController::mark()
{
    // MARK while REC waits does nothing and says nothing.
    if (! allowed (Command::mark) || phase == Phase::waiting)
        return;
    const auto take = loopback->take();
    const int64_t length = take != nullptr ? take->length() : 0;
    // The mark sits at the take's current length; 48000 Hz is used for the message only when there
    // is no take. 1440000 frames at 48000 Hz read as 30 seconds.
    const double rate = take != nullptr ? take->sampleRate : 48000.0;
    // A mark carries empty tags, so noteSongs looks past it for the last named song.
    noted.push_back ({ length, SongTags() });
    status.set ("Marked: a new song starts at " + formatTapeTime ((double) length / rate, true) + ".");
}

//==============================================================================
// While recording

void RecordingController::tickRecording()
{
    if (phase == Phase::waiting)
    {
        checkWaitingRec();
        return;
    }
    // A capture that ended by itself, through silence or an error, is finished as if STOP was
    // pressed.
    if (! loopback->isCapturing())
    {
        finish();
        return;
    }
    doc.growTrack (recordTrack, false);
    tellOfTakeFile();
    tellOfServerSilence();
    // Songs are not noted while AUTO still waits for sound.
    if (options.nameSongs && ! loopback->status().waitingForSound)
        noteSongs();
}

void RecordingController::noteSongs()
{
    // Looked at 30 times a second: the cover is copied only when it is needed.
    const auto now = songInfo.current (false);
    auto last =
        std::find_if (noted.rbegin(), noted.rend(), [] (const NotedSong& s) { return s.tags.title.isNotEmpty(); });

    // A new song is one whose title or artist differs from the last noted song with a title; marks
    // are skipped.
    const bool changed = last == noted.rend() || last->tags.title != now.title || last->tags.artist != now.artist;
    if (now.title.isNotEmpty() && songInfo.isPlaying() && changed)
    {
        const auto take = loopback->take();
        // The first note sits at frame 0 so it names the start of the take; later ones sit at the
        // take's current length.
        const int64_t at = noted.empty() || take == nullptr ? 0 : take->length();
        noted.push_back ({ at, tagsFrom (songInfo.current()) });
        // The count of titled notes gives the song number once there are two or more.
        const auto titled =
            std::count_if (noted.begin(), noted.end(), [] (const NotedSong& s) { return s.tags.title.isNotEmpty(); });
        status.set ("Recording: " + songName (noted.back().tags)
                        + (titled >= 2 ? " (song " + juce::String ((int) titled) + ")" : juce::String()) + "."
                        + (takeFileToldOf ? " The take is only in memory: SAVE it before you quit." : ""),
                    takeFileToldOf);
        return;
    }
    // The same song goes on: cover art often arrives a little after the title.
    if (last != noted.rend() && last->tags.cover.isEmpty() && songInfo.hasCover() && last->tags.title == now.title
        && last->tags.artist == now.artist)
    {
        // The cover is taken only when the full reading still shows the same song, since it may
        // have changed between the two reads.
        const auto withCover = songInfo.current();
        if (withCover.title == last->tags.title && withCover.artist == last->tags.artist)
            last->tags.cover = withCover.cover;
    }
}

//==============================================================================
// STOP

bool RecordingController::isOnlyInMemory (const Take* take) const
{
    // Takes are held by weak_ptr, so a take freed elsewhere no longer matches; null is never only
    // in memory.
    if (take == nullptr)
        return false;
    for (const auto& t : takesOnlyInMemory)
        if (t.lock().get() == take)
            return true;
    return false;
}

std::vector<std::shared_ptr<Take>> RecordingController::takesOnlyInMemoryNow() const
{
    std::vector<std::shared_ptr<Take>> alive;
    for (const auto& t : takesOnlyInMemory)
        if (auto take = t.lock())
            alive.push_back (std::move (take));
    return alive;
}

void RecordingController::keptElsewhere (const Take* take)
{
    // Expired entries are dropped together with the given take.
    takesOnlyInMemory.erase (std::remove_if (takesOnlyInMemory.begin(), takesOnlyInMemory.end(),
                                             [take] (const std::weak_ptr<Take>& t)
                                             { return t.expired() || t.lock().get() == take; }),
                             takesOnlyInMemory.end());
}

bool RecordingController::takeFileLost() const
{
    return phase != Phase::off && (noTakeFile.isNotEmpty() || loopback->status().takeFileFailed);
}

void RecordingController::finish()
{
    if (phase == Phase::waiting)
    {
        // Called off before the server answered: no take, no take file, no undo step.
        callOffWaitingCapture();
        endWaitingRec ("Nothing was recorded: REC was called off before the sound server answered.", false);
        return;
    }
    // The stop reason and the silence, skip and start counts are read before stop; the file's
    // state is read again after it.
    const auto reason = loopback->consumeStopReason();
    const auto reading = loopback->status();
    const bool bySilence = reading.stoppedBySilence;
    const auto trailing = reading.trailingSilence;
    const int skips = reading.glitchCount;
    const int incompleteStarts = reading.incompleteStarts;
    loopback->stop();
    TakeRecovery::markStopped (markedTake);
    markedTake = juce::File();
    // The file's last audio is written as the capture ends: look again.
    const auto ended = loopback->status();
    const bool onlyInMemory = noTakeFile.isNotEmpty() || ended.takeFileFailed;
    const double serverSilence = ended.serverSilentSeconds;
    noTakeFile.clear();
    takeFileToldOf = false;
    serverSilenceToldOf = false;
    player.stop();
    timerRecording = false;

    const auto& tape = *doc.tape();
    // The take is read from the tape, so it is what the deck holds.
    const bool haveTrack =
        recordTrack >= 0 && recordTrack < (int) tape.tracks.size() && tape.tracks[(size_t) recordTrack].hasTake();
    const auto take = haveTrack ? tape.tracks[(size_t) recordTrack].take : nullptr;
    const int64_t length = take != nullptr ? take->length() : 0;
    phase = Phase::off;

    // An empty take undoes REC entirely: the tape before recording is put back with no unsaved
    // mark or undo step, and the history returns to its depth at REC with the evicted step
    // restored.
    if (length <= 0)
    {
        if (tapeBeforeRecording != nullptr)
            doc.apply (tapeBeforeRecording, { TapeDocument::Unsaved::none, TapeDocument::Undo::none });
        doc.restoreHistory (undoDepthAtRecord, std::move (evictedAtRecord));
        evictedAtRecord.reset();
        changed();
        noted.clear();
        if (reason.isNotEmpty())
            status.set (reason, true);
        else
            status.set ("Nothing was recorded.");
        return;
    }

    if (onlyInMemory)
    {
        // Expired entries are dropped before this take is added.
        takesOnlyInMemory.erase (std::remove_if (takesOnlyInMemory.begin(), takesOnlyInMemory.end(),
                                                 [] (const std::weak_ptr<Take>& t) { return t.expired(); }),
                                 takesOnlyInMemory.end());
        takesOnlyInMemory.push_back (take);
    }

    const double rate = take->sampleRate;
    TapeState copy = tape;
    auto& edits = copy.tracks[(size_t) recordTrack].edits;
    // The new take's edits start as its whole length.
    edits = TakeEdits::forLength (length);
    if (bySilence)
    {
        // Stopped by silence, the trailing silence is trimmed but for half a second: with 480000
        // frames at 48000 Hz and 240000 trailing, trimOut is 480000 - (240000 - 24000) = 264000.
        // Trailing silence under half a second trims nothing, and trimOut is never below 1.
        edits.trimOut = std::max<int64_t> (1, length - std::max<int64_t> (0, trailing - (int64_t) (0.5 * rate)));
        edits.normalise();
    }
    doc.apply (std::move (copy), {});
    // The songs noted while recording become album dividers and names.
    divideRecordedSongs();

    const auto& track = doc.tape()->tracks[(size_t) recordTrack];
    if (doc.multitrack())
    {
        // The playhead goes to the end of the kept take; when cueing is allowed it then glides to
        // where the take started, or to the start on the one-take deck.
        playback.placePlayhead (doc.mapOf (track).toDeck (EditPosition (track.edits.trimOut)));
        if (deck.availability (Command::cue).enabled)
            playback.cueTo (DeckPosition (recordStart));
    }
    else
    {
        playback.placePlayhead (doc.takeEndOnDeck());
        if (deck.availability (Command::cue).enabled)
            playback.cueTo ({});
    }

    // The length reported is the kept part, after any trim by silence.
    juce::String text =
        "Recorded " + formatTapeTime ((double) (track.edits.trimOut - track.edits.trimIn) / rate, true)
        + (doc.multitrack() ? " onto " + track.name + "." : juce::String (". SAVE keeps it as WAV or MP3."));
    const auto& songTags = albumMarks.songTags();
    if (songTags.size() >= 2)
        text += " " + juce::String ((int) songTags.size())
                + " songs, divided and named from what was playing: ALBUM > Save as an album writes each one.";
    else if (songTags.size() == 1 && songTags[0].title.isNotEmpty())
        text += " The song: " + songName (songTags[0]) + ".";
    if (bySilence)
        text += " (It stopped by itself after " + formatDuration (options.stopAfterSilence) + " of silence.)";

    // Split at the silences when asked and nothing else divided it.
    const bool named =
        std::any_of (songTags.begin(), songTags.end(), [] (const SongTags& t) { return t.title.isNotEmpty(); });
    // Dividing at silences runs only when nothing else divided or named the take; on the
    // multitrack deck the record track is selected first so the album marks work on it.
    if (options.splitAtSilence && albumMarks.dividers().empty() && ! named)
    {
        if (doc.multitrack())
            doc.selectTrack (recordTrack);
        if (deck.availability (Command::findSongs).enabled)
        {
            const auto found = albumMarks.findSongs (-45.0f, 1.0, 20.0);
            // A single song found adds nothing to the message.
            if (found > 1)
                text += " Split at the silences into " + juce::String ((int) found)
                        + " songs: ALBUM > Save as an album writes each one.";
        }
    }
    if (skips > 0)
        text += " (The sound server skipped audio "
                + (skips == 1 ? juce::String ("once") : juce::String (skips) + " times") + " - the computer was busy.)";
    if (incompleteStarts > 0)
        text += incompleteStarts == 1
                    ? juce::String (
                        " (A sound that began while other sound played may lack its first moments in the take.)")
                    : " (" + juce::String (incompleteStarts)
                          + " sounds that began while other sound played may lack their first moments in the take.)";
    if (serverSilence > 0.0)
        text += " (The sound server sent no sound for "
                + (serverSilence < 9.95 ? juce::String (serverSilence, 1) + " s" : formatDuration (serverSilence))
                + " of the recording - that time is missing from the take. " + isItStuck (*capture) + ")";
    if (onlyInMemory)
        text += stillOnlyInMemory;
    // A stop reason goes first and makes the line an error; otherwise the line is an error only
    // when the take is only in memory or the server fell silent.
    if (reason.isNotEmpty())
        status.set (reason + " " + text, true);
    else
        status.set (text, onlyInMemory || serverSilence > 0.0);
}

void RecordingController::divideRecordedSongs()
{
    if (noted.empty())
        return;
    // noted is moved out and cleared, so a later recording starts with no notes whatever happens
    // here.
    auto songs = std::move (noted);
    noted.clear();
    const auto& tape = *doc.tape();
    if (recordTrack < 0 || recordTrack >= (int) tape.tracks.size() || ! tape.tracks[(size_t) recordTrack].hasTake())
        return;
    if (doc.multitrack())
        doc.selectTrack (recordTrack);

    const auto& track = doc.tape()->tracks[(size_t) recordTrack];
    // divideNotedSongs turns the notes into divider positions and names on the recorded take.
    const auto division = divideNotedSongs (std::move (songs), *track.take);
    albumMarks.setFromRecording (division.dividers, division.names); // the record track is the current one now

    const auto& songTags = albumMarks.songTags();
    // A single named song names the take, made legal as a file name, without an undo step or
    // unsaved mark.
    if (songTags.size() == 1 && songTags[0].title.isNotEmpty())
    {
        TapeState copy = *doc.tape();
        const auto& name = songTags[0];
        copy.tracks[(size_t) recordTrack].takeName =
            juce::File::createLegalFileName (name.artist.isNotEmpty() ? name.artist + " - " + name.title : name.title);
        doc.apply (std::move (copy), { TapeDocument::Unsaved::none, TapeDocument::Undo::none, false });
    }
}

//==============================================================================
// The standby before REC

void RecordingController::runStandby()
{
    if (phase == Phase::waiting)
        return; // REC may be waiting for the standby's own capture
    const bool idle = ! isRecording() && ! deck.isHeld();
    // The standby is wanted only when a pre-roll length is set, nothing records or holds the deck,
    // and there was input in the last 30 minutes.
    const bool wanted = options.alreadyRolling > 0.0 && idle && secondsSinceInput() < 1800.0;
    const auto source = this->source();
    const double now = juce::Time::getMillisecondCounterHiRes();

    // The standby's capture opens on the recorder's thread: a sound server that
    // hangs must not hold the message thread. Until it answers, nothing waits.
    if (standbyOpening)
    {
        // While its capture is still opening nothing else is done; one that ended without
        // listening holds the standby off for 15 s.
        if (loopback->isCapturing() && ! loopback->status().listening)
            return;
        standbyOpening = false;
        if (! loopback->isCapturing())
        {
            (void) loopback->consumeStartError(); // the standby is only a help: it is tried again later
            standbySource.reset();
            nextStandbyAttempt = now + 15000.0;
            return;
        }
    }

    if (isStandingBy())
    {
        // A standby on the wanted source stays; one on another source, or no longer wanted, is
        // stopped.
        if (wanted && standbySource == source)
            return;
        loopback->stop();
        standbySource.reset();
    }
    // A new standby starts only when wanted, no capture runs and any hold-off has passed; it opens
    // in the background with no take file.
    if (! wanted || loopback->isCapturing() || now < nextStandbyAttempt)
        return;
    loopback->startInBackground (source, juce::File(), true, recordSettings(), options.alreadyRolling);
    standbyOpening = true;
    standbySource = source;
}

//==============================================================================
// The timer

void RecordingController::setTimer (const TimerRequest& request)
{
    // Switching the timer off only says so.
    timer = request;
    if (! timer.on)
    {
        status.set ("The timer is off.");
        return;
    }
    // The note about replacing an unsaved take stands in for recKey's question, which the timer's
    // record (true) never asks.
    const bool unsavedTake = ! doc.multitrack() && doc.hasUnsavedTake();
    status.set (timerDescription()
                + (unsavedTake
                       ? ". (Unsaved: when it starts, the take now on the deck is replaced - UNDO brings it back.)"
                       : ". Keep Lorikeet open; the computer is kept awake until then."));
}

juce::String RecordingController::timerStartedText() const
{
    return "The timer started recording"
           + (timerRecordingLength > 0.0 ? " for " + timerLengthText (timerRecordingLength) : juce::String())
           + ". STOP ends it sooner.";
}

juce::String RecordingController::timerDescription() const
{
    juce::String running;
    // While a timer's recording runs, its end time comes first and the next timer is added after
    // it.
    if (timerRecording)
        running = timerRecordingLength <= 0.0
                      ? juce::String ("TIMER: recording until STOP")
                      : "TIMER: recording, stops at "
                            + clockText (juce::Time (timerRecordingStartedAt
                                                     + (juce::int64) std::llround (timerRecordingLength * 1000.0)));
    if (! timer.on)
        return running;

    const juce::Time start (timer.startMillis);
    const juce::Time now (wallNow());
    // Days are counted between noons so a daylight-saving hour cannot tip the rounding: a start at
    // 00:30 seen at 23:50 is one day away and reads "tomorrow", while a start later today names no
    // day.
    const juce::Time todayNoon (now.getYear(), now.getMonth(), now.getDayOfMonth(), 12, 0, 0, 0, true);
    const juce::Time startNoon (start.getYear(), start.getMonth(), start.getDayOfMonth(), 12, 0, 0, 0, true);
    const auto days = (int) std::lround ((startNoon - todayNoon).inDays());
    juce::String day;
    if (days == 1)
        day = " tomorrow";
    else if (days > 1)
        day = " on " + start.formatted ("%d %b");

    const auto set = "REC at " + clockText (start) + day
                     + (timer.durationSeconds > 0.0 ? ", for " + timerLengthText (timer.durationSeconds)
                                                    : juce::String (", until STOP"));
    return running.isNotEmpty() ? running + "; next " + set : "TIMER: " + set;
}

void RecordingController::timerCheck()
{
    const auto now = wallNow();
    // A due timer is spent once it fires, except while the deck is held: it then waits, for up to
    // ten minutes past its time, before giving up with an error.
    if (timer.on && now >= timer.startMillis)
    {
        // A recording already running is left alone and the timer is spent.
        if (isRecording())
        {
            timer.on = false;
            status.set ("The timer's time came while recording: the recording goes on, and the timer is off.");
            return;
        }
        if (deck.isHeld())
        {
            if (now - timer.startMillis > 10 * 60 * 1000)
            {
                timer.on = false;
                status.set ("The timer could not start recording: Lorikeet was busy saving or loading for ten minutes.",
                            true);
            }
            return;
        }
        timer.on = false;
        const double length = timer.durationSeconds;
        // Playback stops first; a REC that record refuses leaves the timer off with no message of
        // its own.
        playback.stop();
        record (true);
        if (isRecording())
        {
            timerRecording = true;
            timerRecordingLength = length;
            timerRecordingStartedAt = now;
            // While REC still waits for the server, the timer's text is said later by
            // beginRecording.
            if (phase != Phase::waiting) // else it is said once the server answers
                status.set (timerStartedText());
        }
        return;
    }

    // A timer's recording with a length ends when the take holds that many seconds, or ten seconds
    // of wall time after that, so lost audio cannot keep it going; while still waiting only the
    // wall clock counts. With 3600 s it ends at 3600 s of audio or 3610 s after it started.
    if (timerRecording && timerRecordingLength > 0.0 && isRecording())
    {
        if (phase == Phase::waiting)
        {
            if ((double) (now - timerRecordingStartedAt) / 1000.0 >= timerRecordingLength + 10.0)
                finish();
            return;
        }
        const auto take = loopback->take();
        const double recorded = take != nullptr ? (double) take->length() / take->sampleRate : 0.0;
        if (recorded >= timerRecordingLength
            || (double) (now - timerRecordingStartedAt) / 1000.0 >= timerRecordingLength + 10.0)
            finish();
    }
}

} // namespace lorikeet
