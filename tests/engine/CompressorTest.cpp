// The compressor measured from outside: output levels for steady inputs (the
// static curve with its knee and make-up), attack and release times from level
// steps, the stereo link, mono, and the off positions.

#include <gtest/gtest.h>

#include "DspTestHelpers.h"
#include "engine/dsp/Compressor.h"

namespace lorikeet
{
namespace
{
using namespace test;

CompSettings comp (float threshold, float ratio, float attack = 10.0f, float release = 150.0f, float makeup = 0.0f)
{
    CompSettings s;
    s.threshold = threshold;
    s.ratio = ratio;
    s.attack = attack;
    s.release = release;
    s.makeup = makeup;
    return s;
}

struct StaticPoint
{
    float threshold, ratio, makeup;
    double inputDb;
    double expectedOutputDb; // worked out by hand from the curve
};

// Threshold -20, ratio 4: slope 0.75, automatic make-up 0.75 x 20 / 2 = 7.5 dB.
//   -30 dB: 10 dB under the threshold, below the knee: no reduction, -22.5 out.
//   -22 dB: 2 under, in the knee: (1)^2 x 0.75 / 12 = 0.0625 dB.
//   -20 dB: at the threshold: (3)^2 x 0.75 / 12 = 0.5625 dB.
//   -17 dB: top of the knee: 3 x 0.75 = 2.25 dB.
//   -10 dB: 7.5 dB; 0 dB: 15 dB.
// Threshold -30, ratio 2, make-up 2: slope 0.5, make-up 0.5 x 30 / 2 + 2 = 9.5 dB.
//   -6 dB: 24 over, 12 dB of reduction: -8.5 out. -40 dB: -30.5 out.
// Threshold -10, ratio 0.5 (treated as 1): no reduction, no automatic make-up.
const StaticPoint staticCurve[] = {
    { -20, 4, 0, -30, -22.5 },  { -20, 4, 0, -22, -14.5625 }, { -20, 4, 0, -20, -13.0625 },
    { -20, 4, 0, -17, -11.75 }, { -20, 4, 0, -10, -10.0 },    { -20, 4, 0, 0, -7.5 },
    { -30, 2, 2, -6, -8.5 },    { -30, 2, 2, -40, -30.5 },    { -10, 0.5f, 0, -3, -3.0 },
};

TEST (Compressor, StaticCurveOnSteadySines)
{
    // A 1 kHz sine at 48 kHz has a sample exactly on each crest, so the peak
    // detector sees the nominal level. A fast attack and a long release hold the
    // reduction at the crest level, so the output crest is the curve's answer.
    const double rate = 48000.0;
    for (const auto& p : staticCurve)
    {
        SCOPED_TRACE (testing::Message() << "threshold " << p.threshold << " ratio " << p.ratio << " in " << p.inputDb);
        Compressor c;
        c.prepare (rate);
        c.set (comp (p.threshold, p.ratio, 0.1f, 3000.0f, p.makeup));
        const double amplitude = std::pow (10.0, p.inputDb / 20.0);
        auto left = sine (1000.0, rate, 24000, amplitude), right = left;
        c.process (left.data(), right.data(), (int) left.size());
        EXPECT_NEAR (toDb (peak (left, 19200, 4800)), p.expectedOutputDb, 0.02);
        EXPECT_EQ (left, right);
    }
}

TEST (Compressor, FullScaleConstantSettlesAtFifteenDbWithAutomaticMakeUp)
{
    Compressor c;
    c.prepare (48000.0);
    c.set (comp (-20.0f, 4.0f));
    Signal left (48000, 1.0f), right (48000, 1.0f);
    c.process (left.data(), right.data(), (int) left.size());
    EXPECT_NEAR (left.back(), 0.422, 0.001);
    EXPECT_NEAR (right.back(), 0.422, 0.001);
    EXPECT_NEAR (c.getMeter(), 15.0f, 0.01f);
}

/** Reduction in dB at each sample for a constant input: 7.5 dB of automatic
    make-up (threshold -20, ratio 4) less the measured gain. */
std::vector<double> reductionOf (const Signal& in, const Signal& out)
{
    std::vector<double> r (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        r[i] = 7.5 - toDb (out[i] / in[i]);
    return r;
}

int firstIndexWhere (const std::vector<double>& v, int from, bool (*test) (double))
{
    for (int i = from; i < (int) v.size(); ++i)
        if (test (v[(size_t) i]))
            return i;
    return -1;
}

struct TimePoint
{
    float setMs, effectiveMs;
};

TEST (Compressor, AttackTimeFromALevelStep)
{
    // The reduction moves toward its target exponentially: after one attack
    // time it has covered 1 - 1/e of the way (15 dB target: 9.482 dB).
    const double rate = 48000.0;
    for (auto t :
         { TimePoint { 1.0f, 1.0f }, TimePoint { 10.0f, 10.0f }, TimePoint { 50.0f, 50.0f }, TimePoint { 0.0f, 0.1f } })
    {
        SCOPED_TRACE (t.setMs);
        Compressor c;
        c.prepare (rate);
        c.set (comp (-20.0f, 4.0f, t.setMs, 150.0f));
        const int step = 4800;
        Signal in (48000, 0.001f); // -60 dB: no reduction
        std::fill (in.begin() + step, in.end(), 1.0f);
        auto out = in;
        c.process (out.data(), nullptr, (int) out.size());
        const auto r = reductionOf (in, out);
        EXPECT_NEAR (r[(size_t) step - 1], 0.0, 1.0e-4);
        const int reached = firstIndexWhere (r, step, [] (double v) { return v >= 15.0 * (1.0 - std::exp (-1.0)); });
        const double expected = (double) t.effectiveMs * 0.001 * rate;
        EXPECT_NEAR (reached - step + 1, expected, 1.0 + 0.001 * expected);
    }
}

TEST (Compressor, ReleaseTimeFromALevelStep)
{
    // After one release time the reduction has fallen to 1/e of where it was.
    const double rate = 48000.0;
    for (auto t : { TimePoint { 50.0f, 50.0f }, TimePoint { 150.0f, 150.0f }, TimePoint { 500.0f, 500.0f },
                    TimePoint { 0.0f, 1.0f } })
    {
        SCOPED_TRACE (t.setMs);
        Compressor c;
        c.prepare (rate);
        c.set (comp (-20.0f, 4.0f, 0.1f, t.setMs));
        const int step = 4800;
        Signal in (96000, 1.0f);
        std::fill (in.begin() + step, in.end(), 0.0001f); // -80 dB: target 0
        auto out = in;
        c.process (out.data(), nullptr, (int) out.size());
        const auto r = reductionOf (in, out);
        EXPECT_NEAR (r[(size_t) step - 1], 15.0, 1.0e-3);
        const int reached = firstIndexWhere (r, step, [] (double v) { return v <= 15.0 * std::exp (-1.0); });
        // The time constants are floats: near 1 they resolve 6e-8, which for
        // 500 ms (1 - k = 4.2e-5) is a 0.1 % change of the time.
        const double expected = (double) t.effectiveMs * 0.001 * rate;
        EXPECT_NEAR (reached - step + 1, expected, 1.0 + 0.001 * expected);
    }
}

TEST (Compressor, StereoLinkLetsALoudLeftTurnDownTheRight)
{
    Compressor c;
    c.prepare (48000.0);
    c.set (comp (-20.0f, 4.0f));
    const auto left0 = square (100.0, 48000.0, 48000, 1.0);
    const auto right0 = square (100.0, 48000.0, 48000, 0.01);
    auto left = left0, right = right0;
    c.process (left.data(), right.data(), (int) left.size());
    // Both sides get the full-scale left's gain: 7.5 dB make-up less 15 dB.
    EXPECT_NEAR (toDb (std::fabs (right.back() / right0.back())), -7.5, 0.01);
    EXPECT_NEAR (toDb (std::fabs (left.back() / left0.back())), -7.5, 0.01);
}

TEST (Compressor, MonoDetectsOnTheLeftAlone)
{
    const auto in = noise (24000, 0.9, 11);
    Compressor mono, stereo;
    mono.prepare (48000.0);
    stereo.prepare (48000.0);
    mono.set (comp (-24.0f, 6.0f, 5.0f, 80.0f, 1.0f));
    stereo.set (comp (-24.0f, 6.0f, 5.0f, 80.0f, 1.0f));
    auto a = in, b = in;
    Signal silentRight (in.size(), 0.0f);
    mono.process (a.data(), nullptr, (int) a.size());
    stereo.process (b.data(), silentRight.data(), (int) b.size());
    EXPECT_EQ (a, b);
    EXPECT_LT (rms (a, 12000, 12000), rms (in, 12000, 12000) * 0.9);
}

TEST (Compressor, ThresholdNearZeroIsOff)
{
    struct Case
    {
        float threshold;
        bool on;
    };
    for (auto t : { Case { 0.0f, false }, Case { -0.04f, false }, Case { -0.05f, true }, Case { -1.0f, true } })
    {
        SCOPED_TRACE (t.threshold);
        Compressor c;
        c.prepare (48000.0);
        c.set (comp (t.threshold, 8.0f, 1.0f, 50.0f, 3.0f));
        const auto in = noise (9600, 1.0, 5);
        auto left = in, right = in;
        c.process (left.data(), right.data(), (int) left.size());
        EXPECT_EQ (left == in, ! t.on);
        EXPECT_EQ (right == in, ! t.on);
        if (! t.on)
        {
            EXPECT_EQ (c.getMeter(), 0.0f);
        }
    }
}

TEST (Compressor, RatioBelowOneNeitherCompressesNorAddsGain)
{
    Compressor c;
    c.prepare (48000.0);
    c.set (comp (-30.0f, 0.5f));
    const auto in = noise (9600, 1.0, 9);
    auto left = in, right = in;
    c.process (left.data(), right.data(), (int) left.size());
    EXPECT_EQ (left, in);
    EXPECT_EQ (c.getMeter(), 0.0f);
}

TEST (Compressor, MeterHoldsTheLargestReductionOfTheBlock)
{
    Compressor c;
    c.prepare (48000.0);
    c.set (comp (-20.0f, 4.0f, 1.0f, 100.0f));
    Signal loud (9600, 1.0f);
    auto out = loud;
    c.process (out.data(), nullptr, (int) out.size());
    EXPECT_NEAR (c.getMeter(), 15.0f, 0.01f);

    // Releasing: the largest reduction of the block is at its first sample.
    Signal quiet (4800, 0.0001f);
    out = quiet;
    c.process (out.data(), nullptr, (int) out.size());
    const auto r = reductionOf (quiet, out);
    EXPECT_NEAR (c.getMeter(), *std::max_element (r.begin(), r.end()), 0.01);
    EXPECT_LT (c.getMeter(), 15.0f);

    c.process (out.data(), nullptr, 0);
    EXPECT_EQ (c.getMeter(), 0.0f);

    c.process (loud.data(), nullptr, 4800);
    c.reset();
    EXPECT_EQ (c.getMeter(), 0.0f);
    EXPECT_EQ (c.getEnvelope(), 0.0f);
}

TEST (Compressor, TurningOffClearsTheEnvelope)
{
    Compressor c;
    c.prepare (48000.0);
    c.set (comp (-20.0f, 4.0f));
    Signal loud (9600, 1.0f);
    c.process (loud.data(), nullptr, (int) loud.size());
    c.set (comp (0.0f, 4.0f));
    Signal block (64, 0.5f);
    c.process (block.data(), nullptr, (int) block.size());
    EXPECT_EQ (c.getEnvelope(), 0.0f);
    // On again: it starts from no reduction, so the first sample gets the make-up only.
    c.set (comp (-20.0f, 4.0f));
    Signal again (1, 0.01f);
    c.process (again.data(), nullptr, 1);
    EXPECT_NEAR (toDb ((double) again[0] / 0.01), 7.5, 0.01);
}

} // namespace
} // namespace lorikeet
