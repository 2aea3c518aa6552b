#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/Player.h"
#include "platform/desktop/AudioCapture.h"
#include "platform/desktop/KeepAwake.h"
#include "record/LoopbackRecorder.h"
#include "record/NowPlaying.h"
#include "record/RecordTimer.h"
#include "record/SongMarks.h"
#include "session/AlbumMarks.h"
#include "session/CommandAvailability.h"
#include "session/StatusLine.h"
#include "session/TapeDocument.h"
#include "session/Transport.h"
#include "settings/Settings.h"

namespace lorikeet
{

/** Recording as the deck drives it: REC, PAUSE, MARK and STOP while
    recording, the standby that keeps the seconds before REC, AUTO REC, the
    timer, and the songs noted from what the system says is playing. It puts
    the recorder's take on its track, keeps it growing there, and finishes
    it into one undo step. It owns the recorder and the recording aids.
    Message thread only. */
class RecordingController
{
public:
    /** What the controller needs from the deck around it. */
    struct Deck : public CommandGate
    {
        /** A load or a job holds the deck. */
        virtual bool isHeld() const = 0;
        /** Asks the user; `yes` runs on yes. False when nobody is there to ask. */
        virtual bool confirm (const juce::String& question, std::function<void()> yes) = 0;
    };

    struct Listener
    {
        virtual ~Listener() = default;
        /** A recording started or ended, or a setting or source changed. */
        virtual void recordingChanged() = 0;
    };

    /** `audioEnabled` false: nothing is recorded and no system service is used. */
    RecordingController (bool audioEnabled, Settings& settings, std::unique_ptr<AudioCaptureSystem> capture,
                         TapeDocument& document, Transport& transport, Player& player, AlbumMarks& album,
                         StatusLine& status, Deck& deck);
    ~RecordingController();

    void setListener (Listener* l) noexcept { listener = l; }

    //==============================================================================
    /** Recording, paused in a recording, or REC waiting for the sound server. */
    bool isRecording() const noexcept { return phase != Phase::off; }
    /** Whether this take was recorded without a whole take file: it is then
        only in memory, and not among the earlier takes. */
    bool isOnlyInMemory (const Take* take) const;
    /** The takes that are only in memory now, and one that no longer is (written elsewhere). */
    std::vector<std::shared_ptr<Take>> takesOnlyInMemoryNow() const;
    void keptElsewhere (const Take* take);
    /** While recording: the take file failed (or there is none), so the take is only in memory. */
    bool takeFileLost() const;
    bool isPaused() const noexcept { return phase == Phase::paused; }
    /** REC was pressed and the capture does not listen yet: the take is not on
        the tape, STOP (or PAUSE) calls it off. */
    bool isWaitingForServer() const noexcept { return phase == Phase::waiting; }

    /** How long REC waits for the sound server before it gives up. */
    static constexpr double serverAnswerSeconds = 5.0;
    /** The track the take goes onto. */
    int trackIndex() const noexcept { return recordTrack; }
    /** How far the recording has come, on the deck. */
    DeckPosition position() const;

    /** The REC key: carries on after PAUSE; in the one-take deck asks first
        when the take on the deck is unsaved (`confirmed` skips the question). */
    void recKey (bool confirmed = false);
    /** REC from a hot key: never asks; while recording it stops. */
    void recordFromHotkey();
    /** Starts recording from the current deck's source. The capture opens on
        the recorder's thread: a server that answers within a moment starts
        the recording at once, else the deck waits for it over the next ticks
        (see isWaitingForServer) and never holds the message thread. */
    void record (bool startedByTimer = false);
    /** PAUSE while recording: holds the take, or carries on. False when not recording. */
    bool pauseOrCarryOn();
    /** MARK: a new song starts here. */
    void mark();
    /** STOP: finishes the take into one undo step and says what was recorded. */
    void finish();

    /** One tick of the session's timer before anything else: the timer, keeping awake, the standby. */
    void tickAlways();
    /** While recording: the take grows on its track, songs are noted, a capture that ended is finished.
        While REC waits: the recording begins once the capture listens, or REC gives up. */
    void tickRecording();

    //==============================================================================
    // Sources and options
    RecordSource source() const;
    void setSource (const RecordSource& source);
    bool isStandingBy() const;

    bool fullLevel() const noexcept { return options.fullLevel; }
    bool autoRecord() const noexcept { return options.autoRecord; }
    double stopAfterSilence() const noexcept { return options.stopAfterSilence; }
    bool splitAtSilence() const noexcept { return options.splitAtSilence; }
    double alreadyRolling() const noexcept { return options.alreadyRolling; }
    bool nameSongs() const noexcept { return options.nameSongs; }
    void setFullLevel (bool on);
    void setAutoRecord (bool on);
    void setStopAfterSilence (double seconds);
    void setSplitAtSilence (bool on);
    void setAlreadyRolling (double seconds);
    /** How much AUTO REC keeps before the sound starts (0.5..60 s; 0.5 unless
        changed). Not stored: the deck always keeps half a second. */
    double keepBeforeSound() const noexcept { return options.keepBeforeSound; }
    void setKeepBeforeSound (double seconds) { options.keepBeforeSound = juce::jlimit (0.5, 60.0, seconds); }
    void setNameSongs (bool on);

    //==============================================================================
    // The timer
    void setTimer (const TimerRequest& request);
    bool isTimerSet() const noexcept { return timer.on; }
    juce::String timerDescription() const;
    /** The wall clock the timer follows, in ms since the epoch (tests set their own). */
    void setWallClock (std::function<juce::int64()> millisecondsSinceEpoch)
    {
        wallClock = std::move (millisecondsSinceEpoch);
    }

    LoopbackRecorder& recorder() noexcept { return *loopback; }
    AudioCaptureSystem& captureSystem() noexcept { return *capture; }
    NowPlaying& nowPlaying() noexcept { return songInfo; }
    const std::vector<NotedSong>& recordedSongs() const noexcept { return noted; }

private:
    enum class Phase
    {
        off,
        waiting, // REC pressed, the capture not listening yet
        on,
        paused
    };

    /** What REC was pressed for while the capture does not listen yet. */
    struct WaitingRec
    {
        enum class For
        {
            standby,        // the standby's own capture, opening on the same source
            earlierCapture, // a capture that was called off to end
            capture         // the recording's own capture
        };
        For waitingFor = For::capture;
        double pressedAt = 0.0; // ms on the high-resolution counter
        RecordSource source;
        juce::File takeFile;
        juce::String takeName;
        RecordSettings settings;
        bool playAlong = false;
        bool startedByTimer = false;
        juce::String note; // added to the status line once the recording begins
    };

    struct Options
    {
        bool fullLevel = true, autoRecord = false, splitAtSilence = false, nameSongs = true;
        double stopAfterSilence = 0.0, alreadyRolling = 30.0, keepBeforeSound = 0.5;
    };

    bool allowed (Command command);
    void changed();
    RecordSettings recordSettings() const;
    juce::int64 wallNow() const;
    void noteSongs();
    void divideRecordedSongs();
    void runStandby();
    void checkWaitingRec();
    /** Puts the take on the tape: the recording proper begins. `keptBeforeRec`: seconds of the standby kept. */
    void beginRecording (double keptBeforeRec);
    void endWaitingRec (const juce::String& text, bool isError);
    void callOffWaitingCapture();
    juce::String timerStartedText() const;
    void timerCheck();
    void tellOfTakeFile();
    void tellOfServerSilence();

    const bool audioEnabled;
    Settings& settings;
    TapeDocument& doc;
    Transport& playback;
    Player& player;
    AlbumMarks& albumMarks;
    StatusLine& status;
    Deck& deck;
    Listener* listener = nullptr;

    std::unique_ptr<AudioCaptureSystem> capture;
    std::unique_ptr<LoopbackRecorder> loopback;
    NowPlaying songInfo;
    KeepAwake keepAwake;
    bool keepingAwake = false;

    Options options;
    RecordSource simpleSource, advancedSource; // the two decks' sources

    // the recording that runs
    Phase phase = Phase::off;
    int recordTrack = 0;
    int64_t recordStart = 0;
    TapePtr tapeBeforeRecording;
    size_t undoDepthAtRecord = 0;
    std::optional<TapeState> evictedAtRecord;
    std::optional<WaitingRec> waitingRec; // set while the phase is `waiting`
    std::vector<NotedSong> noted;
    juce::File markedTake;   // the take file whose marker says it is being written
    juce::String noTakeFile; // why the recording has no take file from the start; empty when it has one
    std::vector<std::weak_ptr<Take>> takesOnlyInMemory; // recordings whose take file failed
    bool takeFileToldOf = false;                        // the status line has said the take is only in memory
    bool serverSilenceToldOf = false;                   // the status line says the sound server has stopped sending

    // the standby before REC
    std::optional<RecordSource> standbySource;
    bool standbyOpening = false; // the standby's capture is still waiting for the server to answer
    double nextStandbyAttempt = 0.0, lastStandbyTick = 0.0, lastPlayTime = 0.0;

    // the timer
    TimerRequest timer;
    bool timerRecording = false;
    double timerRecordingLength = 0.0;
    juce::int64 timerRecordingStartedAt = 0;
    std::function<juce::int64()> wallClock;

    JUCE_DECLARE_NON_COPYABLE (RecordingController)
};

} // namespace lorikeet
