// The tape colour measured from outside: its fixed delay, exact pass-through at
// amount 0, the bound of its saturation, the wow and flutter of its delay, and
// the head bump and soft top.

#include <limits>

#include <gtest/gtest.h>

#include "DspTestHelpers.h"
#include "engine/dsp/TapeColour.h"

namespace lorikeet
{
namespace
{
using namespace test;

struct DelayCase
{
    double rate;
    int delay;
};

TEST (TapeColour, AnImpulseComesOutAfterExactlyFiveMilliseconds)
{
    // round (0.005 x rate); 44100 Hz sits on a half and rounds up.
    for (auto c : { DelayCase { 48000.0, 240 }, DelayCase { 44100.0, 221 }, DelayCase { 96000.0, 480 },
                    DelayCase { 16000.0, 80 } })
    {
        SCOPED_TRACE (c.rate);
        TapeColour tape;
        tape.prepare (c.rate);
        tape.setAmount (0.0f);
        EXPECT_EQ (tape.getBaseDelay(), c.delay);
        auto left = impulse (2000, 10), right = impulse (2000, 10, -0.5f);
        tape.process (left.data(), right.data(), (int) left.size());
        EXPECT_EQ (left, impulse (2000, 10 + c.delay));
        EXPECT_EQ (right, impulse (2000, 10 + c.delay, -0.5f));
    }
}

TEST (TapeColour, AmountZeroIsAnExactDelayEvenOfLoudSound)
{
    TapeColour tape;
    tape.prepare (48000.0);
    tape.setAmount (-0.3f); // clamped to 0
    EXPECT_EQ (tape.getAmount(), 0.0f);
    tape.setAmount (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (tape.getAmount(), 0.0f);
    const auto in = noise (48000, 3.0, 21);
    auto left = in;
    inBlocks (left, nullptr, blockSizes ((int) in.size(), 700, 4),
              [&] (float* l, float* r, int n) { tape.process (l, r, n); });
    for (int i = 0; i < 240; ++i)
        ASSERT_EQ (left[(size_t) i], 0.0f);
    for (size_t i = 240; i < in.size(); ++i)
        ASSERT_EQ (left[i], in[i - 240]) << i;
}

TEST (TapeColour, SaturationNeverPassesFullScale)
{
    for (float amount = 0.01f; amount <= 1.0f; amount += 0.01f)
        for (float x = -20.0f; x <= 20.0f; x += 0.001f)
            ASSERT_LE (std::fabs (TapeColour::shape (x, amount)), 1.0f) << "amount " << amount << " x " << x;
}

TEST (TapeColour, SaturationIsGentleOnQuietSound)
{
    // Below the soft limit only the small square and cube terms act.
    EXPECT_NEAR (TapeColour::shape (0.1f, 1.0f), 0.1f + 0.04f * 0.01f - 0.05f * 0.001f, 1.0e-7f);
    EXPECT_NEAR (TapeColour::shape (-0.2f, 0.5f), -0.2f + 0.02f * 0.04f + 0.025f * 0.008f, 1.0e-7f);
}

TEST (TapeColour, LoudSoundStaysBounded)
{
    // The soft limit keeps every sample within full scale before the filters
    // (above). The filters after it can lift the result over full scale: the
    // subsonic high-pass lets a low square wave droop and overshoot at each
    // edge, the head bump adds up to 2.5 dB below 90 Hz, and the soft top rings
    // on sample-to-sample jumps of loud noise. Measured, a 40 Hz full-scale
    // square reaches about twice full scale at small amounts; a full-scale sine
    // in the middle of the band stays at full scale. The bounds below catch a
    // runaway, not the design.
    const double rate = 48000.0;
    const int n = 96000;
    struct LoudCase
    {
        const char* what;
        Signal signal;
        float bound;
    };
    const LoudCase cases[] = {
        { "square 40 Hz", square (40.0, rate, n, 1.0), 2.2f },
        { "square 1 kHz", square (1000.0, rate, n, 1.0), 1.6f },
        { "noise at 4 x full scale", noise (n, 4.0, 8), 2.0f },
        { "sine 1 kHz", sine (1000.0, rate, n, 1.0), 1.01f },
    };
    for (const auto& c : cases)
        for (float amount : { 0.05f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f })
        {
            SCOPED_TRACE (testing::Message() << c.what << " at " << amount);
            TapeColour tape;
            tape.prepare (rate);
            tape.setAmount (amount);
            auto left = c.signal, right = c.signal;
            tape.process (left.data(), right.data(), n);
            EXPECT_LE (peak (left), c.bound);
        }
}

/** Delay in samples (refined between samples) that best lines y up with x
    around `at`, searched within base +- 40. */
double localDelay (const Signal& x, const Signal& y, int at, int window, int base)
{
    std::vector<double> c;
    for (int lag = base - 40; lag <= base + 40; ++lag)
    {
        double s = 0.0;
        for (int i = at; i < at + window; ++i)
            s += (double) y[(size_t) i] * (double) x[(size_t) (i - lag)];
        c.push_back (s);
    }
    const auto best = (int) (std::max_element (c.begin() + 1, c.end() - 1) - c.begin());
    const double a = c[(size_t) best - 1], b = c[(size_t) best], d = c[(size_t) best + 1];
    const double offset = 0.5 * (a - d) / (a - 2.0 * b + d);
    return base - 40 + best + offset;
}

TEST (TapeColour, WowAndFlutterSwingTheDelay)
{
    // At full amount the delay swings by the wow (0.45 ms at 0.55 Hz), the
    // flutter (0.06 ms) and the drift (at most 0.12 ms) around 5 ms: never more
    // than 0.63 ms from it. Over two seconds the wow alone covers most of its
    // range. Quiet noise keeps the saturation out of the way.
    const double rate = 48000.0;
    const int n = 2 * 48000 + 4096;
    const auto in = noise (n, 0.05, 31);

    for (float amount : { 1.0f, 0.25f })
    {
        SCOPED_TRACE (amount);
        TapeColour tape;
        tape.prepare (rate);
        tape.setAmount (amount);
        auto out = in;
        tape.process (out.data(), nullptr, n);

        double low = 1.0e9, high = -1.0e9;
        for (int at = 2048; at + 1024 < n; at += 960)
        {
            const double d = localDelay (in, out, at, 1024, 240) - 240.0;
            low = std::min (low, d);
            high = std::max (high, d);
        }
        const double limit = 0.63 * 48.0 * (double) amount;
        EXPECT_GT (low, -limit - 1.0);
        EXPECT_LT (high, limit + 1.0);
        EXPECT_GT (high - low, 0.8 * 0.9 * 48.0 * (double) amount); // most of the wow's 0.9 ms swing
    }
}

TEST (TapeColour, HeadBumpAndSoftTopAtFullAmount)
{
    // Quiet sines (no saturation to speak of). The head bump is a low shelf of
    // +2.5 dB at 90 Hz: +1.25 dB at 90 Hz, close to +2.5 dB at 30 Hz (less the
    // subsonic filter's 0.1 dB). The soft top is a low-pass at 11 kHz: -3 dB
    // there; the cubic reading of the swinging delay costs a little more at that
    // height, so the top is checked to within 0.5 dB. RMS is used because the
    // wow shifts the phase.
    const double rate = 48000.0;
    struct Point
    {
        double hz, expectedDb, toleranceDb;
    };
    for (auto p : { Point { 30.0, 2.4, 0.15 }, Point { 90.0, 1.25, 0.1 }, Point { 1000.0, 0.0, 0.1 },
                    Point { 11000.0, -3.0, 0.5 } })
    {
        SCOPED_TRACE (p.hz);
        TapeColour tape;
        tape.prepare (rate);
        tape.setAmount (1.0f);
        const int n = 3 * 48000;
        auto in = sine (p.hz, rate, n, 0.01);
        auto out = in;
        tape.process (out.data(), nullptr, n);
        const int window = wholePeriods (p.hz, rate, 2.0);
        EXPECT_NEAR (toDb (rms (out, n - window, window) / rms (in, n - window, window)), p.expectedDb, p.toleranceDb);
    }
}

TEST (TapeColour, ResetSilencesTheRingsButNotTheOscillators)
{
    TapeColour tape;
    tape.prepare (48000.0);
    tape.setAmount (0.6f);
    auto loud = noise (4800, 0.5, 2);
    tape.process (loud.data(), nullptr, (int) loud.size());
    tape.reset();
    Signal silence (4800, 0.0f);
    tape.process (silence.data(), nullptr, (int) silence.size());
    EXPECT_EQ (peak (silence), 0.0f);
}

TEST (TapeColour, DoesNothingBeforePrepare)
{
    TapeColour tape;
    tape.setAmount (1.0f);
    const auto in = noise (256, 0.5, 1);
    auto left = in, right = in;
    tape.process (left.data(), right.data(), (int) left.size());
    EXPECT_EQ (left, in);
    EXPECT_EQ (right, in);
}

} // namespace
} // namespace lorikeet
