#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "model/Take.h"
#include "model/TakeEdits.h"
#include "model/TimeBases.h"

namespace lorikeet
{

struct EqSettings
{
    float low = 0.0f; // dB, low shelf at 100 Hz
    float mid = 0.0f; // dB, bell at midHz
    float midHz = 1000.0f;
    float high = 0.0f;   // dB, high shelf at 8 kHz
    bool lowCut = false; // cut below 80 Hz

    bool operator== (const EqSettings& o) const noexcept
    {
        return low == o.low && mid == o.mid && midHz == o.midHz && high == o.high && lowCut == o.lowCut;
    }
    bool operator!= (const EqSettings& o) const noexcept { return ! (*this == o); }
};

struct CompSettings
{
    float threshold = 0.0f; // dB, 0 = off
    float ratio = 3.0f;
    float attack = 10.0f;   // ms
    float release = 150.0f; // ms
    float makeup = 0.0f;    // dB

    bool isOn() const noexcept { return threshold < 0.0f; }
    bool operator== (const CompSettings& o) const noexcept
    {
        return threshold == o.threshold && ratio == o.ratio && attack == o.attack && release == o.release
               && makeup == o.makeup;
    }
    bool operator!= (const CompSettings& o) const noexcept { return ! (*this == o); }
};

/** The values a setting may take. */
struct ValueRange
{
    float low, high;
};

struct ReverbSettings
{
    // What a stored preset or tape may set (anything else is clamped).
    static constexpr ValueRange mixRange { 0.0f, 1.0f }, sizeRange { 0.0f, 1.0f }, decayRange { 0.1f, 30.0f },
        preDelayRange { 0.0f, 500.0f }, dampingRange { 0.0f, 1.0f }, lowCutRange { 20.0f, 1000.0f },
        highCutRange { 1000.0f, 20000.0f }, widthRange { 0.0f, 1.0f };

    float mix = 0.0f;
    float size = 0.7f;
    float decay = 3.5f;     // seconds
    float preDelay = 30.0f; // ms
    float damping = 0.5f;
    float lowCut = 150.0f;   // Hz
    float highCut = 9000.0f; // Hz
    float width = 1.0f;

    bool isOn() const noexcept { return mix > 0.0005f; }
    bool operator== (const ReverbSettings& o) const noexcept
    {
        return mix == o.mix && size == o.size && decay == o.decay && preDelay == o.preDelay && damping == o.damping
               && lowCut == o.lowCut && highCut == o.highCut && width == o.width;
    }
    bool operator!= (const ReverbSettings& o) const noexcept { return ! (*this == o); }
};

struct TrackMix
{
    float volume = 0.0f; // dB
    float pan = 0.0f;    // -1..+1
    bool mute = false;
    bool solo = false;
    EqSettings eq;
    CompSettings comp;
    float speed = 1.0f; // 0.5..2
    ReverbSettings reverb;

    static constexpr ValueRange speedRange { 0.5f, 2.0f };

    bool operator== (const TrackMix& o) const noexcept
    {
        return volume == o.volume && pan == o.pan && mute == o.mute && solo == o.solo && eq == o.eq && comp == o.comp
               && speed == o.speed && reverb == o.reverb;
    }
    bool operator!= (const TrackMix& o) const noexcept { return ! (*this == o); }
};

struct MasterMix
{
    float volume = 0.0f;
    EqSettings eq;
    CompSettings comp;
    float tape = 0.0f;

    bool operator== (const MasterMix& o) const noexcept
    {
        return volume == o.volume && eq == o.eq && comp == o.comp && tape == o.tape;
    }
    bool operator!= (const MasterMix& o) const noexcept { return ! (*this == o); }
};

struct Track
{
    int id = 0;
    juce::String name;
    std::shared_ptr<Take> take;
    juce::String takeName;
    TakeEdits edits;
    int64_t offset = 0; // tape frames
    TrackMix mix;

    bool hasTake() const noexcept { return take != nullptr; }
    bool hasKeptAudio() const noexcept { return take != nullptr && edits.trimOut > edits.trimIn; }

    /** speed * take rate / tape rate; 1 without a take. Positions convert
        through a TrackTimeMap. */
    double ratio (double tapeRate) const noexcept;

    /** Frames the reverb rings on after the kept part, at the given rate. */
    int64_t reverbTail (double rate) const noexcept;

    /** Where the kept part (plus reverb tail) lies in tape frames; empty when
        there is no take or nothing is kept. */
    FrameRange extent (double tapeRate) const noexcept;

    /** The lowest offset that keeps the first kept frame at or after tape 0. */
    int64_t minimumOffset (double tapeRate) const noexcept;

    bool operator== (const Track& o) const noexcept;
    bool operator!= (const Track& o) const noexcept { return ! (*this == o); }
};

/** The whole multitrack tape. A value: copied, changed and swapped, never
    changed while shared. */
struct TapeState
{
    static constexpr int maxTracks = 16;

    std::vector<Track> tracks;
    MasterMix master;
    double rate = 48000.0;
    int nextTrackId = 1;

    Track& addTrack();
    int indexOfTrack (int id) const noexcept;
    bool anySolo() const noexcept;
    bool hasAudio() const noexcept;
    FrameRange extent() const noexcept;

    /** Puts a take on a track with a fresh edit list; the tape's rate follows
        the take when no other track has a take with a non-empty kept part. */
    void putTake (int trackIndex, std::shared_ptr<Take> take, const juce::String& takeName, int64_t offset);

    /** Raises nextTrackId above every track id. */
    void fixNextTrackId() noexcept;

    bool operator== (const TapeState& o) const noexcept;
    bool operator!= (const TapeState& o) const noexcept { return ! (*this == o); }
};

using TapePtr = std::shared_ptr<const TapeState>;

} // namespace lorikeet
