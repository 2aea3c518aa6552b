#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include "model/LevelAccumulator.h"
#include "model/Take.h"
#include "platform/desktop/AudioCapture.h"
#include "record/CaptureConversion.h"
#include "record/RecordSettings.h"

namespace lorikeet
{

/** The capture thread that records what the computer plays: it opens a source
    on the sound service, converts what arrives to one or two float channels,
    restores the level the system volume took away (FULL LEVEL), keeps time
    when nothing arrives, and appends to a take while writing it to a 32-bit
    float WAV file. Before REC it can stand by, keeping the last seconds in a
    ring; AUTO REC waits for the sound; a long silence after sound can end the
    recording.

    The message thread starts, stops and reads it; the capture thread is the
    only writer of the take and its file. */
class LoopbackRecorder final : private juce::Thread
{
public:
    /** `system` opens the captures and must outlive the recorder. */
    explicit LoopbackRecorder (AudioCaptureSystem& system);
    /** Stops the capture like stop(). A capture still inside a server that
        does not answer would be killed after 3 s: call cancelStart and destroy
        the recorder only once isCapturing is false. */
    ~LoopbackRecorder() override;

    /* !RT context (message thread) */
    /** Stops any capture that runs, then starts one and waits until it listens
        or fails (at most 6 s). With `standbyOn` nothing reaches the take until
        handOver (the last `standbySecs` seconds are kept in a ring); an empty
        `file` records without a take file. The file is the caller's (made
        under a free name) and is written from its start. Returns the reason it could not
        listen, empty on success. */
    [[nodiscard]] juce::String start (const RecordSource& source, const juce::File& file, bool standbyOn,
                                      const RecordSettings& settings, double standbySecs = 0.0);

    /** Like start, but returns at once: the sound server may take seconds to
        answer (or hang), and the message thread must not wait for it. Call it
        only while nothing is captured. Status::listening turns true once the
        capture listens; if it could not, the capture ends by itself and
        consumeStartError says why. */
    void startInBackground (const RecordSource& source, const juce::File& file, bool standbyOn,
                            const RecordSettings& settings, double standbySecs = 0.0);

    /** Waits at most `milliseconds` for the last start to listen or fail;
        true when it has. A server that answers at once is not worth a
        waiting status; one that does not answer holds nobody longer. */
    bool waitForAnswer (int milliseconds) { return listening.wait (milliseconds); }

    /** Calls off a start that is still waiting for the sound server, without
        waiting for it: the capture thread ends as soon as the server lets it
        go, and leaves no take file behind. Never kill or wait for such a
        thread from the message thread; the recorder may be destroyed only
        once isCapturing turns false. */
    void cancelStart();

    /** Why the last start could not listen; read and cleared. */
    [[nodiscard]] juce::String consumeStartError();

    /** Ends the capture (3 s wait) and completes the take file. */
    void stop();

    /** The capture thread is running (it ends by itself on a device error, a
        full take or a silence after sound). */
    bool isCapturing() const { return isThreadRunning(); }

    /** Turns a running standby into the recording without restarting the
        capture: the take file, the settings and the counters are written
        first, `standby` is cleared last. `keepSeconds` of the ring go to the
        start of the take (none with AUTO REC). Only while standing by before
        the recording proper has started. */
    void handOver (const juce::File& file, const RecordSettings& settings, double keepSeconds);

    /** Why the capture stopped by itself; read and cleared. */
    [[nodiscard]] juce::String consumeStopReason();

    /** The take being filled; made when capture listens (null before). */
    std::shared_ptr<Take> take() const { return currentTake; }

    /** The name used in messages: the program's name, "everything but
        Lorikeet", or the output's name. */
    juce::String sourceName() const;

    /** Peaks and mean squares of what was captured since the last call. */
    LevelReading consumeLevels() { return levels.consume(); }

    /** The recorded output's volume as last read (known = false when it has none). */
    VolumeState volumeState() const;

    /** The FULL LEVEL switch; taken up on the next pass of the capture loop. */
    void setFullLevel (bool on) { fullLevel.store (on); }

    /** What the capture is doing, as the message thread sees it. */
    struct Status
    {
        bool standby = false;             // listening before REC (or paused): nothing reaches the take
        double standbySeconds = 0.0;      // length of the standby ring, seconds
        double ringSeconds = 0.0;         // seconds the standby ring holds now
        double keepRequest = -1.0;        // seconds of the ring to keep when standby ends, not yet taken up; -1 = none
        bool waitingForSound = false;     // AUTO REC has not heard the sound yet
        bool stoppedBySilence = false;    // the silence after sound ended the capture
        int64_t trailingSilence = 0;      // frames of that silence
        bool started = false;             // the recording proper has begun (take file opened)
        int glitchCount = 0;              // times the system skipped audio in this recording
        int incompleteStarts = 0;         // streams whose first moments may be missing from this recording
        bool takeFileFailed = false;      // the take file stopped growing: the take is only in memory
        juce::String takeFileProblem;     // why, in a few words ("no space left on device"); set with takeFileFailed
        bool listening = false;           // the capture is open and running
        bool serverSilent = false;        // a source that should deliver all the time has sent nothing for a while
        double serverSilentSeconds = 0.0; // time of the recording proper with nothing from the server, seconds
    };

    /** How long a source that should deliver all the time may send nothing
        before the server counts as stuck. */
    static constexpr double serverSilenceSeconds = 2.0;

    /** The capture's status in one read. Each field is read atomically; when
        stoppedBySilence is set, trailingSilence already holds that silence.
        When takeFileFailed is set, takeFileProblem already holds the reason. */
    Status status() const;

    /** PAUSE: while paused nothing reaches the take (and no ring is kept);
        the take simply continues when it is switched off again. */
    void setPaused (bool paused) { standby.store (paused); }

    /** The FULL LEVEL gain applied now, dB. */
    float makeupDb() const { return makeup.load(); }

    /** The writer of take files: 32-bit float WAV that turns into RF64 past
        4 GiB, so a long take stays readable. Owns `out` when it succeeds. */
    [[nodiscard]] static std::unique_ptr<juce::AudioFormatWriter> createTakeWriter (juce::OutputStream* out,
                                                                                    double rate, int channels);

    /** Makes the header of a take file that stopped growing say what the file
        holds: the data is cut to whole frames and the sizes are written to
        match. Returns the frames the file holds, -1 when it is not a take file
        or cannot be changed. */
    [[nodiscard]] static int64_t finaliseTakeFile (const juce::File& file, int bytesPerFrame);

    /** Below this much free memory a recording does not start, and one that
        runs stops while everything so far is still safe. */
    static constexpr int64_t lowMemoryBytes = int64_t (256) << 20;

    /** Where free memory is read from (bytes, -1 when unknown); tests give
        their own. Set it while nothing is captured. */
    void setMemoryProbe (std::function<int64_t()> probe) { memoryProbe = std::move (probe); }

    /** Free memory is known and below lowMemoryBytes. */
    bool memoryIsLow() const;

    /** The make-up gain in dB for a volume: none when FULL LEVEL is off, the
        device applies its volume itself, or the volume is above 0 dB; else the
        volume's cut, at most 40 dB. Mute does not change it. */
    static float fullLevelDb (const VolumeState& volume, bool fullLevelOn) noexcept;

private:
    void run() override;
    [[nodiscard]] bool launch (const RecordSource& source, const juce::File& file, bool standbyOn,
                               const RecordSettings& settings, double standbySecs);
    void watchDelivery (bool anyPacket) noexcept;

    void failStart (const juce::String& label, const juce::String& reason);
    void setStopReason (const juce::String& reason);

    /* RT context (capture thread) */
    float passGain() noexcept;
    void processPacket (const CapturePacket& packet, float gainFrom, float gainTo) noexcept;
    void writeSilence (int64_t frames) noexcept;
    void processBlock (const float* left, const float* right, int n) noexcept;
    void write (const float* left, const float* right, int64_t n) noexcept;
    void flushIfDue() noexcept;

    /* !RT context (capture thread, at start or once when the recording proper begins) */
    void beginRecording() noexcept;
    void openTakeFile();

    /* capture thread: when the take file fails, and at the end */
    void checkTakeFile();
    void takeFileBroke (const juce::String& why);
    void closeTakeFile();

    AudioCaptureSystem& system;

    // Written by the message thread before the capture starts, or by
    // handOver before `standby` is cleared.
    RecordSource source;
    juce::File takeFile;
    RecordSettings settings;
    int64_t silenceRun = 0;  // frames of quiet blocks since the last loud one
    bool heardSound = false; // some of this recording reached the threshold

    // Capture thread only.
    std::unique_ptr<CaptureStream> stream;
    std::shared_ptr<Take> currentTake;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* takeStream = nullptr; // owned by writer
    int64_t takeHeaderBytes = 0;                  // where the audio starts in the take file
    int64_t framesToFile = 0;                     // frames the writer took for the file
    bool packetSinceIdle = false; // a packet came since the stream last fell silent (or the recording began)
    CaptureConversion conversion;
    int channels = 2;
    double rate = 48000.0;
    bool timed = false; // the stream leaves gaps when nothing plays: keep time
    bool haveExpected = false;
    int64_t expected100ns = 0;
    bool firstPacket = true;
    bool tapeFull = false;
    int64_t blocksChecked = 0; // take blocks whose arrival was followed by a memory check
    std::vector<float> workLeft, workRight, silence;
    std::vector<float> ringLeft, ringRight; // standby ring
    int64_t ringSize = 0, ringWrite = 0, ringFill = 0;
    std::vector<float> autoLeft, autoRight; // AUTO REC ring
    int64_t autoSize = 1, autoWrite = 0, autoFill = 0;
    int64_t unflushedFrames = 0;
    juce::uint32 lastFlushMs = 0;
    int64_t lastDelivery = -1; // stream clock when packets last came; -1 before the first pass
    // A stretch the server sent nothing: from its last delivery (and how far
    // the frames delivered lagged the clock then) until what it sends late
    // has caught up, or not.
    int64_t deliveredFrames = 0, lastDeliveryLag = 0;
    int64_t silenceFrom = -1, lagBefore = 0, resumedAt = -1;
    int64_t settledSilence100ns = 0; // stretches over and judged

    // Shared with the message thread, which reads them through status().
    std::atomic<bool> standby { false };
    std::atomic<double> standbySeconds { 0.0 };
    std::atomic<double> ringSeconds { 0.0 };
    std::atomic<double> keepRequest { -1.0 };
    std::atomic<bool> waitingForSound { false };
    std::atomic<bool> stoppedBySilence { false };
    std::atomic<int64_t> trailingSilence { 0 };
    std::atomic<bool> started { false };
    std::atomic<int> glitchCount { 0 };
    std::atomic<int> incompleteStarts { 0 };
    std::atomic<bool> takeFileFailed { false };
    std::atomic<bool> listeningNow { false };
    std::atomic<bool> serverSilent { false };
    std::atomic<int64_t> serverSilent100ns { 0 };
    std::atomic<bool> calledOff { false }; // cancelStart: whatever the server answers, nothing is kept

    // Shared.
    std::atomic<bool> fullLevel { true };
    std::atomic<float> makeup { 0.0f };
    std::atomic<bool> volumeKnown { false }, volumeMuted { false }, volumeHardware { false };
    std::atomic<float> volumeScalar { 1.0f }, volumeDb { 0.0f };
    LevelAccumulator levels;
    std::function<int64_t()> memoryProbe;

    juce::WaitableEvent listening { true };
    juce::CriticalSection lock; // guards the texts below
    juce::String startError, stopReason, nameOfSource, takeFileProblem;

    JUCE_DECLARE_NON_COPYABLE (LoopbackRecorder)
};

} // namespace lorikeet
