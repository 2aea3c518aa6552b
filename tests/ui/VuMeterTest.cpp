// The VU meter's needle, PEAK lamp, repaints and what a screen reader hears.
#include <cmath>

#include <gtest/gtest.h>

#include "ui/look/ColourMath.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/widgets/VuMeter.h"

namespace lorikeet::ui
{

namespace
{
// Converts decibels to a linear amplitude as 10^(dB/20): -14 dB gives about 0.1995, -60 dB gives
// 0.001 and 0 dB gives 1.
float fromDb (double dB)
{
    return (float) std::pow (10.0, dB / 20.0);
}

// Feeds the same reading for `seconds`, `elapsed` at a time.
void feed (VuMeter& meter, float level, float peak, double seconds, double elapsed = 1.0 / 30.0)
{
    // The small margin keeps rounding in the running sum from adding one extra reading, so 3 s at
    // 1/30 s is 90 updates and 1.15 s at 0.05 s is 23.
    for (double t = 0.0; t < seconds - 1.0e-9; t += elapsed)
        meter.update (level, peak, elapsed);
}

// Compares only red, green and blue, each within `tolerance` of 255. Alpha is ignored.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** The pixels (in component coordinates) where two snapshots differ. */
juce::Rectangle<int> changedArea (const juce::Image& before, const juce::Image& after, float scale)
{
    // Stays empty when the snapshots are identical, which the callers assert against. Both images
    // are assumed to be the same size.
    juce::Rectangle<int> area;
    for (int y = 0; y < before.getHeight(); ++y)
        for (int x = 0; x < before.getWidth(); ++x)
            if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
            {
                // Maps an image pixel back to component units. At scale 2, pixel (7, 3) covers
                // (3.5, 1.5) with a size of 0.5, and its smallest integer container is (3, 1, 1,
                // 1). That lets the result be compared with repaint rectangles, which are in
                // component coordinates.
                const auto pixel =
                    juce::Rectangle<float> ((float) x / scale, (float) y / scale, 1.0f / scale, 1.0f / scale)
                        .getSmallestIntegerContainer();
                area = area.isEmpty() ? pixel : area.getUnion (pixel);
            }
    return area;
}
} // namespace

// An RMS of -14 dBFS is the 0 VU reference, because its target is the scale position of 0 VU.
TEST (VuMeter, MinusFourteenDbfsIsZeroVuAtAboutSixtyNinePercentOfTheScale)
{
    EXPECT_NEAR (VuMeter::targetFor (fromDb (-14.0)), VuMeter::scalePosition (0.0), 1.0e-6);
    // The scale is not linear in VU: -20 VU is at 0 and +3 VU is at 1, yet 0 VU sits at 0.6857
    // rather than 20/23.
    EXPECT_NEAR (VuMeter::scalePosition (0.0), 0.6857, 1.0e-4);
    EXPECT_NEAR (VuMeter::scalePosition (-20.0), 0.0, 1.0e-12);
    EXPECT_NEAR (VuMeter::scalePosition (3.0), 1.0, 1.0e-12);
    // The ends of the needle's travel.
    EXPECT_DOUBLE_EQ (VuMeter::targetFor (0.0f), -0.04);
    // A reading far below the scale's -20 VU rests on the same left stop as silence, just below
    // position 0.
    EXPECT_DOUBLE_EQ (VuMeter::targetFor (fromDb (-60.0)), -0.04);
    // Full scale drives the needle to its right stop, past the +3 VU end of the scale at 1.0.
    EXPECT_DOUBLE_EQ (VuMeter::targetFor (1.0f), 1.07);
}

// The parameter is the interval between readings, in seconds.
class VuMeterReadingInterval : public ::testing::TestWithParam<double>
{
};

TEST_P (VuMeterReadingInterval, AnRmsOfMinusFourteenDbfsSettlesAtZeroVu)
{
    VuMeter meter;
    meter.setSize (322, 152);
    // Three seconds of a steady -14 dBFS RMS with no peak, fed at the parameter's interval.
    feed (meter, fromDb (-14.0), 0.0f, 3.0, GetParam());
    EXPECT_NEAR (meter.getNeedlePosition(), VuMeter::scalePosition (0.0), 1.0e-3);
    EXPECT_EQ (meter.valueText(), "0.0 VU");
}

TEST_P (VuMeterReadingInterval, SilenceBringsTheNeedleBackToTheLeftStopWithoutPassingTheEnd)
{
    VuMeter meter;
    meter.setSize (322, 152);
    feed (meter, fromDb (-14.0), 0.0f, 3.0, GetParam());
    // Starts above any position that silence can reach, so the minimum really is the swing.
    double lowest = 1.0;
    for (double t = 0.0; t < 3.0; t += GetParam())
    {
        meter.update (0.0f, 0.0f, GetParam());
        lowest = std::min (lowest, meter.getNeedlePosition());
    }
    // The overshoot past the rest stop of -0.04 is allowed to reach -0.05 but no further.
    EXPECT_GE (lowest, -0.05);
    EXPECT_LT (lowest, -0.04);                              // the damped needle swings past its rest...
    EXPECT_NEAR (meter.getNeedlePosition(), -0.04, 1.0e-3); // ...and comes back to it
}

// The intervals run from 1 ms to 0.2 s, so the damping is checked at steps far finer and far
// coarser than a screen frame.
INSTANTIATE_TEST_SUITE_P (Intervals, VuMeterReadingInterval, ::testing::Values (0.001, 1.0 / 60.0, 1.0 / 30.0, 0.2));

TEST (VuMeter, StartsAtRestAndALongIntervalIsIntegratedInShortSteps)
{
    VuMeter meter;
    // A new meter starts on its left stop, with no reading needed.
    EXPECT_DOUBLE_EQ (meter.getNeedlePosition(), -0.04);

    // One reading of 0.1 s moves the needle as 50 readings of 2 ms do.
    VuMeter once, often;
    once.update (fromDb (-14.0), 0.0f, 0.1);
    for (int i = 0; i < 50; ++i)
        often.update (fromDb (-14.0), 0.0f, 0.002);
    // Agreement to 1e-9 holds only if update integrates the 0.1 s in the same short steps as the 2
    // ms readings.
    EXPECT_NEAR (once.getNeedlePosition(), often.getNeedlePosition(), 1.0e-9);
    EXPECT_GT (once.getNeedlePosition(), 0.0);

    // A whole second in one reading stays close to the same second read finely.
    VuMeter slow, fine;
    // The same 0.2 s is given once to `slow` and as 100 readings of 2 ms to `fine`. The 0.02
    // tolerance accepts a small difference between them.
    slow.update (fromDb (-14.0), 0.0f, 0.2);
    feed (fine, fromDb (-14.0), 0.0f, 0.2, 0.002);
    EXPECT_NEAR (slow.getNeedlePosition(), fine.getNeedlePosition(), 0.02);

    // A huge interval cannot throw the needle off its stops.
    VuMeter late;
    // Thirty seconds of full scale in one reading must leave the needle within 0.01 of its stops
    // at -0.04 and 1.07.
    late.update (1.0f, 0.0f, 30.0);
    EXPECT_LE (late.getNeedlePosition(), 1.08);
    EXPECT_GE (late.getNeedlePosition(), -0.05);
}

// One row: a peak level in dBFS, and whether the PEAK lamp should be lit after one reading at that
// level.
struct PeakCase
{
    double dBFS;
    bool lights;
};

// Lets gtest print a case as its level in failure messages.
void PrintTo (const PeakCase& c, std::ostream* os)
{
    *os << c.dBFS << " dBFS";
}

class VuMeterPeak : public ::testing::TestWithParam<PeakCase>
{
};

TEST_P (VuMeterPeak, LightsFromMinusHalfADbfs)
{
    VuMeter meter;
    // A single reading with no RMS, so only the peak can light the lamp.
    meter.update (0.0f, fromDb (GetParam().dBFS), 1.0 / 30.0);
    EXPECT_EQ (meter.isPeakLit(), GetParam().lights);
}

// The threshold lies between -0.45 dBFS, which lights, and -0.6 dBFS, which does not. Levels above
// 0 dBFS light too.
INSTANTIATE_TEST_SUITE_P (Peaks, VuMeterPeak,
                          ::testing::Values (PeakCase { -0.4, true }, PeakCase { -0.45, true }, PeakCase { 0.0, true },
                                             PeakCase { 2.0, true }, PeakCase { -0.6, false }, PeakCase { -3.0, false },
                                             PeakCase { -100.0, false }));

TEST (VuMeter, PeakStaysLitForOnePointTwoSecondsAfterTheLastPeak)
{
    VuMeter meter;
    // Lights at -0.4 dBFS. The next 23 readings at -0.6 dBFS are below the threshold, so 1.15 s
    // later the hold alone keeps the lamp on.
    meter.update (0.0f, fromDb (-0.4), 0.05);
    feed (meter, 0.0f, fromDb (-0.6), 1.15, 0.05);
    EXPECT_TRUE (meter.isPeakLit());
    // Another peak starts the hold again.
    meter.update (0.0f, fromDb (-0.2), 0.05);
    // The hold restarts at the -0.2 dBFS peak: after 1.15 s of silence it is still inside 1.2 s.
    feed (meter, 0.0f, 0.0f, 1.15, 0.05);
    EXPECT_TRUE (meter.isPeakLit());
    // Two more readings make 1.25 s since that peak, past the hold, so the lamp goes out.
    feed (meter, 0.0f, 0.0f, 0.1, 0.05);
    EXPECT_FALSE (meter.isPeakLit());
}

TEST (VuMeter, RepaintsTheNeedleOnlyWhenItMovedVisibly)
{
    VuMeter meter;
    meter.setSize (322, 152);
    // At rest, silence changes nothing.
    feed (meter, 0.0f, 0.0f, 1.0);
    EXPECT_EQ (meter.getNeedleRepaints(), 0);
    EXPECT_EQ (meter.getLampRepaints(), 0);

    // Tiny steps: a repaint each time the needle has gone more than 0.0006 from where it was drawn.
    double drawn = meter.getNeedlePosition();
    int expected = 0;
    for (int i = 0; i < 400; ++i)
    {
        // Each step is 0.5 ms, so the 400 steps cover 0.2 s of the rise towards 0 VU.
        meter.update (fromDb (-14.0), 0.0f, 0.0005);
        if (std::abs (meter.getNeedlePosition() - drawn) > 0.0006)
        {
            ++expected;
            drawn = meter.getNeedlePosition();
        }
        // ASSERT stops at the first step where the counts part, so the trace names that step.
        ASSERT_EQ (meter.getNeedleRepaints(), expected) << "step " << i;
    }
    // The rise must produce some repaints, but fewer than one per step.
    EXPECT_GT (expected, 10);
    EXPECT_LT (expected, 400);
    EXPECT_EQ (meter.getLampRepaints(), 0);
}

TEST (VuMeter, RepaintsTheLampOnlyWhenItGoesOnOrOff)
{
    VuMeter meter;
    meter.setSize (322, 152);
    // A full-scale peak lights the lamp, which costs one lamp repaint.
    meter.update (0.0f, 1.0f, 0.05);
    EXPECT_EQ (meter.getLampRepaints(), 1);
    feed (meter, 0.0f, 1.0f, 0.5, 0.05);
    // Ten more peaks and then 1.0 s of silence stay inside the 1.2 s hold, so the lamp stays on
    // without another repaint.
    feed (meter, 0.0f, 0.0f, 1.0, 0.05);
    EXPECT_EQ (meter.getLampRepaints(), 1);
    // Silence now totals 1.5 s since the last peak, so the lamp goes out and that is the second
    // repaint. The needle never left rest.
    feed (meter, 0.0f, 0.0f, 0.5, 0.05);
    EXPECT_EQ (meter.getLampRepaints(), 2);
    EXPECT_EQ (meter.getNeedleRepaints(), 0);
}

class VuMeterScale : public ::testing::TestWithParam<float>
{
};

TEST_P (VuMeterScale, WhatChangesOnScreenLiesInsideTheAreasRepainted)
{
    const float scale = GetParam();
    VuMeter meter;
    // The face is centred in a wider component, so the repaint areas must include that horizontal
    // offset.
    meter.setSize (400, 160); // wider than the face: it is centred
    // Settles the needle at -20 dBFS before the first snapshot.
    feed (meter, fromDb (-20.0), 0.0f, 3.0);
    const auto before = meter.createComponentSnapshot (meter.getLocalBounds(), true, scale);

    const int repaints = meter.getNeedleRepaints();
    // A move towards -12 dBFS has to produce exactly one needle repaint.
    meter.update (fromDb (-12.0), 0.0f, 0.05);
    ASSERT_EQ (meter.getNeedleRepaints(), repaints + 1);
    const auto swept = meter.getLastNeedleRepaint();
    const auto after = meter.createComponentSnapshot (meter.getLocalBounds(), true, scale);
    const auto changed = changedArea (before, after, scale);
    ASSERT_FALSE (changed.isEmpty());
    // Every pixel that changed must lie inside the rectangle the meter repainted for the sweep.
    EXPECT_TRUE (swept.contains (changed)) << swept.toString() << " vs " << changed.toString();
    // The swept strip must be narrower than a third of the meter, not the whole face.
    EXPECT_LT (swept.getWidth(), meter.getWidth() / 3); // not the whole meter

    // The lamp going on changes nothing outside its own area.
    meter.update (fromDb (-12.0), 1.0f, 0.0);
    ASSERT_EQ (meter.getNeedleRepaints(), repaints + 1);
    const auto lit = meter.createComponentSnapshot (meter.getLocalBounds(), true, scale);
    const auto lampChange = changedArea (after, lit, scale);
    ASSERT_FALSE (lampChange.isEmpty());
    EXPECT_TRUE (meter.lampArea().contains (lampChange))
        << meter.lampArea().toString() << " vs " << lampChange.toString();
}

TEST_P (VuMeterScale, ThePeakLampIsRedWhenLitAndDarkenedRedWhenNot)
{
    const float scale = GetParam();
    VuMeter meter;
    meter.setSize (322, 152);
    const auto red = SkinList::shared().current()[Skin::red];
    // The lamp's centre, converted to image pixels for this snapshot scale.
    const auto centre = meter.lampArea().toFloat().getCentre() * scale;

    auto image = meter.createComponentSnapshot (meter.getLocalBounds(), true, scale);
    // Unlit, the lamp is the skin's red darkened by 0.75. Lit, it is the red itself.
    EXPECT_TRUE (near (image.getPixelAt ((int) centre.x, (int) centre.y), darkened (red, 0.75f)));
    meter.update (0.0f, 1.0f, 0.05);
    image = meter.createComponentSnapshot (meter.getLocalBounds(), true, scale);
    EXPECT_TRUE (near (image.getPixelAt ((int) centre.x, (int) centre.y), red));
}

INSTANTIATE_TEST_SUITE_P (Scales, VuMeterScale, ::testing::Values (1.0f, 2.0f));

TEST (VuMeter, AScreenReaderHearsItsNameAndReading)
{
    // The meter's name is appended to "VU meter" in the accessible title.
    VuMeter meter ("L");
    meter.setSize (322, 152);
    const auto handler = meter.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getTitle(), "VU meter L");
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::progressBar);
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    // A fresh meter rests below the scale, so its value reads "below -20 VU" rather than as a
    // number.
    EXPECT_EQ (value->getCurrentValueAsString(), "below -20 VU");

    // Peaks at -0.1 dBFS are above the -0.5 dBFS threshold, so ", PEAK" is added to the 0.0 VU
    // reading.
    feed (meter, fromDb (-14.0), fromDb (-0.1), 3.0);
    EXPECT_EQ (value->getCurrentValueAsString(), "0.0 VU, PEAK");
    // The accessible value is the needle's position on the 0 to 1 scale, here near 0 VU's 0.6857.
    EXPECT_NEAR (value->getCurrentValue(), 0.6857, 2.0e-3);
    EXPECT_DOUBLE_EQ (value->getRange().getMaximumValue(), 1.0);

    // -11 dBFS is 3 dB above the -14 dBFS reference, so it reads +3.0 VU. Three seconds without a
    // peak have outlasted the hold, so PEAK is gone.
    feed (meter, fromDb (-11.0), 0.0f, 3.0);
    EXPECT_EQ (value->getCurrentValueAsString(), "+3.0 VU");
}

//==============================================================================
// The meter on every skin.

namespace
{
// The face's geometry, in design units (the meter below is drawn at its design size).
const juce::Point<float> pivot { 161.0f, 199.28f };

// Finds the point at `radius` from the pivot at `angle` radians, measured clockwise from straight
// up. Y is subtracted because screen y grows downwards. For example, angle 0 at radius 100 gives
// (161, 99.28).
juce::Point<float> onRadius (double angle, float radius)
{
    return { pivot.x + radius * (float) std::sin (angle), pivot.y - radius * (float) std::cos (angle) };
}

// Maps a scale position to the needle's angle: 0 gives -0.84 rad, 1 gives +0.84 rad and the rest
// stop of -0.04 gives -0.9072 rad.
double angleAt (double position)
{
    return position * 1.68 - 0.84;
}

/** The current skin is this one while it lives, then Silver again. */
struct WearingSkin
{
    // Selects the skin for this scope, and the destructor selects index 0 again, so later tests do
    // not inherit it.
    explicit WearingSkin (int index) { SkinList::shared().select (index); }
    ~WearingSkin() { SkinList::shared().select (0); }
};

// Two image pixels per design unit in every snapshot taken by these helpers.
constexpr float snapshotScale = 2.0f;

juce::Colour pixelAt (const juce::Image& image, juce::Point<float> at)
{
    // Rounds the scaled point to the nearest pixel rather than truncating it.
    return image.getPixelAt (juce::roundToInt (at.x * snapshotScale), juce::roundToInt (at.y * snapshotScale));
}

/** The most contrast any pixel within `reach` units of `centre` has against `face`. */
double mostContrastNear (const juce::Image& image, juce::Point<float> centre, float reach, juce::Colour face)
{
    // The result is never below 1.0, whatever the window holds.
    double most = 1.0;
    // The window is a square of 2r + 1 image pixels on a side. A reach of 5 units at scale 2 gives
    // r = 10, a 21-pixel square.
    const int r = juce::roundToInt (reach * snapshotScale);
    const int cx = juce::roundToInt (centre.x * snapshotScale), cy = juce::roundToInt (centre.y * snapshotScale);
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            most = std::max (most, contrastRatio (image.getPixelAt (x, y), face));
    return most;
}
} // namespace

// The parameter is the index of a built-in skin.
class VuMeterOnEverySkin : public ::testing::TestWithParam<int>
{
};

TEST_P (VuMeterOnEverySkin, TheNeedleAndTheScaleStandThreeToOneFromTheFace)
{
    const WearingSkin wearing (GetParam());
    SCOPED_TRACE (SkinList::shared().current().name.toStdString());
    VuMeter meter;
    // Drawn at its design size, so the pivot and radii above apply without scaling.
    meter.setSize ((int) VuMeter::designWidth, (int) VuMeter::designHeight);

    // The needle at rest (lower left) and at 0 VU: a pixel on its line, and
    // the face beside it on the side away from its shadow.
    for (const bool atZero : { false, true })
    {
        // The second pass feeds 3 s at -14 dBFS to bring the needle to 0 VU.
        if (atZero)
            feed (meter, fromDb (-14.0), 0.0f, 3.0);
        const auto image = meter.createComponentSnapshot (meter.getLocalBounds(), true, snapshotScale);
        // One pixel is sampled 100 units out along the needle, and another 0.15 rad clockwise from
        // it on the face.
        const double angle = angleAt (meter.getNeedlePosition());
        const auto needle = pixelAt (image, onRadius (angle, 100.0f));
        const auto face = pixelAt (image, onRadius (angle + 0.15, 100.0f));
        EXPECT_GE (contrastRatio (needle, face), minimumContrast)
            << (atZero ? "at 0 VU: " : "at rest: ") << needle.toDisplayString (false) << " on "
            << face.toDisplayString (false);
    }

    const auto image = meter.createComponentSnapshot (meter.getLocalBounds(), true, snapshotScale);
    // The scale's ticks, between the arc (128) and 6 units out; the face just inside the arc.
    for (const double vu : { -20.0, -10.0, -5.0, -1.0 })
    {
        const double angle = angleAt (VuMeter::scalePosition (vu));
        // A tick is sampled at 131 units, between the arc and the tick ends. The face is sampled
        // at 116 units, inside the arc.
        const auto tick = pixelAt (image, onRadius (angle, 131.0f));
        const auto face = pixelAt (image, onRadius (angle, 116.0f));
        EXPECT_GE (contrastRatio (tick, face), minimumContrast)
            << vu << " VU: " << tick.toDisplayString (false) << " on " << face.toDisplayString (false);
    }
    // The figures (black and red) at 144 units and "VU": some pixel of each reads.
    for (const double vu : { -20.0, -10.0, -3.0, 0.0, 2.0 })
    {
        const double angle = angleAt (VuMeter::scalePosition (vu));
        const auto face = pixelAt (image, onRadius (angle, 116.0f));
        // Searches 5 units around the figure's position, because the exact point may fall between
        // the strokes of a digit.
        EXPECT_GE (mostContrastNear (image, onRadius (angle, 144.0f), 5.0f, face), minimumContrast) << vu << " VU";
    }
    // Face colour is sampled left of the "VU" legend, and the legend is searched for 8 units
    // around (161, 108), straight above the pivot.
    const auto besideVu = pixelAt (image, { 110.0f, 108.0f });
    EXPECT_GE (mostContrastNear (image, { 161.0f, 108.0f }, 8.0f, besideVu), minimumContrast) << "VU";
}

// Skins 0 to 9, with each test named by its skin index.
INSTANTIATE_TEST_SUITE_P (BuiltInSkins, VuMeterOnEverySkin, ::testing::Range (0, 10),
                          [] (const auto& row) { return std::to_string (row.param); });

} // namespace lorikeet::ui
