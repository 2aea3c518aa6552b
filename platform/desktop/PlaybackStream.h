#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_core/juce_core.h>

#include "platform/desktop/WakePipe.h"

namespace lorikeet
{

/** Playback on ALSA's default output (on a desktop, the sound server through
    its ALSA plug-in: the pulse one or PipeWire's), written by a thread of
    its own that asks for one period of sound at a time.

    The stream can be held. A held stream asks for nothing and is paused on
    the device, which the sound server's plug-ins turn into a corked stream:
    it costs no processing anywhere, and resuming takes a few milliseconds
    because the server keeps the stream set up and linked. A device that
    cannot pause is closed instead and opened again on resuming. Either way
    a resumed stream asks for its first period before it writes anything, so
    what plays after a resume starts where the caller has it start.

    While the source plays, the whole buffer is kept full, which rides out a
    late thread or a busy server; while it is silent (stopped), only a couple
    of periods are queued, so that the silence ahead of a start, or of a
    resume after a hold, is short.

    A device that fails while playing (the server went away) is closed and
    tried again every second while the stream is not held. */
class PlaybackStream
{
public:
    /** Fills `frames` frames of each of the `numChannels` channels, and says
        whether that was sound (true) or the silence of a stopped source.
        Called on the stream's thread only. */
    using Render = std::function<bool (float* const* channels, int numChannels, int frames)>;

    struct Setup
    {
        double rate = 48000.0; // as near as the device allows
        int channels = 2;
        int periodFrames = 256;
        int periods = 8;      // the device's buffer, in periods, kept full while there is sound
        int quietPeriods = 2; // what is kept queued while the source is silent
    };

    PlaybackStream() = default;
    ~PlaybackStream();

    /** Opens the default output. Returns why it can't play; empty when it
        opened. Nothing is written before start(). */
    [[nodiscard]] juce::String open (const Setup& wanted);
    /** The rate and period the device opened with (after open()). */
    double getRate() const noexcept { return opened.rate; }
    int getPeriodFrames() const noexcept { return opened.periodFrames; }
    int getChannels() const noexcept { return opened.channels; }

    /** Starts the stream's thread, which renders and writes until close(). */
    void start (Render render);
    /** Stops the thread and closes the device. */
    void close();

    /** Holds (true) or resumes (false) the stream; returns at once, the
        stream's thread does it. Any thread. */
    void setHeld (bool held);
    /** Whether the device is open and playing (not held, not failed). */
    bool isRunning() const noexcept { return running.load(); }
    /** Whether holding pauses the device rather than closing it. */
    bool holdsByPausing() const noexcept { return canPause.load(); }

private:
    struct Device;

    /* !RT context (the stream's thread, and open() before it starts) */
    juce::String openDevice (const Setup& wanted, Setup& got);
    void closeDevice();
    /** Closes the device on a thread of its own and waits for it at most
        `timeoutMs`: a sound server that was stopped never answers the
        stream's last requests, and closing must not wait for it (the device
        is then let go of where it is). */
    void closeDeviceWithin (int timeoutMs);
    /** Waits until the device takes more, or close() is called (false). */
    bool waitWritable();
    /* RT context (the stream's thread) */
    void writeLoop();
    /** Renders one period and writes it; false when the device failed. */
    bool writePeriod();

    static constexpr int retryMs = 1000;
    static constexpr int closeWaitMs = 1500; // how long closing waits for the device
    static constexpr int pollMs = 500;       // a write waiting for room looks at close() this often

    Setup asked, opened;
    Device* device = nullptr; // owned; the stream's thread uses it once started
    Render render;
    std::vector<std::vector<float>> planar;
    std::vector<float*> planarPointers;
    std::vector<float> interleavedFloat;
    std::vector<int16_t> interleavedShort;
    bool floatSamples = true;
    bool paused = false;       // the stream's thread
    bool lastWasSound = false; // the stream's thread

    std::atomic<bool> running { false }, canPause { false };
    std::thread writer;
    std::mutex mutex; // only to wait on `told`
    std::condition_variable told;
    std::atomic<bool> heldWanted { false }, quitting { false };
    WakePipe wake; // close() wakes a write waiting on the device

    JUCE_DECLARE_NON_COPYABLE (PlaybackStream)
};

} // namespace lorikeet
