/*
 * Keeps a non-destructive edit list over a take and plays it back. Segments of source frames, each
 * played forward or backward, are laid end to end to make edit time; trims, shaped fades, an
 * overall gain and ranged gain changes are all positions in that edit time. Each editing call
 * changes segments or positions and then calls normalise, which restores the rules the rest relies
 * on: no empty or continuing neighbours, trims and changes inside the edit length, and fades that
 * fit the kept part. renderEdited reads the take through the list chunk by chunk on the real-time
 * thread, crossfading at joins and applying gain, while editedMinMax, peakOfEdited and planCut
 * build summaries and plans from the same list.
 */
#include "model/TakeEdits.h"

#include "model/Take.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lorikeet
{

namespace
{
constexpr double pi = 3.14159265358979323846;

/** floor (a * b / c) for 0 <= a, b and c > 0, exact where the platform has
    128-bit integers. */
int64_t mulDivFloor (int64_t a, int64_t b, int64_t c) noexcept
{
#if defined(__SIZEOF_INT128__)
    // The product is formed in 128 bits because a * b can pass the int64 range: a fade of 3e9
    // frames times a kept part of 4e9 is 1.2e19.
    return int64_t ((__int128) a * b / c);
#else
    // The product is formed in long double so it cannot overflow, then floored.
    return int64_t (std::floor ((long double) a * (long double) b / (long double) c));
#endif
}

float clampDb (float db) noexcept
{
    // std::clamp would hand NaN back unchanged, so NaN is mapped to 0 dB (unity) first.
    if (std::isnan (db))
        return 0.0f;
    return std::clamp (db, TakeEdits::minDb, TakeEdits::maxDb);
}

/** (distance + half) / length, with the distance already an exact integer, so a
    fade or ramp is as smooth at frame 4e9 as at frame 0. */
float fraction (int64_t distance, double half, int64_t length) noexcept
{
    // Half a frame moves the sample point to the frame's middle: a 4-frame fade-in gives 0.125,
    // 0.375, 0.625, 0.875, so no frame inside it is fully silent or fully loud.
    return float ((double (distance) + half) / double (length));
}

/** The ramp length of a gain change: half its length, at most 256 frames. */
int64_t rampOf (const GainChange& g) noexcept
{
    // A 100-frame change ramps 50 frames in and 50 out; a 10000-frame change ramps 256 each side.
    return std::min<int64_t> ((g.to - g.from) / 2, 256);
}

int64_t crossfadeHalf (double sampleRate) noexcept
{
    // 5 ms split in two, at least one frame per side: at 48000 Hz that is 240 frames, so 120 each
    // side of a join.
    return std::max<int64_t> (std::llround (sampleRate * 0.005), 2) / 2;
}
} // namespace

//==============================================================================
float dbToGain (float db) noexcept
{
    // Written as a negated comparison so NaN, -100 dB and anything lower all give silence.
    if (! (db > -100.0f))
        return 0.0f;
    if (db == 0.0f)
        return 1.0f; // what pow gives too, without its cost on every rendered block
    // db * 0.05 is db / 20, the amplitude form of decibels.
    return std::pow (10.0f, db * 0.05f);
}

float gainToDb (float gain) noexcept
{
    // Zero, negative and NaN gains all map to the -100 dB floor, the same value dbToGain treats as
    // silence.
    if (! (gain > 0.0f))
        return -100.0f;
    return std::max (-100.0f, 20.0f * std::log10 (gain));
}

float fadeCurve (int shape, float x) noexcept
{
    // Every shape maps 0 to 0 and 1 to 1 once x is held in [0, 1]; NaN counts as the start of the
    // fade.
    x = std::isnan (x) ? 0.0f : std::clamp (x, 0.0f, 1.0f);
    switch (shape)
    {
        case fadeSCurve: return 0.5f - 0.5f * std::cos (float (pi) * x);
        case fadeLogEqualPower: return std::sin (x * float (pi) * 0.5f);
        case fadeExponential: return x * x;
        case fadeLinear:
        // An unknown shape plays as linear.
        default: return x;
    }
}

juce::String fadeShapeName (int shape)
{
    switch (shape)
    {
        case fadeLinear: return "Linear";
        case fadeSCurve: return "S-Curve";
        case fadeLogEqualPower: return "Log (equal power)";
        case fadeExponential: return "Exponential";
        // An unknown shape has no name; the empty string is returned.
        default: return {};
    }
}

//==============================================================================
TakeEdits TakeEdits::forLength (int64_t n)
{
    // For n <= 0 the list stays empty with its default trims.
    TakeEdits e;
    if (n > 0)
    {
        e.segments.push_back ({ 0, n, false });
        e.trimOut = n;
    }
    return e;
}

int64_t TakeEdits::totalLength() const noexcept
{
    // The sum of segment lengths is the length of edit time, which trims and gain changes are
    // clamped to.
    int64_t total = 0;
    for (auto& s : segments)
        total += s.length();
    return total;
}

int64_t TakeEdits::sourcePosition (int64_t p) const noexcept
{
    // In a reversed segment the first edit frame is its last source frame: for {10, 20, reversed}
    // edit offsets 0 and 9 give source frames 19 and 10. Positions past the last segment give -1.
    if (p < 0)
        return -1;
    int64_t segmentStart = 0;
    for (auto& s : segments)
    {
        const int64_t o = p - segmentStart;
        if (o < s.length())
            return s.reversed ? s.end - o - 1 : s.start + o;
        segmentStart += s.length();
    }
    return -1;
}

std::vector<int64_t> TakeEdits::joinPositions() const
{
    // One entry per segment after the first, at the edit position where it begins: lengths 5, 3, 4
    // give joins at 5 and 8.
    std::vector<int64_t> joins;
    int64_t position = 0;
    for (size_t k = 0; k + 1 < segments.size(); ++k)
    {
        position += segments[k].length();
        joins.push_back (position);
    }
    return joins;
}

float TakeEdits::gainFor (int64_t from, int64_t to) const noexcept
{
    // Only a change with exactly this range matches; an overlapping one does not count.
    for (auto& g : gains)
        if (g.from == from && g.to == to)
            return g.db;
    return 0.0f;
}

float TakeEdits::gainAt (int64_t p) const noexcept
{
    if (p < trimIn || p >= trimOut)
        return 0.0f;

    // Multiplied in the same order as gainStretchAt builds its flat value (overall, then the
    // fades, then the changes in list order) so the two agree.
    float g = dbToGain (gain);
    if (fadeIn > 0 && p - trimIn < fadeIn)
        g *= fadeCurve (fadeInShape, fraction (p - trimIn, 0.5, fadeIn));
    // Measured from trimOut with -0.5, so the last kept frame gets 0.5 / fadeOut and the first
    // frame of the fade-out gets almost full gain.
    if (fadeOut > 0 && trimOut - p <= fadeOut)
        g *= fadeCurve (fadeOutShape, fraction (trimOut - p, -0.5, fadeOut));

    for (auto& change : gains)
    {
        if (p < change.from || p >= change.to)
            continue;
        // Each change blends from unity towards its own gain by t, so t = 0 leaves the frame
        // unchanged; overlapping changes multiply.
        const float v = dbToGain (change.db);
        const int64_t r = rampOf (change);
        float t = 1.0f;
        if (r > 0)
            t = std::min ({ 1.0f, fraction (p - change.from, 0.5, r), fraction (change.to - p, -0.5, r) });
        g *= (v - 1.0f) * t + 1.0f;
    }
    return g;
}

//==============================================================================
void TakeEdits::normalise()
{
    // 1. no empty segments, no two neighbours that continue each other
    std::vector<Segment> merged;
    // A reversed pair continues when the later one ends where the earlier starts: {20, 30, rev}
    // then {10, 20, rev} play 29..20 then 19..10 and merge into {10, 30, rev}.
    merged.reserve (segments.size());
    for (auto& s : segments)
    {
        if (s.length() < 1)
            continue;
        if (! merged.empty())
        {
            Segment& prev = merged.back();
            if (prev.reversed == s.reversed)
            {
                if (! s.reversed && prev.end == s.start)
                {
                    prev.end = s.end;
                    continue;
                }
                if (s.reversed && s.end == prev.start)
                {
                    prev.start = s.start;
                    continue;
                }
            }
        }
        merged.push_back (s);
    }
    segments = std::move (merged);

    // 2. trims
    const int64_t total = totalLength();
    // trimOut is clamped after trimIn and against it, so the kept part is never negative.
    trimIn = std::clamp<int64_t> (trimIn, 0, total);
    trimOut = std::clamp<int64_t> (trimOut, trimIn, total);

    // 3. fades within the kept part, together no longer than it
    const int64_t kept = trimOut - trimIn;
    fadeIn = std::clamp<int64_t> (fadeIn, 0, kept);
    fadeOut = std::clamp<int64_t> (fadeOut, 0, kept);
    // Overlapping fades are shrunk in proportion: kept 100, fadeIn 80, fadeOut 60 gives in =
    // floor(8000 / 140) = 57 and out = min(42, 43) = 42. The min keeps the sum within kept even
    // where the long double path rounds up.
    if (fadeIn + fadeOut > kept)
    {
        const int64_t both = fadeIn + fadeOut;
        const int64_t in = mulDivFloor (fadeIn, kept, both);
        fadeOut = std::min (mulDivFloor (fadeOut, kept, both), kept - in);
        fadeIn = in;
    }

    // 4. overall gain
    gain = clampDb (gain);

    // 5. gain changes
    std::vector<GainChange> changes;
    changes.reserve (gains.size());
    for (auto g : gains)
    {
        // Changes are clamped to edit time, then dropped if they became empty or are smaller than
        // 0.01 dB either way.
        g.from = std::clamp<int64_t> (g.from, 0, total);
        g.to = std::clamp<int64_t> (g.to, 0, total);
        g.db = clampDb (g.db);
        if (g.from < g.to && std::abs (g.db) >= 0.01f)
            changes.push_back (g);
    }
    gains = std::move (changes);
}

void TakeEdits::keepRange (int64_t a, int64_t b)
{
    // An empty or inverted range leaves the edits as they are; normalise clamps a range that runs
    // past the ends.
    if (a >= b)
        return;
    trimIn = a;
    trimOut = b;
    normalise();
}

void TakeEdits::splitAt (int64_t p)
{
    // Leaves the two halves unmerged on purpose: normalising would join them again.
    int64_t segmentStart = 0;
    for (size_t k = 0; k < segments.size(); ++k)
    {
        const Segment s = segments[k];
        const int64_t o = p - segmentStart;
        // Only a p strictly inside a segment splits it; a p on a boundary or outside the list
        // leaves the segments unchanged.
        if (o > 0 && o < s.length())
        {
            Segment first = s, second = s;
            if (! s.reversed)
            {
                first.end = s.start + o;
                second.start = s.start + o;
            }
            else
            {
                // A reversed segment plays from its end downward, so the first half keeps the
                // upper source frames: {10, 20, rev} split at 3 becomes {17, 20, rev} then {10,
                // 17, rev}.
                first.start = s.end - o;
                second.end = s.end - o;
            }
            segments[k] = first;
            segments.insert (segments.begin() + std::ptrdiff_t (k) + 1, second);
            return;
        }
        segmentStart += s.length();
        // Segments beyond p cannot contain it, so the search stops here.
        if (segmentStart >= p)
            return;
    }
}

void TakeEdits::cut (int64_t a, int64_t b)
{
    const int64_t total = totalLength();
    const int64_t lo = std::clamp<int64_t> (a, 0, total);
    const int64_t hi = std::clamp<int64_t> (b, 0, total);
    if (lo >= hi)
        return;

    std::vector<Segment> pieces;
    pieces.reserve (segments.size() + 1);
    int64_t e = 0;
    for (auto& s : segments)
    {
        // Each segment keeps its part before lo and its part after hi, so one segment spanning the
        // whole cut yields two pieces: forward {100, 200} with the cut [30, 50) leaves {100, 130}
        // and {150, 200}.
        const int64_t h = e + s.length();
        if (e < lo)
        {
            const int64_t l = std::min (lo, h) - e;
            pieces.push_back (s.reversed ? Segment { s.end - l, s.end, true }
                                         : Segment { s.start, s.start + l, false });
        }
        if (hi < h)
        {
            const int64_t o = std::max (e, hi) - e;
            pieces.push_back (s.reversed ? Segment { s.start, s.end - o, true }
                                         : Segment { s.start + o, s.end, false });
        }
        e = h;
    }
    segments = std::move (pieces);

    // Positions up to lo stay; those inside the cut collapse onto lo; those after hi move left by
    // its length: with [30, 50), 40 becomes 30 and 70 becomes 50.
    const auto shift = [lo, hi] (int64_t& v)
    {
        if (v <= lo)
            return;
        v = v < hi ? lo : v - (hi - lo);
    };
    shift (trimIn);
    shift (trimOut);
    for (auto& g : gains)
    {
        shift (g.from);
        shift (g.to);
    }
    // This also drops gain changes that collapsed to nothing and merges pieces whose source frames
    // meet again.
    normalise();
}

void TakeEdits::reverse (int64_t a, int64_t b)
{
    const int64_t total = totalLength();
    const int64_t lo = std::clamp<int64_t> (a, 0, total);
    const int64_t hi = std::clamp<int64_t> (b, 0, total);
    // Reversing fewer than two frames changes nothing.
    if (hi - lo < 2)
        return;

    // After both splits lo and hi lie on segment boundaries, so the range is a whole run of
    // segments.
    splitAt (lo);
    splitAt (hi);

    size_t first = segments.size(), last = 0; // the run [first, last) inside [lo, hi)
    int64_t e = 0;
    for (size_t k = 0; k < segments.size(); ++k)
    {
        const int64_t h = e + segments[k].length();
        if (e >= lo && h <= hi)
        {
            first = std::min (first, k);
            last = k + 1;
        }
        e = h;
    }
    if (first < last)
    {
        // Reversing the order and flipping each direction plays the run backwards: forward {0, 10}
        // then forward {50, 60} become {50, 60, rev} then {0, 10, rev}, which play 59..50 then
        // 9..0.
        std::reverse (segments.begin() + std::ptrdiff_t (first), segments.begin() + std::ptrdiff_t (last));
        for (size_t k = first; k < last; ++k)
            segments[k].reversed = ! segments[k].reversed;
    }

    for (auto& g : gains)
    {
        // Only changes wholly inside are mirrored about the range: in [0, 100) a change [10, 30)
        // becomes [70, 90). Changes that cross lo or hi keep their positions.
        if (g.from >= lo && g.to <= hi)
        {
            const int64_t from = lo + hi - g.to;
            g.to = lo + hi - g.from;
            g.from = from;
        }
    }
    normalise();
}

void TakeEdits::addGain (int64_t from, int64_t to, float db)
{
    if (from >= to)
        return;
    // Adding to the same range sums the decibels instead of adding a second entry; +3 then -3 sums
    // to 0 and normalise drops it.
    bool found = false;
    for (auto& g : gains)
    {
        if (g.from == from && g.to == to)
        {
            g.db += db;
            found = true;
            break;
        }
    }
    if (! found)
        gains.push_back ({ from, to, db });
    normalise();
}

bool TakeEdits::operator== (const TakeEdits& o) const noexcept
{
    // Gains are compared exactly as floats.
    return segments == o.segments && trimIn == o.trimIn && trimOut == o.trimOut && fadeIn == o.fadeIn
           && fadeOut == o.fadeOut && fadeInShape == o.fadeInShape && fadeOutShape == o.fadeOutShape && gain == o.gain
           && gains == o.gains;
}

//==============================================================================
namespace
{
// Sizes the stack scratch in renderEdited: two channels of 1024 floats.
constexpr int chunkFrames = 1024;

/** A stretch of edit time from x on where the gain is either one value all
    through (flat) or has to be taken frame by frame. */
struct GainStretch
{
    // Where the stretch stops; always past its start, so a loop over stretches moves forward.
    int64_t end = 0;
    bool flat = true;
    float gain = 1.0f; // when flat: exactly gainAt of every frame in it
};

/** The stretch starting at x (inside the kept part), ending at `limit` at the
    latest. The flat gain is formed as gainAt forms it: the overall gain, then
    each change containing x in list order with t = 1 (no fade is active). */
GainStretch gainStretchAt (const TakeEdits& e, float overall, int64_t x, int64_t limit) noexcept
{
    // The stretch starts as all of [x, limit) at the overall gain and is cut short at each later
    // point where the gain's behaviour changes: the end of the fade-in, the start of the fade-out,
    // a change's start, the ends of its ramps or its end.
    GainStretch st { limit, true, overall };
    if (e.fadeIn > 0)
    {
        const int64_t fadeEnd = e.trimIn + e.fadeIn;
        if (x < fadeEnd)
        {
            st.flat = false;
            st.end = std::min (st.end, fadeEnd);
        }
    }
    if (e.fadeOut > 0)
    {
        const int64_t fadeStart = e.trimOut - e.fadeOut;
        // Inside the fade-out nothing changes the frame-by-frame case until limit.
        if (x >= fadeStart)
            st.flat = false;
        else
            st.end = std::min (st.end, fadeStart);
    }
    for (auto& change : e.gains)
    {
        if (x < change.from)
        {
            st.end = std::min (st.end, change.from);
            continue;
        }
        if (x >= change.to)
            continue;
        const int64_t r = rampOf (change);
        if (x < change.from + r)
        {
            st.flat = false;
            st.end = std::min (st.end, change.from + r);
        }
        else if (x < change.to - r)
        {
            // Between the ramps t is 1; the multiply below is written just as gainAt writes it so
            // the flat value equals gainAt frame for frame.
            st.end = std::min (st.end, change.to - r);
            if (st.flat)
                st.gain *= (dbToGain (change.db) - 1.0f) * 1.0f + 1.0f;
        }
        else
        {
            st.flat = false;
            st.end = std::min (st.end, change.to);
        }
    }
    return st;
}

/** Multiplies [lo, hi) of the work buffers (which start at edit position q) by
    the edit list's gain: one multiply per flat stretch, gainAt frame by frame
    elsewhere. */
void applyGain (const TakeEdits& e, float overall, float* const* work, int channels, int64_t q, int64_t lo,
                int64_t hi) noexcept
{
    for (int64_t x = lo; x < hi;)
    {
        const GainStretch st = gainStretchAt (e, overall, x, hi);
        // Offsets into the work buffers from the chunk start q, which fit an int since a chunk is
        // at most 1024 frames.
        const int from = int (x - q), to = int (st.end - q);
        if (st.flat)
        {
            // A flat stretch at unity is left untouched.
            if (st.gain != 1.0f)
                for (int c = 0; c < channels; ++c)
                    for (int i = from; i < to; ++i)
                        work[c][i] *= st.gain;
        }
        else
        {
            for (int i = from; i < to; ++i)
            {
                const float g = e.gainAt (q + i);
                for (int c = 0; c < channels; ++c)
                    work[c][i] *= g;
            }
        }
        x = st.end;
    }
}

/** The crossfade at the join where segment j (j >= 1) begins: [join - m, join + m). */
int64_t crossfadeHalfWidth (const std::vector<Segment>& segments, size_t j, int64_t half) noexcept
{
    // At most half of either neighbour, so two crossfades on one segment never overlap: half 120
    // with neighbours of 100 and 1000 frames gives 50.
    return std::min ({ half, segments[j - 1].length() / 2, segments[j].length() / 2 });
}

/** Rewrites the frames of [lo, hi) that lie in the crossfade of the join
    where segment j begins (at edit position join). */
void crossfadeJoin (const Take& take, const std::vector<Segment>& segments, size_t j, int64_t join, int64_t mj,
                    float* const* work, int channels, int64_t q, int64_t lo, int64_t hi) noexcept
{
    const Segment& prev = segments[j - 1];
    const Segment& next = segments[j];
    // Only the part of the crossfade inside both the chunk and [lo, hi) is rewritten.
    const int64_t a = std::max (lo, join - mj), b = std::min (hi, join + mj);
    const float width = float (2 * mj);
    for (int64_t p = a; p < b; ++p)
    {
        const int64_t u = p - join;
        // The incoming weight rises across the 2 * mj frames at frame middles: mj = 2 gives 0.125,
        // 0.375, 0.625, 0.875.
        const float fadeInWeight = (float (u + mj) + 0.5f) / width;
        for (int c = 0; c < channels; ++c)
        {
            float& frame = work[c][p - q];
            float before, after;
            // Before the join the frame is prev's, so next is continued backwards in play order by
            // reading source frames beyond its start (above its end when reversed); after the join
            // prev is continued past its end the same way.
            if (u < 0)
            {
                before = frame; // prev's own frame
                after = take.sampleAt (c, next.reversed ? next.end - u - 1 : next.start + u);
            }
            else
            {
                before = take.sampleAt (c, prev.reversed ? prev.start - u - 1 : prev.end + u);
                after = frame; // next's own frame
            }
            frame = before * (1.0f - fadeInWeight) + after * fadeInWeight;
        }
    }
}
} // namespace

/* RT context */
void renderEdited (const Take& take, const TakeEdits& edits, int64_t start, int n, float* const* outputs,
                   int numOutputs) noexcept
{
    // With nothing to write the outputs are left untouched.
    if (n <= 0 || outputs == nullptr || numOutputs <= 0)
        return;

    const auto& segments = edits.segments;
    const size_t numSegments = segments.size();
    const int channels = take.numChannels;
    // A single segment has no joins, so half = 0 turns off the crossfade search.
    const int64_t half = numSegments >= 2 ? crossfadeHalf (take.sampleRate) : 0;
    const float overall = dbToGain (edits.gain);
    // A mono take, or a stereo take with two or more outputs, is built straight
    // in the outputs; a stereo take into one output goes through the scratch.
    const bool direct = channels == 1 || numOutputs >= 2;
    // On the stack, so the real-time path allocates nothing.
    float scratch[2][chunkFrames];

    // The first segment that ends after the current chunk's start, and its edit
    // start. Chunks come in order, so it only moves forward.
    size_t cursor = 0;
    int64_t cursorStart = 0;

    for (int done = 0; done < n;)
    {
        // A chunk holds at most 1024 frames, which keeps the work offsets within the scratch and
        // within int.
        const int m = std::min (chunkFrames, n - done);
        const int64_t q = start + done;
        float* work[2] = { scratch[0], scratch[1] };
        // Working straight in the outputs, offset by the frames already written.
        if (direct)
        {
            work[0] = outputs[0] + done;
            work[1] = channels == 2 ? outputs[1] + done : nullptr;
        }

        // Only [lo, hi) is heard; everything else in the chunk is silence.
        const int64_t lo = std::max (q, edits.trimIn);
        int64_t hi = std::min (q + m, edits.trimOut);
        // A chunk wholly outside the trims is written as silence on every output.
        if (lo >= hi)
        {
            for (int j = 0; j < numOutputs; ++j)
                std::memset (outputs[j] + done, 0, size_t (m) * sizeof (float));
            done += m;
            continue;
        }
        // Silence before trimIn.
        for (int c = 0; c < channels; ++c)
            std::memset (work[c], 0, size_t (lo - q) * sizeof (float));

        // Segments [cursor, last) overlap [lo, hi).
        while (cursor + 4 <= numSegments)
        {
            // Skips four segments at a time while all four end at or before lo, then the loop
            // below finishes one at a time.
            const int64_t four = segments[cursor].length() + segments[cursor + 1].length()
                                 + segments[cursor + 2].length() + segments[cursor + 3].length();
            if (cursorStart + four > lo)
                break;
            cursorStart += four;
            cursor += 4;
        }
        // Leaves cursor at the first segment ending after lo.
        while (cursor < numSegments && cursorStart + segments[cursor].length() <= lo)
            cursorStart += segments[cursor++].length();
        size_t last = cursor;
        int64_t lastStart = cursorStart;
        // last ends one past the final segment that starts before hi.
        while (last < numSegments && lastStart < hi)
            lastStart += segments[last++].length();
        if (lastStart < hi)
            hi = std::max (lo, lastStart); // the segments ended early: a list that was never normalised

        // The joins that can reach into the chunk begin segments cursor .. last
        // (a crossfade reaches at most half way into either neighbour).
        bool crossfades = false;
        if (half > 0)
        {
            int64_t join = cursorStart;
            // j may equal last: segment last begins at or after hi, but its crossfade reaches mj
            // frames back into the chunk.
            for (size_t j = cursor; j <= last && j < numSegments && ! crossfades; join += segments[j++].length())
            {
                if (j == 0)
                    continue;
                const int64_t mj = crossfadeHalfWidth (segments, j, half);
                crossfades = mj > 0 && join - mj < hi && join + mj > lo;
            }
        }

        // Nearly every chunk has one gain and no join: then the gain is applied
        // as the frames are copied out of the take.
        const GainStretch st = gainStretchAt (edits, overall, lo, hi);
        // Gain is applied during the read only with no crossfade and one flat stretch over all of
        // [lo, hi). Otherwise frames are read at unity, so a crossfade mixes them with the
        // unscaled frames from sampleAt, and the gain is applied to the result afterwards.
        const bool gainWhileReading = ! crossfades && st.flat && st.end >= hi;
        const float readGain = gainWhileReading ? st.gain : 1.0f;

        int64_t segmentStart = cursorStart;
        for (size_t k = cursor; k < last; segmentStart += segments[k++].length())
        {
            const Segment& s = segments[k];
            // u and w bound the part of this segment inside [lo, hi), in frames from the segment's
            // edit start.
            const int64_t u = std::max (lo, segmentStart) - segmentStart;
            const int64_t w = std::min (hi, segmentStart + s.length()) - segmentStart;
            if (w <= u)
                continue; // only an empty segment of a list that was never normalised
            const int at = int (segmentStart + u - q);
            float* dest[2] = { work[0] + at, channels == 2 ? work[1] + at : nullptr };
            // For a reversed segment the source run is [end - w, end - u), read backwards: {10,
            // 20, rev} with u = 2, w = 5 reads 15..17 and plays 17, 16, 15.
            take.readScaled (s.reversed ? s.end - w : s.start + u, w - u, dest, readGain, s.reversed);
        }
        // Silence after hi, which is trimOut or the early end of the segments.
        for (int c = 0; c < channels; ++c)
            std::memset (work[c] + (hi - q), 0, size_t (q + m - hi) * sizeof (float));

        if (! gainWhileReading)
        {
            if (crossfades)
            {
                int64_t join = cursorStart;
                for (size_t j = cursor; j <= last && j < numSegments; join += segments[j++].length())
                {
                    if (j == 0)
                        continue;
                    const int64_t mj = crossfadeHalfWidth (segments, j, half);
                    if (mj > 0)
                        crossfadeJoin (take, segments, j, join, mj, work, channels, q, lo, hi);
                }
            }
            applyGain (edits, overall, work, channels, q, lo, hi);
        }

        // Map the take's channels to the outputs.
        if (channels == 1)
        {
            // A mono take already fills output 0; every other output gets a copy.
            for (int j = 1; j < numOutputs; ++j)
                std::memcpy (outputs[j] + done, work[0], size_t (m) * sizeof (float));
        }
        else if (numOutputs == 1)
        {
            // A stereo take into one output is the average of both channels, built from the
            // scratch.
            float* out = outputs[0] + done;
            for (int i = 0; i < m; ++i)
                out[i] = (work[0][i] + work[1][i]) * 0.5f;
        }
        else
        {
            // Outputs beyond the second repeat the right channel.
            for (int j = 2; j < numOutputs; ++j)
                std::memcpy (outputs[j] + done, work[1], size_t (m) * sizeof (float));
        }
        done += m;
    }
}

std::pair<float, float> editedMinMax (const Take& take, const TakeEdits& edits, int channel, int64_t from, int64_t to,
                                      bool summaryOnly) noexcept
{
    // With no segment overlapping [from, to) the pair stays (0, 0).
    bool any = false;
    float mn = 0.0f, mx = 0.0f;
    int64_t segmentStart = 0;
    for (const auto& s : edits.segments)
    {
        const int64_t segmentEnd = segmentStart + s.length();
        const int64_t a = std::max (from, segmentStart), b = std::min (to, segmentEnd);
        if (a < b)
        {
            // The same source frames, whichever way the segment plays them.
            const int64_t first = s.reversed ? s.end - (b - segmentStart) : s.start + (a - segmentStart);
            const auto range = take.minMax (channel, first, first + (b - a), summaryOnly);
            mn = any ? std::min (mn, range.min) : range.min;
            mx = any ? std::max (mx, range.max) : range.max;
            any = true;
        }
        // Later segments start at or after to, so the walk stops.
        if (segmentEnd >= to)
            break;
        segmentStart = segmentEnd;
    }
    return { mn, mx };
}

float peakOfEdited (const Take& take, const TakeEdits& edits)
{
    // With the overall gain at 0 dB the peak includes fades and gain changes but not the overall
    // gain.
    TakeEdits e = edits;
    e.gain = 0.0f;
    constexpr int chunk = 8192;
    // Heap buffers: this runs off the real-time thread.
    std::vector<float> left (chunk), right (chunk);
    float* outs[2] = { left.data(), right.data() };
    float peak = 0.0f;
    for (int64_t p = e.trimIn; p < e.trimOut; p += chunk)
    {
        const int m = int (std::min<int64_t> (chunk, e.trimOut - p));
        renderEdited (take, e, p, m, outs, 2);
        for (int i = 0; i < m; ++i)
            peak = std::max ({ peak, std::abs (left[size_t (i)]), std::abs (right[size_t (i)]) });
    }
    return peak;
}

CutPlan planCut (const TakeEdits& edits, int64_t a, int64_t b, double sampleRate)
{
    CutPlan plan;
    plan.result = edits;
    // A selection edge within 20 ms of a trim counts as touching it: 960 frames at 48000 Hz.
    const int64_t tolerance = std::llround (sampleRate * 0.02);
    const bool startTouched = a <= edits.trimIn + tolerance;
    const bool endTouched = b >= edits.trimOut - tolerance;

    // Touching both trims or neither removes the range from edit time.
    if (startTouched == endTouched)
    {
        const int64_t total = edits.totalLength();
        plan.kind = CutPlan::cutOut;
        plan.amount = std::max<int64_t> (0, std::clamp<int64_t> (b, 0, total) - std::clamp<int64_t> (a, 0, total));
        plan.result.cut (a, b);
    }
    else if (endTouched)
    {
        // A selection that reaches the end moves trimOut back to its start, never before trimIn.
        const int64_t newOut = std::max (a, edits.trimIn);
        plan.kind = CutPlan::trimEnd;
        plan.amount = std::max<int64_t> (0, edits.trimOut - newOut);
        plan.result.trimOut = std::min (edits.trimOut, newOut);
        plan.result.normalise();
    }
    else
    {
        // A selection that reaches the start moves trimIn up to its end, never past trimOut.
        const int64_t newIn = std::min (b, edits.trimOut);
        plan.kind = CutPlan::trimStart;
        plan.amount = std::max<int64_t> (0, newIn - edits.trimIn);
        plan.result.trimIn = std::max (edits.trimIn, newIn);
        plan.result.normalise();
    }
    return plan;
}

} // namespace lorikeet
