#include "model/TrackTimeMap.h"

#include <cmath>

#include <gtest/gtest.h>

namespace lorikeet
{
namespace
{

Track trackWith (int64_t frames, double rate, float speed, int64_t offset)
{
    Track t;
    t.take = std::make_shared<Take> (rate, 1, 86400.0);
    std::vector<float> silence ((size_t) frames, 0.0f);
    const float* channels[1] = { silence.data() };
    t.take->append (channels, frames);
    t.edits = TakeEdits::forLength (frames);
    t.mix.speed = speed;
    t.offset = offset;
    return t;
}

// One rounding rule everywhere: a position to the nearest frame (halves away
// from zero), a range's start down and its end up.
struct RoundingCase
{
    const char* what;
    bool multitrack;
    double takeRate, tapeRate;
    float speed;
    int64_t offset;
    int64_t edit;        // a position
    int64_t deck;        // where it lands
    EditRange editRange; // a range
    DeckRange deckRange; // where it lands
};

TEST (TrackTimeMap, OneRoundingRuleInBothDecks)
{
    const RoundingCase cases[] = {
        { "one-take deck at speed 1 is edit time",
          false,
          44100.0,
          48000.0,
          1.0f,
          777,
          441,
          441,
          { 10, 20 },
          { 10, 20 } },
        { "one-take deck halves away from zero", false, 44100.0, 48000.0, 2.0f, 0, 1, 1, { 1, 3 }, { 0, 2 } },
        { "one-take deck, negative half", false, 44100.0, 48000.0, 2.0f, 0, -1, -1, { -1, 1 }, { -1, 1 } },
        { "one-take deck slowed: start down, end up", false, 48000.0, 48000.0, 0.75f, 0, 1, 1, { 1, 2 }, { 1, 3 } },
        { "tape: offset plus edit over ratio", true, 44100.0, 88200.0, 1.0f, 1000, 3, 1006, { 3, 5 }, { 1006, 1010 } },
        { "tape: ratio 0.75", true, 48000.0, 48000.0, 0.75f, 0, 1, 1, { 1, 2 }, { 1, 3 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto track = trackWith (100000, c.takeRate, c.speed, c.offset);
        const TrackTimeMap map (track, c.multitrack, c.tapeRate);
        EXPECT_EQ (map.toDeck (EditPosition (c.edit)).frames, c.deck);
        EXPECT_EQ (map.toDeck (c.editRange).frames(), c.deckRange.frames());
    }
}

TEST (TrackTimeMap, DeckRateAndTailFollowTheDeck)
{
    auto track = trackWith (48000, 44100.0, 0.5f, 2000);
    track.mix.reverb.mix = 0.3f;
    track.mix.reverb.preDelay = 30.0f;
    track.mix.reverb.decay = 3.5f;

    // The one-take deck counts at the take's rate, ignores the offset and rings out at that rate.
    const TrackTimeMap simple (track, false, 48000.0);
    EXPECT_EQ (simple.deckRate(), 44100.0);
    EXPECT_EQ (simple.tail(), track.reverbTail (44100.0));
    EXPECT_EQ (simple.kept().frames(), (FrameRange { 0, 96000 }));
    EXPECT_EQ (simple.keptWithTail().end.frames, 96000 + track.reverbTail (44100.0));
    EXPECT_EQ (simple.wholeEnd().frames, 96000);

    // The tape counts at the tape's rate from the track's offset.
    const TrackTimeMap tape (track, true, 48000.0);
    EXPECT_EQ (tape.deckRate(), 48000.0);
    const double ratio = 0.5 * 44100.0 / 48000.0;
    EXPECT_EQ (tape.kept().end.frames, 2000 + (int64_t) std::ceil (48000.0 / ratio));
    EXPECT_EQ (tape.keptWithTail().frames(), track.extent (48000.0));
}

TEST (TrackTimeMap, RoundTripsAndClampsIntoTheEditList)
{
    const auto track = trackWith (10000, 48000.0, 0.8f, 500);
    for (const bool multitrack : { false, true })
    {
        const TrackTimeMap map (track, multitrack, 48000.0);
        for (const int64_t e : { 0, 1, 799, 4001, 9999 })
            EXPECT_NEAR ((double) map.toEdit (map.toDeck (EditPosition (e))).frames, (double) e, 1.0);
        // A deck range past either end is held inside [0, total]; a reversed one is empty.
        EXPECT_EQ (map.toEdit (DeckRange { -100000, 100000 }).frames(), (FrameRange { 0, 10000 }));
        const auto reversed = map.toEdit (DeckRange { 3000, 2000 });
        EXPECT_TRUE (reversed.isEmpty());
    }
}

} // namespace
} // namespace lorikeet
