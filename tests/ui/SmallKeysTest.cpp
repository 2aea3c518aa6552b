// The small keys: the labelled SmallKey with its lamp, the lettered
// ToggleKey lit in its own colour, and what a screen reader hears of them.
#include <gtest/gtest.h>

#include "ui/widgets/SmallKey.h"
#include "ui/widgets/ToggleKey.h"

namespace lorikeet::ui
{

namespace
{
// Selects Silver in the shared skin list and returns it; the pixel checks compare against this
// shared skin, so it is set before a key paints.
const Skin& silver()
{
    SkinList::shared().select (0);
    return SkinList::shared().current();
}

int distance (juce::Colour a, juce::Colour b)
{
    // The largest difference over red, green, blue and alpha, 0 to 255: opaque (10, 20, 30)
    // against (12, 20, 25) gives 5.
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}

juce::Colour at (const juce::Image& image, float scale, juce::Point<float> p)
{
    // Maps a point in component units to a pixel of a snapshot taken at scale, truncating: (31.5,
    // 14) at scale 2 is pixel (63, 28).
    return image.getPixelAt ((int) (p.x * scale), (int) (p.y * scale));
}

/** Clicks a key as a screen reader would and lets the click arrive. */
template <typename Key>
void press (Key& key, const int& clicks)
{
    // clicks refers to the counter the key's onClick raises, so the loop below sees it change.
    const int before = clicks;
    auto handler = key.createAccessibilityHandler();
    // The press arrives later, so the loop below pumps the message loop, up to 200 rounds of 10
    // ms, until the count moves.
    ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
    for (int i = 0; i < 200 && clicks == before; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}
} // namespace

class SmallKeyLamp : public ::testing::TestWithParam<float>
{
};

TEST_P (SmallKeyLamp, AKeyThatIsOnStaysDownWithItsLampLit)
{
    const float scale = GetParam();
    const auto& skin = silver();
    SmallKey key ("TIMER");
    key.setBounds (0, 0, 62, 28);
    const auto bounds = key.getLocalBounds().toFloat();
    // The lamp point is taken once, from faceOf with true, and read in both snapshots.
    const auto lamp = SmallKey::lampOf (SmallKey::faceOf (bounds, true)).getCentre();

    const auto off = key.createComponentSnapshot (key.getLocalBounds(), true, scale);
    // Off, the lamp point is more than 40 away from the lamp colour; on, within 2.
    EXPECT_GT (distance (at (off, scale, lamp), skin[Skin::lamp]), 40);
    key.setOn (true);
    EXPECT_TRUE (key.isOn());
    const auto on = key.createComponentSnapshot (key.getLocalBounds(), true, scale);
    EXPECT_LE (distance (at (on, scale, lamp), skin[Skin::lamp]), 2);

    // Down by its travel: the face's edge moves down.
    const auto edgeRow = [&] (const juce::Image& image)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            if (distance (image.getPixelAt ((int) (31 * scale), y), skin[Skin::smallKeyEdge]) <= 2)
                return y;
        return -1;
    };
    EXPECT_EQ (edgeRow (off), 0);
    EXPECT_EQ (edgeRow (on), (int) (SmallKey::travel * scale));
}

INSTANTIATE_TEST_SUITE_P (Scales, SmallKeyLamp, ::testing::Values (1.0f, 2.0f));

TEST (SmallKey, AScreenReaderHearsItsLabelAndItsStateOnceItShowsOne)
{
    SmallKey key ("CLEAN UP");
    auto handler = key.createAccessibilityHandler();
    EXPECT_EQ (handler->getTitle(), "CLEAN UP");
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::button);
    // Before any setOn the key is a plain button with no value.
    EXPECT_EQ (handler->getValueInterface(), nullptr);

    key.setOn (false);
    // After setOn a fresh handler reports a toggle; the later setOn(true) reaches that same
    // handler, so state and value are read when asked.
    handler = key.createAccessibilityHandler();
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::toggleButton);
    EXPECT_TRUE (handler->getCurrentState().isCheckable());
    EXPECT_FALSE (handler->getCurrentState().isChecked());
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Off");
    key.setOn (true);
    EXPECT_TRUE (handler->getCurrentState().isChecked());
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "On");
}

TEST (SmallKey, AClickIsReportedAndLeavesTheStateToItsOwner)
{
    SmallKey key ("TIMER");
    key.setOn (false);
    int clicks = 0;
    key.onClick = [&] { ++clicks; };
    press (key, clicks);
    EXPECT_EQ (clicks, 1);
    // The click leaves isOn as it was; the key's owner sets it.
    EXPECT_FALSE (key.isOn());
    EXPECT_TRUE (key.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

struct Lamp
{
    const char* letter;
    const char* title;
    juce::uint32 colour;
};

void PrintTo (const Lamp& lamp, std::ostream* out)
{
    *out << lamp.letter;
}

class ToggleKeyLamp : public ::testing::TestWithParam<std::tuple<Lamp, float>>
{
};

TEST_P (ToggleKeyLamp, LightsInTheColourItWasMadeWith)
{
    // Each parameter pairs a lamp with a scale, six runs in all.
    const auto [lamp, scale] = GetParam();
    // Called only to put Silver in the shared list before the key is drawn.
    silver();
    ToggleKey key (lamp.letter, juce::Colour (lamp.colour));
    EXPECT_EQ (key.getLampColour().getARGB(), lamp.colour);
    key.setTitle (lamp.title);
    EXPECT_EQ (key.createAccessibilityHandler()->getTitle(), lamp.title);
    key.setBounds (0, 0, 24, 22);
    const auto face = ToggleKey::faceOf (key.getLocalBounds().toFloat());
    // Beside the letter, clear of the rounded corners.
    const juce::Point<float> beside { face.getX() + 2.5f, face.getCentreY() };

    // Off, the point beside the letter is far from the lamp colour.
    EXPECT_GT (distance (at (key.createComponentSnapshot (key.getLocalBounds(), true, scale), scale, beside),
                         juce::Colour (lamp.colour)),
               40);
    key.setOn (true);
    const auto on = key.createComponentSnapshot (key.getLocalBounds(), true, scale);
    EXPECT_LE (distance (at (on, scale, beside), juce::Colour (lamp.colour)), 2);
    // The letter is drawn over the lamp.
    int letter = 0;
    for (int y = (int) (face.getY() * scale); y < (int) (face.getBottom() * scale); ++y)
        for (int x = (int) (face.getX() * scale); x < (int) (face.getRight() * scale); ++x)
            letter += distance (on.getPixelAt (x, y), juce::Colour (lamp.colour)) > 100 ? 1 : 0;
    EXPECT_GT (letter, (int) (8 * scale * scale));
}

INSTANTIATE_TEST_SUITE_P (ArmMuteSolo, ToggleKeyLamp,
                          ::testing::Combine (::testing::Values (Lamp { "R", "Arm", 0xFFE0463F },
                                                                 Lamp { "M", "Mute", 0xFFF2B04A },
                                                                 Lamp { "S", "Solo", 0xFF6FE08A }),
                                              ::testing::Values (1.0f, 2.0f)));

TEST (ToggleKey, AScreenReaderHearsItsTitleOrLetterAndItsState)
{
    ToggleKey mute ("M", juce::Colour (0xFFF2B04Au));
    auto handler = mute.createAccessibilityHandler();
    // With no title set, the letter is the title; setTitle later reaches the handler already made.
    EXPECT_EQ (handler->getTitle(), "M");
    mute.setTitle ("Mute");
    EXPECT_EQ (handler->getTitle(), "Mute");
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::toggleButton);
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Off");
    EXPECT_FALSE (handler->getCurrentState().isChecked());
    mute.setOn (true);
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "On");
    EXPECT_TRUE (handler->getCurrentState().isChecked());
    EXPECT_TRUE (handler->getActions().contains (juce::AccessibilityActionType::toggle));
}

TEST (ToggleKey, AClickIsReportedAndLeavesTheStateToItsOwner)
{
    ToggleKey solo ("S", juce::Colour (0xFF6FE08Au));
    int clicks = 0;
    solo.onClick = [&] { ++clicks; };
    press (solo, clicks);
    EXPECT_EQ (clicks, 1);
    EXPECT_FALSE (solo.isOn());
    EXPECT_TRUE (solo.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

} // namespace lorikeet::ui
