// The gap finder on made-up albums: songs of known lengths, gaps of near
// silence, and quiet passages that must not split a song.

#include <gtest/gtest.h>

#include <cmath>

#include "analysis/SongFinder.h"
#include "support/TestTakes.h"

using namespace lorikeet;

namespace
{
constexpr double rate = 48000.0;

/** A piece of the album: `seconds` long at `level` (linear peak of a
    noise-like signal; near silence for a gap). */
struct Piece
{
    double seconds;
    float level;
};

std::shared_ptr<Take> album (const std::vector<Piece>& pieces)
{
    int64_t total = 0;
    std::vector<std::pair<int64_t, float>> ends;
    for (auto& p : pieces)
    {
        total += (int64_t) (p.seconds * rate);
        ends.emplace_back (total, p.level);
    }
    return test::makeTake (total, rate, 2,
                           [ends] (int c, int64_t f)
                           {
                               float level = 0.0f;
                               for (auto& [end, l] : ends)
                                   if (f < end)
                                   {
                                       level = l;
                                       break;
                                   }
                               uint32_t x = (uint32_t) (f * 2654435761u) ^ (uint32_t) (c * 40503u);
                               x ^= x >> 13;
                               x *= 0x5bd1e995u;
                               x ^= x >> 15;
                               return level * ((float) (x & 0xFFFF) / 32768.0f - 1.0f);
                           });
}

constexpr float song = 0.3f;
constexpr float hush = 0.0003f; // about -70 dB: the near silence between songs

std::vector<int64_t> find (const Take& take, float db, double gap, double minimumSong = 20.0)
{
    return findSongDividers (take, TakeEdits::forLength (take.length()), { db, gap, minimumSong });
}
} // namespace

TEST (SongFinder, DividersLandInTheMiddleOfEachGap)
{
    // 3 songs with gaps of 1.5, 3 and 2 s, and a quiet passage (-39 dB, above
    // the threshold) inside the second song that must not split it.
    auto take = album ({ { 25.0, song },
                         { 1.5, hush },
                         { 12.0, song },
                         { 2.0, 0.02f },
                         { 12.0, song },
                         { 3.0, hush },
                         { 30.0, song },
                         { 2.0, hush },
                         { 22.0, song } });
    const auto dividers = find (*take, -45.0f, 1.0);
    const double gapMiddles[] = { 25.75, 25.0 + 1.5 + 12 + 2 + 12 + 1.5, 25.0 + 1.5 + 26 + 3 + 30 + 1.0 };
    ASSERT_EQ (dividers.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR ((double) dividers[i] / rate, gapMiddles[i], 0.05) << i;

    // The 2 s preset passes over the 1.5 s gap.
    const auto longer = find (*take, -45.0f, 2.0);
    ASSERT_EQ (longer.size(), 2u);
    EXPECT_NEAR ((double) longer[0] / rate, gapMiddles[1], 0.05);
}

TEST (SongFinder, SilenceAtEitherEndAndShortSongsMakeNoDividers)
{
    const struct
    {
        const char* what;
        std::vector<Piece> pieces;
        size_t dividers;
    } cases[] = {
        { "silence before and after", { { 5.0, hush }, { 30.0, song }, { 5.0, hush } }, 0 },
        { "two gaps 10 s apart in one long song",
          { { 30.0, song }, { 2.0, hush }, { 8.0, song }, { 2.0, hush }, { 30.0, song } },
          1 },
        { "a gap 15 s before the end", { { 40.0, song }, { 2.0, hush }, { 13.0, song } }, 0 },
        { "one song", { { 60.0, song } }, 0 },
    };
    for (auto& c : cases)
        EXPECT_EQ (find (*album (c.pieces), -45.0f, 1.0).size(), c.dividers) << c.what;
}

TEST (SongFinder, OnlyTheKeptPartIsSearched)
{
    // The first song and its gap are trimmed away: the one gap left is found
    // where it is in the edited take.
    auto take = album ({ { 25.0, song }, { 2.0, hush }, { 25.0, song }, { 2.0, hush }, { 25.0, song } });
    auto edits = TakeEdits::forLength (take->length());
    edits.trimIn = (int64_t) (27.0 * rate);
    const auto dividers = findSongDividers (*take, edits, { -45.0f, 1.0, 20.0 });
    ASSERT_EQ (dividers.size(), 1u);
    EXPECT_NEAR ((double) dividers[0] / rate, 53.0, 0.05);
}

TEST (SongFinder, ANearSilentBreakInsideASongGivesWayToTheRealGap)
{
    // A 1.2 s break at -62 dBFS inside the first song, and the real 2.5 s gap
    // 16 s later: the two are closer than the shortest song, so only one can
    // divide, and it is the longer, quieter one.
    const float breakLevel = std::pow (10.0f, -62.0f / 20.0f);
    auto take = album ({ { 30.0, song }, { 1.2, breakLevel }, { 16.0, song }, { 2.5, hush }, { 30.0, song } });
    const auto dividers = find (*take, -45.0f, 1.0);
    ASSERT_EQ (dividers.size(), 1u);
    EXPECT_NEAR ((double) dividers[0] / rate, 30.0 + 1.2 + 16.0 + 1.25, 0.05);

    // Two gaps of the same length: the quieter one divides.
    auto sameLength = album ({ { 30.0, song }, { 2.0, breakLevel }, { 10.0, song }, { 2.0, hush }, { 30.0, song } });
    const auto quieter = find (*sameLength, -45.0f, 1.0);
    ASSERT_EQ (quieter.size(), 1u);
    EXPECT_NEAR ((double) quieter[0] / rate, 30.0 + 2.0 + 10.0 + 1.0, 0.05);
}
