/*
 * Paints a lettered toggle whose on-state is the Button's toggle state: lit, it draws a glow and a
 * lamp-coloured face; off, a raised key whose gradient reacts to hover and press. Keys and
 * screen-reader presses go through shared helpers.
 */
#include "ui/widgets/ToggleKey.h"

#include "ui/look/ColourMath.h"
#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/widgets/KeyAccessibilityHandler.h"
#include "ui/widgets/KeyboardUse.h"

namespace lorikeet::ui
{

namespace
{
constexpr float corner = 3.0f;
constexpr juce::uint32 litLetter = 0xFF141414;
} // namespace

// setToggleable marks the button as having an on/off state; the owner still sets that state
// through setOn.
ToggleKey::ToggleKey (const juce::String& letter, juce::Colour lampColour) : juce::Button (letter), lamp (lampColour)
{
    keyboard::makeReachable (*this);
    setToggleable (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::Rectangle<float> ToggleKey::faceOf (juce::Rectangle<float> bounds)
{
    // The 2 px margin keeps the lit glow, drawn 1.5 px outside the face, within the bounds.
    return bounds.reduced (2.0f);
}

void ToggleKey::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& skin = SkinList::shared().current();
    const auto face = faceOf (getLocalBounds().toFloat());
    // A disabled key keeps its look at 40 percent opacity; every colour below is scaled by it.
    const float alpha = isEnabled() ? 1.0f : 0.4f;

    juce::Colour letter;
    if (isOn())
    {
        g.setColour (lamp.withAlpha (0.35f * alpha));
        g.fillRoundedRectangle (face.expanded (1.5f), corner + 1.5f);
        g.setColour (down ? darkened (lamp, 0.12f) : lamp);
        g.fillRoundedRectangle (face, corner);
        // readableOn is given both face shades a lit key can show, released and pressed.
        letter = readableOn (juce::Colour (litLetter), { lamp, darkened (lamp, 0.12f) });
    }
    else
    {
        auto light = brightened (skin[Skin::bandLight], 0.15f), dark = skin[Skin::band];
        // Pressing swaps the gradient so the key looks sunk; hovering only brightens its top.
        if (down)
            std::swap (light, dark);
        else if (highlighted)
            light = brightened (light, 0.15f);
        g.setGradientFill (juce::ColourGradient::vertical (light.withMultipliedAlpha (alpha), face.getY(),
                                                           dark.withMultipliedAlpha (alpha), face.getBottom()));
        g.fillRoundedRectangle (face, corner);
        g.setColour (juce::Colours::black.withAlpha (0.6f * alpha));
        g.drawRoundedRectangle (face.reduced (0.5f), corner, 1.0f);
        letter = Inks::of (skin)[Inks::toggleKeyText];
    }

    g.setColour (letter.withMultipliedAlpha (alpha));
    // The letter follows the face's height up to 13: a 16 px face gets 11.2.
    g.setFont (Fonts::interface (std::min (13.0f, face.getHeight() * 0.7f), true));
    g.drawText (getButtonText(), face, juce::Justification::centred, false);
}

bool ToggleKey::keyPressed (const juce::KeyPress& key)
{
    return keyboard::pressKey (*this, key);
}

std::unique_ptr<juce::AccessibilityHandler> ToggleKey::createAccessibilityHandler()
{
    return std::make_unique<KeyAccessibilityHandler> (*this);
}

} // namespace lorikeet::ui
