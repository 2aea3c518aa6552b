// Songs noted while recording become dividers at the quiet moments between
// songs, named from what was playing.

#include <gtest/gtest.h>

#include <cmath>

#include "record/SongMarks.h"
#include "support/TestTakes.h"

using namespace lorikeet;

namespace
{
constexpr double rate = 48000.0;

/** Loud noise-like music with silent gaps at the given seconds (each 0.4 s long). */
std::shared_ptr<Take> musicWithGaps (double seconds, std::vector<double> gaps)
{
    return test::makeTake ((int64_t) (rate * seconds), rate, 2,
                           [gaps] (int c, int64_t f)
                           {
                               const double t = (double) f / rate;
                               for (double g : gaps)
                                   if (t >= g && t < g + 0.4)
                                       return 0.0f;
                               return (float) (0.4 * std::sin (f * 0.031 + c) * std::sin (f * 0.00077));
                           });
}

SongTags titled (const char* title, const char* artist = "")
{
    SongTags t;
    t.title = title;
    t.artist = artist;
    return t;
}
} // namespace

TEST (SongMarks, TheQuietestPointFindsTheGapNearby)
{
    auto take = musicWithGaps (60.0, { 31.5 });
    const auto at = quietestPoint (*take, (int64_t) (rate * 30.0), 4.0);
    EXPECT_NEAR ((double) at / rate, 31.7, 0.03);

    // Too narrow a range to hold two windows: the position itself.
    EXPECT_EQ (quietestPoint (*take, 1000, 0.01), 1000);
}

TEST (SongMarks, AMarkNearTheStartIsDroppedAndASongChangeSnapsToTheGap)
{
    // A 6-minute take: MARK at 0:04, a song change at 3:10 with the quiet
    // moment at 3:12.
    auto take = musicWithGaps (360.0, { 192.0 });
    const auto division = divideNotedSongs (
        { { (int64_t) (rate * 190.0), titled ("Second", "Band") }, { (int64_t) (rate * 4.0), SongTags() } }, *take);
    ASSERT_EQ (division.dividers.size(), 1u);
    EXPECT_NEAR ((double) division.dividers[0] / rate, 192.2, 0.03);
    ASSERT_EQ (division.names.size(), 2u);
    EXPECT_EQ (division.names[0].title, "");
    EXPECT_EQ (division.names[1].title, "Second");
    EXPECT_EQ (division.names[1].artist, "Band");
}

TEST (SongMarks, EntriesNearTheStartNameTheFirstSongAndNearTheEndAreDropped)
{
    auto take = musicWithGaps (120.0, {});
    const auto division = divideNotedSongs ({ { 0, titled ("First") },
                                              { (int64_t) (rate * 60.0), titled ("Middle") },
                                              { (int64_t) (rate * 62.0), titled ("Renamed") }, // within 5 s: renames
                                              { (int64_t) (rate * 117.0), SongTags() } }, // MARK 3 s before the end
                                            *take);
    ASSERT_EQ (division.dividers.size(), 1u);
    ASSERT_EQ (division.names.size(), 2u);
    EXPECT_EQ (division.names[0].title, "First");
    EXPECT_EQ (division.names[1].title, "Renamed");
}

TEST (SongMarks, NothingNotedIsOneUnnamedSong)
{
    auto take = musicWithGaps (30.0, {});
    const auto division = divideNotedSongs ({}, *take);
    EXPECT_TRUE (division.dividers.empty());
    ASSERT_EQ (division.names.size(), 1u);
    EXPECT_EQ (division.names[0], SongTags());
}
