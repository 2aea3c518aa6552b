// The hall measured from outside: how long its tail rings against `decay`, the
// pre-delay, the dry and wet balance, width, mono and reset.

#include <gtest/gtest.h>

#include "DspTestHelpers.h"
#include "engine/dsp/Reverb.h"

#include <limits>

#include <juce_dsp/juce_dsp.h>

namespace lorikeet
{
namespace
{
using namespace test;

ReverbSettings hall (float mix, float decay = 3.5f, float preDelay = 30.0f)
{
    ReverbSettings s;
    s.mix = mix;
    s.decay = decay;
    s.preDelay = preDelay;
    return s;
}

/** The stereo response of a fresh reverb to `left` and `right`. */
void render (const ReverbSettings& settings, Signal& left, Signal* right, double rate = 48000.0)
{
    Reverb r;
    r.prepare (rate);
    r.set (settings);
    r.process (left.data(), right != nullptr ? right->data() : nullptr, (int) left.size());
}

/** Seconds for the energy of an impulse response (both channels) to fall by
    60 dB, from the slope of its backward-integrated energy between -5 and -35 dB. */
double decayTime (const Signal& left, const Signal& right, double rate)
{
    std::vector<double> energy (left.size() + 1, 0.0);
    for (size_t i = left.size(); i-- > 0;)
        energy[i] = energy[i + 1] + (double) left[i] * (double) left[i] + (double) right[i] * (double) right[i];
    const auto dbAt = [&] (size_t i) { return 10.0 * std::log10 (energy[i] / energy[0]); };
    size_t a = 0;
    while (dbAt (a) > -5.0)
        ++a;
    size_t b = a;
    while (dbAt (b) > -35.0)
        ++b;
    return 2.0 * (double) (b - a) / rate;
}

TEST (Reverb, TheTailFallsSixtyDecibelsInTheDecayTime)
{
    // Every line loses exactly the share of its length that makes 60 dB per
    // `decay`, and the Householder mix neither adds nor removes energy, so the
    // tail falls at the designed rate. What bends it: the damping low-pass in the
    // loop (at damping 0, a 15.5 kHz corner: a few hundredths of a dB per pass
    // below 1 kHz, where the wet filters here keep the measurement), the linear
    // reading between samples (a little more), and the wobble of the line
    // lengths (about 1 % of a pass). The losses add up over longer tails: 6 s
    // measures about 3 % short. 5 % covers them and the fitting.
    struct Case
    {
        double rate;
        float decay;
    };
    for (auto c : { Case { 48000.0, 1.0f }, Case { 48000.0, 2.5f }, Case { 48000.0, 6.0f }, Case { 44100.0, 2.5f },
                    Case { 96000.0, 2.5f } })
    {
        SCOPED_TRACE (testing::Message() << c.decay << " s at " << c.rate);
        auto s = hall (1.0f, c.decay, 0.0f);
        s.damping = 0.0f;
        s.lowCut = 150.0f;
        s.highCut = 1000.0f;
        const int n = (int) ((2.0 * (double) c.decay + 0.5) * c.rate);
        auto left = impulse (n), right = impulse (n);
        render (s, left, &right, c.rate);
        EXPECT_NEAR (decayTime (left, right, c.rate), c.decay, 0.05 * (double) c.decay);
    }
}

/** Energy of s[start, start + 16384) between two frequencies, from its
    Hann-windowed spectrum. */
double bandEnergy (const Signal& s, int start, double fromHz, double toHz, double rate)
{
    constexpr int order = 14, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size, 0.0f);
    for (int i = 0; i < size; ++i)
        data[(size_t) i] = s[(size_t) (start + i)] * (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
    fft.performFrequencyOnlyForwardTransform (data.data());
    double sum = 0.0;
    for (int bin = (int) std::ceil (fromHz * size / rate); bin <= (int) (toHz * size / rate); ++bin)
        sum += (double) data[(size_t) bin] * (double) data[(size_t) bin];
    return sum;
}

TEST (Reverb, DampingDarkensTheTail)
{
    // Full damping puts a 1.5 kHz one-pole low-pass in the loop: around 6 kHz it
    // takes about 12 dB per pass more than no damping does. A pass is about
    // 90 ms here, and a decaying tail's energy in the window 0.3 .. 0.64 s sits
    // at its start: three passes or more, over 30 dB darker. Below 500 Hz full
    // damping takes at most 0.5 dB per pass, less than 3.5 dB by then.
    const double rate = 48000.0;
    const auto tail = [&] (float damping)
    {
        auto s = hall (1.0f, 3.0f, 0.0f);
        s.damping = damping;
        s.lowCut = 20.0f;
        s.highCut = 20000.0f;
        const int n = 36000;
        auto left = impulse (n), right = impulse (n);
        render (s, left, &right, rate);
        return left;
    };
    const auto bright = tail (0.0f), dark = tail (1.0f);
    const double highsDb = 10.0
                           * std::log10 (bandEnergy (dark, 14400, 4000.0, 8000.0, rate)
                                         / bandEnergy (bright, 14400, 4000.0, 8000.0, rate));
    const double lowsDb =
        10.0
        * std::log10 (bandEnergy (dark, 14400, 150.0, 500.0, rate) / bandEnergy (bright, 14400, 150.0, 500.0, rate));
    EXPECT_LT (highsDb, -30.0);
    EXPECT_LT (lowsDb, 0.0);
    EXPECT_GT (lowsDb, -3.5);
}

TEST (Reverb, PreDelayShiftsTheWholeHall)
{
    // The modulation runs on its own clock, so the hall's answer to an impulse
    // at sample 0 with a pre-delay of P samples must equal, sample for sample,
    // its answer at 0 ms pre-delay (one sample) to an impulse at P - 1.
    const double rate = 48000.0;
    struct Case
    {
        float ms;
        int samples;
    };
    for (auto c : { Case { 30.0f, 1440 }, Case { 150.0f, 7200 }, Case { 250.0f, 9600 } })
    {
        SCOPED_TRACE (c.ms);
        const int n = 24000;
        auto delayed = impulse (n), delayedR = impulse (n);
        render (hall (1.0f, 2.0f, c.ms), delayed, &delayedR, rate);
        auto shifted = impulse (n, c.samples - 1), shiftedR = impulse (n, c.samples - 1);
        render (hall (1.0f, 2.0f, 0.0f), shifted, &shiftedR, rate);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR (delayed[(size_t) i], shifted[(size_t) i], 1.0e-7) << i;
            ASSERT_NEAR (delayedR[(size_t) i], shiftedR[(size_t) i], 1.0e-7) << i;
        }
        EXPECT_GT (peak (delayed), 1.0e-3f);
    }
}

TEST (Reverb, TheHallAnswersAfterThePreDelayAndTheShortestLine)
{
    // The first line is 29.7 ms x 2.2 long, scaled by the size factor
    // (0.7 x 0.75 + 0.25) and wobbling by at most 1.2 ms x (0.775 x 0.4 + 0.6).
    const double rate = 48000.0;
    auto left = impulse (24000), right = impulse (24000);
    render (hall (1.0f, 2.0f, 50.0f), left, &right, rate);
    int first = 0;
    while (std::fabs (left[(size_t) first]) < 1.0e-6f && std::fabs (right[(size_t) first]) < 1.0e-6f)
        ++first;
    const double shortest = 29.7 * 2.2 * 0.775 * 48.0;
    const double wobble = 1.2 * 0.91 * 48.0;
    EXPECT_GE (first, 2400 + shortest - wobble - 2);
    EXPECT_LE (first, 2400 + shortest + wobble + 2);
}

TEST (Reverb, MixSetsTheDryAndWetGains)
{
    // Mix 1: no dry signal. Mix 0.5: dry cos (pi / 4) = 0.707 and the hall at
    // sin (pi / 4) / sin (pi / 2) = 0.707 of its level at mix 1 (0.389 against 0.55).
    const int n = 48000;
    auto full = impulse (n), fullR = impulse (n);
    render (hall (1.0f), full, &fullR);
    auto half = impulse (n), halfR = impulse (n);
    render (hall (0.5f), half, &halfR);

    EXPECT_NEAR (full[0], 0.0f, 1.0e-7f);
    EXPECT_NEAR (half[0], 0.70710678f, 1.0e-6f);
    for (int i = 1; i < n; ++i)
    {
        ASSERT_NEAR (half[(size_t) i], full[(size_t) i] * 0.70710678f, 1.0e-6f) << i;
        ASSERT_NEAR (halfR[(size_t) i], fullR[(size_t) i] * 0.70710678f, 1.0e-6f) << i;
    }
    EXPECT_GT (peak (full, 1), 0.01f);
}

TEST (Reverb, MixAtOrBelowTheThresholdLeavesTheSignalAlone)
{
    for (float mix : { 0.0f, 0.0005f, -1.0f })
    {
        SCOPED_TRACE (mix);
        const auto in = noise (9600, 0.8, 4);
        auto left = in, right = in;
        render (hall (mix), left, &right);
        EXPECT_EQ (left, in);
        EXPECT_EQ (right, in);
    }
    const auto in = noise (9600, 0.8, 4);
    auto left = in, right = in;
    render (hall (0.0006f), left, &right);
    EXPECT_NE (left, in);
}

TEST (Reverb, WidthZeroMakesTheHallMonoAndKeepsTheDryStereo)
{
    auto s = hall (0.5f, 2.0f, 10.0f);
    s.width = 0.0f;
    const auto inL = noise (48000, 0.5, 1), inR = noise (48000, 0.5, 2);
    auto left = inL, right = inR;
    render (s, left, &right);
    const float dry = 0.70710678f;
    for (size_t i = 0; i < inL.size(); ++i)
        ASSERT_NEAR (left[i] - right[i], (inL[i] - inR[i]) * dry, 1.0e-5f) << i;

    // At full width the two sides of the hall differ.
    s.width = 1.0f;
    left = inL;
    right = inR;
    render (s, left, &right);
    double sideEnergy = 0.0;
    for (size_t i = 0; i < inL.size(); ++i)
    {
        const double wetSide = (left[i] - right[i]) - (inL[i] - inR[i]) * dry;
        sideEnergy += wetSide * wetSide;
    }
    EXPECT_GT (std::sqrt (sideEnergy / (double) inL.size()), 0.01);
}

TEST (Reverb, MonoFeedsBothSidesOfTheHallFromTheLeft)
{
    const auto in = noise (24000, 0.5, 6);
    auto mono = in;
    render (hall (0.4f), mono, nullptr);
    auto left = in, right = in;
    render (hall (0.4f), left, &right);
    EXPECT_EQ (mono, left);
}

TEST (Reverb, TheTankSoundsTheSameOnEveryInstructionSet)
{
    // Where the processor has AVX2 the tank runs on it; its output must be the
    // plain code's to the bit, in stereo and mono, whatever the blocks.
    Reverb probe;
    probe.prepare (48000.0);
    if (! probe.usesWideInstructions())
        GTEST_SKIP() << "this processor has no AVX2";

    const auto settings = hall (0.5f, 3.0f, 12.0f);
    const auto inL = noise (60000, 0.5, 8), inR = noise (60000, 0.5, 9);
    for (bool mono : { false, true })
    {
        SCOPED_TRACE (mono ? "mono" : "stereo");
        Signal outL[2], outR[2];
        for (int wide = 0; wide < 2; ++wide)
        {
            Reverb r;
            r.allowWideInstructions (wide == 1);
            r.prepare (48000.0);
            r.set (settings);
            EXPECT_EQ (r.usesWideInstructions(), wide == 1);
            outL[wide] = inL;
            outR[wide] = inR;
            inBlocks (outL[wide], mono ? nullptr : &outR[wide], blockSizes ((int) inL.size(), 700, 11),
                      [&r] (float* l, float* rr, int n) { r.process (l, rr, n); });
        }
        EXPECT_EQ (outL[1], outL[0]);
        EXPECT_EQ (outR[1], outR[0]);
        EXPECT_GT (peak (outL[1], 1000), 0.01f);
    }
}

TEST (Reverb, ResetClearsTheTail)
{
    Reverb r;
    r.prepare (48000.0);
    r.set (hall (0.6f, 8.0f));
    auto left = impulse (24000), right = impulse (24000);
    r.process (left.data(), right.data(), 24000);
    r.reset();
    Signal silenceL (48000, 0.0f), silenceR (48000, 0.0f);
    r.process (silenceL.data(), silenceR.data(), 48000);
    EXPECT_EQ (peak (silenceL), 0.0f);
    EXPECT_EQ (peak (silenceR), 0.0f);
}

TEST (Reverb, NewSettingsLetTheTailRingOn)
{
    Reverb r;
    r.prepare (48000.0);
    r.set (hall (0.6f, 4.0f));
    auto left = impulse (9600), right = impulse (9600);
    r.process (left.data(), right.data(), 9600);
    auto changed = hall (0.6f, 2.0f);
    changed.size = 0.3f;
    r.set (changed);
    Signal silenceL (9600, 0.0f), silenceR (9600, 0.0f);
    r.process (silenceL.data(), silenceR.data(), 9600);
    EXPECT_GT (peak (silenceL), 1.0e-3f);
}

TEST (Reverb, RingLengthsAt48kHz)
{
    Reverb r;
    r.prepare (48000.0);
    const int left[] = { 228, 350, 524, 728 };
    const int right[] = { 244, 375, 561, 779 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (r.getAllpassLength (0, i), left[i]);
        EXPECT_EQ (r.getAllpassLength (1, i), right[i]);
    }
    EXPECT_EQ (r.getLineBaseLength (0), 3136);
}

TEST (Reverb, SettingsThatAreNotNumbersTakeTheirDefaults)
{
    // A damaged document must not send the tank's reading off its rings.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto damaged = hall (0.5f, nan, nan);
    damaged.size = nan;
    damaged.damping = nan;
    damaged.lowCut = nan;
    damaged.highCut = nan;
    damaged.width = nan;
    const auto in = noise (24000, 0.5, 3);
    auto left = in, right = in;
    render (damaged, left, &right);
    auto expectedL = in, expectedR = in;
    render (hall (0.5f), expectedL, &expectedR); // every other field at its default
    EXPECT_EQ (left, expectedL);
    EXPECT_EQ (right, expectedR);
}

TEST (Reverb, DoesNothingBeforePrepare)
{
    Reverb r;
    r.set (hall (1.0f));
    const auto in = noise (256, 0.5, 1);
    auto left = in;
    r.process (left.data(), nullptr, 256);
    EXPECT_EQ (left, in);
}

} // namespace
} // namespace lorikeet
