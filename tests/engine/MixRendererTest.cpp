/*
 * Checks the mix renderer from outside by rendering test takes and reading back samples. It covers
 * who is heard under solo and mute, balance, volume ramps, sample-exact reads, pitch under rate
 * conversion and speed, repeatable output across block sizes, silence, and the per-track peak
 * meters. Takes come from generator lambdas passed to test::makeTake. Each renderer is prepared
 * before it renders, and renderRange feeds it consecutive blocks so the tape position advances
 * with the output. measuredHz turns a rendered channel back into a frequency.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/MixRenderer.h"
#include "support/TestTakes.h"

namespace lorikeet
{

namespace
{
constexpr double pi = 3.14159265358979323846;

// Both channels of every frame hold `value`; by default the take is one second at 48 kHz.
std::shared_ptr<Take> constantTake (float value, int64_t frames = 48000, double rate = 48000.0)
{
    return test::makeTake (frames, rate, 2, [value] (int, int64_t) { return value; });
}

// The lambda ignores the channel, so both channels carry the same sine at half amplitude, starting
// at zero at frame 0.
std::shared_ptr<Take> sineTake (double hz, double rate, int64_t frames)
{
    return test::makeTake (frames, rate, 2,
                           [hz, rate] (int, int64_t f)
                           { return 0.5f * (float) std::sin (2.0 * pi * hz * (double) f / rate); });
}

/** Renders [start, start + n) in blocks of `block`; returns left and right. */
std::pair<std::vector<float>, std::vector<float>> renderRange (MixRenderer& r, const TapeState& tape,
                                                               MixRenderer::Scope scope, int trackId, int64_t start,
                                                               int n, int block = 512)
{
    // Both buffers are sized for the whole range, and each block writes at offset `done`.
    std::vector<float> l ((size_t) n), rr ((size_t) n);
    for (int done = 0; done < n; done += block)
    {
        // The last block can be shorter: for n = 8192 and block = 333 there are 24 full blocks
        // (7992 samples) and then one of 200.
        const int m = std::min (block, n - done);
        // The tape position advances by exactly what has been written, so the renderer sees one
        // unbroken stretch of the tape.
        r.render (tape, scope, trackId, start + done, m, l.data() + done, rr.data() + done);
    }
    return { l, rr };
}

// The result is a frequency in Hz, taken from the spacing of rising zero crossings in x[from, from
// + count). The caller must keep from + count within x.
double measuredHz (const std::vector<float>& x, double rate, size_t from, size_t count)
{
    // Rising zero crossings with linear interpolation between samples.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    // Starting at from + 1 keeps x[i - 1] inside the window.
    for (size_t i = from + 1; i < from + count; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // This is the fractional index where the line from x[i - 1] to x[i] meets zero. For
            // example, -0.1 then 0.3 gives (i - 1) + 0.25.
            const double t = (double) (i - 1) + (double) (-x[i - 1]) / (double) (x[i] - x[i - 1]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    // There are crossings - 1 whole periods between the first and last crossing. For a 1000 Hz
    // sine at 48 kHz that is about 999 periods over 47952 samples, or 1000 Hz.
    return (crossings - 1) * rate / (last - first);
}
} // namespace

// The cases show the rule. When any track is soloed, only soloed tracks play, and mute always wins
// over solo. That is why a track that is both muted and soloed is silent and still silences the
// other track.
TEST (MixRenderer, SoloAndMuteDecideWhoIsHeard)
{
    struct Case
    {
        bool mute1, solo1, mute2, solo2;
        float expected; // track 1 plays 0.1, track 2 plays 0.2
    };
    const Case cases[] = {
        { false, false, false, false, 0.3f }, { true, false, false, false, 0.2f }, { false, true, false, false, 0.1f },
        { false, false, false, true, 0.2f },  { true, true, false, false, 0.0f }, // muted stays silent even when soloed
        { true, true, false, true, 0.2f },    { false, true, false, true, 0.3f },
    };
    for (const auto& c : cases)
    {
        TapeState tape = test::tapeWithTake (constantTake (0.1f), 2, 0);
        tape.putTake (1, constantTake (0.2f), "b", 0);
        tape.tracks[0].mix.mute = c.mute1;
        tape.tracks[0].mix.solo = c.solo1;
        tape.tracks[1].mix.mute = c.mute2;
        tape.tracks[1].mix.solo = c.solo2;
        MixRenderer r;
        r.prepare (48000.0, 512);
        // Sample 1500 lies in the third 512-sample block, away from the start of the render.
        auto [l, rr] = renderRange (r, tape, MixRenderer::Scope::fullMix, 0, 0, 2048);
        EXPECT_NEAR (l[1500], c.expected, 1e-6f) << c.mute1 << c.solo1 << c.mute2 << c.solo2;
        EXPECT_NEAR (rr[1500], c.expected, 1e-6f);
    }
}

TEST (MixRenderer, BalanceOnlyLowersTheOtherSide)
{
    for (float pan : { -1.0f, -0.5f, 0.0f, 0.25f, 1.0f })
    {
        TapeState tape = test::tapeWithTake (constantTake (0.5f));
        tape.tracks[0].mix.pan = pan;
        tape.tracks[0].mix.volume = -6.0f;
        MixRenderer r;
        r.prepare (48000.0, 512);
        auto [l, rr] = renderRange (r, tape, MixRenderer::Scope::oneTrack, tape.tracks[0].id, 0, 1024);
        // g is about 0.2506, which is -6 dB of 0.5. At pan 0.25 the left side gets g times 0.75
        // and the right side keeps g. The near side is never raised above g.
        const float g = std::pow (10.0f, -6.0f / 20.0f) * 0.5f;
        EXPECT_NEAR (l[900], pan > 0.0f ? g * (1.0f - pan) : g, 1e-6f) << pan;
        EXPECT_NEAR (rr[900], pan < 0.0f ? g * (1.0f + pan) : g, 1e-6f) << pan;
    }
}

TEST (MixRenderer, AVolumeChangeRampsLinearlyAcrossTheNextBlock)
{
    TapeState tape = test::tapeWithTake (constantTake (1.0f));
    const int id = tape.tracks[0].id;
    MixRenderer r;
    r.prepare (48000.0, 256);
    std::vector<float> l (256), rr (256);
    r.render (tape, MixRenderer::Scope::oneTrack, id, 0, 256, l.data(), rr.data());
    // At the default mix volume the renderer passes a constant 1.0 through unchanged.
    EXPECT_FLOAT_EQ (l[255], 1.0f);

    // A change made between renders is reached by a linear ramp across the next block. Sample i
    // gets 1 + (b - 1)(i + 1) / 256, so sample 127 sits halfway, at about 0.7506.
    tape.tracks[0].mix.volume = -6.0f;
    r.render (tape, MixRenderer::Scope::oneTrack, id, 256, 256, l.data(), rr.data());
    const float b = std::pow (10.0f, -6.0f / 20.0f);
    for (int i : { 0, 63, 127, 200 })
        EXPECT_NEAR (l[(size_t) i], 1.0f + (b - 1.0f) * (float) (i + 1) / 256.0f, 1e-6f);
    // The ramp must land exactly on the new gain at the block's last sample.
    EXPECT_EQ (l[255], b);

    // The first block ramps down to -100 dB. The second block must then be exact zeros, not a tiny
    // residue; only that block is left in l to check.
    tape.tracks[0].mix.volume = -100.0f;
    r.render (tape, MixRenderer::Scope::oneTrack, id, 512, 256, l.data(), rr.data());
    r.render (tape, MixRenderer::Scope::oneTrack, id, 768, 256, l.data(), rr.data());
    for (float v : l)
        ASSERT_EQ (v, 0.0f);
}

TEST (MixRenderer, ATakeAtTheRenderRateAndSpeedOneIsReadSampleExact)
{
    auto take = sineTake (997.0, 48000.0, 48000);
    TapeState tape = test::tapeWithTake (take);
    // The comparison goes through the take's own sampleAt, so output sample i must equal take
    // frame i - 1000, including the frames before the take starts.
    tape.tracks[0].offset = 1000;
    MixRenderer r;
    r.prepare (48000.0, 512);
    // Blocks of 333 do not divide 512, so reads cross the prepared block size at many different
    // places.
    auto [l, rr] = renderRange (r, tape, MixRenderer::Scope::oneTrack, tape.tracks[0].id, 0, 8192, 333);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ (l[(size_t) i], take->sampleAt (0, i - 1000)) << i;

    // The one-take deck ignores the offset.
    auto [fl, fr] = renderRange (r, tape, MixRenderer::Scope::firstTake, 0, 0, 4096);
    // With firstTake, output sample i is take frame i.
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (fl[(size_t) i], take->sampleAt (0, i)) << i;
}

TEST (MixRenderer, The44k1TakeOnA48kTapeKeepsItsPitchAndSlowerIsLower)
{
    for (float speed : { 1.0f, 0.85f })
    {
        TapeState tape = test::tapeWithTake (sineTake (1000.0, 44100.0, 44100 * 3));
        tape.rate = 48000.0;
        tape.tracks[0].mix.speed = speed;
        MixRenderer r;
        r.prepare (48000.0, 512);
        auto [l, rr] = renderRange (r, tape, MixRenderer::Scope::oneTrack, tape.tracks[0].id, 0, 48000 * 2);
        // Speed scales the pitch, so 0.85 must give 850 Hz. The resampling from 44.1 kHz to 48 kHz
        // must not move it by more than 0.05 Hz over one second measured from 0.1 s.
        EXPECT_NEAR (measuredHz (l, 48000.0, 4800, 48000), 1000.0 * (double) speed, 0.05) << speed;
        // and the first sample is already the take's sound (no lost start)
        EXPECT_NEAR (l[0], 0.0f, 1e-3f);
        // At speed 1, sample 12 is a quarter period, where an ideal unit sine is 1. Requiring more
        // than 0.3 of that, on a take of amplitude 0.5, shows no fade-in or delay has swallowed
        // the opening.
        EXPECT_GT (std::abs (l[12]),
                   (double) 0.3f * std::abs (std::sin (2.0 * pi * 1000.0 * (double) speed * 12 / 48000.0)));
    }
}

TEST (MixRenderer, ATakeAboveTheTapeRateIsNotStarvedOfSource)
{
    // 96 kHz on a 48 kHz tape reads two source samples per output sample, and
    // faster still at speed 1.5: the reader must fetch by the read ratio.
    for (float speed : { 1.0f, 1.5f })
    {
        TapeState tape = test::tapeWithTake (sineTake (1000.0, 96000.0, 96000 * 3));
        tape.tracks[0].mix.speed = speed;
        MixRenderer r;
        r.prepare (48000.0, 2048);
        auto [l, rr] = renderRange (r, tape, MixRenderer::Scope::oneTrack, tape.tracks[0].id, 0, 48000, 2048);
        // The measured window is samples 4800 to 44800, which stays inside the 48000 rendered
        // samples.
        EXPECT_NEAR (measuredHz (l, 48000.0, 4800, 40000), 1000.0 * (double) speed, 0.05) << speed;
        float quietest = 1.0f;
        // Each 48-sample window is at least one full period, even at 1500 Hz (32 samples), so
        // every window's peak should be close to the 0.5 amplitude. A starved read would show as a
        // window far below 0.4.
        for (size_t i = 4800; i + 48 < 44000; i += 48)
        {
            float peak = 0.0f;
            for (size_t k = i; k < i + 48; ++k)
                peak = std::max (peak, std::abs (l[k]));
            quietest = std::min (quietest, peak);
        }
        EXPECT_GT (quietest, 0.4f) << "a gap in the output at speed " << speed;
    }
}

TEST (MixRenderer, TwoFreshRendersAreIdenticalWhateverTheBlockSize)
{
    // The mix combines two source rates, a speed change, reverb, EQ and a compressor, so that
    // every stage is covered by the repeatability check.
    TapeState tape = test::tapeWithTake (sineTake (440.0, 44100.0, 44100 * 2), 3);
    tape.putTake (1, sineTake (660.0, 48000.0, 48000 * 2), "b", 2000);
    tape.tracks[0].mix.speed = 0.85f;
    tape.tracks[0].mix.reverb.mix = 0.3f;
    tape.tracks[1].mix.eq.low = 4.0f;
    tape.tracks[1].mix.comp.threshold = -20.0f;

    // A fresh renderer for each run keeps state from leaking between runs.
    auto once = [&] (int block)
    {
        MixRenderer r;
        r.prepare (48000.0, 1024);
        return renderRange (r, tape, MixRenderer::Scope::fullMix, 0, 0, 48000, block).first;
    };
    const auto a = once (512);
    const auto b = once (512);
    // The same block size must give bit-identical output.
    EXPECT_EQ (a, b);
    const auto c = once (1000);
    // Different block boundaries may reorder float arithmetic, so only closeness is required.
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR (a[i], c[i], 1e-5f) << i;
}

TEST (MixRenderer, SilenceWhereThereIsNothingToPlay)
{
    TapeState empty;
    MixRenderer r;
    r.prepare (48000.0, 512);
    for (auto scope : { MixRenderer::Scope::firstTake, MixRenderer::Scope::fullMix, MixRenderer::Scope::oneTrack })
    {
        // An empty tape gives silence in every scope.
        auto [l, rr] = renderRange (r, empty, scope, 1, 0, 1024);
        for (float v : l)
            ASSERT_EQ (v, 0.0f);
    }
    TapeState one = test::tapeWithTake (constantTake (0.5f));
    // Track id 99 matches no track, so oneTrack renders silence.
    auto [l, rr] = renderRange (r, one, MixRenderer::Scope::oneTrack, 99, 0, 1024);
    for (float v : l)
        ASSERT_EQ (v, 0.0f);
}

TEST (MixRenderer, TracksBeyondTheSixteenthPlayWithoutMeters)
{
    TapeState tape;
    for (int i = 0; i < 18; ++i)
    {
        tape.addTrack();
        tape.putTake (i, constantTake (0.01f), "t", 0);
    }
    MixRenderer r;
    r.prepare (48000.0, 512);
    // Each of the 18 tracks adds 0.01 to the mix, so the sum is 0.18.
    auto [l, rr] = renderRange (r, tape, MixRenderer::Scope::fullMix, 0, 0, 2048);
    EXPECT_NEAR (l[1500], 0.18f, 1e-5f);
    // Index 15, the sixteenth track, has a meter; index 16 gets none even though it plays. Reading
    // a peak clears it, so the second read of 15 is zero.
    EXPECT_NEAR (r.consumePeak (15), 0.01f, 1e-6f);
    EXPECT_EQ (r.consumePeak (16), 0.0f);
    EXPECT_EQ (r.consumePeak (15), 0.0f);
}

} // namespace lorikeet
