// The EQ measured with sine tones: the gain in dB at each design frequency and
// far from it, at the rates the program meets.

#include <gtest/gtest.h>

#include "DspTestHelpers.h"
#include "engine/dsp/ChannelEq.h"

namespace lorikeet
{
namespace
{
using namespace test;

/** Gain in dB of a fresh EQ at `hz`, measured on a settled sine. */
double eqGainDb (const EqSettings& settings, double rate, double hz)
{
    ChannelEq eq;
    eq.prepare (rate);
    eq.set (settings);
    const int settle = (int) (0.5 * rate);
    const int window = wholePeriods (hz, rate, 0.5);
    auto in = sine (hz, rate, settle + window, 0.25);
    auto left = in, right = in;
    eq.process (left.data(), right.data(), (int) left.size());
    const double inAmp = toneAmplitude (in, settle, window, hz, rate);
    EXPECT_EQ (left, right);
    return toDb (toneAmplitude (left, settle, window, hz, rate) / inAmp);
}

struct EqPoint
{
    const char* what;
    EqSettings settings;
    double hz; // where to measure; points at or above 0.45 x rate are skipped
    double expectedDb;
    double toleranceDb;
};

EqSettings eqWith (float low, float mid, float midHz, float high, bool lowCut)
{
    EqSettings s;
    s.low = low;
    s.mid = mid;
    s.midHz = midHz;
    s.high = high;
    s.lowCut = lowCut;
    return s;
}

// At the design frequency the cookbook sections give exact values: a shelf has
// half its gain in dB, a bell its full gain, a Q 0.7071 high-pass
// 20 log10 (0.7071) = -3.01 dB. The measurement itself is good to about 0.001 dB,
// so 0.05 dB there is generous. Away from the design frequency the tolerances
// follow the shapes: a slope-1 shelf is within 0.1 dB of 0 a decade beyond its
// frequency and within 0.35 dB of its full gain five times inside it; a Q 0.8
// bell keeps about 2 % of its gain in dB a decade away (0.10 dB of +6, 0.19 dB
// of -10, 0.25 dB of +12 for the analogue prototype).
const EqPoint eqPoints[] = {
    { "low shelf +9 at 100 Hz", eqWith (9, 0, 1000, 0, false), 100, 4.5, 0.05 },
    { "low shelf +9 at 20 Hz", eqWith (9, 0, 1000, 0, false), 20, 9.0, 0.35 },
    { "low shelf +9 at 2 kHz", eqWith (9, 0, 1000, 0, false), 2000, 0.0, 0.1 },
    { "low shelf -12 at 100 Hz", eqWith (-12, 0, 1000, 0, false), 100, -6.0, 0.05 },
    { "low shelf -12 at 15 Hz", eqWith (-12, 0, 1000, 0, false), 15, -12.0, 0.35 },
    { "bell +6 at 250 Hz", eqWith (0, 6, 250, 0, false), 250, 6.0, 0.05 },
    { "bell +6 at 250 Hz, 25 Hz", eqWith (0, 6, 250, 0, false), 25, 0.10, 0.05 },
    { "bell +6 at 250 Hz, 2.5 kHz", eqWith (0, 6, 250, 0, false), 2500, 0.10, 0.05 },
    { "bell -10 at 1 kHz", eqWith (0, -10, 1000, 0, false), 1000, -10.0, 0.05 },
    { "bell -10 at 1 kHz, 100 Hz", eqWith (0, -10, 1000, 0, false), 100, -0.19, 0.05 },
    // Close to the top of 44.1 kHz the upper side of a bell narrows a little.
    { "bell -10 at 1 kHz, 10 kHz", eqWith (0, -10, 1000, 0, false), 10000, -0.19, 0.07 },
    { "bell +12 at 4 kHz", eqWith (0, 12, 4000, 0, false), 4000, 12.0, 0.05 },
    { "bell +12 at 4 kHz, 400 Hz", eqWith (0, 12, 4000, 0, false), 400, 0.25, 0.05 },
    { "bell at 5 Hz is designed at 10 Hz", eqWith (0, 8, 5, 0, false), 10, 8.0, 0.05 },
    { "high shelf +6 at 8 kHz", eqWith (0, 0, 1000, 6, false), 8000, 3.0, 0.05 },
    { "high shelf +6 at 800 Hz", eqWith (0, 0, 1000, 6, false), 800, 0.0, 0.1 },
    { "high shelf -8 at 8 kHz", eqWith (0, 0, 1000, -8, false), 8000, -4.0, 0.05 },
    { "high shelf -8 at 19 kHz", eqWith (0, 0, 1000, -8, false), 19000, -8.0, 0.35 },
    { "low cut at 80 Hz", eqWith (0, 0, 1000, 0, true), 80, -3.0106, 0.05 },
    { "low cut at 20 Hz (12 dB per octave)", eqWith (0, 0, 1000, 0, true), 20, -24.08, 0.1 },
    { "low cut at 1 kHz", eqWith (0, 0, 1000, 0, true), 1000, 0.0, 0.05 },
};

class EqResponse : public ::testing::TestWithParam<double>
{
};

TEST_P (EqResponse, GainAtTheDesignFrequenciesAndFarFromThem)
{
    const double rate = GetParam();
    for (const auto& p : eqPoints)
    {
        if (p.hz >= 0.45 * rate)
            continue;
        SCOPED_TRACE (p.what);
        EXPECT_NEAR (eqGainDb (p.settings, rate, p.hz), p.expectedDb, p.toleranceDb);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, EqResponse, ::testing::Values (44100.0, 48000.0, 96000.0));

TEST (ChannelEq, HighShelfSitsBelowTheTopOfALowRate)
{
    // At 16 kHz the shelf frequency is 0.45 x 16000 = 7200 Hz: half the gain there.
    EXPECT_NEAR (eqGainDb (eqWith (0, 0, 1000, 10, false), 16000.0, 7200.0), 5.0, 0.05);
}

TEST (ChannelEq, AFlatEqLeavesTheSamplesBitIdentical)
{
    ChannelEq eq;
    eq.prepare (48000.0);
    eq.set (EqSettings {});
    const auto in = noise (4800, 0.9, 7);
    auto left = in, right = in;
    eq.process (left.data(), right.data(), (int) left.size());
    EXPECT_EQ (left, in);
    EXPECT_EQ (right, in);
}

TEST (ChannelEq, LowCutAloneIsNotFlat)
{
    ChannelEq eq;
    eq.prepare (48000.0);
    eq.set (eqWith (0, 0, 1000, 0, true));
    auto left = Signal (4800, 0.5f); // DC is cut
    eq.process (left.data(), nullptr, (int) left.size());
    EXPECT_LT (std::fabs (left.back()), 0.01f);
}

TEST (ChannelEq, EitherChannelAloneFiltersLikeStereo)
{
    // Stereo runs both channels side by side; each must come out to the bit
    // as it does on its own (and the two must not trade places).
    const auto settings = eqWith (4, -3, 700, 2, true);
    const auto inLeft = noise (9600, 0.5, 3), inRight = noise (9600, 0.5, 4);
    ChannelEq alone, stereo;
    alone.prepare (48000.0);
    stereo.prepare (48000.0);
    alone.set (settings);
    stereo.set (settings);
    auto leftAlone = inLeft, rightAlone = inRight, left = inLeft, right = inRight;
    alone.process (leftAlone.data(), nullptr, (int) leftAlone.size());
    alone.process (nullptr, rightAlone.data(), (int) rightAlone.size());
    stereo.process (left.data(), right.data(), (int) left.size());
    EXPECT_EQ (left, leftAlone);
    EXPECT_EQ (right, rightAlone);
}

TEST (ChannelEq, NewSettingsKeepTheMemoriesAndResetClearsThem)
{
    ChannelEq eq;
    eq.prepare (48000.0);
    eq.set (eqWith (6, 0, 1000, 0, false));
    auto warm = sine (100.0, 48000.0, 4800);
    eq.process (warm.data(), nullptr, (int) warm.size());

    // A change of settings while sound runs: the memories carry on, so silence
    // afterwards still rings out.
    eq.set (eqWith (3, 0, 1000, 0, false));
    Signal silence (64, 0.0f);
    eq.process (silence.data(), nullptr, (int) silence.size());
    EXPECT_GT (peak (silence), 1.0e-4f);

    eq.reset();
    Signal after (64, 0.0f);
    eq.process (after.data(), nullptr, (int) after.size());
    EXPECT_EQ (peak (after), 0.0f);
}

} // namespace
} // namespace lorikeet
