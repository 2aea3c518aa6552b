#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/LevelAccumulator.h"
#include "engine/MixRenderer.h"
#include "engine/RealtimeHandover.h"
#include "model/Tape.h"

namespace lorikeet
{

/** Plays the published tape through the output. The device callback pulls
    from it; it renders the timeline through a MixRenderer, converts the
    render rate to the device rate and fades every start, stop and jump.

    The tape snapshot and the renderer for its rate reach the audio thread
    together, as one Program through a RealtimeHandover: the audio thread
    never waits for them, and whatever it stops using is released on the
    message thread. */
class Player : public juce::AudioSource
{
public:
    /** Renders the timeline at the tape's own rate; the resampler pulls it. */
    class TimelineSource : public juce::AudioSource
    {
    public:
        explicit TimelineSource (Player& p) : player (p) {}
        void prepareToPlay (int, double) override {}
        void releaseResources() override {}
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override { player.renderTimeline (info); }

    private:
        Player& player;
    };

    Player();
    ~Player() override;

    // Message thread
    void setTape (std::shared_ptr<const TapeState> tape, bool multitrack);
    void play (int64_t from, int64_t to);
    void seek (int64_t position);
    void setEnd (int64_t end);
    void setLoop (bool on, FrameRange range);
    bool stop();
    /** Told on every play(), on the message thread: the output wakes its
        sleeping device with it. */
    void setPlayListener (std::function<void()> listener) { playListener = std::move (listener); }
    bool isPlaying() const noexcept { return playing.load(); }
    int64_t getPosition() const noexcept { return position.load(); }
    int64_t getEndPosition() const noexcept { return endPosition.load(); }
    /** Whether playing ran out since the last call; reading clears it. */
    bool consumeFinished() noexcept { return finished.exchange (false); }
    /** The output levels since the last call; reading resets them. */
    LevelReading consumeLevels() noexcept { return levels.consume(); }
    /** A track's peak since the last call, reset on reading; 0 outside 0..15. */
    float consumeTrackPeak (int track) noexcept;
    float getTrackReduction (int track) const noexcept;
    float getMasterReduction() const noexcept { return masterReduction.load(); }

    /** The rate the timeline is rendered at for this tape and mode. */
    static double renderRateFor (const TapeState* tape, bool multitrack) noexcept;

    // Audio thread
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    /* RT context */
    void renderTimeline (const juce::AudioSourceChannelInfo& info) noexcept;

    static constexpr int scratchSize = 2048;

private:
    /** What the audio thread plays: a tape snapshot and the renderer prepared
        for its rate. Consecutive programs at the same rate share the renderer,
        so its processing memories carry on. */
    struct Program
    {
        std::shared_ptr<const TapeState> tape;
        bool multitrack = false;
        std::shared_ptr<MixRenderer> renderer;
    };

    /* RT context */
    void pickUpProgram() noexcept;
    /** Message thread: reads what playing from `at` needs first into memory. */
    void bringIntoMemory (int64_t at) const;
    static constexpr double warmSeconds = 2.0;

    // hand-over
    RealtimeHandover<Program> handover;
    std::shared_ptr<MixRenderer> lastRenderer; // message thread: the renderer of the last program
    std::shared_ptr<const TapeState> lastTape; // message thread: the tape of the last program
    bool lastMultitrack = false;
    std::function<void()> playListener; // message thread
    double rendererRate = 0.0;

    // audio thread (the tape and renderer point into the program in use)
    const TapeState* currentTape = nullptr;
    bool currentMultitrack = false;
    MixRenderer* renderer = nullptr;
    std::vector<float> scratchLeft, scratchRight;
    TimelineSource timeline { *this };
    juce::ResamplingAudioSource resampler { &timeline, false, 2 };
    double deviceRate = 48000.0;
    double resampleRatio = 1.0;
    float fadeGain = 0.0f;
    bool needsReset = false;

    // transport
    std::atomic<bool> playing { false }, finished { false };
    std::atomic<int64_t> position { 0 }, endPosition { 0 };
    std::atomic<int64_t> pendingSeek { -1 }, pendingEnd { -1 };
    std::atomic<bool> restart { false };
    std::atomic<bool> loopOn { false };
    std::atomic<int64_t> loopStart { 0 }, loopEnd { 0 };

    // meters
    LevelAccumulator levels;
    std::array<std::atomic<float>, 16> trackPeaks {};
    std::array<std::atomic<float>, 16> trackReduction {};
    std::atomic<float> masterReduction { 0.0f };

    JUCE_DECLARE_NON_COPYABLE (Player)
};

} // namespace lorikeet
