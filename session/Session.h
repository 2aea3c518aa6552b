#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include "analysis/CleanUp.h"
#include "engine/Player.h"
#include "engine/dsp/Preset.h"
#include "formats/AudioWriter.h"
#include "formats/TakeLoader.h"
#include "model/SongTags.h"
#include "model/Tape.h"
#include "session/AlbumMarks.h"
#include "session/AudioOutput.h"
#include "session/CommandAvailability.h"
#include "session/EditCommands.h"
#include "session/JobRunner.h"
#include "session/RecordingController.h"
#include "session/StatusLine.h"
#include "session/TapeDocument.h"
#include "session/TrackCommands.h"
#include "session/Transport.h"
#include "settings/Settings.h"

namespace lorikeet
{

/** The one controller of the program: a thin front over the parts it owns
    and wires together.

    - TapeDocument: the tape value, its undo history, the selection, the
      selected and armed tracks, the unsaved flags; its `apply` is the only way
      a new tape gets in, and every new tape is published to the player.
    - Transport: play, pause, stop, wind, cue and loop over the Player.
    - RecordingController: REC, PAUSE, MARK, the standby, AUTO REC, the timer.
    - JobRunner: saving, measuring, cleaning and opening a tape, one at a time.
    - EditCommands, TrackCommands, AlbumMarks: the commands on the take, the
      tracks and the album's songs.
    - The command table (`availability`): what may run now and why not; the
      commands refuse through it and the deck's keys grey from it.

    The session itself keeps the status line, the loading of sound files, the
    jobs that save and measure, and the 30 Hz tick. Message thread only. */
class Session
    : public juce::ChangeBroadcaster
    , private juce::Timer
    , private TapeDocument::Listener
    , private Transport::Listener
    , private AlbumMarks::Listener
    , private StatusLine::Listener
    , private RecordingController::Listener
    , private RecordingController::Deck
{
public:
    /** What the deck is doing, as one value the faces read: the transport's
        state, or the activity that holds it (a recording, a load, a job). */
    enum class State
    {
        empty,
        stopped,
        recording,
        recordingPaused,
        playing,
        playPaused,
        winding,
        loading,
        busy
    };

    using Mode = TapeDocument::Mode;
    using Progress = JobRunner::Progress;
    using Job = JobRunner::Work;

    /** Asks the user (message, action to run on yes). Installed by the desk;
        when empty the session never asks and goes ahead. */
    std::function<void (const juce::String&, std::function<void()>)> onConfirm;

    /** Hears every status line as it is set (text, is-error), before any
        change message; for fronts without a deck, such as the command line. */
    std::function<void (const juce::String&, bool)> onStatusLine;

    /** `audioEnabled` lets the session use the system's services (recording,
        what is playing, keeping awake). `capture` is the sound service
        recordings come from (the sound server when none is given); `output`
        plays the deck (none: nothing is heard, as in tests and tools). */
    Session (bool audioEnabled, const juce::File& settingsFile, std::unique_ptr<AudioCaptureSystem> capture = nullptr,
             std::unique_ptr<AudioOutput> output = nullptr);
    ~Session() override;

    //==============================================================================
    // The parts, for reading: what the tape is and how the deck sees it, where
    // playback stands, the running job, the album's songs, the recording.
    const TapeDocument& document() const noexcept { return doc; }
    const Transport& transport() const noexcept { return playback; }
    const JobRunner& jobs() const noexcept { return jobRunner; }
    const AlbumMarks& album() const noexcept { return albumMarks; }
    AlbumMarks& album() noexcept { return albumMarks; }
    /** Cut, keep, louder, quieter, reverse, normalize, gestures, undo and redo. */
    EditCommands& edits() noexcept { return editCommands; }
    /** Tracks, the mixer's live settings, EJECT and the slowed + reverb presets. */
    TrackCommands& tracks() noexcept { return trackCommands; }
    RecordingController& recording() noexcept { return recordingControl; }
    const RecordingController& recording() const noexcept { return recordingControl; }
    Settings& getSettings() noexcept { return *settings; }
    /** The player, for the meters of the tracks and the master. */
    Player& getPlayer() noexcept { return player; }
    /** The document itself, for tests that change the tape behind a running job's back. */
    TapeDocument& editableDocument() noexcept { return doc; }

    /** Whether a command may run now, and why not: the commands refuse
        through it and the deck's keys grey from it. */
    Availability availability (Command command) const override;

    //==============================================================================
    // Reading what only the whole session knows
    Mode getMode() const noexcept { return doc.mode(); }
    State getState() const noexcept;
    const juce::String& getStatus() const noexcept { return statusLine.text(); }
    bool isStatusError() const noexcept { return statusLine.isError(); }
    /** Where the deck is: the recording's end while recording, else the transport's position. */
    DeckPosition currentPosition() const;
    /** The name the deck shows (with "New tape" while a first recording runs). */
    juce::String tapeDisplayName() const { return doc.displayName (recordingControl.isRecording()); }
    /** What closing now would lose, for the quit question; empty when nothing. */
    juce::String unsavedWorkWarning() const;

    /** What keeping the recordings that are only in memory came to, at a quit nobody answers. */
    struct KeptAtQuit
    {
        juce::StringArray files; // a WAV file for each take that was only in memory
        juce::String problem;    // not empty: a take could be written nowhere, and quitting would lose it
    };
    /** Writes each take that is only in memory (its take file failed) as a
        32-bit float WAV into the first of these that has room: the takes
        folder, the save folder, the home folder, the temporary folder. A take
        written is no longer only in memory. Message thread; not while recording. */
    KeptAtQuit keepWhatIsOnlyInMemory (juce::Array<juce::File> places = {});
    /** How fast the reels turn (1 recording or playing, +-4..16 winding). */
    double reelSpeed() const;
    /** The meters' reading since the last call: the recording's or the player's. */
    LevelReading consumeLevels();
    bool isAudioEnabled() const noexcept { return audioEnabled; }
    /** The current track's take can be edited now. */
    bool canEditTake() const;

    //==============================================================================
    // Transport
    void play();
    void pause();
    void stop();
    /** Wind keys: pressing starts winding (-1 back, +1 on), releasing ends it;
        a tap shorter than 250 ms moves 5 seconds. */
    void startWinding (int direction);
    void stopWinding();
    /** Glides the playhead to a position (cueing). */
    void cueTo (DeckPosition target);
    /** Home: to the content's start, or to 0 when already there. */
    void goToStart();
    /** End: to the content's end. */
    void goToEnd();
    /** The clock the wind and cue follow, in milliseconds (tests set their own). */
    void setClock (std::function<double()> millisecondClock) { playback.setClock (std::move (millisecondClock)); }

    //==============================================================================
    // Loading sound files
    /** LOAD in the one-take deck (asks about an unsaved take first) or onto the
        selected track in advanced mode. `confirmed` skips the question. */
    void loadFile (const juce::File& file, bool confirmed = false);
    /** Loads onto the load track, or onto a new track. */
    void loadOntoTrack (const juce::File& file, bool asNewTrack);
    /** The deck's LOAD: the selected track when empty, else a new track. */
    void loadFromDeck (const juce::File& file);
    TakeLoader& getLoader() noexcept { return loader; }

    /** At start: repairs the takes in `folder` that a recording left
        unfinished (the program ended mid-take) and offers the newest of them
        on the status line. Returns the take offered, or none. */
    juce::File offerUnfinishedTake (const juce::File& folder);
    /** The status line now offers a take left unfinished: a press on it loads it. */
    bool statusOffersTake() const;
    /** Loads the take the status line offers; false when it offers none. */
    bool loadOfferedTake();

    //==============================================================================
    // Tapes
    /** Reads a tape file on the opening thread: fills the tape, returns an error text. */
    using TapeReader = std::function<juce::String (const juce::File&, TapeState&, const Progress&)>;
    /** The tape file reader; installed by whoever provides the tape format. */
    void setTapeReader (TapeReader reader) { tapeReader = std::move (reader); }
    /** Opens a tape file (asks first when unsaved work would be lost). */
    void openTape (const juce::File& file, bool confirmed = false);
    bool isOpeningTape() const noexcept { return jobRunner.isRunning() && jobRunner.kind() == JobKind::openTape; }

    //==============================================================================
    // Saving
    /** Saves the take (simple mode) or the mix, and with `withStems` one file
        per audible track beside it (advanced mode), as a job. */
    void saveTo (const juce::File& target, const SaveOptions& options, bool withStems);
    /** The files saveTo would write now: the target, then one per stem. */
    juce::Array<juce::File> filesSavingWouldWrite (const juce::File& target, bool withStems) const;
    /** The stems a save of the mix to `target` writes: each audible track
        with sound (track id, file beside the target, names made unique). */
    static std::vector<std::pair<int, juce::File>> stemFiles (const TapeState& tape, const juce::File& target);
    /** The format and bit rate of the last save. */
    SaveOptions readSaveOptions() const;
    /** Saves the whole tape (every track, the mix settings) as a tape file, as a job. */
    void saveTape (const juce::File& file);

    //==============================================================================
    // Jobs
    /** Starts a job on the job thread (or refuses, with the status saying why).
        `onDone` runs on the message thread after a job that returned no error
        and was not cancelled, in place of the "Saved ..." message; it reports
        the outcome itself. `what` names a saved mix or album in that message.
        True when the job started. */
    bool startSaving (JobKind kind, Job job, const juce::File& target, const juce::String& what,
                      const juce::String& statusText, std::function<void()> onDone = {});

    //==============================================================================
    // Loudness and normalize (SessionLoudness.cpp)
    /** Measures the current track's integrated loudness as SAVE would write it
        and, with `normalize`, sets its take volume to reach `target` LUFS
        without letting the loudest moment over -1 dBFS. Runs as a job
        ("loudness"); one undo step when the volume changes. */
    void startLoudness (float target, bool normalize);

    /** What the last completed measurement found, as SAVE writes it (with the
        track's volume at the time of the reading). */
    struct LoudnessReading
    {
        bool measured = false; // false until a measurement completes with something to measure
        double lufs = 0.0;
        double peakDb = 0.0; // sample peak, dBFS
    };
    const LoudnessReading& getLoudnessReading() const noexcept { return loudnessReading; }

    //==============================================================================
    // Clean up (SessionCleanUp.cpp)
    /** CLEAN UP: takes hum, clicks and hiss out of the current take as the
        job "cleanup"; when it completes, the cleaned take replaces the old one
        on its track in one undo step (only if that track still holds it). */
    void cleanUp (const CleanUpSettings& settings);
    /** What the last completed clean-up did. */
    const CleanUpReport& getCleanUpReport() const noexcept { return cleanUpReport; }

    //==============================================================================
    // Albums (the songs, their names and dividers are in album())
    /** Saves every song as its own tagged file, "01 - Title", in a folder
        named after the album inside `parentFolder`, as a job. */
    void saveAlbum (const juce::File& parentFolder, const juce::String& albumName, const SaveOptions& options);

    //==============================================================================
    // Dragging the selection out (SessionDrag.cpp)
    struct DragFile
    {
        juce::File file;
        juce::String error; // empty when the file was written
    };
    /** Writes the selection to a WAV file in the Drag folder, for a file drag
        out of the program: the take alone in the one-take deck, the mix in
        the multitrack deck. Refused while recording, loading or busy, without
        a selection, above maxDragSeconds and when the disk lacks room; the
        refusal is also the status line's error. Message thread. */
    DragFile writeSelectionForDrag();
    /** Writes one track (its kept part through its strip, without the master)
        for a drag of its grip, named "<track> - <take>.wav". Refused as
        above, and with "<track> has nothing on it." when it holds no sound. */
    DragFile writeTrackForDrag (int trackIndex);
    /** Writes the whole mix for DRAG THE MIX, named "<tape> (mix).wav"
        ("Lorikeet mix" for a tape without a name); "The tape is empty." when
        no track holds sound. */
    DragFile writeMixForDrag();
    /** Longer selections are saved with SAVE: a drag renders on the spot. */
    static constexpr double maxDragSeconds = 20.0 * 60.0;
    /** Deletes the dragged files ("*.wav") in `folder` last changed more than
        an hour before `now`: a drop target has long copied them by then. */
    static void cleanDragFolder (const juce::File& folder, juce::Time now);
    /** A dragged file's name: the take's name, the selection's start and end
        ("0m12.5s - 1m3.0s"), made a legal file name, with ".wav". */
    static juce::String dragFileName (const juce::String& takeName, double startSeconds, double endSeconds);

private:
    /** The Drag folder made, cleaned and checked for room for `frames` of
        24-bit stereo; empty `error` when the file can be written there. */
    DragFile prepareDragFolder (int64_t frames, const juce::String& fileName);
    DragFile refuseDrag (const juce::String& why);
    /** Renders `range` of the tape in `scope` as a 24-bit WAV named `fileName` in the Drag folder. */
    DragFile renderForDrag (const TapeState& tape, MixRenderer::Scope scope, int trackId, FrameRange range,
                            const juce::String& fileName);

public:
    //==============================================================================
    // The deck
    void setPlayhead (DeckPosition position);
    void setMode (Mode newMode);
    void setLoop (bool on);

    /** Puts a whole tape in place (playback check, snapshots): clears the history. */
    void replaceTape (const TapeState& newTape, const juce::String& name, Mode newMode);

    /** One tick of the timer: 30 Hz while anything is under way, 10 Hz while
        the deck stands still. Public so tests can drive time. */
    void tick();
    static constexpr int activeTickMs = 33, idleTickMs = 250;

    /** Waits (pumping nothing) until a running job has finished and finishes it. For tests and shut-down paths. */
    void finishJobNow();

    void setStatus (const juce::String& text, bool isError = false);

private:
    void timerCallback() override { tick(); }
    void tickParts();
    void documentChanged (bool announced) override;
    void transportChanged() override
    {
        keepPace();
        sendChangeMessage();
    }
    void albumMarksChanged() override { sendChangeMessage(); }
    /** The tick's rate for what is under way now. */
    void keepPace();
    void statusChanged() override
    {
        keepPace();
        if (onStatusLine)
            onStatusLine (statusLine.text(), statusLine.isError());
        sendChangeMessage();
    }

    /** The facts the command table reads. */
    DeckFacts facts() const;
    /** Runs when `command` may run now; else says why (when there is a reason) and returns false. */
    bool allowed (Command command) { return CommandGate::allowed (command, statusLine); }
    /** Puts the document's tape in the player (without a take that records). */
    void publish();

    // RecordingController::Deck
    bool isHeld() const override { return loadingFile || jobRunner.isRunning(); }
    bool confirm (const juce::String& question, std::function<void()> yes) override;
    void recordingChanged() override;

    void finishSave (const JobRunner::Outcome& outcome, const TapePtr& savedTape, const juce::File& target,
                     const juce::String& what, const std::function<void()>& onDone);
    void finishLoad();
    void finishOpening (const JobRunner::Outcome& outcome, std::shared_ptr<TapeState> opened, const juce::File& file);

    const bool audioEnabled;
    std::unique_ptr<Settings> settings;
    Player player;
    std::unique_ptr<AudioOutput> output;
    TakeLoader loader;

    StatusLine statusLine;
    TapeDocument doc;
    AlbumMarks albumMarks { doc, statusLine, *this };
    Transport playback { player, doc, [this] { publish(); } };
    JobRunner jobRunner;
    RecordingController recordingControl;
    EditCommands editCommands { doc, playback, albumMarks, statusLine, *this };
    TrackCommands trackCommands;

    // loading a sound file
    bool loadingFile = false;
    int loadTrack = 0;
    juce::File offeredTake;   // a take left unfinished, offered at start
    juce::String offeredText; // the status line that offers it
    juce::File loadingFrom;

    // opening a tape
    TapeReader tapeReader;

    // clean up (SessionCleanUp.cpp)
    CleanUpReport cleanUpReport;
    LoudnessReading loudnessReading;
    void finishCleanUp (int trackId, const std::shared_ptr<Take>& source, std::shared_ptr<Take> cleaned,
                        const CleanUpReport& report);

    JUCE_DECLARE_NON_COPYABLE (Session)
};

} // namespace lorikeet
