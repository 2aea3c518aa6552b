/*
 * Implements the track and tape methods: a track's speed ratio, its reverb tail and its tape
 * extent (through TrackTimeMap), plus the tape's track list, take placement and rate.
 * TapeState::extent merges the extents of every track. putTake resets a track's edits to cover the
 * new take whole, and lets the tape rate follow that take only when no other track keeps audio.
 */
#include "model/Tape.h"

#include "model/TrackTimeMap.h"

#include <algorithm>
#include <cmath>

namespace lorikeet
{

//==============================================================================
double Track::ratio (double tapeRate) const noexcept
{
    // A missing take, or a tape rate that is zero, negative or NaN, gives 1; the negated
    // comparison is what catches NaN.
    if (take == nullptr || ! (tapeRate > 0.0))
        return 1.0;
    // Example: speed 1.0, a take at 44100 and a tape at 48000 give 0.91875 take frames per tape
    // frame.
    const double r = double (mix.speed) * take->sampleRate / tapeRate;
    return r > 0.0 && std::isfinite (r) ? r : 1.0;
}

int64_t Track::reverbTail (double rate) const noexcept
{
    if (! mix.reverb.isOn())
        return 0;
    // Pre-delay is in ms and decay in seconds, plus 10%. Example: 30 ms and 3.5 s at 48000 give
    // (0.03 + 3.85) * 48000 = 186240 frames.
    const double frames = (double (mix.reverb.preDelay) * 0.001 + double (mix.reverb.decay) * 1.1) * rate;
    return frames > 0.0 ? int64_t (std::llround (frames)) : 0;
}

FrameRange Track::extent (double tapeRate) const noexcept
{
    if (! hasKeptAudio())
        return {};
    return TrackTimeMap (*this, true, tapeRate).keptWithTail().frames();
}

int64_t Track::minimumOffset (double tapeRate) const noexcept
{
    // Ceil keeps the first kept frame at or after tape 0. Example: trimIn 4410 at ratio 0.91875
    // gives -4800.
    return int64_t (std::ceil (-double (edits.trimIn) / ratio (tapeRate)));
}

bool Track::operator== (const Track& o) const noexcept
{
    return id == o.id && name == o.name && take == o.take && takeName == o.takeName && edits == o.edits
           && offset == o.offset && mix == o.mix;
}

//==============================================================================
Track& TapeState::addTrack()
{
    Track track;
    track.id = nextTrackId++;
    track.name = "Track " + juce::String (track.id);
    tracks.push_back (std::move (track));
    return tracks.back();
}

int TapeState::indexOfTrack (int id) const noexcept
{
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].id == id)
            return int (i);
    return -1;
}

bool TapeState::anySolo() const noexcept
{
    return std::any_of (tracks.begin(), tracks.end(), [] (const Track& t) { return t.mix.solo; });
}

bool TapeState::hasAudio() const noexcept
{
    return std::any_of (tracks.begin(), tracks.end(),
                        [] (const Track& t) { return t.take != nullptr && ! t.edits.segments.empty(); });
}

FrameRange TapeState::extent() const noexcept
{
    // `any` lets the first non-empty extent set both ends; with none, the default empty range is
    // returned.
    bool any = false;
    FrameRange all;
    for (auto& t : tracks)
    {
        const FrameRange e = t.extent (rate);
        if (e.isEmpty())
            continue;
        all.start = any ? std::min (all.start, e.start) : e.start;
        all.end = any ? std::max (all.end, e.end) : e.end;
        any = true;
    }
    return all;
}

void TapeState::putTake (int trackIndex, std::shared_ptr<Take> take, const juce::String& takeName, int64_t offset)
{
    if (trackIndex < 0 || trackIndex >= int (tracks.size()))
        return;

    // Checked before the track changes, so the track's own old take never counts.
    bool otherHasKeptAudio = false;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (int (i) != trackIndex && tracks[i].hasKeptAudio())
            otherHasKeptAudio = true;

    Track& track = tracks[size_t (trackIndex)];
    if (take != nullptr && ! otherHasKeptAudio)
        rate = take->sampleRate;
    // Built before the take is moved away; a null take gets an edit list for 0 frames.
    track.edits = TakeEdits::forLength (take != nullptr ? take->length() : 0);
    track.take = std::move (take);
    track.takeName = takeName;
    track.offset = offset;
}

void TapeState::fixNextTrackId() noexcept
{
    for (auto& t : tracks)
        nextTrackId = std::max (nextTrackId, t.id + 1);
    // Ids start at 1 even when there are no tracks.
    nextTrackId = std::max (nextTrackId, 1);
}

bool TapeState::operator== (const TapeState& o) const noexcept
{
    return tracks == o.tracks && master == o.master && rate == o.rate && nextTrackId == o.nextTrackId;
}

} // namespace lorikeet
