/*
 * A toggle key with a lamp and a caption: a click flips its state, Space or Return clicks it when
 * focused, and Tab reaches it without a click taking the focus. paintButton draws the key in the
 * current skin's colours, the lamp lit or dark by the toggle state, and the caption to the right
 * of the lamp. Its accessibility handler is always a toggle button, whose checked state and "On"
 * or "Off" value are read from the switch at each query.
 */
#include "ui/widgets/LampSwitch.h"

#include "ui/look/ColourMath.h"
#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/widgets/KeyboardUse.h"

namespace lorikeet::ui
{

namespace
{
class LampAccessibility : public juce::AccessibilityHandler
{
public:
    // Press and toggle both call triggerClick, which flips the state because the constructor makes
    // clicks toggle it.
    explicit LampAccessibility (LampSwitch& switchIn)
        : juce::AccessibilityHandler (
            switchIn, juce::AccessibilityRole::toggleButton,
            juce::AccessibilityActions()
                .addAction (juce::AccessibilityActionType::press, [&switchIn] { switchIn.triggerClick(); })
                .addAction (juce::AccessibilityActionType::toggle, [&switchIn] { switchIn.triggerClick(); }),
            { std::make_unique<Value> (switchIn) }),
          lampSwitch (switchIn)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        // Always checkable, unlike a key that may not show a state; checked follows the switch
        // each time it is asked.
        auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
        return lampSwitch.getToggleState() ? state.withChecked() : state;
    }
    juce::String getTitle() const override
    {
        const auto title = juce::AccessibilityHandler::getTitle();
        return title.isNotEmpty() ? title : lampSwitch.getButtonText();
    }
    juce::String getHelp() const override { return lampSwitch.getTooltip(); }

private:
    class Value : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit Value (LampSwitch& s) : lampSwitch (s) {}

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return lampSwitch.getToggleState() ? "On" : "Off"; }
        void setValueAsString (const juce::String&) override {}

    private:
        LampSwitch& lampSwitch;
    };

    LampSwitch& lampSwitch;
};
} // namespace

LampSwitch::LampSwitch (const juce::String& caption) : juce::Button (caption)
{
    keyboard::makeReachable (*this);
    setTitle (caption);
    // Clicks from the keyboard and the screen reader end in triggerClick too, so every route flips
    // the state.
    setClickingTogglesState (true);
}

juce::Rectangle<float> LampSwitch::lampBounds (juce::Rectangle<float> bounds)
{
    // The height less 12, kept within 6 to 10 px, with the lamp's left edge 7 px in: a key 20 px
    // high gets an 8 px lamp spanning x 7 to 15.
    const auto diameter = juce::jlimit (6.0f, 10.0f, bounds.getHeight() - 12.0f);
    return juce::Rectangle<float> (diameter, diameter)
        .withCentre ({ bounds.getX() + 7.0f + diameter / 2.0f, bounds.getCentreY() });
}

void LampSwitch::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& skin = SkinList::shared().current();
    const auto bounds = getLocalBounds().toFloat();

    // The key.
    auto light = skin[Skin::smallKeyLight], dark = skin[Skin::smallKeyDark];
    // Pressed darkens the key and wins over hover, which brightens it.
    if (down)
    {
        light = darkened (light, 0.12f);
        dark = darkened (dark, 0.12f);
    }
    else if (highlighted)
    {
        light = brightened (light, 0.1f);
        dark = brightened (dark, 0.1f);
    }
    const auto key = bounds.reduced (0.5f);
    g.setGradientFill ({ light, 0.0f, key.getY(), dark, 0.0f, key.getBottom(), false });
    g.fillRoundedRectangle (key, 3.0f);
    g.setColour (skin[Skin::smallKeyEdge]);
    g.drawRoundedRectangle (key, 3.0f, 1.0f);

    // The lamp: a flat disc in its ring, with a glow round it when lit.
    const auto lamp = lampBounds (bounds);
    const bool on = getToggleState();
    const auto lampColour = skin[Skin::lamp];
    // Only a lit lamp gets a halo 2.5 px beyond its edge at 30% alpha; an unlit lamp is the same
    // colour darkened by 0.75.
    if (on)
    {
        g.setColour (lampColour.withAlpha (0.3f));
        g.fillEllipse (lamp.expanded (2.5f));
    }
    g.setColour (on ? lampColour : darkened (lampColour, 0.75f));
    g.fillEllipse (lamp);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawEllipse (lamp.expanded (0.5f), 1.0f);

    // The caption beside it.
    const auto fontHeight = juce::jlimit (9.0f, 12.0f, bounds.getHeight() * 0.5f);
    g.setFont (Fonts::interface (fontHeight, true));
    g.setColour (Inks::of (skin)[Inks::smallKeyText].withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    // The caption starts 6 px right of the lamp, keeps a 4 px right margin and uses one line,
    // squeezed to 80% width before it is cut short.
    g.drawFittedText (getButtonText(),
                      bounds.withTrimmedLeft (lamp.getRight() + 6.0f).withTrimmedRight (4.0f).toNearestInt(),
                      juce::Justification::centredLeft, 1, 0.8f);
}

bool LampSwitch::keyPressed (const juce::KeyPress& key)
{
    // Space or Return is taken even while the switch is disabled, so it does not fall through to
    // the deck's shortcuts; any other key goes on.
    return keyboard::pressKey (*this, key);
}

std::unique_ptr<juce::AccessibilityHandler> LampSwitch::createAccessibilityHandler()
{
    return std::make_unique<LampAccessibility> (*this);
}

} // namespace lorikeet::ui
