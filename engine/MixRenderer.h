#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "engine/VarispeedReader.h"
#include "engine/dsp/ChannelEq.h"
#include "engine/dsp/Compressor.h"
#include "engine/dsp/Reverb.h"
#include "engine/dsp/TapeColour.h"
#include "model/Tape.h"

namespace lorikeet
{

/** Turns a tape snapshot into stereo samples for any stretch of the timeline:
    each track through its varispeed, EQ, compressor, reverb, balance and
    volume, summed, then the master strip. The one place the tape's sound is
    made, for playing and for saving alike.

    Processing memories are kept per track id, so tracks can come, go and
    move between blocks without disturbing the others. Prepared on the message
    thread; render is real-time safe and used by one thread. */
class MixRenderer
{
public:
    enum class Scope
    {
        firstTake = 0, // track 1 alone: varispeed and reverb only (the one-take deck)
        fullMix = 1,   // every audible track, then the master strip
        oneTrack = 2   // one track by id through its strip, no master (a stem)
    };

    static constexpr int maxStates = 32;
    static constexpr int meteredTracks = 16;

    MixRenderer();
    ~MixRenderer();

    /** Allocates: never on the audio thread. */
    void prepare (double sampleRate, int largestBlock);
    /** Clears every processing memory without allocating. */
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getMaxBlock() const noexcept { return maxBlock; }
    /** The master strip's fixed delay (the tape path's 5 ms). */
    int masterDelay() const noexcept { return masterTape.getBaseDelay(); }

    /* RT context: up to maxBlock samples of the timeline from `position`. */
    void render (const TapeState& tape, Scope scope, int trackId, int64_t position, int numSamples, float* left,
                 float* right) noexcept;

    /** A track's peak since the last call, reset on reading; 0 outside 0..15. */
    float consumePeak (int trackIndex) noexcept;
    float consumeTrackPeak (int trackIndex) noexcept { return consumePeak (trackIndex); }
    /** A track's compressor gain reduction over the last block, dB; 0 outside 0..15. */
    float getTrackReduction (int trackIndex) const noexcept;
    /** The master compressor's gain reduction over the last block, dB. */
    float getMasterReduction() const noexcept { return masterComp.getMeter(); }

    /** Gain ramp: sample i gets a + (b - a)(i + 1)/n, so the last gets exactly b. */
    static void applyGainRamp (float* buffer, int n, float from, float to) noexcept;

private:
    struct TrackState
    {
        int trackId = 0;
        bool used = false;
        ChannelEq eq;
        Compressor comp;
        Reverb reverb;
        float lastLeftGain = -1.0f, lastRightGain = -1.0f;
        VarispeedReader varispeed;
    };

    TrackState& stateFor (int trackId) noexcept;
    void claim (TrackState& state, int trackId) noexcept;
    void processTrack (const Track& track, TrackState& state, bool audible, int64_t position, int n) noexcept;
    void raisePeak (size_t index, const float* l, const float* r, int n) noexcept;

    double sampleRate = 48000.0;
    int maxBlock = 1;
    std::unique_ptr<std::array<TrackState, maxStates>> trackStates;
    std::vector<float> trackLeft, trackRight;
    ChannelEq masterEq;
    Compressor masterComp;
    TapeColour masterTape;
    float masterGain = -1.0f;
    std::array<std::atomic<float>, meteredTracks> peaks {};
    std::array<std::atomic<float>, meteredTracks> reductions {};
};

} // namespace lorikeet
