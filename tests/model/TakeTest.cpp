/*
 * Exercises Take, an append-only take of one or two float channels with a capacity fixed at
 * construction: how many frames append accepts, the channel count it keeps, zero-filled reads,
 * scaled and reversed reads, single-sample lookup, min/max summaries and memory growth. makeTake
 * and signalAt from the helpers give takes whose every sample is known, so each read is compared
 * exactly. The summary tests append in uneven chunks and compare against brute-force scans, some
 * while the take is still growing.
 */
#include "ModelTestHelpers.h"

#include <random>

namespace lorikeet
{
namespace
{
using test::makeTake;
using test::signalAt;

// The buffer holds at least one element, so its pointer stays usable even when n is zero or
// negative. Both channel pointers share it, so the helper serves mono and stereo takes alike. The
// result is the count append accepted.
int64_t appendSilence (Take& take, int64_t n)
{
    std::vector<float> zeros (size_t (std::max<int64_t> (n, 1)));
    const float* src[2] = { zeros.data(), zeros.data() };
    return take.append (src, n);
}

TEST (Take, CapacityIsCeilOfRateTimesSecondsAndIsNeverPassed)
{
    Take take (48000.0, 1, 1.0);
    EXPECT_EQ (take.capacity, 48000);
    // Capacity is 48000 frames, so 50000 asked gives 48000, and once full a further append returns
    // 0.
    EXPECT_EQ (appendSilence (take, 50000), 48000);
    EXPECT_EQ (appendSilence (take, 1), 0);
    EXPECT_EQ (take.length(), 48000);

    Take exact (48000.0, 1, 1.0);
    EXPECT_EQ (appendSilence (exact, 48000), 48000);
    EXPECT_EQ (appendSilence (exact, 10), 0);

    EXPECT_EQ (Take (44100.0, 2, 0.5).capacity, 22050);
    // 86400 s at 44100 Hz is 3,810,240,000 frames, beyond a 32-bit int, so the product is formed
    // in int64_t.
    EXPECT_EQ (Take (44100.0, 2, 86400.0).capacity, int64_t (44100) * 86400);
    EXPECT_EQ (Take (10.0, 1, 0.25).capacity, 3); // 2.5 rounds up
    EXPECT_EQ (Take (48000.0, 1, 0.0).capacity, 0);
}

TEST (Take, AppendIgnoresEmptyAndNegativeCounts)
{
    Take take (48000.0, 2, 10.0);
    EXPECT_EQ (appendSilence (take, 0), 0);
    EXPECT_EQ (appendSilence (take, -5), 0);
    EXPECT_EQ (take.length(), 0);
}

TEST (Take, ChannelCountIsClampedIntoOneAndTwo)
{
    // Counts below 1 become 1, above 2 become 2.
    const struct
    {
        int asked, got;
    } cases[] = { { -3, 1 }, { 0, 1 }, { 1, 1 }, { 2, 2 }, { 6, 2 } };
    for (auto c : cases)
        EXPECT_EQ (Take (48000.0, c.asked, 1.0).numChannels, c.got) << "asked " << c.asked;
}

TEST (Take, ReadGivesZerosOutsideTheWrittenFrames)
{
    auto take = makeTake (200000, 2); // spans four blocks
    const struct
    {
        int64_t start;
        int64_t n;
    } cases[] = {
        { -10, 20 },      { -500, 100 },  { 0, 200000 },  { 65530, 20 },
        { 131000, 2000 }, { 199990, 30 }, { 250000, 50 }, { -5, 200010 },
    };
    for (auto c : cases)
    {
        // Pre-filled with 9.0, so a frame the read skips instead of zeroing fails the check. The
        // cases cover a start before zero, a read across the block boundary at 65536, reads ending
        // past the length or lying wholly past it, and one that covers both ends.
        std::vector<float> l (size_t (c.n), 9.0f), r (size_t (c.n), 9.0f);
        float* dest[2] = { l.data(), r.data() };
        take->read (c.start, c.n, dest);
        for (int64_t i = 0; i < c.n; ++i)
        {
            const int64_t p = c.start + i;
            const bool inside = p >= 0 && p < take->length();
            ASSERT_EQ (l[size_t (i)], inside ? signalAt (0, p) : 0.0f) << "start " << c.start << " frame " << p;
            ASSERT_EQ (r[size_t (i)], inside ? signalAt (1, p) : 0.0f) << "start " << c.start << " frame " << p;
        }
    }
}

TEST (Take, ReadScaledScalesAndReversesWithZerosOutside)
{
    auto take = makeTake (140000, 2); // three blocks, the last one partly written
    const struct
    {
        int64_t start;
        int64_t n;
        float gain;
        bool reversed;
    } cases[] = {
        { -10, 20, 0.5f, true },       { -10, 20, 2.0f, false },    { 65500, 100, 1.0f, true },
        { 65500, 70000, 0.25f, true }, { 0, 140000, -1.5f, false }, { 139990, 30, 1.0f, true },
        { 139990, 30, 3.0f, false },   { 200000, 10, 2.0f, true },  { -100, 140200, 0.75f, true },
        { 1000, 1, 1.0f, true },
    };
    for (auto c : cases)
    {
        std::vector<float> l (size_t (c.n), 9.0f), r (size_t (c.n), 9.0f);
        float* dest[2] = { l.data(), r.data() };
        take->readScaled (c.start, c.n, dest, c.gain, c.reversed);
        for (int64_t i = 0; i < c.n; ++i)
        {
            // Reversed output runs backwards: for start -10 and n 20, index 0 holds frame 9 and
            // index 19 holds frame -10, which must be zero.
            const int64_t p = c.reversed ? c.start + c.n - 1 - i : c.start + i;
            const bool inside = p >= 0 && p < take->length();
            ASSERT_EQ (l[size_t (i)], inside ? signalAt (0, p) * c.gain : 0.0f)
                << "start " << c.start << " index " << i;
            ASSERT_EQ (r[size_t (i)], inside ? signalAt (1, p) * c.gain : 0.0f)
                << "start " << c.start << " index " << i;
        }
    }
}

TEST (Take, SampleAtIsZeroOutsideAndForBadChannels)
{
    auto take = makeTake (70000, 1);
    EXPECT_EQ (take->sampleAt (0, 0), signalAt (0, 0));
    EXPECT_EQ (take->sampleAt (0, 65536), signalAt (0, 65536));
    EXPECT_EQ (take->sampleAt (0, 69999), signalAt (0, 69999));
    // 70000 frames means 69999 is the last one, and 65536 is the first frame of the second block.
    EXPECT_EQ (take->sampleAt (0, 70000), 0.0f);
    EXPECT_EQ (take->sampleAt (0, -1), 0.0f);
    EXPECT_EQ (take->sampleAt (1, 10), 0.0f); // mono take has no channel 1
    EXPECT_EQ (take->sampleAt (-1, 10), 0.0f);
}

TEST (Take, MinMaxEdgeCases)
{
    auto take = makeTake (1000, 2);
    // Exact equality: an empty, reversed, bad-channel or past-the-end range must give (0, 0), not
    // the extremes of an empty scan.
    const auto expectRange = [&] (int channel, int64_t s, int64_t e, float mn, float mx)
    {
        const auto r = take->minMax (channel, s, e);
        EXPECT_EQ (r.min, mn) << channel << " " << s << ".." << e;
        EXPECT_EQ (r.max, mx) << channel << " " << s << ".." << e;
    };
    expectRange (0, 100, 100, 0.0f, 0.0f);   // empty
    expectRange (0, 500, 400, 0.0f, 0.0f);   // reversed
    expectRange (2, 0, 1000, 0.0f, 0.0f);    // bad channel
    expectRange (0, 1000, 2000, 0.0f, 0.0f); // past the length
    expectRange (0, 10, 11, signalAt (0, 10), signalAt (0, 10));
    // The start is clamped to 0, so -50..1 covers frame 0 alone.
    expectRange (1, -50, 1, signalAt (1, 0), signalAt (1, 0));
}

TEST (Take, MinMaxMatchesABruteForceScan)
{
    // A signal with a slow swell and spikes, so summaries of whole runs differ.
    const int64_t frames = 300000;
    // 60 s at 48 kHz is 2,880,000 frames, room for all 300000.
    Take take (48000.0, 2, 60.0);
    std::vector<float> l (static_cast<size_t> (frames)), r (static_cast<size_t> (frames));
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
    for (int64_t i = 0; i < frames; ++i)
    {
        const float swell = std::sin (float (i) * 0.0003f);
        // Spikes every 9973 and 7919 frames land at varying offsets within runs and blocks, so a
        // summary that drops part of a run misses one.
        l[size_t (i)] = swell * 0.5f + noise (rng) + (i % 9973 == 0 ? 0.9f : 0.0f);
        r[size_t (i)] = -swell * 0.4f + noise (rng) - (i % 7919 == 0 ? 0.95f : 0.0f);
    }
    for (int64_t done = 0; done < frames;)
    {
        const float* src[2] = { l.data() + done, r.data() + done };
        // Chunks of 1 + done % 3001 frames (1 to 3001) end at scattered positions, so run and
        // block summaries are built from many partial appends.
        done += take.append (src, std::min<int64_t> (frames - done, 1 + done % 3001));
    }

    const auto check = [&] (int64_t s, int64_t e)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto& v = c == 0 ? l : r;
            // The reference clamps to [0, frames) and gives (0, 0) when nothing is left, matching
            // the rule the edge-case test sets.
            const int64_t a = std::max<int64_t> (s, 0), b = std::min (e, frames);
            float mn = 0.0f, mx = 0.0f;
            if (a < b)
            {
                mn = *std::min_element (v.begin() + a, v.begin() + b);
                mx = *std::max_element (v.begin() + a, v.begin() + b);
            }
            const auto got = take.minMax (c, s, e);
            ASSERT_EQ (got.min, mn) << "channel " << c << " " << s << ".." << e;
            ASSERT_EQ (got.max, mx) << "channel " << c << " " << s << ".." << e;
        }
    };

    // Positions reach 300 frames past both ends to exercise clamping. The second end of a long
    // range may fall before the first, which must give (0, 0).
    std::uniform_int_distribution<int64_t> pos (-300, frames + 300);
    std::uniform_int_distribution<int64_t> shortLen (1, 600);
    for (int i = 0; i < 400; ++i)
    {
        const int64_t a = pos (rng);
        check (a, a + shortLen (rng)); // within or across one or two runs
        check (a, pos (rng));          // long ranges, whole runs from the summary
        // Division truncates toward zero, so a = 600 gives 512 but a = -300 gives -256, not -512.
        const int64_t run = (a / 256) * 256;
        check (run, run + 256 * (1 + i % 40));         // exactly whole runs
        check (run + 1, run + 256 * (1 + i % 40) - 1); // partial runs at both ends
    }
    check (65536 - 3, 65536 + 3); // across a block boundary
    check (0, frames);
    check (65536, 65536 * 3);         // whole blocks, from each block's own pair
    check (65536 * 2, 65536 * 4 + 1); // whole blocks and one frame more
    check (65536 * 4, frames);        // the last block, partly written
}

TEST (Take, WholeBlocksReadTheirOwnRangeAsItGrows)
{
    // Never near zero, so a block's range that began at (0, 0) would show.
    Take take (48000.0, 1, 30.0);
    const int64_t frames = Take::blockFrames * 3 + 5000;
    std::vector<float> v (static_cast<size_t> (frames));
    for (int64_t i = 0; i < frames; ++i)
        v[size_t (i)] = 0.5f + 0.25f * std::sin (float (i) * 0.001f) + (i == 100000 ? 0.5f : 0.0f);
    for (int64_t done = 0; done < frames;)
    {
        const float* src[1] = { v.data() + done };
        // Chunks of 777 to 781 frames seldom end on a block boundary, so each block's summary is
        // read while filling and again once complete.
        done += take.append (src, std::min<int64_t> (frames - done, 777 + done % 5));
        // The blocks written whole so far, read while the take grows.
        const int64_t whole = (done / Take::blockFrames) * Take::blockFrames;
        if (whole > 0)
        {
            const auto got = take.minMax (0, 0, whole);
            ASSERT_EQ (got.min, *std::min_element (v.begin(), v.begin() + whole)) << done;
            ASSERT_EQ (got.max, *std::max_element (v.begin(), v.begin() + whole)) << done;
        }
    }
    const auto all = take.minMax (0, Take::blockFrames, Take::blockFrames * 2);
    EXPECT_FLOAT_EQ (all.max, v[100000]);
    // Above 0.2 proves the second block's minimum did not start from zero.
    EXPECT_GT (all.min, 0.2f);
}

TEST (Take, WholeGroupsOfBlocksReadTheirOwnRangeAsItGrows)
{
    // Spikes in the second and third groups, and a signal never near zero.
    const int64_t g = Take::groupFrames, frames = g * 3 + 7000;
    // Capacity is the frame count in seconds plus one more second, so every frame fits.
    Take take (48000.0, 1, (double) frames / 48000.0 + 1.0);
    std::vector<float> v (static_cast<size_t> (frames));
    for (int64_t i = 0; i < frames; ++i)
        v[size_t (i)] = 0.5f + 0.25f * std::sin (float (i) * 0.0001f);
    // A high spike in the second group and a low one in the third.
    v[size_t (g + 12345)] = 0.99f;
    v[size_t (2 * g + 777)] = 0.01f;

    const auto expectBruteForce = [&] (int64_t s, int64_t e)
    {
        const auto got = take.minMax (0, s, e);
        ASSERT_EQ (got.min, *std::min_element (v.begin() + s, v.begin() + e)) << s << ".." << e;
        ASSERT_EQ (got.max, *std::max_element (v.begin() + s, v.begin() + e)) << s << ".." << e;
    };
    for (int64_t done = 0; done < frames;)
    {
        const float* src[1] = { v.data() + done };
        const int64_t before = done;
        done += take.append (src, std::min<int64_t> (frames - done, 100003));
        // Integer division changes value when an append crosses a group boundary, and a
        // 100003-frame chunk can cross at most one.
        if (done / g != before / g) // a group was just completed
            expectBruteForce (0, (done / g) * g);
    }
    // Read from the summary alone, a long span may take in at most an eighth of
    // its length (out to a whole piece of the summary) on each side, never less.
    std::mt19937 rng (3);
    std::uniform_int_distribution<int64_t> pos (0, frames - 1);
    for (int i = 0; i < 200; ++i)
    {
        int64_t a = pos (rng), b = pos (rng);
        if (a > b)
            std::swap (a, b);
        if (b - a < 2)
            continue;
        // The true argument reads from the summary alone. The result must contain the exact
        // extremes of a..b and lie within the range widened by reach on each side. For a 0, b
        // 80000, reach is 10000 + runFrames.
        const auto got = take.minMax (0, a, b, true);
        const int64_t reach = (b - a) / 8 + Take::runFrames;
        const auto lo = v.begin() + std::max<int64_t> (0, a - reach), hi = v.begin() + std::min (frames, b + reach);
        ASSERT_LE (got.min, *std::min_element (v.begin() + a, v.begin() + b)) << a << ".." << b;
        ASSERT_GE (got.max, *std::max_element (v.begin() + a, v.begin() + b)) << a << ".." << b;
        ASSERT_GE (got.min, *std::min_element (lo, hi)) << a << ".." << b;
        ASSERT_LE (got.max, *std::max_element (lo, hi)) << a << ".." << b;
    }
    expectBruteForce (g - 5, 2 * g + 5); // a whole group and a little on both sides
    expectBruteForce (g, 3 * g);
    // Starts just past the 0.99 spike, so the maximum must leave it out, while the low spike at 2g
    // + 777 still counts.
    expectBruteForce (g + 12346, frames); // just past the spike: the groups after it only
    expectBruteForce (1, frames - 1);
}

TEST (Take, MemoryGrowsByWholeBlocks)
{
    // An hour of capacity, yet memory is taken only as frames are written.
    Take take (48000.0, 2, 3600.0);
    const size_t empty = take.memoryBytes();
    appendSilence (take, 10);
    const size_t oneBlock = take.memoryBytes();
    // Ten frames already take a whole block for both channels.
    EXPECT_GE (oneBlock - empty, size_t (2) * Take::blockFrames * sizeof (float));
    appendSilence (take, Take::blockFrames - 10);
    // Filling the rest of the first block takes no more memory.
    EXPECT_EQ (take.memoryBytes(), oneBlock);
    appendSilence (take, 1);
    // One frame past the block takes a second block of the same size.
    EXPECT_EQ (take.memoryBytes() - empty, 2 * (oneBlock - empty));
}

} // namespace
} // namespace lorikeet
