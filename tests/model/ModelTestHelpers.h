/*
 * Helpers shared by the model tests. signalAt gives every frame and channel its own value, so a
 * read from the wrong place shows up as a wrong number. makeTake fills a take with that signal.
 * render runs the real renderEdited, and referenceRender redoes it frame by frame over the same
 * take and edits, so a test can compare the two outputs value for value. keepsInvariants checks an
 * edit list after an edit.
 */
#pragma once

// Helpers shared by the model tests: deterministic take contents, an
// invariant checker for edit lists and a slow, frame-by-frame reference of
// renderEdited written straight from the definitions of the edit list.

#include "model/Take.h"
#include "model/TakeEdits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace lorikeet
{
// Lets gtest print segments in failure messages as half-open source ranges.
inline void PrintTo (const Segment& s, std::ostream* os)
{
    *os << "[" << s.start << ", " << s.end << (s.reversed ? ") reversed" : ")");
}

inline void PrintTo (const GainChange& g, std::ostream* os)
{
    *os << "[" << g.from << ", " << g.to << ") " << g.db << " dB";
}
} // namespace lorikeet

namespace lorikeet::test
{

/** A distinct, exactly representable value for every frame and channel. */
inline float signalAt (int channel, int64_t frame)
{
    // The result is in 0..65520, and the channel term keeps channel 0 and channel 1 apart. For
    // frame 0 on channel 0 it gives 13.
    const int64_t v = (frame * 7919 + channel * 104729 + 13) % 65521;
    // The value is a whole number in ±32760 over a power of two, so it is exact in a float.
    // Equality tests can therefore compare it with ==.
    return float (v - 32760) / 32768.0f;
}

/** A take of `frames` frames of signalAt (appended in uneven pieces). */
inline std::shared_ptr<Take> makeTake (int64_t frames, int channels, double rate = 48000.0, double seconds = 86400.0)
{
    auto take = std::make_shared<Take> (rate, channels, seconds);
    std::vector<float> l, r;
    for (int64_t done = 0; done < frames;)
    {
        // Pieces grow unevenly, 1000 frames, then 2000, then 4000 at done = 3000, so block
        // boundaries fall inside an append, not between appends.
        const int64_t n = std::min<int64_t> (frames - done, 1000 + done % 7777);
        l.resize (size_t (n));
        r.resize (size_t (n));
        for (int64_t i = 0; i < n; ++i)
        {
            l[size_t (i)] = signalAt (0, done + i);
            r[size_t (i)] = signalAt (1, done + i);
        }
        const float* src[2] = { l.data(), r.data() };
        // Advances by what append accepted rather than by n.
        done += take->append (src, n);
    }
    return take;
}

/** Outputs as vectors, rendered in one call. */
inline std::vector<std::vector<float>> render (const Take& take, const TakeEdits& e, int64_t start, int n, int outs)
{
    // Fills with -7 so any frame renderEdited leaves unwritten stands out against the reference.
    std::vector<std::vector<float>> out (size_t (outs), std::vector<float> (size_t (n), -7.0f));
    std::vector<float*> ptrs;
    for (auto& o : out)
        ptrs.push_back (o.data());
    renderEdited (take, e, start, n, ptrs.data(), outs);
    return out;
}

/** renderEdited done the slow way: for each frame, the source frame through
    sourcePosition, the crossfade of whichever join it lies near, gainAt, then
    the output mapping. */
inline std::vector<std::vector<float>> referenceRender (const Take& take, const TakeEdits& e, int64_t start, int n,
                                                        int outs)
{
    const auto& seg = e.segments;
    // segStart[k] is where segment k begins on the edited timeline. Lengths 100 and 50 give 0, 100
    // and 150.
    std::vector<int64_t> segStart (seg.size() + 1, 0);
    for (size_t k = 0; k < seg.size(); ++k)
        segStart[k + 1] = segStart[k] + seg[k].length();
    // h is half a 5 ms crossfade, with the crossfade at least 2 frames. At 48 kHz that is 240
    // frames, so h is 120.
    const int64_t h = std::max<int64_t> (std::llround (take.sampleRate * 0.005), 2) / 2;
    const int ch = take.numChannels;

    std::vector<std::vector<float>> out (size_t (outs), std::vector<float> (size_t (n), 0.0f));
    for (int i = 0; i < n; ++i)
    {
        const int64_t p = start + i;
        float v[2] = { 0.0f, 0.0f };
        if (p >= e.trimIn && p < e.trimOut)
        {
            const int64_t src = e.sourcePosition (p);
            for (int c = 0; c < ch; ++c)
                v[c] = take.sampleAt (c, src);
            for (size_t k = 1; seg.size() >= 2 && k < seg.size(); ++k)
            {
                const Segment& P = seg[k - 1];
                const Segment& N = seg[k];
                const int64_t J = segStart[k];
                // The crossfade is narrowed to half of either neighbour. A short segment then
                // never takes more than half its length in joins.
                const int64_t m = std::min ({ h, P.length() / 2, N.length() / 2 });
                if (m <= 0 || p < J - m || p >= J + m)
                    continue;
                const int64_t u = p - J;
                // u runs from -m to m-1, and B is the weight of the next segment, taken at the
                // centre of each frame. With m = 2, u = -2 gives 0.125 and u = 1 gives 0.875.
                const float B = (float (u + m) + 0.5f) / float (2 * m);
                // The previous segment is read on past its end, or below its start when reversed.
                // The next one is read back before its start, so both sides stay continuous
                // through the join.
                const int64_t pc = P.reversed ? P.start - u - 1 : P.end + u;
                const int64_t nc = N.reversed ? N.end - u - 1 : N.start + u;
                for (int c = 0; c < ch; ++c)
                    v[c] = take.sampleAt (c, pc) * (1.0f - B) + take.sampleAt (c, nc) * B;
            }
            const float g = e.gainAt (p);
            for (int c = 0; c < ch; ++c)
                v[c] *= g;
        }
        for (int j = 0; j < outs; ++j)
        {
            float value;
            // A mono take goes to every output. Stereo into one output is averaged. Otherwise
            // output j takes channel min(j, 1), so a third output repeats the right channel.
            if (ch == 1)
                value = v[0];
            else if (outs == 1)
                value = (v[0] + v[1]) * 0.5f;
            else
                value = v[std::min (j, 1)];
            out[size_t (j)][size_t (i)] = value;
        }
    }
    return out;
}

/** The invariants a normalised edit list keeps. `allowMergeable` is for the
    state right after splitAt, which leaves the two halves apart on purpose. */
inline ::testing::AssertionResult keepsInvariants (const TakeEdits& e, bool allowMergeable = false)
{
    const auto fail = [&] (const std::string& why) { return ::testing::AssertionFailure() << why; };
    for (size_t k = 0; k < e.segments.size(); ++k)
    {
        const Segment& s = e.segments[k];
        if (s.length() < 1)
            return fail ("empty segment " + std::to_string (k));
        if (k > 0 && ! allowMergeable)
        {
            const Segment& p = e.segments[k - 1];
            // Neighbours are mergeable when they play the same way and touch in the source.
            // Forward that means p.end equals s.start; reversed it means s.end equals p.start,
            // because reversed segments play downward.
            if (p.reversed == s.reversed && (s.reversed ? s.end == p.start : p.end == s.start))
                return fail ("mergeable neighbours at " + std::to_string (k));
        }
    }
    const int64_t total = e.totalLength();
    if (! (0 <= e.trimIn && e.trimIn <= e.trimOut && e.trimOut <= total))
        return fail ("trims out of order: " + std::to_string (e.trimIn) + " " + std::to_string (e.trimOut));
    const int64_t kept = e.trimOut - e.trimIn;
    if (e.fadeIn < 0 || e.fadeOut < 0 || e.fadeIn + e.fadeOut > kept)
        return fail ("fades too long: " + std::to_string (e.fadeIn) + " + " + std::to_string (e.fadeOut));
    if (! (e.gain >= TakeEdits::minDb && e.gain <= TakeEdits::maxDb))
        return fail ("gain out of range");
    for (auto& g : e.gains)
    {
        if (! (0 <= g.from && g.from < g.to && g.to <= total))
            return fail ("gain change range " + std::to_string (g.from) + ".." + std::to_string (g.to));
        // Any kept gain change must move the level by at least 0.01 dB.
        if (! (g.db >= TakeEdits::minDb && g.db <= TakeEdits::maxDb && std::abs (g.db) >= 0.01f))
            return fail ("gain change db " + std::to_string (g.db));
    }
    return ::testing::AssertionSuccess();
}

} // namespace lorikeet::test
