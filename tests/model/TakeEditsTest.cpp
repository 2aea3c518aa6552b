/*
 * Tests the TakeEdits edit list and its free helpers: fade curves, decibel conversions,
 * edit-to-source position mapping and normalise. They also cover the editing operations keepRange,
 * splitAt, cut, reverse, addGain and planCut. Most tests build a small list by hand, apply one
 * operation, then compare the whole segments, trims, fades or gain changes with literal expected
 * values. Those values therefore spell out exactly how positions shift under each edit. Later
 * tests check gainAt's ramps and fades, its precision billions of frames into a take, and
 * editedMinMax against a position-by-position scan.
 */
#include "ModelTestHelpers.h"

#include <random>

namespace lorikeet
{
namespace
{
using Segs = std::vector<Segment>;

// A default list equals forLength(0) and keeps nothing, so trimOut is raised to the segments'
// total to keep all of them.
TakeEdits withSegments (Segs segs)
{
    TakeEdits e;
    e.segments = std::move (segs);
    e.trimOut = e.totalLength();
    return e;
}

//==============================================================================
TEST (FadeCurve, ShapesAndNames)
{
    const struct
    {
        int shape;
        const char* name;
        // Each case gives the expected curve value at x = 0, 1/4, 1/2 and 1.
        float at0, atQuarter, atHalf, at1;
    } cases[] = {
        { fadeLinear, "Linear", 0.0f, 0.25f, 0.5f, 1.0f },
        { fadeSCurve, "S-Curve", 0.0f, 0.5f - 0.5f * std::cos (3.14159265f * 0.25f), 0.5f, 1.0f },
        { fadeLogEqualPower, "Log (equal power)", 0.0f, std::sin (0.25f * 3.14159265f * 0.5f), std::sqrt (0.5f), 1.0f },
        { fadeExponential, "Exponential", 0.0f, 0.0625f, 0.25f, 1.0f },
        { -1, "", 0.0f, 0.25f, 0.5f, 1.0f }, // unknown shapes are linear and nameless
        { 4, "", 0.0f, 0.25f, 0.5f, 1.0f },
    };
    for (auto c : cases)
    {
        SCOPED_TRACE (c.shape);
        EXPECT_EQ (fadeShapeName (c.shape), juce::String (c.name));
        EXPECT_NEAR (fadeCurve (c.shape, 0.0f), c.at0, 1e-6f);
        EXPECT_NEAR (fadeCurve (c.shape, 0.25f), c.atQuarter, 1e-6f);
        EXPECT_NEAR (fadeCurve (c.shape, 0.5f), c.atHalf, 1e-6f);
        EXPECT_NEAR (fadeCurve (c.shape, 1.0f), c.at1, 1e-6f);
        // Values outside 0..1 must give exactly the end values.
        EXPECT_EQ (fadeCurve (c.shape, -3.0f), fadeCurve (c.shape, 0.0f)); // x is clamped first
        EXPECT_EQ (fadeCurve (c.shape, 7.0f), fadeCurve (c.shape, 1.0f));
    }
}

TEST (Decibels, GainConversions)
{
    // The expected values follow 10^(dB/20), with -100 dB as a floor. At or below -100 dB the gain
    // is exactly zero, and any gain of zero, below zero or tiny converts back to -100.
    EXPECT_EQ (dbToGain (0.0f), 1.0f);
    EXPECT_NEAR (dbToGain (20.0f), 10.0f, 1e-5f);
    EXPECT_NEAR (dbToGain (-6.0f), 0.501187f, 1e-6f);
    EXPECT_EQ (dbToGain (-100.0f), 0.0f);
    EXPECT_EQ (dbToGain (-140.0f), 0.0f);
    EXPECT_GT (dbToGain (-99.0f), 0.0f);
    EXPECT_EQ (gainToDb (0.0f), -100.0f);
    EXPECT_EQ (gainToDb (-1.0f), -100.0f);
    EXPECT_EQ (gainToDb (1e-9f), -100.0f);
    EXPECT_NEAR (gainToDb (10.0f), 20.0f, 1e-5f);
    EXPECT_NEAR (gainToDb (dbToGain (-13.5f)), -13.5f, 1e-4f);
}

//==============================================================================
TEST (TakeEdits, FreshList)
{
    const TakeEdits e = TakeEdits::forLength (1000);
    EXPECT_EQ (e.segments, (Segs { { 0, 1000, false } }));
    EXPECT_EQ (e.trimIn, 0);
    EXPECT_EQ (e.trimOut, 1000);
    EXPECT_EQ (e.fadeIn, 0);
    EXPECT_EQ (e.fadeOut, 0);
    // A fresh list defaults both fade shapes to the S-curve, with zero-length fades and 0 dB
    // overall.
    EXPECT_EQ (e.fadeInShape, fadeSCurve);
    EXPECT_EQ (e.fadeOutShape, fadeSCurve);
    EXPECT_EQ (e.gain, 0.0f);
    EXPECT_TRUE (e.gains.empty());
    // A zero-length list has no segments and equals a default-constructed one.
    EXPECT_EQ (TakeEdits::forLength (0), TakeEdits());
    EXPECT_TRUE (TakeEdits::forLength (0).segments.empty());
}

TEST (TakeEdits, SourcePositionsAndJoins)
{
    // The pieces are 10, 5 and 3 frames long, 18 in total. The reversed one plays 504 down to 500.
    const TakeEdits e = withSegments ({ { 100, 110, false }, { 500, 505, true }, { 0, 3, false } });
    EXPECT_EQ (e.totalLength(), 18);
    const int64_t expected[] = { 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 504, 503, 502, 501, 500, 0, 1, 2 };
    for (int64_t p = 0; p < 18; ++p)
        EXPECT_EQ (e.sourcePosition (p), expected[p]) << p;
    // Positions outside 0..17 map to -1.
    EXPECT_EQ (e.sourcePosition (-1), -1);
    EXPECT_EQ (e.sourcePosition (18), -1);
    // Joins are the edit positions where the second and later segments begin (10 and 10 + 5 = 15).
    // A single segment has none.
    EXPECT_EQ (e.joinPositions(), (std::vector<int64_t> { 10, 15 }));
    EXPECT_TRUE (TakeEdits::forLength (5).joinPositions().empty());
}

TEST (TakeEdits, NormaliseCases)
{
    struct Case
    {
        const char* what;
        TakeEdits before;
        TakeEdits after;
    };
    std::vector<Case> cases;
    // Each case records a list before normalising and the exact list expected after it.
    const auto add = [&] (const char* what, TakeEdits before, auto change)
    {
        TakeEdits after = before;
        change (after);
        cases.push_back ({ what, before, after });
    };

    // Here 0..100 and 100..200 play on from one another. The reversed 500..600 (playing 599..500)
    // is followed by 400..500 (499..400), which also continues it. The forward 300..400 followed
    // by the reversed 200..300 does not continue, and 5..5 is empty.
    TakeEdits merge = withSegments ({ { 0, 100, false },
                                      { 100, 200, false },
                                      { 5, 5, false },
                                      { 500, 600, true },
                                      { 400, 500, true },
                                      { 300, 400, false },
                                      { 200, 300, true } });
    add ("merges continuing neighbours and drops empty segments", merge,
         [] (TakeEdits& e) {
             e.segments = { { 0, 200, false }, { 400, 600, true }, { 300, 400, false }, { 200, 300, true } };
         });

    TakeEdits trims = TakeEdits::forLength (1000);
    trims.trimIn = -5;
    trims.trimOut = 2000;
    add ("trimIn of -5 becomes 0, trimOut clamps to the total", trims,
         [] (TakeEdits& e)
         {
             e.trimIn = 0;
             e.trimOut = 1000;
         });

    TakeEdits crossed = TakeEdits::forLength (1000);
    crossed.trimIn = 700;
    crossed.trimOut = 300;
    add ("trimOut is raised to trimIn", crossed, [] (TakeEdits& e) { e.trimOut = 700; });

    TakeEdits fades = TakeEdits::forLength (1000);
    fades.fadeIn = 600;
    fades.fadeOut = 600;
    // Fades summing to more than the kept length are scaled to fit it.
    add ("fades of 600 and 600 on 1000 become 500 and 500", fades,
         [] (TakeEdits& e)
         {
             e.fadeIn = 500;
             e.fadeOut = 500;
         });

    TakeEdits uneven = TakeEdits::forLength (1000);
    uneven.fadeIn = 700;
    uneven.fadeOut = 500;
    // The fades sum to 1200 over 1000 kept frames. Scaling gives 700 × 1000 / 1200 = 583.3 → 583
    // and 500 × 1000 / 1200 = 416.7 → 416.
    add ("uneven fades shrink in proportion, rounded down", uneven,
         [] (TakeEdits& e)
         {
             e.fadeIn = 583;
             e.fadeOut = 416;
         });

    TakeEdits longFades = TakeEdits::forLength (1000);
    longFades.trimIn = 100;
    longFades.trimOut = 400;
    longFades.fadeIn = 5000;
    longFades.fadeOut = -20;
    // The kept length is 300, so fadeIn 5000 drops to 300 and fadeOut -20 rises to 0. Their sum
    // then fits without scaling.
    add ("a fade is first clamped into the kept length", longFades,
         [] (TakeEdits& e)
         {
             e.fadeIn = 300;
             e.fadeOut = 0;
         });

    TakeEdits loud = TakeEdits::forLength (1000);
    loud.gain = 30.0f;
    // The overall gain is clamped to the range -60 to +24 dB.
    add ("a gain of +30 dB becomes +24", loud, [] (TakeEdits& e) { e.gain = 24.0f; });

    TakeEdits quiet = TakeEdits::forLength (1000);
    quiet.gain = -75.0f;
    add ("a gain of -75 dB becomes -60", quiet, [] (TakeEdits& e) { e.gain = -60.0f; });

    TakeEdits changes = TakeEdits::forLength (1000);
    // Ranges are clamped into 0..1000, which turns -50..100 into 0..100 and 900..1500 into
    // 900..1000. dB values are clamped to -60 and +24. Changes dropped are the 0.005 dB one, the
    // empty 30..30, the reversed 60..40 (not swapped) and 2000..3000, which clamps to empty.
    changes.gains = { { -50, 100, 3.0f }, { 900, 1500, -80.0f }, { 10, 20, 0.005f }, { 30, 30, 6.0f },
                      { 60, 40, 6.0f },   { 2000, 3000, 1.0f },  { 200, 300, 40.0f } };
    add ("gain changes are clamped, empty or tiny ones dropped, order kept", changes,
         [] (TakeEdits& e) {
             e.gains = { { 0, 100, 3.0f }, { 900, 1000, -60.0f }, { 200, 300, 24.0f } };
         });

    for (auto& c : cases)
    {
        TakeEdits e = c.before;
        e.normalise();
        EXPECT_EQ (e, c.after) << c.what;
        EXPECT_TRUE (test::keepsInvariants (e)) << c.what;
    }
}

TEST (TakeEdits, KeepRange)
{
    TakeEdits e = TakeEdits::forLength (1000);
    // keepRange only moves the trims and never touches the segments.
    e.keepRange (200, 700);
    EXPECT_EQ (e.trimIn, 200);
    EXPECT_EQ (e.trimOut, 700);
    EXPECT_EQ (e.segments, TakeEdits::forLength (1000).segments);

    const TakeEdits before = e;
    // An empty range or a reversed one leaves the list unchanged.
    e.keepRange (500, 500);
    e.keepRange (600, 100);
    EXPECT_EQ (e, before);

    // Out-of-range ends clamp to the list's extent.
    e.keepRange (-100, 5000);
    EXPECT_EQ (e.trimIn, 0);
    EXPECT_EQ (e.trimOut, 1000);
}

TEST (TakeEdits, SplitAt)
{
    TakeEdits e = withSegments ({ { 0, 100, false }, { 200, 300, true } });
    e.splitAt (40);
    // Splitting inside a forward piece gives two adjacent pieces. They stay unmerged because
    // splitAt does not normalise.
    EXPECT_EQ (e.segments, (Segs { { 0, 40, false }, { 40, 100, false }, { 200, 300, true } }));
    e.splitAt (130); // 30 into the reversed piece, which plays 299 down to 200
    EXPECT_EQ (e.segments, (Segs { { 0, 40, false }, { 40, 100, false }, { 270, 300, true }, { 200, 270, true } }));
    const TakeEdits before = e;
    // Each of these positions lies on a join (0, 40, 100, 130, and 200, the total) or outside the
    // list.
    for (int64_t p : { -10, 0, 40, 100, 130, 200, 250 })
        e.splitAt (p); // on a join or outside: nothing
    EXPECT_EQ (e, before);
    // Position 130 is the first frame of the second reversed half, which plays 269 downward.
    EXPECT_EQ (e.sourcePosition (130), 269);
}

TEST (TakeEdits, Cut)
{
    TakeEdits e = TakeEdits::forLength (1000);
    e.cut (100, 200);
    EXPECT_EQ (e.segments, (Segs { { 0, 100, false }, { 200, 1000, false } }));
    EXPECT_EQ (e.trimIn, 0);
    EXPECT_EQ (e.trimOut, 900);

    // reversed pieces keep the frames they play
    TakeEdits r = withSegments ({ { 0, 100, true } }); // plays 99 .. 0
    r.cut (10, 30);
    // The cut removes edit positions 10..29, which are source frames 89 down to 70. What remains
    // is 99..90 and then 69..0, still reversed.
    EXPECT_EQ (r.segments, (Segs { { 90, 100, true }, { 0, 70, true } }));
    EXPECT_EQ (r.sourcePosition (10), 69);

    // positions inside the cut move to its start, those after it move back
    TakeEdits g = TakeEdits::forLength (1000);
    g.trimIn = 150;
    g.trimOut = 950;
    // With the cut 100..200 removing 100 frames, endpoints inside it go to 100 and later ones drop
    // by 100. 150..600 becomes 100..500 and 50..300 becomes 50..200. 120..180 collapses to
    // 100..100 and is dropped. The trims follow the same rule: 150 → 100 and 950 → 850.
    g.gains = { { 150, 600, 2.0f }, { 120, 180, -3.0f }, { 50, 300, 1.0f }, { 400, 500, 4.0f } };
    g.cut (100, 200);
    EXPECT_EQ (g.trimIn, 100);
    EXPECT_EQ (g.trimOut, 850);
    EXPECT_EQ (g.gains, (std::vector<GainChange> { { 100, 500, 2.0f }, { 50, 200, 1.0f }, { 300, 400, 4.0f } }));

    // out-of-range and reversed positions
    TakeEdits c = TakeEdits::forLength (1000);
    // Cut ends are clamped into the list. -50..10 removes 0..10, and 980..5000 removes 980..990,
    // the end of the 990 left.
    c.cut (-50, 10);
    EXPECT_EQ (c.segments, (Segs { { 10, 1000, false } }));
    c.cut (980, 5000);
    EXPECT_EQ (c.segments, (Segs { { 10, 990, false } }));
    const TakeEdits before = c;
    // Reversed, empty and wholly out-of-range cuts change nothing.
    c.cut (500, 400);
    c.cut (300, 300);
    c.cut (2000, 3000);
    EXPECT_EQ (c, before);

    // a cut across several segments
    TakeEdits m = withSegments ({ { 0, 100, false }, { 500, 600, true }, { 200, 300, false } });
    // The cut covers 0..100's tail from 50, all of the reversed 500..600 (positions 100..200) and
    // source 200..250 (positions 200..250).
    m.cut (50, 250);
    EXPECT_EQ (m.segments, (Segs { { 0, 50, false }, { 250, 300, false } }));
}

TEST (TakeEdits, Reverse)
{
    TakeEdits e = TakeEdits::forLength (1000);
    // Reversing a single frame leaves the list equal to before.
    e.reverse (10, 11);
    EXPECT_EQ (e, TakeEdits::forLength (1000));

    e.reverse (300, 600);
    EXPECT_EQ (e.segments, (Segs { { 0, 300, false }, { 300, 600, true }, { 600, 1000, false } }));
    EXPECT_EQ (e.sourcePosition (300), 599);
    e.reverse (300, 600);
    EXPECT_EQ (e, TakeEdits::forLength (1000));

    // a range over several segments: order reversed, each flipped
    TakeEdits m = withSegments ({ { 0, 100, false }, { 500, 600, true }, { 200, 300, false } });
    // Positions 50..250 cover source 50..100 forward, 500..600 reversed and 200..250 forward.
    // Reversing lists these backwards with each direction flipped.
    m.reverse (50, 250);
    EXPECT_EQ (
        m.segments,
        (Segs { { 0, 50, false }, { 200, 250, true }, { 500, 600, false }, { 50, 100, true }, { 250, 300, false } }));

    // gain changes entirely inside are mirrored, others stay
    TakeEdits g = TakeEdits::forLength (1000);
    // Only 110..150 lies strictly inside 100..200, and it mirrors to 300 - 150 .. 300 - 110 =
    // 150..190. 50..150 crosses the range edge and stays. 100..200 is the range itself, so
    // mirroring maps it onto itself.
    g.gains = { { 110, 150, 3.0f }, { 50, 150, 2.0f }, { 100, 200, 1.0f } };
    g.reverse (100, 200);
    EXPECT_EQ (g.gains, (std::vector<GainChange> { { 150, 190, 3.0f }, { 50, 150, 2.0f }, { 100, 200, 1.0f } }));

    // trims and fades are not mirrored
    TakeEdits t = TakeEdits::forLength (1000);
    t.trimIn = 100;
    t.fadeIn = 50;
    t.reverse (0, 1000);
    // Reversing the whole list leaves trims and fades where they are, and only flips the segment.
    EXPECT_EQ (t.trimIn, 100);
    EXPECT_EQ (t.fadeIn, 50);
    EXPECT_EQ (t.segments, (Segs { { 0, 1000, true } }));
}

TEST (TakeEdits, AddGainAndGainFor)
{
    TakeEdits e = TakeEdits::forLength (2000);
    e.addGain (0, 1000, 1.0f);
    // A change on an existing exact range adds its dB into that entry instead of adding a second
    // one.
    e.addGain (0, 1000, 1.0f);
    EXPECT_EQ (e.gains.size(), 1u);
    EXPECT_FLOAT_EQ (e.gainFor (0, 1000), 2.0f);
    // gainFor matches only an exact range and returns 0 for anything else.
    EXPECT_EQ (e.gainFor (0, 999), 0.0f);
    e.addGain (500, 1500, -4.0f);
    EXPECT_EQ (e.gains.size(), 2u);
    e.addGain (0, 1000, -2.0f);
    // Bringing 0..1000 back to 0 dB removes it.
    EXPECT_EQ (e.gains, (std::vector<GainChange> { { 500, 1500, -4.0f } }));
    e.addGain (700, 700, 3.0f);
    // Empty and reversed ranges are ignored.
    e.addGain (900, 800, 3.0f);
    EXPECT_EQ (e.gains.size(), 1u);
    e.addGain (0, 100, 50.0f);
    // Accumulated dB is clamped at +24.
    EXPECT_EQ (e.gainFor (0, 100), 24.0f);
}

TEST (TakeEdits, GainAtRampsAndFades)
{
    TakeEdits e = TakeEdits::forLength (20000);
    // The ramps cover half the change or 256 frames, whichever is shorter.
    e.addGain (1000, 1100, 6.0f);   // 100 frames: ramps over 50
    e.addGain (5000, 15000, -6.0f); // 10 000 frames: ramps over 256
    const float up = dbToGain (6.0f), down = dbToGain (-6.0f);
    // Ramps are linear in gain, not in dB. Frame k of a ramp uses t = (k + 0.5) / rampLength, so
    // neither end frame is exactly 1 or the full gain.
    const auto ramp = [] (float v, double t) { return (v - 1.0f) * float (t) + 1.0f; };

    // 100 frames: up over the first 50, down over the last 50, no flat middle
    EXPECT_EQ (e.gainAt (999), 1.0f);
    EXPECT_FLOAT_EQ (e.gainAt (1000), ramp (up, 0.5 / 50));
    EXPECT_FLOAT_EQ (e.gainAt (1049), ramp (up, 49.5 / 50));
    // Frame 1050 is the first frame of the down ramp, mirroring 1049, so the peak is held for two
    // frames.
    EXPECT_FLOAT_EQ (e.gainAt (1050), ramp (up, 49.5 / 50));
    EXPECT_FLOAT_EQ (e.gainAt (1099), ramp (up, 0.5 / 50));
    EXPECT_EQ (e.gainAt (1100), 1.0f);
    // 10 000 frames: 256 frames each way, flat between
    EXPECT_FLOAT_EQ (e.gainAt (5000), ramp (down, 0.5 / 256));
    EXPECT_FLOAT_EQ (e.gainAt (5255), ramp (down, 255.5 / 256));
    EXPECT_FLOAT_EQ (e.gainAt (5256), down);
    EXPECT_FLOAT_EQ (e.gainAt (14743), down);
    EXPECT_FLOAT_EQ (e.gainAt (14744), ramp (down, 255.5 / 256));

    // overlapping changes multiply
    e.addGain (6000, 8000, 6.0f);
    EXPECT_FLOAT_EQ (e.gainAt (7000), down * up);

    // a one-frame change has no ramp
    e.addGain (17000, 17001, 6.0f);
    EXPECT_FLOAT_EQ (e.gainAt (17000), up);

    // fades, trims and the overall gain
    TakeEdits f = TakeEdits::forLength (1000);
    f.trimIn = 100;
    f.trimOut = 900;
    f.fadeIn = 100;
    f.fadeOut = 200;
    f.fadeInShape = fadeLinear;
    f.fadeOutShape = fadeExponential;
    f.gain = -6.0f;
    const float base = dbToGain (-6.0f);
    // Outside trimIn..trimOut the gain is zero.
    EXPECT_EQ (f.gainAt (99), 0.0f);
    EXPECT_EQ (f.gainAt (900), 0.0f);
    // The first kept frame is half a frame into the 100-frame linear fade: 0.5 / 100 = 0.005.
    EXPECT_FLOAT_EQ (f.gainAt (100), base * 0.005f);
    EXPECT_FLOAT_EQ (f.gainAt (199), base * 0.995f);
    EXPECT_FLOAT_EQ (f.gainAt (200), base);
    EXPECT_FLOAT_EQ (f.gainAt (699), base);
    // The exponential fade-out squares the linear fraction. Position 700 has 199.5 of 200 fade
    // frames left, giving (199.5/200)².
    EXPECT_FLOAT_EQ (f.gainAt (700), base * (199.5f / 200) * (199.5f / 200));
    EXPECT_FLOAT_EQ (f.gainAt (899), base * (0.5f / 200) * (0.5f / 200));
}

// Fades and ramps depend on distances between positions, so they must sound
// the same 4e9 frames into a 24-hour take as at its start.
TEST (TakeEdits, FadesAndRampsStaySmoothFarIntoALongTake)
{
    // This is 2^32 + 12345, far beyond the 2^24 integers a float holds exactly.
    const int64_t far = (int64_t (1) << 32) + 12345; // well past 2^24
    const auto shifted = [] (int64_t shift)
    {
        TakeEdits e = TakeEdits::forLength (shift + 100000);
        e.trimIn = shift;
        e.trimOut = shift + 90000;
        e.fadeIn = 1000;
        e.fadeOut = 3000;
        e.addGain (shift + 20000, shift + 20300, 6.0f);
        e.addGain (shift + 40000, shift + 40101, -9.0f);
        return e;
    };
    for (int shape = 0; shape < 4; ++shape)
    {
        TakeEdits nearStart = shifted (0), farOut = shifted (far);
        nearStart.fadeInShape = nearStart.fadeOutShape = farOut.fadeInShape = farOut.fadeOutShape = shape;
        for (int64_t d = 0; d < 90000; ++d)
            ASSERT_EQ (farOut.gainAt (far + d), nearStart.gainAt (d)) << "shape " << shape << " at " << d;
    }

    // A fade longer than 2^24 frames ending 4e9 frames in: every frame moves
    // the gain by about 1 / fadeOut, never in steps of many frames at once.
    TakeEdits longFade = TakeEdits::forLength (far + 10);
    longFade.trimIn = 0;
    longFade.trimOut = far;
    // A fade of 2^25 + 3 frames is longer than a float can count frame by frame.
    longFade.fadeOut = (int64_t (1) << 25) + 3;
    longFade.fadeOutShape = fadeLinear;
    const double step = 1.0 / double (longFade.fadeOut);
    for (int64_t from : { far - longFade.fadeOut, far - (int64_t (1) << 24), far - 5000000, far - 3000 })
    {
        float previous = longFade.gainAt (from);
        for (int64_t p = from + 1; p < from + 3000; ++p)
        {
            const float g = longFade.gainAt (p);
            ASSERT_LE (g, previous) << p;
            // Each frame may drop by at most about two linear steps of 1/fadeOut and must never
            // rise.
            ASSERT_LT (double (previous - g), 2.0 * step + 1e-7) << p;
            previous = g;
        }
    }
    // Halfway through a linear fade the gain is 0.5.
    EXPECT_NEAR (longFade.gainAt (far - longFade.fadeOut / 2), 0.5f, 1e-6f);
}

TEST (TakeEdits, EditedMinMaxReadsThroughCutsAndReversedPiecesLikeAScan)
{
    const int64_t frames = 300000;
    auto take = test::makeTake (frames, 2);
    auto edits = TakeEdits::forLength (frames);
    edits.cut (1000, 70000);       // across a block boundary
    edits.reverse (20000, 150000); // a reversed piece over whole blocks
    edits.cut (5, 6);
    const int64_t total = edits.totalLength();

    std::mt19937 rng (11);
    std::uniform_int_distribution<int64_t> pos (-100, total + 100);
    for (int i = 0; i < 300; ++i)
    {
        int64_t a = pos (rng), b = pos (rng);
        // Every third span is short (1 + i frames) so that spans within one piece are covered as
        // well.
        if (i % 3 == 0)
            b = a + 1 + i; // short spans too
        for (int c = 0; c < 2; ++c)
        {
            // What playing the list gives, position by position.
            bool any = false;
            float mn = 0.0f, mx = 0.0f;
            // The scan clamps the span to 0..total. An empty result leaves the expected minimum
            // and maximum at 0, so editedMinMax must return (0, 0) there too.
            for (int64_t p = std::max<int64_t> (a, 0); p < std::min (b, total); ++p)
            {
                const auto source = edits.sourcePosition (p);
                const float v = test::signalAt (c, source);
                mn = any ? std::min (mn, v) : v;
                mx = any ? std::max (mx, v) : v;
                any = true;
            }
            const auto got = editedMinMax (*take, edits, c, a, b);
            ASSERT_EQ (got.first, mn) << a << ".." << b << " channel " << c;
            ASSERT_EQ (got.second, mx) << a << ".." << b << " channel " << c;
        }
    }
}

TEST (TakeEdits, PlanCut)
{
    // Ends within 960 frames (20 ms at this rate) of the kept part's start or end count as
    // touching it.
    const double rate = 48000.0; // 20 ms = 960 frames
    TakeEdits e = TakeEdits::forLength (100000);
    e.trimIn = 10000;
    e.trimOut = 90000;

    struct Case
    {
        int64_t a, b;
        CutPlan::Kind kind;
        int64_t amount, trimIn, trimOut, total;
    };
    const Case cases[] = {
        { 10500, 50000, CutPlan::trimStart, 40000, 50000, 90000, 100000 }, // starts within 20 ms of the start
        { 9000, 50000, CutPlan::trimStart, 40000, 50000, 90000, 100000 },  // starts before the kept part
        { 10961, 50000, CutPlan::cutOut, 39039, 10000, 50961, 60961 },     // 961 frames in: inside
        { 50000, 89500, CutPlan::trimEnd, 40000, 10000, 50000, 100000 },
        { 50000, 95000, CutPlan::trimEnd, 40000, 10000, 50000, 100000 },
        { 5000, 89040, CutPlan::cutOut, 84040, 5000, 5960, 15960 },    // touches both ends: cut out
        { 30000, 40000, CutPlan::cutOut, 10000, 10000, 80000, 90000 }, // inside: frames removed
        { 10000, 90000, CutPlan::cutOut, 80000, 10000, 10000, 20000 }, // both ends: cut out, kept part empty
    };
    for (auto& c : cases)
    {
        const CutPlan plan = planCut (e, c.a, c.b, rate);
        SCOPED_TRACE (std::to_string (c.a) + ".." + std::to_string (c.b));
        EXPECT_EQ (plan.kind, c.kind);
        EXPECT_EQ (plan.amount, c.amount);
        EXPECT_EQ (plan.result.trimIn, c.trimIn);
        EXPECT_EQ (plan.result.trimOut, c.trimOut);
        EXPECT_EQ (plan.result.totalLength(), c.total);
        EXPECT_TRUE (test::keepsInvariants (plan.result));
        // Trims leave the segments unchanged, so only a cutOut may rewrite them.
        if (c.kind != CutPlan::cutOut)
        {
            EXPECT_EQ (plan.result.segments, e.segments);
        }
    }

    // a trim that shortens the kept part below its fades shortens the fades
    TakeEdits faded = e;
    faded.fadeOut = 30000;
    // Trimming to 70000 leaves 60000 kept frames, so a 30000-frame fade-out still fits.
    const CutPlan plan = planCut (faded, 70000, 90000, rate);
    EXPECT_EQ (plan.kind, CutPlan::trimEnd);
    EXPECT_EQ (plan.result.fadeOut, 30000);
    const CutPlan shorter = planCut (faded, 30000, 90000, rate);
    EXPECT_EQ (shorter.result.trimOut, 30000);
    // Trimming to 30000 leaves only 20000 kept frames, so the fade-out is clamped to that.
    EXPECT_EQ (shorter.result.fadeOut, 20000);
}

} // namespace
} // namespace lorikeet
