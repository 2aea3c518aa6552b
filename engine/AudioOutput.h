#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <juce_audio_devices/juce_audio_devices.h>

#include "engine/Player.h"

namespace lorikeet
{

/** The sound card side of playback: the framework's device manager opened on
    the default output, pulling from the player. The program makes one and
    hands it to the session; tests and one-shot tools make none.

    An open device costs a little of a core all the time, even while it plays
    silence, so the output sleeps: once the player has been stopped for the
    idle time it closes the device, and the player's next play() opens it
    again. Both happen on the output's own thread, never on the message
    thread or the audio thread. A woken device asks the player for its first
    block only once it runs, so the player starts where it was asked to and
    loses nothing of its start; the device's short buffer keeps the way to
    the speakers under 50 ms, the reopening included (about 30 ms through
    PulseAudio; a new stream on PipeWire takes some 30 ms longer). */
class AudioOutput
{
public:
    /** How long the player stays stopped before the device is closed. */
    static constexpr int defaultIdleMs = 5000;

    explicit AudioOutput (int idleMs = defaultIdleMs) : idleTime (idleMs) {}
    ~AudioOutput();

    /** Opens the default output (at the sound server's usual rate where it
        can) and starts pulling `player`. Returns why it can't play, empty when
        it plays. The player keeps being pulled from whatever device opens. */
    [[nodiscard]] juce::String start (Player& player);
    /** Stops pulling and closes the device. */
    void stop();

    /** Whether the device is open now (any thread). */
    bool isAwake() const noexcept { return awake.load(); }
    /** Opens a sleeping device on the output's thread; returns at once. The
        player's play() calls it. */
    void wake();

private:
    /* !RT context (the output's thread) */
    void keepDevice();

    /** Device frames per period. JUCE's ALSA device runs four of them and
        fills them with silence before it first asks for sound: at its usual
        512 frames a woken device is heard some 55 ms after play, at 256
        (5.3 ms) some 30 ms. */
    static constexpr int periodFrames = 256;
    static constexpr double ratePreference = 48000.0;
    /** How often an open device checks whether the player is still stopped. */
    static constexpr int idleCheckMs = 250;
    /** How often a device that failed to reopen is tried again while the player plays. */
    static constexpr int retryMs = 1000;

    const int idleTime;
    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer sourcePlayer;
    Player* player = nullptr;
    std::atomic<bool> awake { false };

    // the output's thread and what it is told
    std::thread keeper;
    std::mutex mutex;
    std::condition_variable told;
    bool wakeRequested = false, quitting = false;

    JUCE_DECLARE_NON_COPYABLE (AudioOutput)
};

} // namespace lorikeet
