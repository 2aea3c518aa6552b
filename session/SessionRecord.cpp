// Recording: REC, PAUSE, STOP and MARK while recording, the standby before
// REC, song names from what is playing, finishing a recording, and the timer.
#include "session/Session.h"

#include <cmath>

#include "formats/AudioWriter.h"
#include "settings/Folders.h"
#include "settings/Formatting.h"

namespace lorikeet
{

namespace
{
juce::String songName (const SongTags& tags)
{
    // Gives "Artist - Title", or only the title when the artist is empty.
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

// Any kind other than app and all is stored as "output".
juce::String kindText (RecordSource::Kind kind)
{
    return kind == RecordSource::Kind::app ? "app" : kind == RecordSource::Kind::all ? "all" : "output";
}
} // namespace

//==============================================================================
// Sources

RecordSource Session::getSource() const
{
    // Each mode keeps its own source, so switching modes brings back that mode's last choice.
    return mode == Mode::advanced ? advancedSource : simpleSource;
}

void Session::setSource (const RecordSource& source)
{
    // Advanced mode stores the kind, device, app executable and display name, so an app source is
    // remembered fully.
    if (mode == Mode::advanced)
    {
        advancedSource = source;
        settings->setString (Settings::Keys::advancedSourceKind, kindText (source.kind));
        settings->setString (Settings::Keys::advancedSourceDevice, source.deviceId);
        settings->setString (Settings::Keys::advancedSourceApp, source.exeName);
        settings->setString (Settings::Keys::advancedSourceAppName, source.displayName);
    }
    else
    {
        // The one-take deck records outputs only.
        simpleSource = RecordSource();
        simpleSource.deviceId = source.deviceId;
        settings->setString (Settings::Keys::source, source.deviceId);
    }
    // Listeners are told in both modes.
    sendChangeMessage();
}

RecordSettings Session::recordSettings() const
{
    RecordSettings s;
    s.autoRecord = autoRecord;
    s.stopAfterSilence = stopAfterSilence;
    return s;
}

bool Session::isStandingBy() const
{
    // Standing by means the recorder is capturing in standby with a positive ring length and has
    // not yet started a take.
    return recorder->standby.load() && recorder->standbySeconds.load() > 0.0 && ! recorder->started.load()
           && recorder->isCapturing();
}

juce::int64 Session::wallNow() const
{
    // A wallClock function, when set, replaces the system clock for the timer. Otherwise the time
    // is in milliseconds since the epoch.
    return wallClock ? wallClock() : juce::Time::currentTimeMillis();
}

//==============================================================================
// REC

void Session::recKey (bool confirmed)
{
    // REC while paused hands over to pause() instead of starting a new take.
    if (state == State::recordingPaused)
    {
        pause();
        return;
    }
    if (state == State::recording)
        return;
    if (state == State::loading)
    {
        setStatus (oneMoment ("loading."));
        return;
    }
    if (state == State::busy)
    {
        setStatus (oneMoment ("saving."));
        return;
    }
    // The question comes only in simple mode, for an unsaved take that holds sound, and only when
    // a confirm callback exists. A yes calls back with confirmed set.
    if (! confirmed && onConfirm && mode == Mode::simple && takeUnsaved && ! tape->tracks.empty()
        && tape->tracks[0].hasTake() && tape->tracks[0].take->length() > 0)
    {
        onConfirm ("Record a new take?\n\n\"" + tape->tracks[0].takeName
                       + "\" has not been saved - UNDO brings it back afterwards.",
                   [this] { recKey (true); });
        return;
    }
    record();
}

// The hotkey works as a toggle: during a recording it stops, and otherwise it starts one.
void Session::recordFromHotkey()
{
    if (state == State::recording)
    {
        stop();
        return;
    }
    const bool replacesUnsaved = mode == Mode::simple && takeUnsaved && ! tape->tracks.empty()
                                 && tape->tracks[0].hasTake() && tape->tracks[0].take->length() > 0;
    // From the hotkey an unsaved take is replaced without asking. Paused, loading and busy states
    // go through recKey instead, which handles each of them.
    if (replacesUnsaved && state != State::recordingPaused && state != State::loading && state != State::busy)
    {
        const auto name = tape->tracks[0].takeName;
        record();
        // The note about the replaced take is added only if recording really began, since record()
        // can return early or report an error.
        if (recordingNow())
            setStatus (status + " (\"" + name + "\" was not saved: UNDO after STOP brings it back.)");
        return;
    }
    recKey (true);
}

void Session::record (bool startedByTimer)
{
    // These cases return silently. startedByTimer only decides whether pre-roll is kept.
    if (! audioEnabled || recordingNow() || state == State::loading || state == State::busy)
        return;
    if (recorder->memoryIsLow())
    {
        setStatus ("Lorikeet can't record: the computer is running out of memory. Close some programs, then press REC again.", true);
        return;
    }

    const auto source = getSource();
    int target = 0;
    int64_t start = 0;
    bool playAlong = false;
    if (mode == Mode::advanced)
    {
        // The armed track is clamped into the track list. The start frame is the player's position
        // while playing, otherwise the playhead, and never negative.
        target = tape->tracks.empty() ? 0 : juce::jlimit (0, (int) tape->tracks.size() - 1, armedTrack);
        start = std::max<int64_t> (0, state == State::playing ? player.getPosition() : playhead);
        // Play-along needs a source other than the output and at least one other track with kept
        // audio. With the output as source the other tracks stay silent, as the status text tells
        // the user.
        if (source.kind != RecordSource::Kind::output)
            for (int i = 0; i < (int) tape->tracks.size(); ++i)
                if (i != target && tape->tracks[(size_t) i].hasTake() && tape->tracks[(size_t) i].edits.totalLength() > 0)
                    playAlong = true;
    }

    loader.stop();
    Folders::pruneTakes();
    recordedSongs.clear();
    // Song names follow the recorded app only when the source is an app. Otherwise an empty name
    // is passed.
    nowPlaying.follow (source.kind == RecordSource::Kind::app ? source.exeName : juce::String());

    // Two recordings within one second (in this copy of Lorikeet or another)
    // must not share a file: the name is taken by making the file, and a
    // taken name gets a number. Without a file the take is still recorded.
    const auto stamp = "Take " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M.%S");
    Folders::takesFolder().createDirectory();
    const auto takeFile = createNewFile (Folders::takesFolder().getChildFile (stamp + ".wav"));
    // If no file could be made, takeFile is empty and the name falls back to the timestamp.
    const auto takeName = takeFile != juce::File() ? takeFile.getFileNameWithoutExtension() : stamp;
    const auto options = recordSettings();

    double kept = 0.0;
    // Pre-roll is kept only when a standby is running on this same source. Otherwise a fresh
    // recording starts with none.
    if (isStandingBy() && standbySource == source)
    {
        kept = alreadyRolling;
        // With the output as source, the deck's own sound must not be in the pre-roll. While
        // playing nothing is kept, and otherwise kept is capped at the seconds since playback last
        // ended. Example: alreadyRolling 10 s with playback ended 4 s ago keeps 4 s.
        if (source.kind == RecordSource::Kind::output)
        {
            // The deck's own playback is not kept.
            if (state == State::playing)
                kept = 0.0;
            else if (lastPlayTime > 0.0)
                kept = std::min (kept, (juce::Time::getMillisecondCounterHiRes() - lastPlayTime) / 1000.0);
        }
        // AUTO and timer starts never keep pre-roll: the take begins with the sound or at the set
        // time.
        if (autoRecord || startedByTimer)
            kept = 0.0;
        // The pre-roll is clamped between zero and what the ring actually holds.
        kept = std::max (0.0, std::min (kept, recorder->ringSeconds.load()));
        recorder->handOver (takeFile, options, kept);
        standbySource.reset();
    }
    else
    {
        standbySource.reset();
        // false starts a real take, not a standby.
        const auto error = recorder->start (source, takeFile, false, options);
        if (error.isNotEmpty())
        {
            // The file made for the name is removed when the recording could not start.
            takeFile.deleteFile();
            setStatus (error, true);
            return;
        }
    }

    // The player's position is saved into the playhead before the player stops, so the deck stays
    // where it was.
    if (state == State::playing)
        playhead = player.getPosition();
    player.stop();
    resetWinding();
    if (state == State::playPaused)
        state = State::stopped;

    // The tape before REC, the undo depth and whatever the push evicted are kept, so that
    // finishRecording can put everything back when nothing was recorded.
    tapeBeforeRecording = tape;
    undoDepthAtRecord = history.undoDepth();
    evictedAtRecord = history.push (*tape);
    recordTrack = target;
    recordStart = start;
    recordTakeName = takeName;
    selection = {};

    // The growing take is put on the target track at the start frame. ensureTracks comes first so
    // that the track exists.
    TapeState copy = *tape;
    ensureTracks (copy);
    copy.putTake (target, recorder->take(), takeName, start);
    clearAlbumMarks();
    albumTitle = {};
    state = State::recording;
    commit (copy, true);

    // The end given is an hour of tape frames past the tape's end, so play-along outlasts any
    // normal take.
    if (playAlong)
        player.play (start, std::max (start, tape->extent().end) + (int64_t) (tape->rate * 3600.0));

    const auto& track = tape->tracks[(size_t) target];
    const auto sourceName = recorder->sourceName();
    juce::String text;
    if (mode == Mode::advanced && source.kind != RecordSource::Kind::output)
        text = "Recording " + sourceName + " onto " + track.name
               + (playAlong ? " - the other tracks play along, and Lorikeet is left out of the take." : ".");
    else if (mode == Mode::advanced)
        text = "Recording onto " + track.name + " from " + sourceName
               + ". The other tracks stay silent: to hear them, record from 'Everything the PC plays'.";
    else
        text = "Recording what plays on " + sourceName + ".";

    // With AUTO the waiting message comes first, and it tells the user about the silence stop too
    // when one is set.
    if (autoRecord)
        text = "Waiting for sound... (AUTO: recording starts with the sound"
               + (stopAfterSilence > 0.0 ? ", and stops after " + formatDuration (stopAfterSilence) + " of silence"
                                         : juce::String())
               + ".) " + text;
    else if (stopAfterSilence > 0.0)
        text += " It stops by itself after " + formatDuration (stopAfterSilence) + " of silence.";
    // The pre-roll is mentioned only when it is at least one second.
    if (kept >= 1.0)
        text += " The tape was already rolling: the take starts " + formatDuration (kept) + " before REC.";
    setStatus (text);
}

//==============================================================================
// MARK

void Session::mark()
{
    if (! recordingNow())
    {
        setStatus ("MARK puts a divider in while recording: a new song starts here.");
        return;
    }
    const auto take = recorder->take();
    const int64_t length = take != nullptr ? take->length() : 0;
    // Without a take the length is 0, so the 48000 fallback only keeps the time text at 0.
    const double rate = take != nullptr ? take->sampleRate : 48000.0;
    // A MARK is noted as the take's frame length at the press, with empty tags. These untitled
    // entries become dividers later.
    recordedSongs.push_back ({ length, SongTags() });
    setStatus ("Marked: a new song starts at " + formatTapeTime ((double) length / rate, true) + ".");
}

//==============================================================================
// While recording

void Session::tickRecording()
{
    // Once the recorder stops capturing, for whatever reason, this tick is where the recording
    // gets finished.
    if (! recorder->isCapturing())
    {
        finishRecording();
        return;
    }
    growTrack (recordTrack, false);
    // While AUTO is still waiting for sound, no songs are noted.
    if (nameSongs && ! recorder->waitingForSound.load())
        noteSongs();
}

void Session::noteSongs()
{
    // Looked at 30 times a second: the cover is copied only when it is needed.
    const auto now = nowPlaying.current (false);
    // Finds the last noted song with a title, searching from the end and skipping MARK entries,
    // which have no title.
    auto last = std::find_if (recordedSongs.rbegin(), recordedSongs.rend(),
                              [] (const NotedSong& s) { return s.tags.title.isNotEmpty(); });

    // A song counts as new when no titled song exists yet, or when its title or artist differs
    // from the last titled one.
    const bool changed = last == recordedSongs.rend() || last->tags.title != now.title || last->tags.artist != now.artist;
    if (now.title.isNotEmpty() && nowPlaying.isPlaying() && changed)
    {
        const auto take = recorder->take();
        // The first noted song starts at frame 0 even when it is seen after recording began. Later
        // ones start at the take's current length.
        const int64_t at = recordedSongs.empty() || take == nullptr ? 0 : take->length();
        // The song info is read again with the cover here, because the frequent check above leaves
        // the cover out.
        recordedSongs.push_back ({ at, tagsFrom (nowPlaying.current()) });
        const auto titled = std::count_if (recordedSongs.begin(), recordedSongs.end(),
                                           [] (const NotedSong& s) { return s.tags.title.isNotEmpty(); });
        setStatus ("Recording: " + songName (recordedSongs.back().tags)
                   + (titled >= 2 ? " (song " + juce::String ((int) titled) + ")" : juce::String()) + ".");
        return;
    }
    // The same song goes on: cover art often arrives a little after the title.
    if (last != recordedSongs.rend() && last->tags.cover.isEmpty() && nowPlaying.hasCover()
        && last->tags.title == now.title && last->tags.artist == now.artist)
    {
        const auto withCover = nowPlaying.current();
        // The title and artist are checked again because the song may have changed between the two
        // reads.
        if (withCover.title == last->tags.title && withCover.artist == last->tags.artist)
            last->tags.cover = withCover.cover;
    }
}

//==============================================================================
// STOP

void Session::finishRecording()
{
    const auto reason = recorder->takeStopReason();
    const bool bySilence = recorder->stoppedBySilence.load();
    const auto trailing = recorder->trailingSilence.load();
    const int skips = recorder->glitchCount.load();
    recorder->stop();
    player.stop();
    timerRecording = false;

    const bool haveTrack = recordTrack >= 0 && recordTrack < (int) tape->tracks.size() && tape->tracks[(size_t) recordTrack].hasTake();
    const auto take = haveTrack ? tape->tracks[(size_t) recordTrack].take : nullptr;
    const int64_t length = take != nullptr ? take->length() : 0;

    // An empty take puts back the tape from before REC and restores the undo history with its
    // evicted step, so the REC leaves no trace.
    if (length <= 0)
    {
        tape = tapeBeforeRecording != nullptr ? tapeBeforeRecording : tape;
        history.restoreDepth (undoDepthAtRecord, std::move (evictedAtRecord));
        evictedAtRecord.reset();
        stateFromAudio();
        publish();
        recordedSongs.clear();
        if (reason.isNotEmpty())
            setStatus (reason, true);
        else
            setStatus ("Nothing was recorded.");
        return;
    }

    const double rate = take->sampleRate;
    TapeState copy = *tape;
    auto& edits = copy.tracks[(size_t) recordTrack].edits;
    // The edits are reset to the whole take before any trimming.
    edits = TakeEdits::forLength (length);
    if (bySilence)
    {
        // After a silence stop, half a second of the trailing silence is kept, and trimOut is
        // never below 1. Example: at 48000 Hz, a length of 480000 with trailing 144000 gives
        // trimOut 480000 − 120000 = 360000.
        edits.trimOut = std::max<int64_t> (1, length - std::max<int64_t> (0, trailing - (int64_t) (0.5 * rate)));
        edits.normalise();
    }
    state = State::stopped;
    // The take is committed before the songs are divided, so the division works on the finished
    // take.
    commit (copy, true);
    divideRecordedSongs();

    const auto& track = tape->tracks[(size_t) recordTrack];
    if (mode == Mode::advanced)
    {
        // The playhead goes to the end of the kept part on the deck: trimOut in take frames,
        // divided by speed × take rate / tape rate, plus the track's offset. Example: speed 1,
        // both rates 48000, trimOut 96000 and offset 1000 give 97000.
        const double ratio = (double) track.mix.speed * rate / tape->rate;
        playhead = (int64_t) std::llround ((double) track.edits.trimOut / ratio + (double) track.offset);
        cueTo (recordStart);
    }
    else
    {
        playhead = takeEndOnDeck();
        cueTo (0);
    }

    juce::String text = "Recorded " + formatTapeTime ((double) (track.edits.trimOut - track.edits.trimIn) / rate, true)
                        + (mode == Mode::advanced ? " onto " + track.name + "." : juce::String (". SAVE keeps it as WAV or MP3."));
    // songTags was filled just above by divideRecordedSongs.
    if (songTags.size() >= 2)
        text += " " + juce::String ((int) songTags.size())
                + " songs, divided and named from what was playing: ALBUM > Save as an album writes each one.";
    else if (songTags.size() == 1 && songTags[0].title.isNotEmpty())
        text += " The song: " + songName (songTags[0]) + ".";
    if (bySilence)
        text += " (It stopped by itself after " + formatDuration (stopAfterSilence) + " of silence.)";

    // Split at the silences when asked and nothing else divided it.
    const bool named = std::any_of (songTags.begin(), songTags.end(), [] (const SongTags& t) { return t.title.isNotEmpty(); });
    // The split at silences runs only when it is turned on, no MARK or song change left dividers,
    // and no song got a title.
    if (splitAtSilence && dividers.empty() && ! named)
    {
        if (mode == Mode::advanced)
            selectedTrack = recordTrack;
        if (canEditTake())
        {
            const auto found = findSongs (-45.0f, 1.0, 20.0);
            if (found > 1)
                text += " Split at the silences into " + juce::String ((int) found)
                        + " songs: ALBUM > Save as an album writes each one.";
        }
    }
    if (skips > 0)
        text += " (The sound server skipped audio " + juce::String (skips) + " times - the PC was busy.)";
    // A stop reason makes the whole status an error, with the reason ahead of the summary.
    if (reason.isNotEmpty())
        setStatus (reason + " " + text, true);
    else
        setStatus (text);
}

void Session::divideRecordedSongs()
{
    if (recordedSongs.empty())
        return;
    // The list is moved out and cleared first, so it is empty for the next recording even when
    // this returns early.
    auto noted = std::move (recordedSongs);
    recordedSongs.clear();
    if (recordTrack < 0 || recordTrack >= (int) tape->tracks.size() || ! tape->tracks[(size_t) recordTrack].hasTake())
        return;
    if (mode == Mode::advanced)
        selectedTrack = recordTrack;

    const auto& track = tape->tracks[(size_t) recordTrack];
    const auto division = divideNotedSongs (std::move (noted), *track.take);
    clearAlbumMarks();
    // Dividers are noted in take frames and turned into deck positions with editToDeck.
    for (auto d : division.dividers)
        dividers.push_back (editToDeck (d));   // the record track is the current one now
    songTags = division.names;

    // A single named song renames the take to a legal file name, "Artist - Title" or only the
    // title. The tape is set directly and published, not passed through commit.
    if (songTags.size() == 1 && songTags[0].title.isNotEmpty())
    {
        TapeState copy = *tape;
        const auto& name = songTags[0];
        copy.tracks[(size_t) recordTrack].takeName
            = juce::File::createLegalFileName (name.artist.isNotEmpty() ? name.artist + " - " + name.title : name.title);
        tape = std::make_shared<const TapeState> (std::move (copy));
        publish();
    }
}

//==============================================================================
// The standby before REC

void Session::runStandby()
{
    const bool idle = state == State::empty || state == State::stopped || state == State::playing
                      || state == State::playPaused || state == State::winding;
    // A standby is wanted when pre-roll is set, the deck is idle and there was input within the
    // last 1800 seconds, that is 30 minutes.
    const bool wanted = alreadyRolling > 0.0 && idle && secondsSinceInput() < 1800.0;
    const auto source = getSource();

    if (isStandingBy())
    {
        // A standby already running on the same source is left alone. One that is no longer
        // wanted, or on another source, is stopped.
        if (wanted && standbySource == source)
            return;
        recorder->stop();
        standbySource.reset();
    }
    const double now = juce::Time::getMillisecondCounterHiRes();
    // A new standby does not start while the recorder is capturing anything, or before the retry
    // time has come.
    if (! wanted || recorder->isCapturing() || now < nextStandbyAttempt)
        return;
    if (recorder->start (source, juce::File(), true, recordSettings(), alreadyRolling).isNotEmpty())
    {
        // After a failed start it waits 15 seconds before trying again, and sets no status.
        nextStandbyAttempt = now + 15000.0;
        return;
    }
    standbySource = source;
}

//==============================================================================
// The timer

void Session::setTimer (const TimerRequest& request)
{
    // The request is stored even when it turns the timer off.
    timer = request;
    if (! timer.on)
    {
        setStatus ("The timer is off.");
        return;
    }
    // This is the same unsaved-take test that makes REC ask first.
    const bool unsavedTake = mode == Mode::simple && takeUnsaved && ! tape->tracks.empty() && tape->tracks[0].hasTake()
                             && tape->tracks[0].take->length() > 0;
    setStatus (timerDescription()
               + (unsavedTake ? ". (Unsaved: when it starts, the take now on the deck is replaced - UNDO brings it back.)"
                              : ". Keep Lorikeet open; the PC is kept awake until then."));
}

juce::String Session::timerDescription() const
{
    juce::String running;
    // For a timer recording, a length of 0 or less means until STOP. Otherwise the end is the
    // start time plus the length in milliseconds.
    if (timerRecording)
        running = timerRecordingLength <= 0.0
                      ? juce::String ("TIMER: recording until STOP")
                      : "TIMER: recording, stops at "
                            + clockText (juce::Time (timerRecordingStartedAt + (juce::int64) std::llround (timerRecordingLength * 1000.0)));
    if (! timer.on)
        return running;

    const juce::Time start (timer.startMillis);
    const juce::Time now (wallNow());
    // Days are counted between the noons of the two dates, so a start just after midnight tomorrow
    // still counts as 1. Zero or negative days add no day text.
    const juce::Time todayNoon (now.getYear(), now.getMonth(), now.getDayOfMonth(), 12, 0, 0, 0, true);
    const juce::Time startNoon (start.getYear(), start.getMonth(), start.getDayOfMonth(), 12, 0, 0, 0, true);
    const auto days = (int) std::lround ((startNoon - todayNoon).inDays());
    juce::String day;
    if (days == 1)
        day = " tomorrow";
    else if (days > 1)
        day = " on " + start.formatted ("%d %b");

    const auto set = "REC at " + clockText (start) + day
                     + (timer.durationSeconds > 0.0 ? ", for " + timerLengthText (timer.durationSeconds) : juce::String (", until STOP"));
    return running.isNotEmpty() ? running + "; next " + set : "TIMER: " + set;
}

void Session::timerCheck()
{
    const auto now = wallNow();
    if (timer.on && now >= timer.startMillis)
    {
        if (recordingNow())
        {
            timer.on = false;
            setStatus ("The timer's time came while recording: the recording goes on, and the timer is off.");
            return;
        }
        // While saving or loading the timer waits. Once ten minutes have passed since the start
        // time, it gives up with an error.
        if (state == State::loading || state == State::busy)
        {
            if (now - timer.startMillis > 10 * 60 * 1000)
            {
                timer.on = false;
                setStatus ("The timer could not start recording: Lorikeet was busy saving or loading for ten minutes.", true);
            }
            return;
        }
        // The timer is turned off before recording so that it fires only once.
        timer.on = false;
        const double length = timer.durationSeconds;
        // Playback is stopped first so that record() starts from a stopped deck.
        if (state == State::playing || state == State::playPaused || state == State::winding)
            stop();
        record (true);
        if (recordingNow())
        {
            timerRecording = true;
            timerRecordingLength = length;
            timerRecordingStartedAt = now;
            setStatus ("The timer started recording" + (length > 0.0 ? " for " + timerLengthText (length) : juce::String())
                       + ". STOP ends it sooner.");
        }
        return;
    }

    if (timerRecording && timerRecordingLength > 0.0 && recordingNow())
    {
        const auto take = recorder->take();
        const double recorded = take != nullptr ? (double) take->length() / take->sampleRate : 0.0;
        // A timed recording stops when the take reaches its length, or at most 10 seconds late by
        // the wall clock, even when the take grows more slowly than time passes.
        if (recorded >= timerRecordingLength || (double) (now - timerRecordingStartedAt) / 1000.0 >= timerRecordingLength + 10.0)
            stop();
    }
}

} // namespace lorikeet
