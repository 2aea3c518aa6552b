/*
 * Checks the tape model: TapeState's track list, ids, solo and audio queries, rate choice and
 * equality, Track's speed ratio, reverb tail, extent on the tape and minimum offset, and
 * TrackTimeMap's conversions between deck frames and edit frames. takeOf builds silent mono takes
 * of a chosen length and rate, since only those two matter here. Expected values are worked from
 * ratio = speed × take rate / tape rate and the track's offset.
 */
#include "model/Tape.h"
#include "model/TrackTimeMap.h"

#include <gtest/gtest.h>

namespace lorikeet
{
namespace
{
// A day of capacity, so any length asked fits in one append.
std::shared_ptr<Take> takeOf (int64_t frames, double rate)
{
    auto take = std::make_shared<Take> (rate, 1, 86400.0);
    std::vector<float> zeros (static_cast<size_t> (frames));
    const float* src[1] = { zeros.data() };
    take->append (src, frames);
    return take;
}

TEST (TapeState, AddTrackUsesTheNextIdAndNeverReusesOne)
{
    TapeState tape;
    for (int i = 0; i < 3; ++i)
        tape.addTrack();
    EXPECT_EQ (tape.tracks[2].name, "Track 3");
    // Erasing the second track leaves ids 1 and 3. The next track still gets 4, so ids are never
    // reused, and its name follows its id.
    tape.tracks.erase (tape.tracks.begin() + 1);
    const Track& added = tape.addTrack();
    EXPECT_EQ (added.id, 4);
    EXPECT_EQ (added.name, "Track 4");
    EXPECT_EQ (tape.nextTrackId, 5);
    EXPECT_EQ (tape.indexOfTrack (4), 2);
    EXPECT_EQ (tape.indexOfTrack (2), -1);
    EXPECT_EQ (added.take, nullptr);
    EXPECT_EQ (added.edits, TakeEdits());
    EXPECT_EQ (added.mix, TrackMix());
}

TEST (TapeState, FixNextTrackIdOnlyRaises)
{
    TapeState tape;
    tape.tracks.resize (2);
    tape.tracks[0].id = 7;
    tape.tracks[1].id = 3;
    // Raised to one above the largest id, 7 + 1 = 8; the later value 20 is already above and
    // stays.
    tape.nextTrackId = 1;
    tape.fixNextTrackId();
    EXPECT_EQ (tape.nextTrackId, 8);
    tape.nextTrackId = 20;
    tape.fixNextTrackId();
    EXPECT_EQ (tape.nextTrackId, 20);
}

TEST (TapeState, SoloAndAudio)
{
    TapeState tape;
    tape.addTrack();
    tape.addTrack();
    EXPECT_FALSE (tape.anySolo());
    EXPECT_FALSE (tape.hasAudio());
    tape.tracks[1].mix.solo = true;
    EXPECT_TRUE (tape.anySolo());
    // A take of zero frames.
    tape.tracks[0].take = takeOf (0, 48000.0); // a take without segments is not audio
    EXPECT_FALSE (tape.hasAudio());
    tape.tracks[0].edits = TakeEdits::forLength (10);
    EXPECT_TRUE (tape.hasAudio());
}

TEST (Track, RatioAndTimeBases)
{
    Track t;
    EXPECT_EQ (t.ratio (48000.0), 1.0); // no take
    t.take = takeOf (1000, 44100.0);
    t.mix.speed = 0.5f;
    t.offset = 1000;
    // 0.5 × 44100 / 48000 = 0.459375.
    const double r = 0.5 * 44100.0 / 48000.0;
    EXPECT_DOUBLE_EQ (t.ratio (48000.0), r);
    const TrackTimeMap onTape (t, true, 48000.0);
    // Deck position is offset + edit / ratio, and exactEdit inverts it. Deck 0 lies 1000 deck
    // frames before the offset, so it maps to -1000 × r.
    EXPECT_DOUBLE_EQ (onTape.exactDeck (441.0), 1000.0 + 441.0 / r);
    EXPECT_DOUBLE_EQ (onTape.exactEdit (onTape.exactDeck (441.0)), 441.0);
    EXPECT_DOUBLE_EQ (onTape.exactEdit (0.0), -1000.0 * r);
}

TEST (Track, ReverbTail)
{
    Track t;
    EXPECT_EQ (t.reverbTail (48000.0), 0);
    t.mix.reverb.mix = 0.0005f;
    // A mix this small counts as no reverb and adds no tail.
    EXPECT_EQ (t.reverbTail (48000.0), 0);
    t.mix.reverb.mix = 0.3f;
    t.mix.reverb.preDelay = 30.0f;
    t.mix.reverb.decay = 3.5f;
    EXPECT_EQ (t.reverbTail (48000.0), 186240);
}

TEST (Track, ExtentRoundsOutwardAndAddsTheTail)
{
    Track t;
    EXPECT_TRUE (t.extent (48000.0).isEmpty()); // no take
    t.take = takeOf (1000, 48000.0);
    t.edits = TakeEdits::forLength (1000);
    t.edits.trimIn = 100;
    t.edits.trimOut = 900;
    t.offset = -50;
    // The kept part 100..900 moved by the offset -50 gives 50..850.
    EXPECT_EQ (t.extent (48000.0), (FrameRange { 50, 850 }));

    t.mix.speed = 2.0f; // twice as fast: half as long on the tape
    t.edits.trimIn = 101;
    t.edits.trimOut = 901;
    // At speed 2 the ratio is 2, so trims 101 and 901 become 50.5 and 450.5 on the tape. Minus 50
    // and rounded outward, that gives 0..401.
    EXPECT_EQ (t.extent (48000.0), (FrameRange { 0, 401 })); // floor(50.5 - 50), ceil(450.5 - 50)

    t.mix.reverb.mix = 0.3f;
    // The tail is added to the end alone, with the same 186240 as the reverb test.
    EXPECT_EQ (t.extent (48000.0).end, 401 + 186240);

    t.edits.trimOut = t.edits.trimIn; // nothing kept
    EXPECT_TRUE (t.extent (48000.0).isEmpty());
}

TEST (Track, MinimumOffsetKeepsTheFirstKeptFrameOnTheTape)
{
    Track t;
    t.take = takeOf (1000, 48000.0);
    t.edits = TakeEdits::forLength (1000);
    t.edits.trimIn = 301;
    // The offset that puts the first kept frame at tape frame 0, -trimIn / ratio, rounded up. At
    // speed 2 that is -150.5, and rounding up to -150 keeps the start at or after 0.
    EXPECT_EQ (t.minimumOffset (48000.0), -301);
    t.mix.speed = 2.0f;
    EXPECT_EQ (t.minimumOffset (48000.0), -150); // ceil(-150.5)
    t.offset = t.minimumOffset (48000.0);
    EXPECT_GE (t.extent (48000.0).start, 0);
}

TEST (TapeState, ExtentIsTheUnionOfTrackExtents)
{
    TapeState tape;
    for (int i = 0; i < 3; ++i)
        tape.addTrack();
    EXPECT_EQ (tape.extent(), (FrameRange { 0, 0 }));

    // The kept parts lie at 500..1500 and 100..400, so their union is 100..1500.
    tape.putTake (0, takeOf (1000, 48000.0), "a", 500);
    tape.putTake (2, takeOf (300, 48000.0), "b", 100);
    EXPECT_EQ (tape.extent(), (FrameRange { 100, 1500 }));

    tape.tracks[2].edits.trimOut = 0; // empty kept part: skipped
    EXPECT_EQ (tape.extent(), (FrameRange { 500, 1500 }));
}

TEST (TapeState, RateFollowsTheFirstTake)
{
    TapeState tape;
    tape.addTrack();
    tape.addTrack();
    tape.putTake (0, takeOf (1000, 44100.0), "first", 0);
    EXPECT_EQ (tape.rate, 44100.0);
    EXPECT_EQ (tape.tracks[0].takeName, "first");
    EXPECT_EQ (tape.tracks[0].edits, TakeEdits::forLength (1000));

    tape.putTake (1, takeOf (1000, 96000.0), "second", 0);
    // Another track still holds kept audio, so the tape keeps its rate.
    EXPECT_EQ (tape.rate, 44100.0); // another track has kept audio

    tape.tracks[0].edits.trimOut = 0;
    tape.putTake (1, takeOf (10, 32000.0), "third", 0);
    EXPECT_EQ (tape.rate, 32000.0); // the only other take keeps nothing

    tape.putTake (1, takeOf (10, 22050.0), "again", 0);
    // Replacing track 1's own take again lets the new rate win.
    EXPECT_EQ (tape.rate, 22050.0); // the track's own previous take does not count

    const TapeState before = tape;
    // Index 5 has no track, so the tape is left unchanged.
    tape.putTake (5, takeOf (10, 8000.0), "nowhere", 0);
    EXPECT_EQ (tape, before);
}

TEST (TapeState, EqualityComparesTakesByIdentity)
{
    TapeState a;
    a.addTrack();
    a.putTake (0, takeOf (100, 48000.0), "x", 0);
    TapeState b = a;
    EXPECT_EQ (a, b);

    // Equal content but a different take object makes the tapes unequal.
    b.tracks[0].take = takeOf (100, 48000.0); // same content, another take
    EXPECT_NE (a, b);

    b = a;
    // A change this small must show, so floats are compared exactly.
    b.tracks[0].mix.eq.midHz = 1000.0001f;
    EXPECT_NE (a, b);
    b = a;
    b.tracks[0].edits.gains.push_back ({ 0, 10, 1.0f });
    EXPECT_NE (a, b);
    b = a;
    b.master.tape = 0.5f;
    EXPECT_NE (a, b);
    b = a;
    b.rate = 44100.0;
    EXPECT_NE (a, b);
    b = a;
    b.nextTrackId++;
    EXPECT_NE (a, b);
}

TEST (TrackTimeMap, DeckSelectionAsEditRange)
{
    Track t;
    t.take = takeOf (10000, 44100.0);
    t.edits = TakeEdits::forLength (10000);
    // Take and tape both at 44100 Hz with speed 1, so the ratio is 1.
    t.offset = 1000;

    // advanced: (x - offset) x ratio; ratio 1 here
    EXPECT_EQ (TrackTimeMap (t, true, 44100.0).toEdit (DeckRange { 1500, 2500 }).frames(), (FrameRange { 500, 1500 }));
    // clamped into [0, total]
    EXPECT_EQ (TrackTimeMap (t, true, 44100.0).toEdit (DeckRange { 0, 20000 }).frames(), (FrameRange { 0, 10000 }));
    // the end is raised to the start
    EXPECT_EQ (TrackTimeMap (t, true, 44100.0).toEdit (DeckRange { 3000, 2000 }).frames(), (FrameRange { 2000, 2000 }));

    // advanced with a ratio of 0.5 (speed 1, take 44.1 kHz, tape 88.2 kHz): 1.5 -> 2, 2.5 -> 3
    EXPECT_EQ (TrackTimeMap (t, true, 88200.0).toEdit (DeckRange { 1003, 1005 }).frames(), (FrameRange { 2, 3 }));

    // simple: x x speed, halves away from zero
    t.mix.speed = 0.5f;
    // Simple mode multiplies by speed: 3 × 0.5 = 1.5 rounds to 2 and 5 × 0.5 = 2.5 rounds to 3.
    EXPECT_EQ (TrackTimeMap (t, false, 48000.0).toEdit (DeckRange { 3, 5 }).frames(), (FrameRange { 2, 3 }));
    // 40000 × 0.5 = 20000, clamped to the 10000 frames of the take.
    EXPECT_EQ (TrackTimeMap (t, false, 48000.0).toEdit (DeckRange { 1000, 40000 }).frames(),
               (FrameRange { 500, 10000 }));
}

} // namespace
} // namespace lorikeet
