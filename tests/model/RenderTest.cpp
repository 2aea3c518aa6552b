/*
 * Tests renderEdited, which plays a take through a TakeEdits list into caller-supplied output
 * buffers, and peakOfEdited. Each test builds a take with makeTake, whose frame values signalAt
 * predicts. Rendered frames are then compared bit-exactly against hand-computed expectations,
 * against the frame-by-frame referenceRender, or against the same list rendered in other block
 * sizes. The cases cover join crossfades, mapping channels to outputs, empty calls and
 * independence from call boundaries. Random edit sequences also check that every list operation
 * keeps test::keepsInvariants and that rendering still matches the reference afterwards.
 */
#include "ModelTestHelpers.h"

#include <algorithm>
#include <random>

namespace lorikeet
{
namespace
{
using test::makeTake;
using test::referenceRender;
using test::render;
using test::signalAt;

::testing::AssertionResult sameSamples (const std::vector<std::vector<float>>& got,
                                        const std::vector<std::vector<float>>& want)
{
    // Output counts must agree first. After that, each frame is compared with ==, with no
    // tolerance, and the first differing output and frame are reported. A NaN therefore never
    // matches.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "output count " << got.size() << " vs " << want.size();
    for (size_t j = 0; j < got.size(); ++j)
        for (size_t i = 0; i < got[j].size(); ++i)
            if (! (got[j][i] == want[j][i]))
                return ::testing::AssertionFailure()
                       << "output " << j << " frame " << i << ": " << got[j][i] << " vs " << want[j][i];
    return ::testing::AssertionSuccess();
}

// The window starts 100 frames before the list, so output index i plays edit position i - 100.
// Only positions 0 to 999 carry the take, and everything else must be exact zeros.
TEST (RenderEdited, FreshListPlaysTheTakeThenSilence)
{
    auto take = makeTake (1000, 2);
    const auto out = render (*take, TakeEdits::forLength (1000), -100, 1300, 2);
    for (int i = 0; i < 1300; ++i)
    {
        const int64_t p = i - 100;
        const bool inside = p >= 0 && p < 1000;
        ASSERT_EQ (out[0][size_t (i)], inside ? signalAt (0, p) : 0.0f) << p;
        ASSERT_EQ (out[1][size_t (i)], inside ? signalAt (1, p) : 0.0f) << p;
    }
}

TEST (RenderEdited, CutJoinIsCrossfadedAroundTheJoin)
{
    // At 48000 Hz the crossfade half-width is capped at 120 frames, and the pieces either side of
    // the join can shrink it further.
    auto take = makeTake (1000, 1, 48000.0);
    TakeEdits e = TakeEdits::forLength (1000);
    e.cut (100, 200);
    const auto out = render (*take, e, 0, 900, 1);
    for (int64_t p = 0; p < 900; ++p)
    {
        float want;
        // Outside the 100-frame crossfade window, the output is the plain source. Before the
        // window it is the frame itself. From position 150 on it is the source shifted by the 100
        // cut frames.
        if (p < 50)
            want = signalAt (0, p);
        else if (p >= 150)
            want = signalAt (0, p + 100);
        else
        {
            // m = min(120, 100 / 2, 800 / 2) = 50, centred on the join at 100
            const int64_t u = p - 100;
            // The blend weight b climbs by 1/100 per frame, from 0.5/100 at u = -50 to 99.5/100 at
            // u = 49. At the join itself (u = 0), b = 50.5/100 = 0.505.
            const float b = (float (u + 50) + 0.5f) / 100.0f;
            // Across the join, the piece before keeps reading on past 100 into source 100 + u. The
            // piece after reaches back before 200 into source 200 + u, so both sides overlap for
            // the whole fade.
            want = signalAt (0, 100 + u) * (1.0f - b) + signalAt (0, 200 + u) * b;
        }
        ASSERT_EQ (out[0][size_t (p)], want) << p;
    }
}

TEST (RenderEdited, CrossfadeReadsZerosBeyondTheTake)
{
    // The piece before the join ends at the take's last frame and the piece
    // after it starts at frame 0, so both continuations run off the take.
    auto take = makeTake (1000, 1, 48000.0);
    TakeEdits e;
    // The list has two 400-frame pieces, giving a total of 800 and a join at edit position 400.
    // Half of 400 is 200, so the full 120-frame half-width applies and the fade spans 240 frames.
    e.segments = { { 600, 1000, false }, { 0, 400, false } };
    e.trimOut = 800;
    const auto out = render (*take, e, 0, 800, 1);
    for (int64_t u = -120; u < 120; ++u)
    {
        const float b = (float (u + 120) + 0.5f) / 240.0f;
        // For u < 0 the first piece still plays its own tail, at source 1000 + u. Past that it
        // would read beyond frame 999, so the expectation is zero. Symmetrically, the second piece
        // reaching before frame 0 reads zero.
        const float before = u < 0 ? signalAt (0, 1000 + u) : 0.0f;
        const float after = u >= 0 ? signalAt (0, u) : 0.0f;
        ASSERT_EQ (out[0][size_t (400 + u)], before * (1.0f - b) + after * b) << u;
    }
}

TEST (RenderEdited, ReversingTwiceSoundsTheSame)
{
    auto take = makeTake (20000, 2);
    TakeEdits e = TakeEdits::forLength (20000);
    e.cut (3000, 3500);
    e.addGain (1000, 9000, -4.0f);
    e.fadeIn = 700;
    e.normalise();
    const auto before = render (*take, e, 0, 20000, 2);
    TakeEdits twice = e;
    twice.reverse (2000, 12345);
    // A single reverse must audibly change the output, so the round trip below is not trivially
    // true.
    EXPECT_FALSE (sameSamples (render (*take, twice, 0, 20000, 2), before));
    twice.reverse (2000, 12345);
    EXPECT_TRUE (sameSamples (render (*take, twice, 0, 20000, 2), before));
    // Reversing the same range again restores the edit list itself, not just the sound. This
    // covers its segments, gain changes and fades.
    EXPECT_EQ (twice, e);
}

TEST (RenderEdited, OutputMapping)
{
    auto mono = makeTake (3000, 1);
    auto stereo = makeTake (3000, 2);
    TakeEdits e = TakeEdits::forLength (3000);
    e.cut (1000, 1400);
    e.addGain (200, 900, 5.0f);
    for (int outs = 1; outs <= 4; ++outs)
    {
        SCOPED_TRACE (outs);
        const auto m = render (*mono, e, 0, 2600, outs);
        const auto s = render (*stereo, e, 0, 2600, outs);
        // s2 is the stereo take rendered to exactly two outputs, the baseline each other output
        // count is checked against.
        const auto s2 = render (*stereo, e, 0, 2600, 2);
        for (int j = 0; j < outs; ++j)
            EXPECT_TRUE (sameSamples ({ m[size_t (j)] }, { m[0] })); // a mono take: identical outputs
        // With one output, a stereo take is mixed down as the average of its two channels. With
        // more outputs, output j takes channel min(j, 1), so extra outputs repeat the second
        // channel.
        if (outs == 1)
        {
            std::vector<float> average (2600);
            for (size_t i = 0; i < average.size(); ++i)
                average[i] = (s2[0][i] + s2[1][i]) * 0.5f;
            EXPECT_TRUE (sameSamples (s, { average }));
        }
        else
        {
            for (int j = 0; j < outs; ++j)
                EXPECT_TRUE (sameSamples ({ s[size_t (j)] }, { s2[size_t (std::min (j, 1))] }));
        }
    }
}

TEST (RenderEdited, NothingToRenderWritesNothing)
{
    auto take = makeTake (100, 1);
    // The buffer is pre-filled with 5.0 so that any write, even zeros, would show up.
    std::vector<float> out (10, 5.0f);
    float* outs[1] = { out.data() };
    // A call with zero frames and a call with zero outputs must both leave the buffer untouched.
    renderEdited (*take, TakeEdits::forLength (100), 0, 0, outs, 1);
    renderEdited (*take, TakeEdits::forLength (100), 0, 10, outs, 0);
    EXPECT_EQ (out, std::vector<float> (10, 5.0f));
}

// Builds a dense random list from 25 rounds, each adding a reverse of up to 9000 frames, a cut of
// up to 2000 and a gain change of -12 to +12 dB on at least one frame. Start positions run up to
// the full length, so ranges may pass the end and rely on the list's own clamping. Trims, fades
// with non-default shapes and an overall gain are applied last.
TakeEdits busyList (int64_t frames, std::mt19937& rng)
{
    TakeEdits e = TakeEdits::forLength (frames);
    std::uniform_int_distribution<int64_t> pos (0, frames);
    for (int i = 0; i < 25; ++i)
    {
        const int64_t a = pos (rng);
        e.reverse (a, a + pos (rng) % 9000);
        const int64_t c = pos (rng);
        e.cut (c, c + pos (rng) % 2000);
        const int64_t g = pos (rng);
        e.addGain (g, g + 1 + pos (rng) % 4000, float (int (pos (rng) % 25) - 12));
    }
    e.trimIn = 321;
    // trimOut is taken from the length left after all the cuts, not the take's length.
    e.trimOut = e.totalLength() - 123;
    e.fadeIn = 4000;
    e.fadeOut = 2500;
    e.fadeInShape = fadeSCurve;
    e.fadeOutShape = fadeLogEqualPower;
    e.gain = 2.5f;
    e.normalise();
    return e;
}

// Whatever the caller's block size, the same frames come out: chunking,
// crossfades and gain stretches never depend on where a call starts.
TEST (RenderEdited, ResultDoesNotDependOnCallSizes)
{
    // A fixed seed makes each random list and each block split reproducible when a case fails.
    std::mt19937 rng (11);
    for (int channels : { 1, 2 })
    {
        for (double rate : { 44100.0, 48000.0, 96000.0 })
        {
            auto take = makeTake (120000, channels, rate);
            const TakeEdits e = busyList (take->length(), rng);
            const int64_t total = e.totalLength();
            for (int outs : { 1, 2 })
            {
                SCOPED_TRACE (std::to_string (channels) + " channels, " + std::to_string (rate) + " Hz, "
                              + std::to_string (outs) + " outputs");
                // The window runs 500 frames either side of the list, so silence before and after
                // is checked too.
                const auto whole = render (*take, e, -500, int (total + 1000), outs);
                EXPECT_TRUE (sameSamples (whole, referenceRender (*take, e, -500, int (total + 1000), outs)));

                std::vector<std::vector<float>> pieces (size_t (outs), std::vector<float> (size_t (total + 1000)));
                std::uniform_int_distribution<int> size (1, 3000);
                // Block sizes are drawn from 1 to 3000 and the last block is clipped to what
                // remains. Each call writes at offset done into every output and starts at edit
                // position -500 + done, so the pieces tile the same window as the whole render.
                for (int64_t done = 0; done < total + 1000;)
                {
                    const int n = int (std::min<int64_t> (size (rng), total + 1000 - done));
                    std::vector<float*> ptrs;
                    for (auto& p : pieces)
                        ptrs.push_back (p.data() + done);
                    renderEdited (*take, e, -500 + done, n, ptrs.data(), outs);
                    done += n;
                }
                EXPECT_TRUE (sameSamples (pieces, whole));
            }
        }
    }
}

// Calls that start at every edit position over a list of many short pieces,
// so every way a call can begin relative to the segment joins is met.
TEST (RenderEdited, CallsStartingAtEveryPositionOfManyShortSegments)
{
    std::mt19937 rng (17);
    // Crossfades are capped at 20 frames at 8000 Hz.
    auto take = makeTake (5000, 2, 8000.0); // crossfades of up to 20 frames
    TakeEdits e;
    // Pieces of 1 to 40 frames start every 41 source frames, so no piece ever continues the next
    // one. normalise therefore cannot merge them, and the count stays above 100 (the loop stops at
    // 120). About a third are reversed.
    for (int64_t at = 0; at + 40 < 5000 && e.segments.size() < 120; at += 41)
    {
        const int64_t length = 1 + int64_t (rng() % 40);
        e.segments.push_back ({ at, at + length, rng() % 3 == 0 });
    }
    std::shuffle (e.segments.begin(), e.segments.end(), rng);
    // A hand-built list keeps nothing until trimOut covers its total.
    e.trimOut = e.totalLength();
    e.addGain (100, 900, 3.0f);
    e.normalise();
    ASSERT_GT (e.segments.size(), 100u);

    const int64_t total = e.totalLength();
    // Every start position from 3 frames before the list to 2 after it is tried with calls of 1, 7
    // and 300 frames. This meets every offset from a join, including calls that span many joins.
    for (int n : { 1, 7, 300 })
        for (int64_t p = -3; p < total + 3; ++p)
            for (int outs : { 1, 2 })
                ASSERT_TRUE (sameSamples (render (*take, e, p, n, outs), referenceRender (*take, e, p, n, outs)))
                    << "start " << p << ", " << n << " frames, " << outs << " outputs";
}

//==============================================================================
// Random sequences of every edit operation, with out-of-range and reversed
// positions: the list keeps its invariants after every step, and renderEdited
// matches the frame-by-frame reference on random windows.
TEST (RenderEdited, RandomEditSequencesKeepInvariantsAndMatchTheReference)
{
    std::mt19937 rng (2024);
    const auto uniform = [&] (int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t> (lo, hi) (rng); };

    for (int sequence = 0; sequence < 120; ++sequence)
    {
        const int channels = 1 + sequence % 2;
        const double rate = sequence % 3 == 0 ? 8000.0 : 48000.0; // crossfades of 20 and 120 frames
        const int64_t takeFrames = uniform (500, 6000);
        auto take = makeTake (takeFrames, channels, rate);
        // sometimes the list runs on past the frames written so far, as while recording
        TakeEdits e = TakeEdits::forLength (sequence % 5 == 0 ? takeFrames + 700 : takeFrames);

        bool splitApart = false; // splitAt leaves halves unmerged until a change normalises
        for (int step = 0; step < 25; ++step)
        {
            const TakeEdits before = e;
            const int64_t total = e.totalLength();
            const auto anyPos = [&] { return uniform (-200, total + 200); };
            // Values 0 to 10 pick an operation and 11 falls through to a plain normalise.
            const int op = int (uniform (0, 11));
            bool split = false;
            std::string what;
            switch (op)
            {
                case 0:
                {
                    const int64_t a = anyPos(), b = anyPos();
                    e.cut (a, b);
                    what = "cut";
                    break;
                }
                case 1:
                {
                    const int64_t a = uniform (0, total);
                    e.cut (a, a + uniform (1, 300));
                    what = "short cut";
                    break;
                }
                case 2:
                {
                    const int64_t a = anyPos(), b = anyPos();
                    e.keepRange (a, b);
                    what = "keep";
                    break;
                }
                case 3:
                {
                    const int64_t a = anyPos(), b = anyPos();
                    e.reverse (a, b);
                    what = "reverse";
                    break;
                }
                case 4:
                {
                    const int64_t a = uniform (0, total);
                    e.reverse (a, a + uniform (0, 400));
                    what = "short reverse";
                    break;
                }
                case 5:
                    e.splitAt (anyPos());
                    split = true;
                    what = "split";
                    break;
                case 6:
                {
                    const int64_t a = anyPos(), b = anyPos();
                    e.addGain (a, b, float (uniform (-800, 400)) * 0.1f);
                    // Half the time the newest change is re-added, either negated (cancelling to 0
                    // dB) or with 0 dB (leaving it as is).
                    if (! e.gains.empty() && uniform (0, 1) == 0) // the same range again, maybe back to 0 dB
                        e.addGain (e.gains.back().from, e.gains.back().to, -e.gains.back().db * float (uniform (0, 1)));
                    what = "gain";
                    break;
                }
                case 7:
                    e.trimIn = anyPos();
                    e.trimOut = anyPos();
                    e.normalise();
                    what = "trims";
                    break;
                case 8:
                    e.fadeIn = uniform (-100, total + 100);
                    e.fadeOut = uniform (-100, total + 100);
                    e.fadeInShape = int (uniform (-1, 4));
                    e.fadeOutShape = int (uniform (-1, 4));
                    e.normalise();
                    what = "fades";
                    break;
                case 9:
                    e.gain = float (uniform (-900, 400)) * 0.1f;
                    e.normalise();
                    what = "volume";
                    break;
                case 10:
                {
                    // planCut returns a new list rather than changing e, so its result replaces
                    // the list here.
                    const CutPlan plan = planCut (e, anyPos(), anyPos(), rate);
                    e = plan.result;
                    EXPECT_GE (plan.amount, 0);
                    what = "planCut";
                    break;
                }
                default:
                    e.normalise();
                    what = "normalise";
                    break;
            }
            SCOPED_TRACE ("sequence " + std::to_string (sequence) + " step " + std::to_string (step) + " " + what);
            if (split)
                splitApart = true;
            else if (e != before)
                splitApart = false; // every change but splitAt ends by normalising
            // keepsInvariants is told whether unmerged split halves are allowed. A split is only
            // allowed to stay apart until the next real change normalises it.
            ASSERT_TRUE (test::keepsInvariants (e, splitApart));

            for (int window = 0; window < 2; ++window)
            {
                const int64_t start = uniform (-300, e.totalLength() + 100);
                const int n = int (uniform (1, 2500));
                const int outs = int (uniform (1, 3));
                ASSERT_TRUE (
                    sameSamples (render (*take, e, start, n, outs), referenceRender (*take, e, start, n, outs)))
                    << "window " << start << " + " << n << ", " << outs << " outputs";
            }
        }

        // reversing any range twice gives back the same list
        const int64_t a = uniform (-100, e.totalLength() + 100), b = uniform (-100, e.totalLength() + 100);
        TakeEdits twice = e;
        // Normalising first undoes any pending split, since reverse normalises and the comparison
        // would otherwise fail on merged halves.
        twice.normalise();
        const TakeEdits before = twice;
        twice.reverse (a, b);
        twice.reverse (a, b);
        EXPECT_EQ (twice, before) << "reverse " << a << ".." << b << " in sequence " << sequence;
    }
}

//==============================================================================
TEST (PeakOfEdited, CountsFadesAndGainChangesButNotTheVolume)
{
    const int64_t frames = 20000;
    // The take is filled with constants rather than makeTake, so each channel has a single known
    // spike.
    auto take = std::make_shared<Take> (48000.0, 2, 10.0);
    std::vector<float> l (size_t (frames), 0.25f), r (size_t (frames), -0.125f);
    l[5000] = -0.8f; // the loudest sample
    r[15000] = 0.5f;
    const float* src[2] = { l.data(), r.data() };
    take->append (src, frames);

    TakeEdits e = TakeEdits::forLength (frames);
    e.gain = 12.0f; // ignored
    // The overall gain does not scale the peak.
    EXPECT_FLOAT_EQ (peakOfEdited (*take, e), 0.8f);

    // The change is 2000 frames long and ramps over 256 frames each way, so 5000 sits in its flat
    // part at the full +6 dB.
    e.addGain (4000, 6000, 6.0f); // the spike in the flat middle of the change
    EXPECT_FLOAT_EQ (peakOfEdited (*take, e), 0.8f * dbToGain (6.0f));

    e.trimIn = 10000;
    e.normalise();
    // Trimming in at 10000 drops the left spike, leaving the right channel's 0.5 at 15000 as the
    // loudest.
    EXPECT_FLOAT_EQ (peakOfEdited (*take, e), 0.5f);

    e.fadeOut = 10000; // fade-out over the right-hand spike at 15000
    e.fadeOutShape = fadeLinear;
    e.normalise();
    // now the loudest is the first kept frame: 0.25 x (10000 - 0.5) / 10000
    EXPECT_FLOAT_EQ (peakOfEdited (*take, e), 0.25f * 0.99995f);

    e.trimOut = e.trimIn;
    e.normalise();
    // An empty kept part has a peak of exactly zero.
    EXPECT_EQ (peakOfEdited (*take, e), 0.0f);
}

} // namespace
} // namespace lorikeet
