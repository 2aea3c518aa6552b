// The SIMPLE / ADVANCED switch and the lit switches: which half chooses what,
// when the owner hears of it, the lamp's colours and what a screen reader
// is told.
#include <gtest/gtest.h>

#include "WidgetTesting.h"
#include "ui/look/ColourMath.h"
#include "ui/look/Skin.h"
#include "ui/widgets/LampSwitch.h"
#include "ui/widgets/ModeSwitch.h"

namespace lorikeet::ui
{

using namespace widgettest;

namespace
{
// One click on the mode switch: where it lands across the 180 px width, the state before it and
// the state the test expects after it.
struct Press
{
    float x;
    bool advancedBefore, advancedAfter;
};

// Lets gtest print a readable name for each case in failure output. It shows only the x and the
// starting half, not the expected result.
void PrintTo (const Press& p, std::ostream* os)
{
    *os << "x " << p.x << (p.advancedBefore ? " from advanced" : " from simple");
}
} // namespace

class ModeSwitchPress : public ::testing::TestWithParam<Press>
{
};

// With a width of 180 the halves meet at x = 90. Each click must leave the switch in the half it
// landed in. onChange must fire once, with the new state, only when that state differs from the
// old one. Each real change must add exactly one repaint request.
TEST_P (ModeSwitchPress, ChoosesByHalfAndReportsOnlyAChange)
{
    const auto& p = GetParam();
    ModeSwitch modeSwitch;
    modeSwitch.setSize (180, 26);
    modeSwitch.setAdvanced (p.advancedBefore);
    std::vector<bool> heard;
    modeSwitch.onChange = [&] (bool advanced) { heard.push_back (advanced); };
    // Taken after setup, so setSize and setAdvanced do not count against the press.
    const auto repaints = modeSwitch.getRepaintRequests();

    // y = 13 is the vertical middle of the 26 px height, so only x decides the half.
    const juce::Point<float> at { p.x, 13.0f };
    // A full click: a press with the button down, then a release with no modifiers. The test does
    // not separate which of the two makes the choice.
    modeSwitch.mouseDown (mouseEvent (modeSwitch, at, at, pressed()));
    modeSwitch.mouseUp (mouseEvent (modeSwitch, at, at, {}));

    EXPECT_EQ (modeSwitch.isAdvanced(), p.advancedAfter);
    const bool changed = p.advancedBefore != p.advancedAfter;
    // For example, x = 178 from simple must be heard once as {true}, while x = 178 from advanced
    // must be heard not at all.
    EXPECT_EQ (heard, changed ? std::vector<bool> { p.advancedAfter } : std::vector<bool> {});
    EXPECT_EQ (modeSwitch.getRepaintRequests(), repaints + (changed ? 1 : 0));
}

// The cases straddle the midline from both starting states. At x = 89.5 the result is simple, and
// at 90.0 or 90.5 it is advanced. The 2 and 178 cases sit near either edge.
INSTANTIATE_TEST_SUITE_P (Halves, ModeSwitchPress,
                          ::testing::Values (Press { 2.0f, false, false }, Press { 89.5f, false, false },
                                             Press { 90.0f, false, true }, Press { 178.0f, false, true },
                                             Press { 2.0f, true, false }, Press { 89.5f, true, false },
                                             Press { 90.5f, true, true }, Press { 178.0f, true, true }));

// Setting the state in code flips isAdvanced both ways but must never call onChange. Only a user
// action is reported.
TEST (ModeSwitch, StateSetFromOutsideIsNotReported)
{
    ModeSwitch modeSwitch;
    int heard = 0;
    modeSwitch.onChange = [&] (bool) { ++heard; };
    modeSwitch.setAdvanced (true);
    EXPECT_TRUE (modeSwitch.isAdvanced());
    modeSwitch.setAdvanced (false);
    EXPECT_FALSE (modeSwitch.isAdvanced());
    EXPECT_EQ (heard, 0);
}

// The cursor is compared with == because the test needs a plain true/false from that comparison.
TEST (ModeSwitch, ShowsThePointingHand)
{
    ModeSwitch modeSwitch;
    EXPECT_TRUE (modeSwitch.getMouseCursor() == juce::MouseCursor::PointingHandCursor);
}

// x = 170 is in the advanced half, so an enabled switch would flip. Disabled, the press must leave
// it simple and silent. Only mouseDown is sent here.
TEST (ModeSwitch, IgnoresPressesWhileDisabled)
{
    ModeSwitch modeSwitch;
    modeSwitch.setSize (180, 26);
    modeSwitch.setEnabled (false);
    int heard = 0;
    modeSwitch.onChange = [&] (bool) { ++heard; };
    const juce::Point<float> at { 170.0f, 13.0f };
    modeSwitch.mouseDown (mouseEvent (modeSwitch, at, at, pressed()));
    EXPECT_FALSE (modeSwitch.isAdvanced());
    EXPECT_EQ (heard, 0);
}

// The title is fixed, the help text comes from the tooltip, and the value reads "Simple" or
// "Advanced". Both the toggle and the press actions flip the state. Unlike setAdvanced, each of
// them reaches onChange, giving {true, false}.
TEST (ModeSwitch, TellsAScreenReaderItsStateAndSwitchesWhenToggled)
{
    ModeSwitch modeSwitch;
    modeSwitch.setTooltip ("Simple: one take. Advanced: tracks, a mixer and more.");
    std::vector<bool> heard;
    modeSwitch.onChange = [&] (bool advanced) { heard.push_back (advanced); };

    const auto handler = modeSwitch.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::toggleButton);
    EXPECT_EQ (handler->getTitle(), "SIMPLE / ADVANCED");
    EXPECT_EQ (handler->getHelp(), "Simple: one take. Advanced: tracks, a mixer and more.");
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Simple");
    // Checkable, with checked meaning advanced. A new switch starts unchecked and simple.
    EXPECT_TRUE (handler->getCurrentState().isCheckable());
    EXPECT_FALSE (handler->getCurrentState().isChecked());

    ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::toggle));
    EXPECT_TRUE (modeSwitch.isAdvanced());
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Advanced");
    EXPECT_TRUE (handler->getCurrentState().isChecked());
    ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
    EXPECT_FALSE (modeSwitch.isAdvanced());
    EXPECT_EQ (heard, (std::vector<bool> { true, false }));
}

namespace
{
// Caption, size in px and the snapshot scale for one lamp check.
struct LampCase
{
    const char* caption;
    int width, height;
    float scale;
};

void PrintTo (const LampCase& c, std::ostream* os)
{
    *os << c.caption << " " << c.width << "x" << c.height << " at " << c.scale;
}
} // namespace

class LampSwitchLamp : public ::testing::TestWithParam<LampCase>
{
};

// The lamp is a disc as wide as the height less 12 (6 to 10 px), 7 px from
// the left edge and centred in height.
TEST_P (LampSwitchLamp, IsLitInTheLampColourOnlyWhenOn)
{
    const auto& c = GetParam();
    LampSwitch lampSwitch (c.caption);
    lampSwitch.setSize (c.width, c.height);
    // Worked out as clamp(height - 12, 6, 10): height 26 gives 14 clamped to 10, 22 gives 10, and
    // 20 gives 8.
    const auto diameter = juce::jlimit (6.0f, 10.0f, (float) c.height - 12.0f);
    // For 26 px the centre is (12, 13). For 20 px it is (11, 10).
    const juce::Point<float> centre { 7.0f + diameter / 2.0f, (float) c.height / 2.0f };
    // lampBounds is static and works from any float bounds. The test pins its centre to the size
    // rule, then samples the drawn pixel there.
    EXPECT_EQ (LampSwitch::lampBounds (lampSwitch.getLocalBounds().toFloat()).getCentre(), centre);
    // The expected colour is read from the skin that is current when the test runs, not fixed in
    // the test.
    const auto lamp = SkinList::shared().current()[Skin::lamp];

    lampSwitch.setToggleState (true, juce::dontSendNotification);
    // Sampled at the case's scale with a tolerance of 2 per channel, so both 1x and 2x drawing
    // must fill the lamp's centre.
    expectColourNear (pixel (lampSwitch, centre, c.scale), lamp, 2);
    // Off: the same lamp, dark.
    lampSwitch.setToggleState (false, juce::dontSendNotification);
    expectColourNear (pixel (lampSwitch, centre, c.scale), darkened (lamp, 0.75f), 2);
}

// Three heights, one below and one at the clamp, each drawn at scale 1 and scale 2. The captions
// only change the text drawn beside the lamp.
INSTANTIATE_TEST_SUITE_P (Switches, LampSwitchLamp,
                          ::testing::Values (LampCase { "FULL LEVEL", 128, 26, 1.0f },
                                             LampCase { "FULL LEVEL", 128, 26, 2.0f },
                                             LampCase { "AUTO REC", 234, 22, 1.0f }, LampCase { "LOOP", 234, 22, 2.0f },
                                             LampCase { "LOW CUT", 120, 20, 1.0f },
                                             LampCase { "LOW CUT", 120, 20, 2.0f }));

// The value reads "Off" or "On". Both the toggle and the press actions must be offered, and
// clicking must toggle by itself.
TEST (LampSwitch, IsAToggleThatAScreenReaderSeesAsOne)
{
    LampSwitch lampSwitch ("LOOP");
    lampSwitch.setTooltip ("Play the selection round and round (L)");
    EXPECT_TRUE (lampSwitch.getClickingTogglesState());
    EXPECT_TRUE (lampSwitch.isToggleable());

    const auto handler = lampSwitch.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::toggleButton);
    EXPECT_EQ (handler->getTitle(), "LOOP");
    EXPECT_EQ (handler->getHelp(), "Play the selection round and round (L)");
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Off");
    EXPECT_TRUE (handler->getCurrentState().isCheckable());
    EXPECT_FALSE (handler->getCurrentState().isChecked());
    EXPECT_TRUE (handler->getActions().contains (juce::AccessibilityActionType::toggle));
    EXPECT_TRUE (handler->getActions().contains (juce::AccessibilityActionType::press));

    // The handler was made before the change, yet it must report the new state. It reads the
    // switch's live toggle state even when no notification was sent.
    lampSwitch.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "On");
    EXPECT_TRUE (handler->getCurrentState().isChecked());
}

} // namespace lorikeet::ui
