/*
 * Renders a tape snapshot to stereo in blocks of up to maxBlock samples. prepare sizes the scratch
 * buffers and every per-track state; render then finds or claims a state by track id, runs
 * processTrack into the scratch buffers, sums them, meters the first 16 tracks, frees states of
 * tracks absent from this block, and finishes with the master strip and master gain. Every gain
 * ramps from the previous block's value, with -1 meaning no previous value, so the first block
 * starts straight at its target. Peaks and reductions are atomics written here and read by other
 * threads through consumePeak and getTrackReduction.
 */
#include "engine/MixRenderer.h"

#include <algorithm>
#include <cmath>

namespace lorikeet
{

namespace
{
float volumeGain (float db) noexcept
{
    // Volumes at or below -100 dB are silence; otherwise decibels become a linear factor, e.g. -6
    // dB gives about 0.501.
    return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
}

float peakOf (const float* l, const float* r, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::max (std::fabs (l[i]), std::fabs (r[i])));
    return peak;
}
} // namespace

// The 32 states are allocated once on the heap and never resized, so render never allocates them.
MixRenderer::MixRenderer() : trackStates (std::make_unique<std::array<TrackState, maxStates>>()) {}

MixRenderer::~MixRenderer() = default;

void MixRenderer::prepare (double rate, int largestBlock)
{
    sampleRate = rate;
    // A block of at least one sample keeps the scratch buffers non-empty even for a zero or
    // negative request.
    maxBlock = std::max (1, largestBlock);
    trackLeft.assign ((size_t) maxBlock, 0.0f);
    trackRight.assign ((size_t) maxBlock, 0.0f);

    // Every state is sized here, so claiming one on the audio thread later
    // only clears memories.
    for (auto& s : *trackStates)
    {
        s.trackId = 0;
        s.used = false;
        s.eq.prepare (sampleRate);
        s.comp.prepare (sampleRate);
        s.reverb.prepare (sampleRate);
        s.varispeed.prepare (maxBlock);
        // -1 marks a state with no gain yet, so its first processed block is not ramped from an
        // old value.
        s.lastLeftGain = s.lastRightGain = -1.0f;
    }

    masterEq.prepare (sampleRate);
    masterComp.prepare (sampleRate);
    masterTape.prepare (sampleRate);
    masterEq.reset();
    masterComp.reset();
    masterTape.reset();
    masterGain = -1.0f;
    for (auto& p : peaks)
        p.store (0.0f);
    for (auto& r : reductions)
        r.store (0.0f);
}

void MixRenderer::reset() noexcept
{
    for (auto& s : *trackStates)
    {
        // A state with track id 0 counts as free, so only claimed states are cleared.
        if (s.trackId == 0)
            continue;
        s.eq.prepare (sampleRate);
        s.comp.prepare (sampleRate);
        s.reverb.prepare (sampleRate);
        s.varispeed.reset();
        s.lastLeftGain = s.lastRightGain = -1.0f;
    }
    masterEq.reset();
    masterComp.reset();
    masterTape.reset();
    masterGain = -1.0f;
}

void MixRenderer::claim (TrackState& s, int trackId) noexcept
{
    s.trackId = trackId;
    s.eq.prepare (sampleRate);
    s.comp.prepare (sampleRate);
    s.reverb.prepare (sampleRate);
    s.varispeed.reset();
    s.lastLeftGain = s.lastRightGain = -1.0f;
}

MixRenderer::TrackState& MixRenderer::stateFor (int trackId) noexcept
{
    auto& states = *trackStates;
    for (auto& s : states)
        if (s.trackId == trackId)
            return s;
    // No state holds this id yet, so the first free one is claimed and its memories cleared.
    for (auto& s : states)
        if (s.trackId == 0)
        {
            claim (s, trackId);
            return s;
        }
    // When all 32 states are taken, the first state is returned.
    return states[0];
}

float MixRenderer::consumePeak (int index) noexcept
{
    if (index < 0 || index >= meteredTracks)
        return 0.0f;
    // exchange hands back the peak and zeroes the slot in one step, so a peak raised between two
    // reads is not lost.
    return peaks[(size_t) index].exchange (0.0f);
}

float MixRenderer::getTrackReduction (int index) const noexcept
{
    if (index < 0 || index >= meteredTracks)
        return 0.0f;
    return reductions[(size_t) index].load();
}

void MixRenderer::raisePeak (size_t index, const float* l, const float* r, int n) noexcept
{
    const float peak = peakOf (l, r, n);
    auto& slot = peaks[index];
    float old = slot.load();
    // The slot is only raised: a failed compare_exchange_weak reloads old, and the loop ends once
    // the slot holds at least this block's peak.
    while (peak > old && ! slot.compare_exchange_weak (old, peak))
    {
    }
}

void MixRenderer::applyGainRamp (float* buffer, int n, float a, float b) noexcept
{
    if (a != b)
    {
        if (n <= 0)
            return;
        // For a = 0, b = 1, n = 4 the step is 0.25 and the samples are scaled by 0.25, 0.5, 0.75
        // and 1.
        const float step = (b - a) / (float) n;
        for (int i = 0; i < n - 1; ++i)
            buffer[i] *= a + step * (float) (i + 1);
        buffer[n - 1] *= b;
        return;
    }
    // Equal gains need no ramp; a gain of exactly 1 leaves the buffer untouched.
    if (b != 1.0f)
        for (int i = 0; i < n; ++i)
            buffer[i] *= b;
}

/* RT context */
void MixRenderer::processTrack (const Track& track, TrackState& s, bool audible, int64_t position, int n) noexcept
{
    const float g = volumeGain (track.mix.volume);
    const float p = juce::jlimit (-1.0f, 1.0f, track.mix.pan);
    float leftGain = 0.0f, rightGain = 0.0f;
    if (audible)
    {
        // Panning only attenuates the far side: pan 0.5 at gain 1 gives left 0.5 and right 1, and
        // centre keeps both at g.
        leftGain = p > 0.0f ? g * (1.0f - p) : g;
        rightGain = p < 0.0f ? g * (1.0f + p) : g;
    }
    // A freshly claimed or reset state takes this block's gains as its previous ones.
    if (s.lastLeftGain < 0.0f)
    {
        s.lastLeftGain = leftGain;
        s.lastRightGain = rightGain;
    }

    float* l = trackLeft.data();
    float* r = trackRight.data();
    // Silent now and silent last block: the effect chain is skipped and outputs zeros, while a
    // track just muted still runs once, ramping down to zero.
    if (leftGain == 0.0f && rightGain == 0.0f && s.lastLeftGain == 0.0f && s.lastRightGain == 0.0f)
    {
        std::fill_n (l, n, 0.0f);
        std::fill_n (r, n, 0.0f);
        s.varispeed.reset(); // restarts cleanly when the track is heard again
        return;
    }

    s.varispeed.read (track, sampleRate, position, n, l, r);
    s.eq.set (track.mix.eq);
    s.eq.process (l, r, n);
    s.comp.set (track.mix.comp);
    s.comp.process (l, r, n);
    s.reverb.set (track.mix.reverb);
    s.reverb.process (l, r, n);
    // Balance and volume are applied after the effects, ramped from last block's gains to this
    // block's.
    applyGainRamp (l, n, s.lastLeftGain, leftGain);
    applyGainRamp (r, n, s.lastRightGain, rightGain);
    s.lastLeftGain = leftGain;
    s.lastRightGain = rightGain;
}

/* RT context */
void MixRenderer::render (const TapeState& tape, Scope scope, int trackId, int64_t position, int numSamples,
                          float* left, float* right) noexcept
{
    // Only the first n samples of the caller's buffers are written; anything past maxBlock is left
    // untouched.
    const int n = std::min (numSamples, maxBlock);
    if (n <= 0)
        return;
    std::fill_n (left, n, 0.0f);
    std::fill_n (right, n, 0.0f);

    if (scope == Scope::firstTake)
    {
        if (tape.tracks.empty() || ! tape.tracks[0].hasTake())
            return;
        const auto& track = tape.tracks[0];
        auto& s = stateFor (track.id);
        // The one-take deck's timeline starts at the take itself.
        s.varispeed.read (track, sampleRate, position + track.offset, n, left, right);
        s.reverb.set (track.mix.reverb);
        s.reverb.process (left, right, n);
        raisePeak (0, left, right, n);
        return;
    }

    if (scope == Scope::oneTrack)
    {
        for (const auto& track : tape.tracks)
        {
            if (track.id != trackId)
                continue;
            if (! track.hasTake())
                return;
            // A stem is processed as audible whatever its mute or solo, and is not metered.
            processTrack (track, stateFor (track.id), true, position, n);
            std::copy_n (trackLeft.data(), n, left);
            std::copy_n (trackRight.data(), n, right);
            return;
        }
        return;
    }

    // used is cleared for every state, so only states touched by this block survive the sweep
    // below.
    for (auto& s : *trackStates)
        s.used = false;

    const bool anySolo = tape.anySolo();
    for (size_t i = 0; i < tape.tracks.size(); ++i)
    {
        const auto& track = tape.tracks[i];
        if (! track.hasTake())
            continue;
        auto& s = stateFor (track.id);
        s.used = true;
        // Mute wins over solo; while any track is soloed only soloed tracks are heard, yet the
        // others still run, ramping to zero and keeping their memories.
        const bool audible = ! track.mix.mute && (! anySolo || track.mix.solo);
        processTrack (track, s, audible, position, n);
        const float* l = trackLeft.data();
        const float* r = trackRight.data();
        for (int k = 0; k < n; ++k)
        {
            left[k] += l[k];
            right[k] += r[k];
        }
        // Meters are indexed by the track's position on the tape, not by its id, and only the
        // first 16 positions are metered.
        if (i < (size_t) meteredTracks)
        {
            raisePeak (i, l, r, n);
            reductions[i].store (s.comp.getMeter());
        }
    }

    // States of tracks missing from this block are freed, and are cleared again when next claimed.
    for (auto& s : *trackStates)
        if (! s.used)
            s.trackId = 0;

    masterEq.set (tape.master.eq);
    masterEq.process (left, right, n);
    masterComp.set (tape.master.comp);
    masterComp.process (left, right, n);
    masterTape.setAmount (tape.master.tape);
    masterTape.process (left, right, n);

    const float gain = volumeGain (tape.master.volume);
    // The master gain ramps the same way as track gains, starting at its target after prepare or
    // reset.
    if (masterGain < 0.0f)
        masterGain = gain;
    applyGainRamp (left, n, masterGain, gain);
    applyGainRamp (right, n, masterGain, gain);
    masterGain = gain;
}

} // namespace lorikeet
