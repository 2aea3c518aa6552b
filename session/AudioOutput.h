#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/Player.h"
#include "platform/desktop/PlaybackStream.h"

namespace lorikeet
{

/** The sound card side of playback: a stream on the default output pulling
    from the player. The program makes one and hands it to the session;
    tests and one-shot tools make none.

    A playing stream costs a little of a core all the time, even while it
    plays silence, so the output sleeps: once the player has been stopped
    for the idle time the stream is held (paused, which the sound server
    turns into a corked stream that costs nothing), and the player's next
    play() resumes it. A resumed stream asks the player for its first block
    before it writes anything, so the player starts where it was asked to
    and loses nothing of its start, and as the server keeps the paused
    stream set up, it is heard within some 30 ms on PulseAudio and PipeWire
    alike. */
class AudioOutput
{
public:
    /** How long the player stays stopped before the stream is held. */
    static constexpr int defaultIdleMs = 5000;

    explicit AudioOutput (int idleMs = defaultIdleMs) : idleTime (idleMs) {}
    ~AudioOutput();

    /** Opens the default output (at the sound server's usual rate where it
        can) and starts pulling `player`. Returns why it can't play, empty when
        it plays. */
    [[nodiscard]] juce::String start (Player& player);
    /** Stops pulling and closes the output. */
    void stop();

    /** Whether the stream plays now, rather than being held (any thread). */
    bool isAwake() const noexcept { return stream.isRunning(); }
    /** Resumes a held stream; returns at once. The player's play() calls it. */
    void wake();

private:
    /* !RT context (the output's thread) */
    void keepStream();

    /** Frames per period, periods in the device's buffer while playing
        (43 ms, which rides out a busy moment), and periods queued while the
        player is stopped (10.7 ms, all the silence a start waits behind). */
    static constexpr int periodFrames = 256;
    static constexpr int periods = 8;
    static constexpr int quietPeriods = 2;
    static constexpr double ratePreference = 48000.0;
    /** How often a playing stream checks whether the player is still stopped. */
    static constexpr int idleCheckMs = 250;

    const int idleTime;
    PlaybackStream stream;
    Player* player = nullptr;

    // the output's thread and what it is told
    std::thread keeper;
    std::mutex mutex;
    std::condition_variable told;
    bool wakeRequested = false, quitting = false;

    JUCE_DECLARE_NON_COPYABLE (AudioOutput)
};

} // namespace lorikeet
