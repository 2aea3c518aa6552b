/*
 * Maps a track's edit frames onto deck frames and back through one linear map, deck = offset +
 * edit / editPerDeck, whose parameters the constructor picks by deck kind; the helpers below turn
 * its exact doubles into bounded whole frames.
 */
#include "model/TrackTimeMap.h"

#include <algorithm>
#include <cmath>

namespace lorikeet
{

namespace
{
/** Rounds to the nearest frame, halves away from zero; a position beyond any
    real timeline is held at +-4e18 frames, and one that is not a number is 0. */
int64_t nearestFrame (double v) noexcept
{
    const double rounded = std::round (v);
    return std::isfinite (rounded) ? int64_t (std::clamp (rounded, -4.0e18, 4.0e18)) : 0;
}

// Floor form of nearestFrame, with the same clamp and NaN rule; ranges use it for their start.
int64_t frameAtOrBelow (double v) noexcept
{
    const double f = std::floor (v);
    return std::isfinite (f) ? int64_t (std::clamp (f, -4.0e18, 4.0e18)) : 0;
}

int64_t frameAtOrAbove (double v) noexcept
{
    const double c = std::ceil (v);
    return std::isfinite (c) ? int64_t (std::clamp (c, -4.0e18, 4.0e18)) : 0;
}
} // namespace

TrackTimeMap::TrackTimeMap (const Track& track, bool multitrack, double tapeRate) noexcept
    : trimIn (track.edits.trimIn),
      trimOut (track.edits.trimOut),
      total (track.edits.totalLength())
{
    if (multitrack)
    {
        editPerDeck = track.ratio (tapeRate);
        offset = track.offset;
        rate = tapeRate;
    }
    else
    {
        const double speed = double (track.mix.speed);
        // A zero, negative or non-finite speed would break exactDeck's division, so it falls back
        // to 1.
        editPerDeck = speed > 0.0 && std::isfinite (speed) ? speed : 1.0;
        offset = 0;
        rate = track.hasTake() ? track.take->sampleRate : tapeRate;
    }
    tailFrames = track.hasTake() ? track.reverbTail (rate) : 0;
}

DeckPosition TrackTimeMap::toDeck (EditPosition e) const noexcept
{
    return DeckPosition (nearestFrame (exactDeck (double (e.frames))));
}

EditPosition TrackTimeMap::toEdit (DeckPosition d) const noexcept
{
    return EditPosition (nearestFrame (exactEdit (double (d.frames))));
}

DeckRange TrackTimeMap::toDeck (EditRange r) const noexcept
{
    // With offset 100 and ratio 2, edits [3, 7] give exact 101.5 and 103.5, so deck [101, 104].
    return { frameAtOrBelow (exactDeck (double (r.start.frames))), frameAtOrAbove (exactDeck (double (r.end.frames))) };
}

EditRange TrackTimeMap::toEdit (DeckRange r) const noexcept
{
    // With total 500, ends that convert to -4 and 620 become [0, 500].
    const auto inside = [this] (DeckPosition d) { return std::clamp<int64_t> (toEdit (d).frames, 0, total); };
    const int64_t start = inside (r.start);
    return { start, std::max (start, inside (r.end)) };
}

DeckRange TrackTimeMap::keptWithTail() const noexcept
{
    const auto k = kept();
    // DeckPosition::max with the start keeps the end at or after the start whatever tailFrames
    // holds.
    return { k.start, DeckPosition::max (k.start, k.end + tailFrames) };
}

} // namespace lorikeet
