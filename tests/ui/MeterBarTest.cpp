// The segment level bar: its counts, fall and hold, repaints, colours and what
// a screen reader hears.
#include <cmath>

#include <gtest/gtest.h>

#include "ui/look/Skin.h"
#include "ui/widgets/MeterBar.h"

namespace lorikeet::ui
{

namespace
{
float fromDb (double dB)
{
    return (float) std::pow (10.0, dB / 20.0);
}

double toDb (double value)
{
    return 20.0 * std::log10 (value);
}

// Feeds silence for `seconds`, `elapsed` at a time.
void silence (MeterBar& bar, double seconds, double elapsed = 0.05)
{
    // The 1e-9 slack stops the loop from running one step too many when the sum of steps drifts.
    // Ten additions of 0.05 give 0.49999999999999994, which is below 0.5, so silence (bar, 0.5)
    // would make 11 updates without it; with it, it makes exactly 10.
    for (double t = 0.0; t < seconds - 1.0e-9; t += elapsed)
        bar.update (0.0f, elapsed);
}

// Compares only red, green and blue, each within the tolerance, so small rounding in a rendered
// snapshot still matches. Alpha is ignored.
bool near (juce::Colour a, juce::Colour b, int tolerance = 2)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// One row of the count table: a level in dBFS and how many segments segmentsFor must light for it.
struct CountCase
{
    double dBFS;
    int segments;
};

// Lets gtest name a failing row by its level, for example "-3.1 dBFS", rather than by its raw
// bytes.
void PrintTo (const CountCase& c, std::ostream* os)
{
    *os << c.dBFS << " dBFS";
}
} // namespace

class MeterBarCount : public ::testing::TestWithParam<CountCase>
{
};

TEST_P (MeterBarCount, EachSegmentLightsThreeDbAboveTheOneBelow)
{
    // The amplitude is computed in double here rather than through fromDb's float, so rows close
    // to a threshold are not moved across it by float rounding.
    EXPECT_EQ (MeterBar::segmentsFor (std::pow (10.0, GetParam().dBFS / 20.0)), GetParam().segments);
}

INSTANTIATE_TEST_SUITE_P (Levels, MeterBarCount,
                          ::testing::Values (CountCase { -200.0, 0 }, CountCase { -45.5, 0 }, CountCase { -44.5, 1 },
                                             CountCase { -42.5, 1 }, CountCase { -41.5, 2 }, CountCase { -12.0, 11 },
                                             CountCase { -3.1, 14 }, CountCase { -2.9, 15 }, CountCase { 0.0, 15 },
                                             CountCase { 0.01, 16 }, CountCase { 6.0, 16 }));

TEST (MeterBar, SilenceLightsNothing)
{
    // A zero amplitude, whose decibel value is minus infinity, must give zero segments rather than
    // a negative or undefined count.
    EXPECT_EQ (MeterBar::segmentsFor (0.0), 0);
    MeterBar bar;
    bar.update (0.0f, 0.05);
    EXPECT_EQ (bar.getLevelSegments(), 0);
    EXPECT_EQ (bar.getPeakSegments(), 0);
}

TEST (MeterBar, FullScaleShowsFifteenSegmentsAndAnythingAboveShowsSixteen)
{
    MeterBar bar;
    // Exactly full scale lights 15 segments. The 16th is kept for any level above 1.0, such as 0.5
    // dB, which is about 1.059.
    bar.update (1.0f, 0.05);
    EXPECT_EQ (bar.getLevelSegments(), 15);
    EXPECT_EQ (bar.getPeakSegments(), 15);
    bar.update (fromDb (0.5), 0.05);
    EXPECT_EQ (bar.getLevelSegments(), 16);
    EXPECT_EQ (bar.getPeakSegments(), 16);
}

TEST (MeterBar, FallsTwentyFourDbASecondWhileTheTopSegmentIsHeldForOnePointTwoSeconds)
{
    MeterBar bar;
    bar.update (1.0f, 0.05);
    // Ten silent steps of 0.05 s make 0.5 s. At 24 dB a second the level falls 12 dB from 0,
    // giving 11 segments, while the held peak stays at 15.
    silence (bar, 0.5);
    EXPECT_NEAR (toDb (bar.getLevel()), -12.0, 1.0e-6);
    EXPECT_EQ (bar.getLevelSegments(), 11);
    EXPECT_EQ (bar.getPeakSegments(), 15);
    silence (bar, 0.5);
    EXPECT_NEAR (toDb (bar.getLevel()), -24.0, 1.0e-6);
    EXPECT_EQ (bar.getLevelSegments(), 7);
    // Three more steps bring the time to 1.15 s, still inside the 1.2 s hold.
    silence (bar, 0.15);
    EXPECT_EQ (bar.getPeakSegments(), 15); // 1.15 s after the peak
    silence (bar, 0.1);
    // 1.25 s: the held peak has dropped to the level (-30 dB).
    EXPECT_EQ (bar.getPeakSegments(), bar.getLevelSegments());
    // At 1.25 s the level is 30 dB down, which is 5 segments, and the peak has fallen to meet it.
    EXPECT_EQ (bar.getLevelSegments(), 5);

    // A louder reading during the fall lifts the level at once; a quieter one does not.
    bar.update (fromDb (-6.5), 0.05);
    EXPECT_EQ (bar.getLevelSegments(), 13);
    bar.update (fromDb (-20.0), 0.05);
    // A quieter reading of -20 dB does not pull the level down to it. The level only falls 24 dB/s
    // × 0.05 s = 1.2 dB, from -6.5 to -7.7 dB.
    EXPECT_NEAR (toDb (bar.getLevel()), -6.5 - 1.2, 1.0e-4);
}

TEST (MeterBar, RepaintsOnlyWhenACountChanged)
{
    MeterBar bar;
    bar.setSize (20, 200);
    bar.update (0.0f, 0.05);
    // The first silent update leaves both counts at zero, so it must not repaint.
    EXPECT_EQ (bar.getRepaints(), 0);

    int expected = 0;
    int level = bar.getLevelSegments(), peak = bar.getPeakSegments();
    // Works out independently when a repaint is due: only when the level count or the peak count
    // differs from the previous frame. The bar's repaint counter must match after every 1/60 s
    // update.
    const auto check = [&] (float value)
    {
        bar.update (value, 1.0 / 60.0);
        if (bar.getLevelSegments() != level || bar.getPeakSegments() != peak)
            ++expected;
        level = bar.getLevelSegments();
        peak = bar.getPeakSegments();
        EXPECT_EQ (bar.getRepaints(), expected);
    };
    // A steady level: one repaint as it arrives, then none.
    for (int i = 0; i < 30; ++i)
        check (fromDb (-7.0));
    EXPECT_EQ (expected, 1);
    // A level that wanders within its segment repaints nothing.
    for (int i = 0; i < 30; ++i)
        check (fromDb (-7.0 - 0.05 * (i % 3)));
    EXPECT_EQ (expected, 1);
    // The fall after the signal stops repaints once per segment passed (and once for the peak).
    for (int i = 0; i < 120; ++i)
        check (0.0f);
    EXPECT_GT (expected, 5);
    EXPECT_LT (expected, 30);
}

struct SegmentCase
{
    // The snapshot's scale, the segment index counted up from 0 at the bottom, and whether that
    // segment should be lit.
    float scale;
    int segment;
    bool lit;
};

void PrintTo (const SegmentCase& c, std::ostream* os)
{
    *os << "segment " << c.segment << (c.lit ? " lit" : " unlit") << " at scale " << c.scale;
}

class MeterBarColours : public ::testing::TestWithParam<SegmentCase>
{
};

TEST_P (MeterBarColours, SegmentsShowTheirColourLitAndFaintWhenNot)
{
    const auto& c = GetParam();
    MeterBar bar;
    bar.setSize (20, 200);
    // 0.5 s after a full-scale peak: 11 segments lit by the level, the held peak's top one (14) lit.
    bar.update (1.0f, 0.05);
    silence (bar, 0.5);
    ASSERT_EQ (bar.getLevelSegments(), 11);
    ASSERT_EQ (bar.getPeakSegments(), 15);

    // The snapshot is rendered at c.scale device pixels per unit, so every logical coordinate
    // below is multiplied by the scale before it is sampled.
    const auto image = bar.createComponentSnapshot (bar.getLocalBounds(), true, c.scale);
    // Segment i of a 200-px bar: 2 px in, a pitch of 196 / 16, each 1.5 px shorter than its pitch.
    const float pitch = 196.0f / 16.0f;
    // Worked example: the pitch is 12.25 and each segment is 10.75 tall. Segment 0 centres at 198
    // − 5.375 = 192.625, and segment 14 at 198 − 171.5 − 5.375 = 21.125.
    const float centreY = 198.0f - (float) c.segment * pitch - (pitch - 1.5f) * 0.5f;
    // x = 10 is the middle of the 20-px-wide bar.
    const auto pixel = image.getPixelAt ((int) (10.0f * c.scale), (int) (centreY * c.scale));

    const auto& skin = SkinList::shared().current();
    // Segments 0–11 use a fixed colour, 12–14 the skin's wave colour and 15 the skin's red.
    const auto colour = c.segment < 12   ? juce::Colour (0xFF6FE08Au)
                        : c.segment < 15 ? skin[Skin::wave]
                                         : skin[Skin::red];
    // An unlit segment is its colour at 12% alpha over black.
    const auto expected = c.lit ? colour : juce::Colours::black.overlaidWith (colour.withAlpha (0.12f));
    EXPECT_TRUE (near (pixel, expected)) << pixel.toDisplayString (true) << " vs " << expected.toDisplayString (true);
    // The widget's own segmentBounds must place the centre exactly where the test's geometry puts
    // it, compared as exact float equality.
    EXPECT_EQ (bar.segmentBounds (c.segment).getCentreY(), centreY);
}

// Level 11 lights indices 0–10, so 11–13 are dark. Index 14 is lit only because it is the held
// peak's top segment, and 15 is dark. Both scales are covered.
INSTANTIATE_TEST_SUITE_P (Segments, MeterBarColours,
                          ::testing::Values (SegmentCase { 1.0f, 0, true }, SegmentCase { 1.0f, 10, true },
                                             SegmentCase { 1.0f, 11, false }, SegmentCase { 1.0f, 12, false },
                                             SegmentCase { 1.0f, 13, false }, SegmentCase { 1.0f, 14, true },
                                             SegmentCase { 1.0f, 15, false }, SegmentCase { 2.0f, 0, true },
                                             SegmentCase { 2.0f, 11, false }, SegmentCase { 2.0f, 13, false },
                                             SegmentCase { 2.0f, 14, true }, SegmentCase { 2.0f, 15, false }));

TEST (MeterBar, TheTopSegmentIsRedAboveFullScale)
{
    MeterBar bar;
    bar.setSize (12, 100);
    // +1 dB is above full scale, so the 16th segment (index 15) is lit.
    bar.update (fromDb (1.0), 0.05);
    // Here the pixel to sample comes from segmentBounds itself, on a 100-px bar, rather than from
    // the 200-px arithmetic above.
    const auto top = bar.segmentBounds (15).getCentre();
    const auto red = SkinList::shared().current()[Skin::red];
    for (const float scale : { 1.0f, 2.0f })
    {
        const auto image = bar.createComponentSnapshot (bar.getLocalBounds(), true, scale);
        EXPECT_TRUE (near (image.getPixelAt ((int) (top.x * scale), (int) (top.y * scale)), red)) << scale;
    }
}

TEST (MeterBar, AScreenReaderHearsItsNameAndLevel)
{
    MeterBar bar ("Track 3 level");
    const auto handler = bar.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    // The title is the string given to the constructor.
    EXPECT_EQ (handler->getTitle(), "Track 3 level");
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::progressBar);
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    // Before any update the value text is "silence" rather than a number of decibels.
    EXPECT_EQ (value->getCurrentValueAsString(), "silence");
    bar.update (0.5f, 0.05);
    // 20·log10(0.5) = −6.02 dB, shown to one decimal place. getCurrentValue reports the same level
    // in dB.
    EXPECT_EQ (value->getCurrentValueAsString(), "-6.0 dBFS");
    EXPECT_NEAR (value->getCurrentValue(), -6.02, 0.01);
    // A louder reading lifts the level at once, so the text goes straight to "0.0 dBFS".
    bar.update (1.0f, 0.05);
    EXPECT_EQ (value->getCurrentValueAsString(), "0.0 dBFS");
}

} // namespace lorikeet::ui
