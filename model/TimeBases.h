#pragma once

#include <cstdint>

namespace lorikeet
{

/** The four time bases a frame position can be counted in:
    - take: a frame of a `Take`, at the take's own rate;
    - edit: a frame along the take as edited (its segments laid end to end);
    - tape: a frame on the multitrack timeline, at the tape's rate;
    - deck: a frame on the timeline the deck shows and plays: in the one-take
      deck the first track's edit time divided by its speed, at the take's
      rate; in the multitrack deck the tape's timeline.
    Positions of different bases never mix; a `TrackTimeMap` converts. */
enum class TimeBase
{
    take,
    edit,
    tape,
    deck
};

/** A stretch of frames [start, end) whose base the caller knows (the engine's
    render ranges, stored lengths). */
struct FrameRange
{
    int64_t start = 0;
    int64_t end = 0;

    constexpr bool isEmpty() const noexcept { return end <= start; }
    constexpr int64_t length() const noexcept { return end - start; }
    constexpr bool operator== (const FrameRange& o) const noexcept { return start == o.start && end == o.end; }
    constexpr bool operator!= (const FrameRange& o) const noexcept { return ! (*this == o); }
};

/** A frame position in one time base. Moving it by a number of frames keeps
    its base; the distance between two positions of one base is a frame count. */
template <TimeBase base>
struct Position
{
    int64_t frames = 0;

    constexpr Position() noexcept = default;
    constexpr explicit Position (int64_t f) noexcept : frames (f) {}

    constexpr Position operator+ (int64_t n) const noexcept { return Position (frames + n); }
    constexpr Position operator- (int64_t n) const noexcept { return Position (frames - n); }
    constexpr int64_t operator- (Position o) const noexcept { return frames - o.frames; }
    constexpr Position& operator+= (int64_t n) noexcept
    {
        frames += n;
        return *this;
    }
    constexpr Position& operator-= (int64_t n) noexcept
    {
        frames -= n;
        return *this;
    }

    constexpr bool operator== (Position o) const noexcept { return frames == o.frames; }
    constexpr bool operator!= (Position o) const noexcept { return frames != o.frames; }
    constexpr bool operator<(Position o) const noexcept { return frames < o.frames; }
    constexpr bool operator<= (Position o) const noexcept { return frames <= o.frames; }
    constexpr bool operator> (Position o) const noexcept { return frames > o.frames; }
    constexpr bool operator>= (Position o) const noexcept { return frames >= o.frames; }

    static constexpr Position min (Position a, Position b) noexcept { return a < b ? a : b; }
    static constexpr Position max (Position a, Position b) noexcept { return a < b ? b : a; }
    /** `p` held inside [lo, hi] (lo when hi is below it). */
    static constexpr Position clamp (Position p, Position lo, Position hi) noexcept
    {
        return p > hi ? max (lo, hi) : max (p, lo);
    }
};

/** Positions [start, end) in one time base. */
template <TimeBase base>
struct Span
{
    Position<base> start, end;

    constexpr Span() noexcept = default;
    constexpr Span (Position<base> s, Position<base> e) noexcept : start (s), end (e) {}
    constexpr Span (int64_t s, int64_t e) noexcept : start (s), end (e) {}
    static constexpr Span of (FrameRange r) noexcept { return { r.start, r.end }; }

    constexpr bool isEmpty() const noexcept { return end <= start; }
    constexpr int64_t length() const noexcept { return end - start; }
    constexpr bool contains (Position<base> p) const noexcept { return start <= p && p < end; }
    constexpr FrameRange frames() const noexcept { return { start.frames, end.frames }; }

    constexpr bool operator== (const Span& o) const noexcept { return start == o.start && end == o.end; }
    constexpr bool operator!= (const Span& o) const noexcept { return ! (*this == o); }
};

using TakePosition = Position<TimeBase::take>;
using EditPosition = Position<TimeBase::edit>;
using TapePosition = Position<TimeBase::tape>;
using DeckPosition = Position<TimeBase::deck>;

using TakeRange = Span<TimeBase::take>;
using EditRange = Span<TimeBase::edit>;
using TapeRange = Span<TimeBase::tape>;
using DeckRange = Span<TimeBase::deck>;

} // namespace lorikeet
