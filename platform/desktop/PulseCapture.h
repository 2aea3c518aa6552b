#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <pulse/pulseaudio.h>

#include <juce_core/juce_core.h>

#include "platform/desktop/AudioCapture.h"
#include "platform/desktop/LateStart.h"
#include "platform/desktop/PipeWireTaps.h"
#include "platform/desktop/PulseConnection.h"

namespace lorikeet
{

/** A capture on the sound server: one output's monitor, one program's
    streams, or every stream but Lorikeet's on the default output.

    Each server stream records into a ring of its own on the server's loop
    thread, with a mark per delivered chunk (when it was heard, whether it
    was a hole, whether audio was dropped before it). The capture thread
    sums the rings by arrival: it emits the frames that every stream with
    data has, waiting a moment (holdMs) for a stream that delivered recently
    but not yet this round, so chunks of one server cycle land together.
    A stream that stays quiet longer drops out of the sum until it plays
    again; its next chunk then carries the time it was heard, which the
    recorder's timing rule places.

    A recorded program's stream that is moved to another output loses its
    capture on PulseAudio; the slot asks for a new one at once and carries
    on with the same ring and clock, so the take has no seam beyond what
    the server mixed before the new capture joined. Every output is kept
    mixing in small pieces meanwhile (a paused capture on its monitor) to
    keep that little. PipeWire moves the capture along with the stream.

    A capture of one stream hears it only from the moment it joins, and the
    server may have mixed the first moments of a stream that starts while we
    record before that. So the outputs a new stream may play on are heard
    too (their monitors, a few seconds of each kept), and a stream's capture
    that joined after its first sound takes what it missed from there, bit
    for bit, where nothing else sounded meanwhile. Until that is settled (a
    few tens of milliseconds) no packet is handed out, so the start lands
    before what follows it. Where it cannot be told, the packet says that
    the start may be missing. */
class PulseCapture final : public CaptureStream
{
public:
    PulseCapture() = default;
    ~PulseCapture() override;

    /** Connects and opens the source; empty on success, else the reason. */
    [[nodiscard]] juce::String open (const RecordSource& source);

    CaptureFormat format() const override { return fmt; }
    juce::String sourceName() const override { return name; }
    bool deliversContinuously() const override { return kind == RecordSource::Kind::output; }
    // The capture thread: no allocation (a reason text only on failure), and
    // only the rings' spin locks, held for a copy.
    /* RT context */ void waitForPackets (int milliseconds) override;
    /* RT context */ [[nodiscard]] bool nextPacketSize (int& frames, juce::String& reason) override;
    /* RT context */ [[nodiscard]] bool getPacket (CapturePacket& packet, juce::String& reason) override;
    /* RT context */ void releasePacket() override {}
    bool holdingPackets() const override { return holding; }
    int64_t now100ns() const override;
    VolumeState readVolume() override;

    static constexpr int maxStreams = 32;
    static constexpr int holdMs = 40;
    // How finely the outputs a recorded program may move to mix meanwhile.
    static constexpr int pacingMs = 5;
    // How much of each output is kept, and how far back a late stream's
    // start may lie.
    static constexpr int historySeconds = 2;
    static constexpr int maxMissingMs = 1000;
    // How long a late stream's start is looked for before it counts as
    // unknown, and how long the capture thread waits for that at most.
    static constexpr int joinWaitMs = 300;
    static constexpr int joinHoldMs = 500;

private:
    struct Mark
    {
        int64_t start = 0;   // first frame, counted from the ring's beginning
        int64_t time = 0;    // when that frame was heard (100 ns)
        int64_t arrival = 0; // when it reached us (100 ns)
        bool hole = false;
        bool discontinuity = false;
        bool startMissing = false; // the stream began before this mark, and what it missed is not recovered
    };

    enum SlotState
    {
        slotFree,
        slotPending, // capturing a stream not yet known to be wanted: the capture thread leaves it be
        slotActive,
        slotEnded
    };

    struct Slot
    {
        PulseCapture* owner = nullptr;
        std::atomic<int> state { slotFree };

        // shared with the capture thread, under `lock`
        juce::SpinLock lock;
        std::vector<float> ring;
        int64_t capacity = 0; // frames
        int64_t written = 0, read = 0;
        static constexpr int maxMarks = 256;
        std::array<Mark, maxMarks> marks {};
        int firstMark = 0, numMarks = 0;
        bool droppedBeforeRead = false;
        int64_t lastArrival = 0;
        // Where its frames went in the output it plays on, once found: its
        // frame i was mixed into that output's frame i + placedOffset. The
        // capture thread lines streams up by it. Lost with a discontinuity.
        bool placed = false;
        bool startCut = false; // its first frames went before it could join: the start is missing
        int64_t joinSince = 0; // when its capture began (100 ns)
        int64_t placedOffset = 0;
        const void* placedOn = nullptr; // the output's history
        bool graphTimed = false;        // its marks carry the graph's own time of each cycle: exact
        bool presentAtOpen = false;     // found as the capture opened: what it played before is no part of the take

        // A stream that began while we record, whose missed start is not
        // settled yet: the capture thread hands out nothing meanwhile. Set
        // by the loop thread; cleared under `lock` by either thread.
        std::atomic<bool> joining { false };

        // the capture thread's (startSlot clears it)
        std::atomic<bool> inLastPacket { false }; // flowed into the packet before, without a break

        // the loop thread's own
        pa_stream* stream = nullptr;
        bool tapped = false; // heard through a tap on PipeWire's graph, not `stream`
        uint32_t sinkInput = PA_INVALID_INDEX;
        uint32_t sink = PA_INVALID_INDEX;
        bool haveTime = false;
        int64_t nextTime = 0, lastTime = 0;
        bool overflowed = false;
        bool followed = false; // re-opened after its stream moved, no data since
        int silenceToSkip = 0; // frames of leading silence the re-opened capture drops
    };

    /** A silent, paused capture on an output's monitor. It makes the output
        mix in small pieces, so a program's stream that moves there is not
        mixed far ahead before its new capture joins. */
    struct Pacer
    {
        pa_stream* stream = nullptr;
        uint32_t sink = PA_INVALID_INDEX;
    };

    /** What an output played lately, from its monitor: where a late
        stream's missed start is found. The loop thread's. */
    struct History
    {
        pa_stream* stream = nullptr;
        uint32_t sink = PA_INVALID_INDEX;
        std::vector<float> ring;
        int64_t capacity = 0, written = 0;
        int channels = 2;

        FrameRing view() const { return { ring.data(), capacity, written, channels }; }
    };

    /** Who plays a stream: a program that talks to PipeWire directly names
        its process only on its client, not on the stream. */
    struct StreamFacts
    {
        uint32_t index = PA_INVALID_INDEX, sink = PA_INVALID_INDEX, client = PA_INVALID_INDEX;
        int pid = 0;
        juce::String binary;
    };

    // loop thread
    [[nodiscard]] bool startSlot (Slot&, const pa_sample_spec&, const pa_channel_map&, const char* device,
                                  uint32_t sinkInput, uint32_t sink, bool pending = false, bool mayTap = true);
    void endSlot (Slot&);
    [[nodiscard]] bool follow (Slot&);
    [[nodiscard]] bool connectSlot (Slot&, const pa_sample_spec&, const pa_channel_map&, const char* device,
                                    bool mayTap = false);
    void pace (const pa_sink_info&);
    void listen (uint32_t sink, const char* monitor);
    History* historyOf (const Slot&);
    void settleJoins();
    [[nodiscard]] bool othersSilent (const Slot&, int64_t frames, int64_t now);
    [[nodiscard]] bool prepend (Slot&, const History&, int64_t from, int64_t to);
    LateStart placeAmongOthers (const Slot&, const History&, int64_t frames);
    void endJoin (Slot&, bool startMissing, bool placed = false, int64_t offset = 0, const History* on = nullptr);
    Slot* findSlot (uint32_t sinkInput);
    Slot* freeSlot();
    void push (Slot&, const void* data, int frames, int64_t time, bool discontinuity);
    void consider (const pa_sink_input_info&);
    void decide (const StreamFacts&);
    bool wanted (const StreamFacts&) const;
    void updateVolume (const pa_sink_info&);
    static void onRead (pa_stream*, size_t, void* slot);
    static void onTapped (void* slot, const float* interleaved, int frames, int64_t time, bool afterGap);
    static void onStreamState (pa_stream*, void* slot);
    static void onOverflow (pa_stream*, void* slot);
    static void onSubscription (pa_context*, pa_subscription_event_type_t, uint32_t index, void* self);
    static void onSinkInput (pa_context*, const pa_sink_input_info*, int eol, void* self);
    static void onClient (pa_context*, const pa_client_info*, int eol, void* self);
    static void onSinkChanged (pa_context*, const pa_sink_info*, int eol, void* self);
    static void onSinkToWatch (pa_context*, const pa_sink_info*, int eol, void* self);
    static void onPacerState (pa_stream*, void* self);
    static void onHistoryRead (pa_stream*, size_t, void* self);
    static void onHistoryState (pa_stream*, void* self);

    [[nodiscard]] juce::String openOutput (const RecordSource&);
    [[nodiscard]] juce::String openStreams (const RecordSource&);

    /* RT context */ int readyFrames (int64_t now);
    /* RT context */ int64_t timeOfRead (const Slot&) const;

    PulseConnection connection;
    RecordSource::Kind kind = RecordSource::Kind::output;
    RecordSource source;
    CaptureFormat fmt;
    juce::String name;
    // the capture thread: where the last packet ended, on the take's clock
    int64_t lastPacketEnd = 0;
    bool haveLastPacket = false;

    pa_sample_spec sampleSpec {};
    pa_channel_map channelMap {};
    int frameFloats = 2;
    uint32_t sinkIndex = PA_INVALID_INDEX; // output: the recorded sink; all: the default sink
    std::array<Slot, maxStreams> slots;
    std::vector<Pacer> pacers;                       // the loop thread's
    std::vector<std::unique_ptr<History>> histories; // the loop thread's
    std::vector<float> joinScratch;                  // the loop thread's
    bool listening = false; // the streams playing at the start are known: any after them began while we record
    // Streams whose client is being asked who plays them, in the order asked
    // (the server answers in order); the loop thread's.
    std::deque<StreamFacts> awaitingClient;
    bool programSeen = false; // a stream of the recorded program's own name
    bool pacing = false;
    bool capturesOnTrust = false; // new streams are captured before they are known
    // On PipeWire, streams are heard through taps on its graph (from their
    // first cycle); null elsewhere, or when its graph cannot be reached.
    std::unique_ptr<PipeWireTaps> taps;
    std::atomic<bool> outputGone { false };
    juce::WaitableEvent dataReady;

    // the packet being handed out (capture thread)
    std::vector<float> packetData;
    int maxPacketFrames = 0;
    int pendingFrames = 0;
    bool holding = false; // readyFrames kept back what a joining stream's start may precede
    std::array<bool, maxStreams> inPacket {};

    // the output's volume, kept current by the server's change events
    std::atomic<bool> volumeKnown { false }, volumeMuted { false }, volumeHardware { false };
    std::atomic<float> volumeScalar { 1.0f }, volumeDecibels { 0.0f };
};

/** The sound server's lists, volumes and captures. */
class PulseCaptureSystem final : public AudioCaptureSystem
{
public:
    [[nodiscard]] std::unique_ptr<CaptureStream> open (const RecordSource& source, juce::String& reason) override;
    std::vector<OutputEntry> listOutputs() override;
    std::vector<ProgramEntry> listPrograms() override;
    VolumeState probeOutputVolume (const juce::String& deviceId) override;
    bool canRecordPrograms() override;
    juce::String serverName() override;

private:
    PulseConnection* connection();

    std::mutex mutex;
    std::unique_ptr<PulseConnection> conn;
    std::mutex nameMutex;        // never held while the server is asked anything
    juce::String lastServerName; // from the server's own answer, once it gave one
};

/** The sink's volume as the recorder sees it. */
VolumeState volumeOfSink (const pa_sink_info&);

} // namespace lorikeet
