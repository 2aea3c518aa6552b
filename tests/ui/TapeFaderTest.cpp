// The fader: its three-piece dB scale, dragging, the wheel and double-click
// framed as single steps, its printed scale and what a screen reader is told.
#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "ui/look/Skin.h"
#include "ui/widgets/TapeFader.h"

namespace lorikeet::ui
{

using namespace widgettest;

namespace
{
// The track strip's fader: 158 px of travel.
constexpr int faderWidth = 80, faderHeight = 186;
// 186 - 28 = 158 px. The cap's centre runs from 14 px at the top to height - 14 at the bottom.
constexpr double travel = faderHeight - 28.0;
} // namespace

// Each parameter is a (fader position 0 to 1, level in dB) pair.
class TapeFaderMapping : public ::testing::TestWithParam<std::pair<double, double>>
{
};

// Both directions must agree to within 1e-9, so each conversion must be the exact inverse of the
// other.
TEST_P (TapeFaderMapping, PutsTheLevelsWhereTheScaleSays)
{
    const auto [position, db] = GetParam();
    EXPECT_NEAR (TapeFader::positionToDb (position), db, 1.0e-9);
    EXPECT_NEAR (TapeFader::dbToPosition (db), position, 1.0e-9);
}

// Three straight pieces, with position 0 to 0.3 covering -60 to -20, 0.3 to 0.75 covering -20 to
// 0, and 0.75 to 1 covering 0 to 12. The points 0.15, 0.525 and 0.875 are the midpoints of the
// pieces, and they land halfway in dB as well.
INSTANTIATE_TEST_SUITE_P (Points, TapeFaderMapping,
                          ::testing::Values (std::pair { 0.0, -60.0 }, std::pair { 0.15, -40.0 },
                                             std::pair { 0.3, -20.0 }, std::pair { 0.525, -10.0 },
                                             std::pair { 0.75, 0.0 }, std::pair { 0.875, 6.0 },
                                             std::pair { 1.0, 12.0 }));

// At the two joints the values just below and just above, 1e-6 and 1e-9 away, must stay within
// 1e-3 of the joint. Both directions are checked, so neither piece may be off by a constant.
TEST (TapeFader, MappingIsContinuousWhereItsPiecesMeet)
{
    for (auto [joint, db] : { std::pair { 0.3, -20.0 }, std::pair { 0.75, 0.0 } })
    {
        SCOPED_TRACE (joint);
        for (double eps : { 1.0e-6, 1.0e-9 })
        {
            EXPECT_NEAR (TapeFader::positionToDb (joint - eps), db, 1.0e-3);
            EXPECT_NEAR (TapeFader::positionToDb (joint + eps), db, 1.0e-3);
            EXPECT_NEAR (TapeFader::dbToPosition (db - eps), joint, 1.0e-3);
            EXPECT_NEAR (TapeFader::dbToPosition (db + eps), joint, 1.0e-3);
        }
    }
}

// All 721 tenths from -60 to 12 are checked. Positions must rise strictly, and the round trip must
// hold to 1e-9.
TEST (TapeFader, EveryTenthOfADecibelSurvivesTheRoundTripAndTheScaleRises)
{
    double lastPosition = -1.0;
    for (int tenth = -600; tenth <= 120; ++tenth)
    {
        const auto db = tenth / 10.0;
        const auto position = TapeFader::dbToPosition (db);
        EXPECT_NEAR (TapeFader::positionToDb (position), db, 1.0e-9) << db;
        EXPECT_GT (position, lastPosition) << db;
        lastPosition = position;

        TapeFader fader;
        fader.setLevel (db);
        // Setting a fader to its own position must return exactly the same stored level. Level to
        // position and back must not drift off the tenth.
        fader.setPosition (fader.getPosition());
        EXPECT_DOUBLE_EQ (fader.getLevel(), db);
    }
}

// Levels outside -60 to 12 and positions outside 0 to 1 are clamped, not rejected.
TEST (TapeFader, ClampsLevelsAndPositionsToItsRange)
{
    EXPECT_DOUBLE_EQ (TapeFader::dbToPosition (-100.0), 0.0);
    EXPECT_DOUBLE_EQ (TapeFader::dbToPosition (30.0), 1.0);
    EXPECT_DOUBLE_EQ (TapeFader::positionToDb (-0.5), -60.0);
    EXPECT_DOUBLE_EQ (TapeFader::positionToDb (1.5), 12.0);

    TapeFader fader;
    fader.setLevel (-90.0);
    EXPECT_DOUBLE_EQ (fader.getLevel(), -60.0);
    fader.setLevel (40.0);
    EXPECT_DOUBLE_EQ (fader.getLevel(), 12.0);
    // setLevel keeps levels on tenths: -3.46 is stored as -3.5.
    fader.setLevel (-3.46);
    EXPECT_DOUBLE_EQ (fader.getLevel(), -3.5);
}

namespace
{
// pixelsUp is positive upward. shift asks for the fine drag. expectedDb is the level after
// rounding to a tenth.
struct FaderDrag
{
    const char* name;
    double startDb;
    double pixelsUp;
    bool shift;
    double expectedDb;
};

void PrintTo (const FaderDrag& d, std::ostream* os)
{
    *os << d.name;
}

// A move of travel × f shifts the position by f. From 0 dB (position 0.75), 0.25 reaches 1.0 (+12)
// and -0.45 reaches 0.3 (-20). pastTheBottom goes from 0.3 down a whole travel and is clamped to
// -60. A move of 0.01 up from 0 dB is +0.48 dB, stored as 0.5.
const FaderDrag faderDrags[] = {
    { "upToTheTop", 0.0, 0.25 * travel, false, 12.0 },
    { "downToMinus20", 0.0, -0.45 * travel, false, -20.0 },
    { "wholeTravel", -60.0, travel, false, 12.0 },
    { "pastTheBottom", -20.0, -travel, false, -60.0 },
    { "fineUpToTheTop", 0.0, travel, true, 12.0 },
    { "fineDown", 0.0, -0.2 * travel, true, -2.2 },        // position 0.7: -50/45 dB, rounded
    { "roundedToATenth", 0.0, 0.01 * travel, false, 0.5 }, // 0.48 dB
};
} // namespace

class TapeFaderDrag : public ::testing::TestWithParam<FaderDrag>
{
};

TEST_P (TapeFaderDrag, MovesByTheDistanceOverItsTravelInOneGesture)
{
    const auto& d = GetParam();
    TapeFader fader;
    fader.setSize (faderWidth, faderHeight);
    fader.setLevel (d.startDb);
    Gestures gestures;
    gestures.listenTo (fader);

    // The drag starts on the cap's centre at the starting level so that it grabs the cap.
    const auto from = fader.capBounds (d.startDb).getCentre();
    // Two moves: a third of the way first, then the rest. Sideways wobbles of +3 and -5 px must
    // not affect the level. The y offsets are negated because screen y grows downward.
    drag (fader, from,
          { from.translated (3.0f, (float) -d.pixelsUp / 3.0f), from.translated (-5.0f, (float) -d.pixelsUp) },
          d.shift);

    EXPECT_DOUBLE_EQ (fader.getLevel(), d.expectedDb);
    // At least a start, one change and an end. expectWellFramed checks that every change sits
    // inside that single gesture.
    ASSERT_GE (gestures.events.size(), 3u);
    EXPECT_EQ (gestures.events.front().kind, Gestures::start);
    EXPECT_EQ (gestures.events.back().kind, Gestures::end);
    gestures.expectWellFramed();
    // The last value sent to listeners must equal the final stored level, already rounded.
    EXPECT_DOUBLE_EQ (gestures.changes().back(), d.expectedDb);
}

INSTANTIATE_TEST_SUITE_P (Drags, TapeFaderDrag, ::testing::ValuesIn (faderDrags),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (TapeFader, FollowsTheCapWhenTheLevelIsSetFromOutside)
{
    TapeFader fader;
    fader.setSize (faderWidth, faderHeight);
    fader.setLevel (12.0);
    EXPECT_FLOAT_EQ (fader.capBounds (fader.getLevel()).getCentreY(), 14.0f);
    fader.setLevel (-60.0);
    EXPECT_FLOAT_EQ (fader.capBounds (fader.getLevel()).getCentreY(), faderHeight - 14.0f);
    // 0 dB sits at position 0.75, a quarter of the travel down: 14 + 39.5 = 53.5 px.
    EXPECT_FLOAT_EQ (fader.capBounds (0.0).getCentreY(), (float) (14.0 + 0.25 * travel));
}

TEST (TapeFader, DoubleClickSetsZeroDecibelsAsOneStep)
{
    TapeFader fader;
    fader.setSize (faderWidth, faderHeight);
    fader.setLevel (-12.3);
    Gestures gestures;
    gestures.listenTo (fader);

    // Sent directly with a click count of 2 and no press or release before it. It must produce
    // exactly start, change, end and set 0 dB.
    fader.mouseDoubleClick (mouseEvent (fader, { 48.0f, 60.0f }, { 48.0f, 60.0f }, pressed(), 2));
    ASSERT_EQ (gestures.events.size(), 3u);
    EXPECT_EQ (gestures.events[0].kind, Gestures::start);
    EXPECT_EQ (gestures.events[1].kind, Gestures::change);
    EXPECT_EQ (gestures.events[2].kind, Gestures::end);
    EXPECT_DOUBLE_EQ (fader.getLevel(), 0.0);

    // The whole click sequence, at 0 dB already: no change.
    gestures.events.clear();
    // The helper sends the full double-click sequence. Already at 0 dB, the gesture stays well
    // framed and reports no change.
    doubleClick (fader, { 48.0f, 60.0f });
    gestures.expectWellFramed();
    EXPECT_EQ (gestures.count (Gestures::change), 0);

    fader.setLevel (6.0);
    gestures.events.clear();
    // From +6 the same sequence must report a single change, to 0.
    doubleClick (fader, { 48.0f, 60.0f });
    gestures.expectWellFramed();
    expectValues (gestures.changes(), { 0.0 });
}

// Each parameter is (wheel deltaY, Shift held, expected level).
class TapeFaderWheel : public ::testing::TestWithParam<std::tuple<float, bool, double>>
{
};

// The fader starts at its default level, 0 dB. A single wheel notch must be framed as one gesture
// whose change carries the rounded level.
TEST_P (TapeFaderWheel, StepsThePositionAsOneStep)
{
    const auto [deltaY, shift, expectedDb] = GetParam();
    TapeFader fader;
    fader.setSize (faderWidth, faderHeight);
    Gestures gestures;
    gestures.listenTo (fader);

    wheel (fader, deltaY, shift);
    EXPECT_DOUBLE_EQ (fader.getLevel(), expectedDb);
    ASSERT_EQ (gestures.events.size(), 3u);
    EXPECT_EQ (gestures.events[0].kind, Gestures::start);
    EXPECT_DOUBLE_EQ (gestures.events[1].value, expectedDb);
    EXPECT_EQ (gestures.events[2].kind, Gestures::end);
}

// From 0 dB (position 0.75): 0.02 up is +0.96 dB, 0.02 down -0.89 dB; with
// Shift 0.004 is +0.19 and -0.18 dB.
INSTANTIATE_TEST_SUITE_P (Steps, TapeFaderWheel,
                          ::testing::Values (std::tuple { 0.2f, false, 1.0 }, std::tuple { -0.2f, false, -0.9 },
                                             std::tuple { 0.2f, true, 0.2 }, std::tuple { -0.2f, true, -0.2 }));

// Nothing may be reported or repainted when the stored tenth does not change.
TEST (TapeFader, ReportsAndRepaintsOnlyAChangedLevel)
{
    TapeFader fader;
    fader.setSize (faderWidth, faderHeight);
    Gestures gestures;
    gestures.listenTo (fader);
    const auto repaints = fader.getRepaintRequests();

    // 0.0001 above 0.75 is 0.0001 × 48 = 0.0048 dB, stored as 0.0. Likewise 0.04 below rounds back
    // to 0.0.
    fader.setPosition (0.7501); // 0.0048 dB: still 0.0
    fader.setLevel (0.04);
    EXPECT_TRUE (gestures.events.empty());
    EXPECT_EQ (fader.getRepaintRequests(), repaints);

    // setLevel repaints on a real change but sends no gesture events. setPosition to 1.0 does
    // report +12 and repaints.
    fader.setLevel (-6.0);
    EXPECT_TRUE (gestures.events.empty());
    EXPECT_EQ (fader.getRepaintRequests(), repaints + 1);
    fader.setPosition (1.0);
    expectValues (gestures.changes(), { 12.0 });
    EXPECT_EQ (fader.getRepaintRequests(), repaints + 2);
}

// The up-down cursor appears over the cap only. (4, 4) is away from it and gets the normal cursor.
TEST (TapeFader, CapShowsTheUpDownCursor)
{
    TapeFader fader;
    fader.setSize (faderWidth, faderHeight);
    fader.setLevel (-6.0);
    const auto cap = fader.capBounds (-6.0).getCentre();
    fader.mouseMove (mouseEvent (fader, cap, cap, {}));
    EXPECT_TRUE (fader.getMouseCursor() == juce::MouseCursor::UpDownResizeCursor);
    fader.mouseMove (mouseEvent (fader, { 4.0f, 4.0f }, { 4.0f, 4.0f }, {}));
    EXPECT_TRUE (fader.getMouseCursor() == juce::MouseCursor::NormalCursor);
}

// The parameter is the snapshot scale.
class TapeFaderMarks : public ::testing::TestWithParam<float>
{
};

// The marks sit 17 to 23 px either side of the slot, which runs 8 px right
// of the middle; 0 dB is the brightest.
TEST_P (TapeFaderMarks, StandAtTheirLevelsInTheBandTextColour)
{
    const auto scale = GetParam();
    TapeFader fader;
    fader.setSize (faderWidth, faderHeight);
    fader.setLevel (-60.0);
    const auto image = fader.createComponentSnapshot (fader.getLocalBounds(), true, scale);
    const auto text = SkinList::shared().current()[Skin::bandText];
    // The slot runs at x = 48, so the marks are sampled at 28 and 68, inside the 17 to 23 px
    // bands.
    const auto slot = faderWidth / 2.0f + 8.0f;

    for (double db : { 12.0, 6.0, 0.0, -6.0, -12.0, -20.0, -40.0, -60.0 })
    {
        SCOPED_TRACE (db);
        // For example, -20 dB is position 0.3, giving y = 14 + 0.7 × 158 = 124.6.
        const auto y = (float) (14.0 + (1.0 - TapeFader::dbToPosition (db)) * travel);
        for (float x : { slot - 20.0f, slot + 20.0f })
        {
            // The strongest pixel of the mark's rows.
            juce::Colour strongest = juce::Colours::transparentBlack;
            // The three device rows around the mark's y are scanned, keeping the most opaque
            // pixel, so anti-aliasing across rows at 1x or 2x does not split the mark.
            const auto row = (int) std::floor (y * scale);
            for (int r = row - 1; r <= row + 1; ++r)
            {
                const auto seen = image.getPixelAt ((int) std::floor (x * scale), r);
                if (seen.getAlpha() > strongest.getAlpha())
                    strongest = seen;
            }
            // The 0 dB mark must show the band text colour at alpha 0.9. The others must fall
            // between about 51 and 118 alpha, that is 0.2 to 0.45 of 255 plus a margin of 3.
            if (db == 0.0)
                expectColourNear (strongest, text.withAlpha (0.9f), 4);
            else
            {
                EXPECT_LE (strongest.getAlpha(), 0.45f * 255.0f + 3.0f);
                EXPECT_GE (strongest.getAlpha(), 0.2f * 255.0f);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Scales, TapeFaderMarks, ::testing::Values (1.0f, 2.0f));

// The screen reader sees a slider over -60 to 12. Its text carries one decimal and a sign except
// at zero, as in "-6.0 dB", "+3.0 dB" and "0.0 dB".
TEST (TapeFader, TellsAScreenReaderItsLevelAndTakesOne)
{
    TapeFader fader;
    fader.setTitle ("Level");
    fader.setTooltip ("The track's level in the mix. Double-click for 0 dB.");
    fader.setLevel (-6.0);
    Gestures gestures;
    gestures.listenTo (fader);

    const auto handler = fader.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::slider);
    EXPECT_EQ (handler->getTitle(), "Level");
    EXPECT_EQ (handler->getHelp(), "The track's level in the mix. Double-click for 0 dB.");
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_EQ (value->getCurrentValueAsString(), "-6.0 dB");
    EXPECT_DOUBLE_EQ (value->getCurrentValue(), -6.0);
    EXPECT_DOUBLE_EQ (value->getRange().getMinimumValue(), -60.0);
    EXPECT_DOUBLE_EQ (value->getRange().getMaximumValue(), 12.0);

    // 3.04 is stored as 3.0. Each set through the value interface is its own gesture, hence two
    // starts for two changes.
    value->setValue (3.04);
    EXPECT_EQ (value->getCurrentValueAsString(), "+3.0 dB");
    value->setValueAsString ("0");
    EXPECT_EQ (value->getCurrentValueAsString(), "0.0 dB");
    expectValues (gestures.changes(), { 3.0, 0.0 });
    EXPECT_EQ (gestures.count (Gestures::start), 2);
    gestures.expectWellFramed();
}

} // namespace lorikeet::ui
