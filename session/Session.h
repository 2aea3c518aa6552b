#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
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
#include "model/UndoHistory.h"
#include "platform/desktop/AudioCapture.h"
#include "platform/desktop/KeepAwake.h"
#include "record/LoopbackRecorder.h"
#include "record/NowPlaying.h"
#include "record/RecordTimer.h"
#include "record/SongMarks.h"
#include "settings/Settings.h"

namespace lorikeet
{

/** The one controller of the program. It owns the tape, the settings, the
    output and the workers; runs every command on the message thread; starts
    and finishes background work; and reports every outcome in one status line.

    The tape is a value: every change copies it, changes the copy and commits
    the new pointer, which is published to the player. */
class Session : public juce::ChangeBroadcaster, private juce::Timer
{
public:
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

    enum class Mode
    {
        simple,
        advanced
    };

    /** A job runs on the job thread: it gets a progress callback (fraction
        0..1; false asks it to stop) and returns an error text, empty on success. */
    using Progress = std::function<bool (double)>;
    using Job = std::function<juce::String (const Progress&)>;

    /** Asks the user (message, action to run on yes). Installed by the desk;
        when empty the session never asks and goes ahead. */
    std::function<void (const juce::String&, std::function<void()>)> onConfirm;

    /** `capture` is the sound service recordings come from (the sound server
        when none is given). */
    Session (bool audioEnabled, const juce::File& settingsFile, std::unique_ptr<AudioCaptureSystem> capture = nullptr);
    ~Session() override;

    //==============================================================================
    // Reading
    Mode getMode() const noexcept { return mode; }
    State getState() const noexcept { return state; }
    TapePtr getTape() const noexcept { return tape; }
    const juce::String& getStatus() const noexcept { return status; }
    bool isStatusError() const noexcept { return statusIsError; }
    bool isTakeUnsaved() const noexcept { return takeUnsaved; }
    bool isTapeUnsaved() const noexcept { return tapeUnsaved; }
    int getSelectedTrack() const noexcept { return selectedTrack; }
    int getArmedTrack() const noexcept { return armedTrack; }
    FrameRange getSelection() const noexcept { return selection; }
    int64_t getPlayhead() const noexcept { return playhead; }
    bool isLoopOn() const noexcept { return loop; }
    int64_t currentPosition() const;
    int64_t deckLength() const;
    double getJobProgress() const noexcept { return jobProgress.load(); }
    juce::String tapeDisplayName() const;
    bool canUndo() const noexcept { return history.canUndo(); }
    bool canRedo() const noexcept { return history.canRedo(); }
    size_t undoDepth() const noexcept { return history.undoDepth(); }
    double reelSpeed() const;
    LevelReading takeLevels();
    bool isAudioEnabled() const noexcept { return audioEnabled; }
    const juce::File& getTapeFile() const noexcept { return tapeFile; }
    const juce::String& getTapeName() const noexcept { return tapeName; }

    Settings& getSettings() noexcept { return *settings; }
    Player& getPlayer() noexcept { return player; }

    bool deckHasAudio() const;
    bool canEditTake() const;
    int currentTrack() const;
    /** The rate deck time counts at: the take's rate in simple mode, the tape's in advanced. */
    double deckRate() const;
    int64_t takeStartOnDeck() const;
    int64_t takeEndOnDeck() const;
    /** The kept part's end on the deck, without the reverb tail. */
    int64_t keptEndOnDeck() const;

    /** Whether quitting now should ask about unsaved work. */
    bool needsQuitQuestion() const;

    //==============================================================================
    // Options (Part of the settings the session owns)
    bool getFullLevel() const noexcept { return fullLevel; }
    bool getAutoRecord() const noexcept { return autoRecord; }
    double getStopAfterSilence() const noexcept { return stopAfterSilence; }
    bool getSplitAtSilence() const noexcept { return splitAtSilence; }
    double getAlreadyRolling() const noexcept { return alreadyRolling; }
    bool getNameSongs() const noexcept { return nameSongs; }
    void setFullLevel (bool on);
    void setAutoRecord (bool on);
    void setStopAfterSilence (double seconds);
    void setSplitAtSilence (bool on);
    void setAlreadyRolling (double seconds);
    void setNameSongs (bool on);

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
    void cueTo (int64_t target);
    /** Home: to the content's start, or to 0 when already there. */
    void goToStart();
    /** End: to the content's end. */
    void goToEnd();
    bool isCueing() const noexcept { return cueing; }
    /** The clock the wind and cue follow, in milliseconds (tests set their own). */
    void setClock (std::function<double()> millisecondClock) { clock = std::move (millisecondClock); }

    //==============================================================================
    // Recording
    /** The REC key: carries on after PAUSE; in the one-take deck asks first
        when the take on the deck is unsaved (`confirmed` skips the question). */
    void recKey (bool confirmed = false);
    /** REC from a hot key: never asks; while recording it stops. */
    void recordFromHotkey();
    /** Starts recording from the current deck's source (the timer marks its own starts). */
    void record (bool startedByTimer = false);
    /** MARK: a new song starts here (while recording). */
    void mark();
    /** The source of the current deck. */
    RecordSource getSource() const;
    /** Sets the current deck's source and remembers it. */
    void setSource (const RecordSource& source);
    LoopbackRecorder& getRecorder() noexcept { return *recorder; }
    AudioCaptureSystem& getCaptureSystem() noexcept { return *captureSystem; }
    NowPlaying& getNowPlaying() noexcept { return nowPlaying; }
    const std::vector<NotedSong>& getRecordedSongs() const noexcept { return recordedSongs; }
    /** Whether the standby keeps the seconds before REC now. */
    bool isStandingBy() const;

    // Timer
    void setTimer (const TimerRequest& request);
    bool isTimerSet() const noexcept { return timer.on; }
    juce::String timerDescription() const;
    /** The wall clock the timer follows, in ms since the epoch (tests set their own). */
    void setWallClock (std::function<juce::int64()> millisecondsSinceEpoch) { wallClock = std::move (millisecondsSinceEpoch); }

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

    //==============================================================================
    // Tapes
    /** Reads a tape file on the opening thread: fills the tape, returns an error text. */
    using TapeReader = std::function<juce::String (const juce::File&, TapeState&, const Progress&)>;
    /** The tape file reader; installed by whoever provides the tape format. */
    void setTapeReader (TapeReader reader) { tapeReader = std::move (reader); }
    /** Opens a tape file (asks first when unsaved work would be lost). */
    void openTape (const juce::File& file, bool confirmed = false);
    bool isOpeningTape() const noexcept { return opening; }

    //==============================================================================
    // Slowed + reverb presets, on the selected track (one undo step each)
    void applyBuiltInPreset (const juce::String& key);
    void applyUserPreset (const juce::String& name);
    std::vector<Preset> loadFxPresets() const;
    /** Saves the selected track's sound under a name (replacing one of that name). */
    void saveFxPreset (const juce::String& name);
    void deleteFxPreset (const juce::String& name);

    //==============================================================================
    // Saving
    /** Saves the take (simple mode) or the mix, and with `withStems` one file
        per audible track beside it (advanced mode), as a job. */
    void saveTo (const juce::File& target, const SaveOptions& options, bool withStems);
    /** The format and bit rate of the last save. */
    SaveOptions readSaveOptions() const;
    /** Saves the whole tape (every track, the mix settings) as a tape file, as a job. */
    void saveTape (const juce::File& file);

    //==============================================================================
    // Jobs
    /** Starts a job on the job thread (or refuses, with the status saying why).
        `onDone` runs on the message thread after a job that returned no error
        and was not cancelled, in place of the "Saved ..." message; it reports
        the outcome itself. True when the job started. */
    bool startSaving (Job job, const juce::File& target, const juce::String& kind, const juce::String& statusText,
                      std::function<void()> onDone = {});

    //==============================================================================
    // Loudness and normalize (SessionLoudness.cpp)
    /** Measures the current track's integrated loudness as SAVE would write it
        and, with `normalize`, sets its take volume to reach `target` LUFS
        without letting the loudest moment over -1 dBFS. Runs as a job
        ("loudness"); one undo step when the volume changes. */
    void startLoudness (float target, bool normalize);
    /** N: sets the current take's volume so its loudest moment is at -1 dBFS
        (one undo step). */
    void normalizePeak();

    //==============================================================================
    // Clean up (SessionCleanUp.cpp)
    /** CLEAN UP: takes hum, clicks and hiss out of the current take as the
        job "cleanup"; when it completes, the cleaned take replaces the old one
        on its track in one undo step (only if that track still holds it). */
    void cleanUp (const CleanUpSettings& settings);
    /** What the last completed clean-up did. */
    const CleanUpReport& getCleanUpReport() const noexcept { return cleanUpReport; }

    //==============================================================================
    // Albums (SessionAlbum.cpp)
    struct SongRange
    {
        FrameRange range;   // on the deck's timeline
        size_t tagIndex = 0;   // into getSongTags()
    };
    /** The songs between the dividers, on the deck's timeline (the last one
        includes the reverb's ring-out). */
    std::vector<SongRange> songRanges() const;
    /** The tags a song is saved with: its own, numbered, with the album's
        name, artist and cover filled in from the others. */
    SongTags tagsForSong (int index, const juce::String& albumName) const;
    /** Names a song (index into the song list). */
    void setSongTags (int index, const SongTags& tags);
    void setAlbumTitle (const juce::String& title);
    /** Saves every song as its own tagged file, "01 - Title", in a folder
        named after the album inside `parentFolder`, as a job. */
    void saveAlbum (const juce::File& parentFolder, const juce::String& albumName, const SaveOptions& options);

    //==============================================================================
    // Edit commands
    void cutSelection();
    void keepSelection();
    void changeSelectionVolume (float stepDb);
    void reverseSelection();
    void selectAll();
    void setSelection (int64_t start, int64_t end);
    void setPlayhead (int64_t position);

    // Track commands
    void selectTrack (int index);
    void armTrack (int index);
    void addTrackCommand();
    void removeTrack (int index);
    void moveTrack (int from, int to);
    void renameTrack (int index, const juce::String& text);
    void scrapTake (int index);

    // Live setters (no undo step of their own)
    void setCurrentEdits (const TakeEdits& edits);
    void setTrackMix (int index, const TrackMix& mix);
    void setMasterMix (const MasterMix& mix);
    void setTrackOffset (int index, int64_t offset);

    // Tape and mode
    void blankTape();
    void setMode (Mode newMode);
    void setLoop (bool on);

    // Album dividers
    const std::vector<int64_t>& getDividers() const noexcept { return dividers; }
    void addDivider (int64_t position);
    void moveDivider (int index, int64_t position);
    void removeDivider (int index);
    void clearDividers();
    /** Puts dividers in the middle of the quiet gaps of the current take
        (see GapSearch) and says what it found; the number of songs. */
    size_t findSongs (float thresholdDb, double minimumGapSeconds, double minimumSongSeconds);
    size_t songCount() const noexcept { return dividers.size() + 1; }
    const std::vector<SongTags>& getSongTags() const noexcept { return songTags; }
    const juce::String& getAlbumTitle() const noexcept { return albumTitle; }

    //==============================================================================
    // Undo
    void pushUndo();
    void beginGesture();
    void endGesture();
    void applyEdits (const TakeEdits& edits);
    void undo();
    void redo();

    //==============================================================================
    /** Puts a whole tape in place (playback check, snapshots): clears the history. */
    void replaceTape (const TapeState& newTape, const juce::String& name, Mode newMode);

    /** One tick of the 30 Hz timer. Public so tests can drive time. */
    void tick();

    /** Waits (pumping nothing) until a running job has finished and finishes it. For tests and shut-down paths. */
    void finishJobNow();

    //==============================================================================
    // Shared by the commands
    void setStatus (const juce::String& text, bool isError = false);
    void commit (const TapeState& newTape, bool markUnsaved);
    void publish();
    void ensureTracks (TapeState& t) const;
    void clearAlbumMarks();

    static juce::String oneMoment (const juce::String& what) { return "One moment - Lorikeet is still " + what; }

private:
    void timerCallback() override { tick(); }

    // recording
    bool recordingNow() const noexcept { return state == State::recording || state == State::recordingPaused; }
    void tickRecording();
    void finishRecording();
    void noteSongs();
    void divideRecordedSongs();
    void runStandby();
    void timerCheck();
    RecordSettings recordSettings() const;
    juce::int64 wallNow() const;

    void finishJob();
    void finishLoad();
    void finishOpening();
    void growTrack (int index, bool notify);
    void stepHistory (bool forward);
    void setState (State s);
    void stateFromAudio();
    void resetWinding();
    void stopPlayer();
    void clampTrackIndices();
    const Track* currentTrackPtr() const;
    FrameRange selectionAsEditRange() const;
    /** The selection as an edit range for an edit command, or nothing (saying
        `dragMessage` when the selection is empty). */
    std::optional<FrameRange> selectionForEdit (const char* dragMessage);
    juce::String lengthText (int64_t frames) const;
    int64_t deckToEdit (int64_t deckPos) const;
    int64_t editToDeck (int64_t edit) const;
    int64_t selectionLimit() const;
    FrameRange playContent() const;
    void recomputePlayerEnd();
    void applyToCurrentMix (const std::function<void (TrackMix&)>& change, const juce::String& label, float speed, float mix);
    void advanceWinding();
    double windSpeed() const;
    double cuePosition() const;
    double nowMs() const;

    static constexpr double outputRatePreference = 48000.0;
    const bool audioEnabled;
    std::unique_ptr<Settings> settings;
    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer sourcePlayer;
    Player player;
    TakeLoader loader;
    KeepAwake keepAwake;
    std::unique_ptr<AudioCaptureSystem> captureSystem;
    std::unique_ptr<LoopbackRecorder> recorder;
    NowPlaying nowPlaying;

    Mode mode = Mode::simple;
    State state = State::empty;
    TapePtr tape;
    std::vector<TapePtr> publishedTapes;
    UndoHistory history;

    int selectedTrack = 0, armedTrack = 0;
    FrameRange selection;
    int64_t playhead = 0;
    bool loop = false;

    // winding and cueing
    int windDirection = 0;
    bool resumeAfterWind = false;
    bool cueing = false;
    int64_t windTarget = 0, windOrigin = 0;
    double windStartMs = 0.0, windDurationMs = 0.0, windPressMs = 0.0, windLastTickMs = 0.0;
    double woundPosition = 0.0;
    std::function<double()> clock;

    juce::String status;
    bool statusIsError = false;
    bool takeUnsaved = false, tapeUnsaved = false;
    juce::File tapeFile;
    juce::String tapeName;

    bool fullLevel = true, autoRecord = false, splitAtSilence = false, nameSongs = true;
    double stopAfterSilence = 0.0, alreadyRolling = 30.0;

    std::vector<int64_t> dividers;
    std::vector<SongTags> songTags;
    juce::String albumTitle;

    double lastPlayTime = 0.0, lastStandbyTick = 0.0;

    // the two decks' sources
    RecordSource simpleSource, advancedSource;

    // the recording that runs
    int recordTrack = 0;
    int64_t recordStart = 0;
    juce::String recordTakeName;
    TapePtr tapeBeforeRecording;
    size_t undoDepthAtRecord = 0;
    std::optional<TapeState> evictedAtRecord;
    std::vector<NotedSong> recordedSongs;

    // the standby before REC
    std::optional<RecordSource> standbySource;
    double nextStandbyAttempt = 0.0;

    // the timer
    TimerRequest timer;
    bool timerRecording = false, startingByTimer = false;
    double timerRecordingLength = 0.0;
    juce::int64 timerRecordingStartedAt = 0;
    std::function<juce::int64()> wallClock;
    bool keepingAwake = false;

    // loading
    int loadTrack = 0;
    juce::File loadingFile;

    // opening a tape
    TapeReader tapeReader;
    std::thread openThread;
    std::atomic<bool> openDone { false };
    bool opening = false;
    TapeState openedTape;
    juce::String openError;
    juce::File openingFile;

    // job
    std::thread jobThread;
    std::atomic<double> jobProgress { 0.0 };
    std::atomic<bool> cancelJob { false }, jobDone { false };
    juce::String jobResult, jobKind;
    std::function<void()> jobFinisher;

    // clean up (SessionCleanUp.cpp)
    CleanUpReport cleanUpReport;
    void finishCleanUp (int trackId, const std::shared_ptr<Take>& source, std::shared_ptr<Take> cleaned,
                        const CleanUpReport& report);

    // the loudness job (SessionLoudness.cpp): what was asked, and what the
    // job found (written by the job before its done flag)
    float loudnessTarget = -14.0f;
    bool loudnessNormalize = false;
    int loudnessTrackId = 0;
    double loudnessLufs = -1.0e9;
    float loudnessPeak = 0.0f;
    juce::File jobTarget;
    TapePtr jobTape;

    JUCE_DECLARE_NON_COPYABLE (Session)
};

} // namespace lorikeet
