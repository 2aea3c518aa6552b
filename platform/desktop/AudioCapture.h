#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** What to record: one output as heard, everything the computer plays but
    Lorikeet, or one program and its child processes. */
struct RecordSource
{
    enum class Kind
    {
        output = 0,
        all = 1,
        app = 2
    };

    Kind kind = Kind::output;
    juce::String deviceId;    // output: the output's id; empty = the default output when capture starts
    juce::String exeName;     // app: the program's executable name
    juce::String displayName; // app: the program's name as the user sees it

    bool operator== (const RecordSource& o) const noexcept
    {
        return kind == o.kind && deviceId == o.deviceId && exeName == o.exeName && displayName == o.displayName;
    }
    bool operator!= (const RecordSource& o) const noexcept { return ! (*this == o); }
};

struct OutputEntry
{
    juce::String id;
    juce::String name;
    bool isDefault = false;
};

struct ProgramEntry
{
    juce::String exeName;
    juce::String description;
};

/** The output's volume as the system applies it before capture. */
struct VolumeState
{
    bool known = false;
    float scalar = 1.0f;   // 0..1
    float decibels = 0.0f; // the master volume in dB
    bool muted = false;
    bool hardwareVolume = false; // the device applies its volume itself
};

/** How the frames of a capture stream are laid out. */
struct CaptureFormat
{
    enum class SampleType
    {
        float32,
        int16,
        int24, // packed, 3 bytes little-endian
        int32
    };

    SampleType sampleType = SampleType::float32;
    int numChannels = 2;
    uint32_t channelMask = 0; // WAVE_FORMAT_EXTENSIBLE speaker bits; 0 = the first numChannels bits
    double sampleRate = 48000.0;

    int bytesPerSample() const noexcept
    {
        return sampleType == SampleType::int16 ? 2 : sampleType == SampleType::int24 ? 3 : 4;
    }
};

/** One packet of captured frames, valid until CaptureStream::releasePacket. */
struct CapturePacket
{
    const void* data = nullptr; // interleaved frames in the stream's format; may be null when silent
    int numFrames = 0;
    bool silent = false;         // the frames are silence (data may be null)
    bool discontinuity = false;  // the system dropped audio before this packet
    bool timestampError = false; // time100ns cannot be trusted
    // A stream in this packet began before its capture could join it, and its
    // first moments could not be taken from what the output played then.
    bool startMayBeMissing = false;
    int64_t time100ns = 0; // when the first frame was heard, on the stream's clock (100 ns units)
};

/** One open capture on the system's sound service. Used from the capture
    thread only. Every call that can fail returns false and puts the system's
    reason (a short text, e.g. "the output was unplugged or changed") in
    `reason`. */
class CaptureStream
{
public:
    virtual ~CaptureStream() = default;

    virtual CaptureFormat format() const = 0;

    /** The name of what is recorded: the output's description, or the program's. */
    virtual juce::String sourceName() const = 0;

    /** True when the stream itself delivers time continuously (an output's
        monitor), so the recorder's timing rule is not needed; false when
        packets only come while something plays. */
    virtual bool deliversContinuously() const = 0;

    /** Waits up to `milliseconds` for packets (returns early when some are ready). */
    virtual void waitForPackets (int milliseconds) = 0;

    /** Frames in the next packet; 0 when none is ready. False on a device error. */
    [[nodiscard]] virtual bool nextPacketSize (int& frames, juce::String& reason) = 0;

    /** The next packet. False on a device error. */
    [[nodiscard]] virtual bool getPacket (CapturePacket& packet, juce::String& reason) = 0;
    virtual void releasePacket() = 0;

    /** True while the stream keeps back packets it already has (to put the
        start of a stream that joined late before them): the time meanwhile
        is no silence. Asked on the capture thread after nextPacketSize. */
    virtual bool holdingPackets() const { return false; }

    /** The stream's clock now, in the units of CapturePacket::time100ns. */
    virtual int64_t now100ns() const = 0;

    /** The recorded output's volume; known = false when there is none (one
        program, everything-but-Lorikeet) or it cannot be read. */
    virtual VolumeState readVolume() = 0;
};

/** The system's sound service: opens captures and lists what can be
    recorded. The default implementation talks to the sound server
    (PulseAudio or PipeWire's pulse server). */
class AudioCaptureSystem
{
public:
    virtual ~AudioCaptureSystem() = default;

    /** The sound server through libpulse. */
    static std::unique_ptr<AudioCaptureSystem> createDefault();

    /** Opens the source; on failure null with the reason (without the
        "Lorikeet can't listen to" sentence around it) and, where the system
        gives one, its code text. */
    [[nodiscard]] virtual std::unique_ptr<CaptureStream> open (const RecordSource& source, juce::String& reason) = 0;

    /** Outputs, the default first. */
    virtual std::vector<OutputEntry> listOutputs() = 0;

    /** Programs that have a stream on the sound server, one per executable,
        sorted by description ignoring case. */
    virtual std::vector<ProgramEntry> listPrograms() = 0;

    /** The volume of an output (empty id = the default). */
    virtual VolumeState probeOutputVolume (const juce::String& deviceId) = 0;

    /** Whether one program (and everything but Lorikeet) can be recorded here. */
    virtual bool canRecordPrograms() = 0;

    /** Which sound server runs, as the user knows it ("PipeWire",
        "PulseAudio"), for messages; empty when it cannot be told. Never
        waits for the server (any thread). */
    virtual juce::String serverName() { return {}; }
};

/** The process id of the program with this executable name (the top of its
    tree of processes of the same name), 0 when none runs. */
int findProgramProcess (const juce::String& exeName);

/** The ids of a process and every process below it. */
std::vector<int> processTree (int pid);

/** Seconds since the last keyboard or mouse input on the desktop; 0 when it
    cannot be known (no display). */
double secondsSinceInput();

} // namespace lorikeet
