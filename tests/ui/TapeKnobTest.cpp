// The knob: turning it with the mouse and the wheel, the gestures that frame
// each change, its arc, and what a screen reader is told.
#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "ui/look/Skin.h"
#include "ui/widgets/TapeKnob.h"

namespace lorikeet::ui
{

using namespace widgettest;

namespace
{
// A knob reading 0..10 over its sweep, resting at 3 on a double-click.
TapeKnob::Scale tenths (double defaultValue = 3.0, double origin = 0.0)
{
    // Tests the knob by calling its mouse, wheel and setter methods directly. The scale reads
    // position p in 0..1 as the value 10p. A Gestures listener records each start, change and end
    // with its value, and tests check the knob's value and position against those records. Each
    // drag, double-click, wheel notch or screen-reader set is expected to arrive as one start…end
    // frame, while setValue repaints without telling any listener. The arc tests render the knob
    // at scales 1 and 2 and sample three points against the current skin's wave colour.
    TapeKnob::Scale scale;
    // toValue and toPosition undo each other, so position 0.25 reads as 2.5 and 2.5 maps back to
    // 0.25; valueText keeps one decimal, as in "7.5 dB".
    scale.toValue = [] (double p) { return 10.0 * p; };
    scale.toPosition = [] (double v) { return v / 10.0; };
    scale.valueText = [] (double v) { return juce::String (v, 1) + " dB"; };
    scale.defaultValue = defaultValue;
    // The arc is drawn from arcOrigin; as the arc cases show, 0.5 puts it at the knob's top point.
    scale.arcOrigin = origin;
    return scale;
}

// One drag case: the knob starts at startPosition and the pointer ends pixelsUp above the press
// (negative is down), with shift for fine mode. expectedPosition follows from 220 px per sweep, or
// 900 px with shift, clamped to 0..1.
struct KnobDrag
{
    const char* name;
    double startPosition;
    float pixelsUp;
    bool shift;
    double expectedPosition;
};

// Lets gtest print a case by its name rather than its bytes.
void PrintTo (const KnobDrag& d, std::ostream* os)
{
    *os << d.name;
}

// Worked: someUp is 0.2 + 44/220 = 0.4, fineSomeUp is 0.2 + 90/900 = 0.3 and fineSomeDown is 0.5 −
// 45/900 = 0.45; clampsAtTheTop would reach 0.9 + 100/220 ≈ 1.35 and stops at 1.
const KnobDrag knobDrags[] = {
    { "halfRangeUp", 0.5, 110.0f, false, 1.0 },
    { "halfRangeDown", 0.5, -110.0f, false, 0.0 },
    { "wholeRangeTakes220px", 0.0, 220.0f, false, 1.0 },
    { "someUp", 0.2, 44.0f, false, 0.4 },
    { "clampsAtTheTop", 0.9, 100.0f, false, 1.0 },
    { "clampsAtTheBottom", 0.1, -100.0f, false, 0.0 },
    { "fineWholeRangeTakes900px", 0.0, 900.0f, true, 1.0 },
    { "fineSomeUp", 0.2, 90.0f, true, 0.3 },
    { "fineSomeDown", 0.5, -45.0f, true, 0.45 },
};
} // namespace

// Empty fixture that only carries the KnobDrag parameter.
class TapeKnobDrag : public ::testing::TestWithParam<KnobDrag>
{
};

TEST_P (TapeKnobDrag, MovesByTheVerticalDistanceInOneGesture)
{
    const auto& d = GetParam();
    TapeKnob knob (tenths());
    knob.setSize (52, 52);
    // setValue takes the scale's value, not a position, so position 0.5 is set as 5.
    knob.setValue (10.0 * d.startPosition);
    Gestures gestures;
    gestures.listenTo (knob);

    // Horizontal movement does nothing; the last vertical distance counts.
    const juce::Point<float> from { 26.0f, 26.0f };
    drag (knob, from, { from.translated (7.0f, -d.pixelsUp / 2.0f), from.translated (-30.0f, -d.pixelsUp) }, d.shift);

    // Value and position must agree through toValue to within rounding: position 0.4 is value 4.0.
    EXPECT_NEAR (knob.getValue(), 10.0 * d.expectedPosition, 1.0e-9);
    EXPECT_NEAR (knob.getPosition(), d.expectedPosition, 1.0e-9);
    // At least a start, a change and an end; a drag may report several changes, but only one
    // start, and its last change must be the final value.
    ASSERT_GE (gestures.events.size(), 3u);
    EXPECT_EQ (gestures.events.front().kind, Gestures::start);
    EXPECT_EQ (gestures.events.back().kind, Gestures::end);
    EXPECT_EQ (gestures.count (Gestures::start), 1);
    gestures.expectWellFramed();
    EXPECT_NEAR (gestures.changes().back(), 10.0 * d.expectedPosition, 1.0e-9);
    EXPECT_FALSE (knob.isBeingDragged());
}

// Names each instance after its case's name.
INSTANTIATE_TEST_SUITE_P (Drags, TapeKnobDrag, ::testing::ValuesIn (knobDrags),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (TapeKnob, IsBeingDraggedFromPressToRelease)
{
    TapeKnob knob (tenths());
    knob.setSize (52, 52);
    Gestures gestures;
    gestures.listenTo (knob);
    const juce::Point<float> at { 20.0f, 20.0f };
    // The knob starts at its scale's default of 3; pressing alone already marks it as dragged.
    knob.mouseDown (mouseEvent (knob, at, at, pressed()));
    EXPECT_TRUE (knob.isBeingDragged());
    // A drag that comes back to where it began changes nothing.
    knob.mouseDrag (mouseEvent (knob, at.translated (0.0f, -22.0f), at, pressed()));
    knob.mouseDrag (mouseEvent (knob, at, at, pressed()));
    knob.mouseUp (mouseEvent (knob, at, at, {}));
    EXPECT_FALSE (knob.isBeingDragged());
    // 22 px up is 22/220 = 0.1 of the sweep, or 1.0 in value, so the drag reports 4 and then 3 on
    // the way back, inside one start and one end.
    expectValues (gestures.changes(), { 4.0, 3.0 });
    EXPECT_EQ (gestures.count (Gestures::start), 1);
    EXPECT_EQ (gestures.count (Gestures::end), 1);
}

TEST (TapeKnob, DoubleClickReturnsToTheDefaultAsOneStep)
{
    TapeKnob knob (tenths (3.0));
    knob.setSize (52, 52);
    knob.setValue (8.0);
    Gestures gestures;
    gestures.listenTo (knob);

    // mouseDoubleClick called alone, with a click count of 2, must frame its own step without a
    // press or release around it.
    knob.mouseDoubleClick (mouseEvent (knob, { 26.0f, 26.0f }, { 26.0f, 26.0f }, pressed(), 2));
    // Exactly three events: the jump from 8 to the default 3 is one change, not a run through the
    // values between.
    ASSERT_EQ (gestures.events.size(), 3u);
    EXPECT_EQ (gestures.events[0].kind, Gestures::start);
    EXPECT_EQ (gestures.events[1].kind, Gestures::change);
    EXPECT_DOUBLE_EQ (gestures.events[1].value, 3.0);
    EXPECT_EQ (gestures.events[2].kind, Gestures::end);
    EXPECT_DOUBLE_EQ (knob.getValue(), 3.0);
}

TEST (TapeKnob, DoubleClickWithItsPressesIsStillOneStep)
{
    TapeKnob knob (tenths (3.0));
    knob.setSize (52, 52);
    knob.setValue (8.0);
    Gestures gestures;
    gestures.listenTo (knob);

    // doubleClick also sends the presses and releases around the double-click; those must not move
    // the value or frame a second change.
    doubleClick (knob, { 26.0f, 26.0f });
    gestures.expectWellFramed();
    expectValues (gestures.changes(), { 3.0 });
    EXPECT_DOUBLE_EQ (knob.getValue(), 3.0);
}

TEST (TapeKnob, DoubleClickAtTheDefaultReportsNoChange)
{
    TapeKnob knob (tenths (3.0));
    knob.setSize (52, 52);
    knob.setValue (3.0);
    Gestures gestures;
    gestures.listenTo (knob);
    const auto repaints = knob.getRepaintRequests();

    knob.mouseDoubleClick (mouseEvent (knob, { 26.0f, 26.0f }, { 26.0f, 26.0f }, pressed(), 2));
    // Already at the default, nothing changes: any start must be matched by an end, and no repaint
    // is asked for.
    EXPECT_EQ (gestures.count (Gestures::change), 0);
    EXPECT_EQ (gestures.count (Gestures::start), gestures.count (Gestures::end));
    EXPECT_EQ (knob.getRepaintRequests(), repaints);
}

// One wheel case from position 0.5: the wheel's vertical delta, shift for fine mode, and whether
// the event is flagged as reversed.
struct KnobWheel
{
    const char* name;
    float deltaY;
    bool shift, reversed;
    double expectedPosition;
};

void PrintTo (const KnobWheel& w, std::ostream* os)
{
    *os << w.name;
}

class TapeKnobWheel : public ::testing::TestWithParam<KnobWheel>
{
};

TEST_P (TapeKnobWheel, StepsInTheWheelsDirectionAsOneStep)
{
    const auto& w = GetParam();
    TapeKnob knob (tenths());
    knob.setSize (52, 52);
    // Value 5 is position 0.5, the middle of the sweep.
    knob.setValue (5.0);
    Gestures gestures;
    gestures.listenTo (knob);

    wheel (knob, w.deltaY, w.shift, w.reversed);
    EXPECT_NEAR (knob.getPosition(), w.expectedPosition, 1.0e-9);
    // A wheel notch is a whole gesture: start, one change, end.
    ASSERT_EQ (gestures.events.size(), 3u);
    EXPECT_EQ (gestures.events[0].kind, Gestures::start);
    EXPECT_NEAR (gestures.events[1].value, 10.0 * w.expectedPosition, 1.0e-9);
    EXPECT_EQ (gestures.events[2].kind, Gestures::end);
}

// Each notch moves a fixed step whatever its size: 0.3 and 0.01 both give 0.5 + 0.025, shift makes
// the step 0.005, and a reversed wheel's −0.3 counts as up.
INSTANTIATE_TEST_SUITE_P (Wheels, TapeKnobWheel,
                          ::testing::Values (KnobWheel { "up", 0.3f, false, false, 0.525 },
                                             KnobWheel { "upByALittle", 0.01f, false, false, 0.525 },
                                             KnobWheel { "down", -0.3f, false, false, 0.475 },
                                             KnobWheel { "fineUp", 0.3f, true, false, 0.505 },
                                             KnobWheel { "fineDown", -0.3f, true, false, 0.495 },
                                             KnobWheel { "reversedUp", -0.3f, false, true, 0.525 }),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (TapeKnob, WheelAtTheEndReportsNoChange)
{
    TapeKnob knob (tenths());
    knob.setValue (10.0);
    Gestures gestures;
    gestures.listenTo (knob);
    // 10 is the top of the sweep, so a wheel up is clamped and no change is reported.
    wheel (knob, 0.5f);
    EXPECT_EQ (gestures.count (Gestures::change), 0);
    EXPECT_DOUBLE_EQ (knob.getValue(), 10.0);
}

TEST (TapeKnob, SettingAPositionReportsOnlyAChangedValue)
{
    // Four steps over the sweep: nearby positions share a value.
    TapeKnob::Scale steps;
    steps.toValue = [] (double p) { return std::round (p * 4.0); };
    steps.toPosition = [] (double v) { return v / 4.0; };
    TapeKnob knob (steps);
    knob.setValue (2.0);
    Gestures gestures;
    gestures.listenTo (knob);
    const auto repaints = knob.getRepaintRequests();

    // 0.55 gives round(2.2) = 2, the value already held, so no event and no repaint.
    knob.setPosition (0.55);
    EXPECT_TRUE (gestures.events.empty());
    EXPECT_EQ (knob.getRepaintRequests(), repaints);

    // 0.7 gives round(2.8) = 3: one change and one repaint.
    knob.setPosition (0.7);
    EXPECT_EQ (gestures.changes(), (std::vector<double> { 3.0 }));
    EXPECT_EQ (knob.getRepaintRequests(), repaints + 1);

    // Positions outside 0..1 are clamped before toValue: 7.0 reads as 4 and −2.0 as 0, not
    // round(28) or round(−8).
    knob.setPosition (7.0);
    knob.setPosition (-2.0);
    EXPECT_EQ (gestures.changes(), (std::vector<double> { 3.0, 4.0, 0.0 }));
}

TEST (TapeKnob, ValueSetFromOutsideRepaintsWithoutACallback)
{
    TapeKnob knob (tenths());
    Gestures gestures;
    gestures.listenTo (knob);
    const auto repaints = knob.getRepaintRequests();

    // A value set from outside repaints once and tells no listener; setting the same value again
    // asks for no repaint.
    knob.setValue (7.5);
    EXPECT_DOUBLE_EQ (knob.getValue(), 7.5);
    EXPECT_EQ (knob.getValueText(), "7.5 dB");
    EXPECT_EQ (knob.getRepaintRequests(), repaints + 1);
    knob.setValue (7.5);
    EXPECT_EQ (knob.getRepaintRequests(), repaints + 1);
    EXPECT_TRUE (gestures.events.empty());
}

TEST (TapeKnob, ArcShowsOnlyMoreThanATinyStepFromItsOrigin)
{
    using Cases = std::initializer_list<std::pair<double, bool>>;
    // Origin 0.5 with default 5: the arc stays hidden 0.0015 either side of the origin and shows
    // at 0.0025, so the threshold lies between those.
    TapeKnob centred (tenths (5.0, 0.5));
    for (auto [position, shows] : Cases {
             { 0.5, false }, { 0.5015, false }, { 0.4985, false }, { 0.5025, true }, { 0.4975, true }, { 0.0, true } })
    {
        centred.setPosition (position);
        EXPECT_EQ (centred.showsArc(), shows) << position;
    }
    // The same threshold holds when the origin is the start of the sweep.
    TapeKnob fromZero (tenths (0.0, 0.0));
    for (auto [position, shows] : Cases { { 0.0, false }, { 0.0015, false }, { 0.0025, true }, { 1.0, true } })
    {
        fromZero.setPosition (position);
        EXPECT_EQ (fromZero.showsArc(), shows) << position;
    }
}

namespace
{
// One arc rendering: the knob's size in pixels, the arc's origin and the knob's position.
struct ArcCase
{
    const char* name;
    int size;
    double origin, position;
    // Whether the arc covers its left (-90 degrees), top and right (+90)
    // points: 1 drawn, 0 not, -1 not looked at (an end of the arc).
    int left, top, right;
};

void PrintTo (const ArcCase& c, std::ostream* os)
{
    *os << c.name;
}

// lowFromZero at 0.4 covers the left point but not the top; rightOfCentre runs from the top to
// 0.9, so its top is an end and only the right must be drawn; resting cases draw nothing, as
// showsArc is false there.
const ArcCase arcCases[] = {
    { "fullFromZero", 52, 0.0, 1.0, 1, 1, 1 },       { "lowFromZero", 52, 0.0, 0.4, 1, 0, 0 },
    { "restingAtZero", 52, 0.0, 0.0, 0, 0, 0 },      { "rightOfCentre", 52, 0.5, 0.9, 0, -1, 1 },
    { "leftOfCentre", 52, 0.5, 0.1, 1, -1, 0 },      { "restingAtCentre", 52, 0.5, 0.5, 0, 0, 0 },
    { "bigFullFromZero", 76, 0.0, 1.0, 1, 1, 1 },    { "bigLowFromZero", 76, 0.0, 0.3, 1, 0, 0 },
    { "bigRightOfCentre", 76, 0.5, 0.95, 0, -1, 1 }, { "bigRestingAtCentre", 76, 0.5, 0.5, 0, 0, 0 },
};
} // namespace

// Each ArcCase is rendered at scale 1 and at scale 2.
class TapeKnobArc : public ::testing::TestWithParam<std::tuple<ArcCase, float>>
{
};

TEST_P (TapeKnobArc, IsDrawnInTheWaveColourFromTheOriginToThePosition)
{
    const auto& [c, scale] = GetParam();
    // The default value plays no part here; only the origin and position shape the arc.
    TapeKnob knob (tenths (0.0, c.origin));
    knob.setSize (c.size, c.size);
    knob.setPosition (c.position);

    // The arc runs 8.5 px inside the knob's edge.
    const auto half = (float) c.size / 2.0f, radius = half - 8.5f;
    // The expected colour is the current skin's wave colour at 85% alpha.
    const auto arc = SkinList::shared().current()[Skin::wave].withAlpha (0.85f);
    const std::pair<juce::Point<float>, int> points[] = {
        { { half - radius, half }, c.left },
        { { half - 0.5f, half - radius }, c.top },
        { { half + radius, half }, c.right },
    };
    for (const auto& [point, drawn] : points)
    {
        SCOPED_TRACE (point.toString());
        const auto seen = pixel (knob, point, scale);
        if (drawn < 0)
            continue;
        // A drawn point may differ from the arc colour by up to 4 per channel; an undrawn point
        // must be fully transparent.
        if (drawn == 1)
            expectColourNear (seen, arc, 4);
        else
            EXPECT_EQ (seen.getAlpha(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Arcs, TapeKnobArc,
                          ::testing::Combine (::testing::ValuesIn (arcCases), ::testing::Values (1.0f, 2.0f)),
                          [] (const auto& test) {
                              // Names read like fullFromZero_x2.
                              return std::string (std::get<0> (test.param).name) + "_x"
                                     + std::to_string ((int) std::get<1> (test.param));
                          });

TEST (TapeKnob, TellsAScreenReaderItsTitleAndValueTextAndTakesAValue)
{
    TapeKnob knob (tenths());
    knob.setTitle ("HIGH");
    knob.setTooltip ("Boost or cut the highs");
    knob.setValue (2.5);
    Gestures gestures;
    gestures.listenTo (knob);

    const auto handler = knob.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::slider);
    EXPECT_EQ (handler->getTitle(), "HIGH");
    EXPECT_EQ (handler->getHelp(), "Boost or cut the highs");
    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_FALSE (value->isReadOnly());
    EXPECT_EQ (value->getCurrentValueAsString(), "2.5 dB");
    // The value interface speaks in positions: value 2.5 is 0.25 of the 0..1 range.
    EXPECT_DOUBLE_EQ (value->getCurrentValue(), 0.25);
    ASSERT_TRUE (value->getRange().isValid());
    EXPECT_DOUBLE_EQ (value->getRange().getMinimumValue(), 0.0);
    EXPECT_DOUBLE_EQ (value->getRange().getMaximumValue(), 1.0);

    // setValue takes a position, so 0.75 becomes the value 7.5, while setValueAsString reads its
    // text as a value: "4" becomes 4, not 0.4.
    value->setValue (0.75);
    EXPECT_DOUBLE_EQ (knob.getValue(), 7.5);
    EXPECT_EQ (value->getCurrentValueAsString(), "7.5 dB");
    value->setValueAsString ("4");
    EXPECT_DOUBLE_EQ (knob.getValue(), 4.0);
    // Each screen-reader set is its own gesture: two starts, each closed.
    expectValues (gestures.changes(), { 7.5, 4.0 });
    EXPECT_EQ (gestures.count (Gestures::start), 2);
    gestures.expectWellFramed();
}

} // namespace lorikeet::ui
