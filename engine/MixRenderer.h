#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "model/Tape.h"

namespace lorikeet
{

/** Renders a tape's timeline into two channels. The processing chain of the
    channel strips grows here; playback, saving and measuring all read through
    it. Prepared on the message thread; render is real-time safe. */
class MixRenderer
{
public:
    enum class Scope
    {
        fullMix,     // every audible track through its strip and the master
        firstTake,   // track 1 on its own at the take's rate (the one-take deck)
        oneTrack     // one track by id, through its strip
    };

    static constexpr int maxTracks = TapeState::maxTracks;

    void prepare (double sampleRate, int maxBlock);
    void reset() noexcept;
    double getSampleRate() const noexcept { return rate; }

    /* RT context: renders n <= maxBlock frames starting at timeline position `start`. */
    void render (const TapeState& tape, Scope scope, int trackId, int64_t start, int n, float* left, float* right) noexcept;

    /** The largest absolute sample of a track since the last call (reset on read). */
    float takeTrackPeak (int track) noexcept;
    float getTrackReduction (int track) const noexcept;
    float getMasterReduction() const noexcept { return 0.0f; }

private:
    void renderTrack (const TapeState& tape, const Track& track, bool oneTake, int64_t start, int n) noexcept;

    double rate = 48000.0;
    int blockSize = 2048;
    std::vector<float> trackLeft, trackRight;
    std::array<std::atomic<float>, maxTracks> peaks {};
};

} // namespace lorikeet
