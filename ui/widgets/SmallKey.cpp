/*
 * Paints a small key whose face drops by `travel` when pressed or on. When raised, the key's side
 * shows below the face; when on, a lamp shows; the label is always drawn. faceOf and lampOf give
 * the geometry from bounds alone, and paintButton uses them. The on state is the Button toggle
 * state, set only by the owner through setOn.
 */
#include "ui/widgets/SmallKey.h"

#include "ui/look/ColourMath.h"
#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/widgets/KeyAccessibilityHandler.h"
#include "ui/widgets/KeyboardUse.h"

namespace lorikeet::ui
{

namespace
{
constexpr float corner = 4.0f;
}

SmallKey::SmallKey (const juce::String& label) : juce::Button (label)
{
    setTitle (label);
    keyboard::makeReachable (*this);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void SmallKey::setOn (bool shouldBeOn)
{
    // As with the transport keys, toggleable makes the key read as a toggle from the first call;
    // dontSendNotification keeps onClick quiet.
    setToggleable (true);
    setToggleState (shouldBeOn, juce::dontSendNotification);
}

juce::Rectangle<float> SmallKey::faceOf (juce::Rectangle<float> bounds, bool down)
{
    // For a 24 px key the raised face spans 0.5..20.5 and the down face 2.5..22.5; the side below
    // the face runs to 23.5.
    auto face = bounds.reduced (0.5f).withTrimmedBottom (side);
    return down ? face.translated (0.0f, travel) : face;
}

juce::Rectangle<float> SmallKey::lampOf (juce::Rectangle<float> face)
{
    // The lamp is 40% of the face width but at least 8 px, 2 px tall and 4 px below the face top:
    // a 50 px face gives a 20 px lamp.
    const auto width = std::max (8.0f, face.getWidth() * 0.4f);
    return juce::Rectangle<float> (width, 2.0f).withCentre ({ face.getCentreX(), face.getY() + 4.0f });
}

void SmallKey::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& skin = SkinList::shared().current();
    const bool sunk = down || isOn();
    const auto bounds = getLocalBounds().toFloat();
    const auto face = faceOf (bounds, sunk);

    auto light = skin[Skin::smallKeyLight], dark = skin[Skin::smallKeyDark];
    if (sunk)
    {
        light = darkened (light, 0.1f);
        dark = darkened (dark, 0.1f);
    }
    else if (highlighted)
    {
        light = brightened (light, 0.1f);
        dark = brightened (dark, 0.06f);
    }

    // The key's side below its face, then the face.
    g.setColour (skin[Skin::smallKeyEdge]);
    // The side is drawn as the face stretched to the bottom, then covered by the face itself, so
    // only the strip beneath the face shows.
    g.fillRoundedRectangle (face.withBottom (bounds.getBottom() - 0.5f), corner);
    g.setGradientFill (juce::ColourGradient::vertical (light, face.getY(), dark, face.getBottom()));
    g.fillRoundedRectangle (face, corner);
    g.setColour (skin[Skin::smallKeyEdge]);
    g.drawRoundedRectangle (face, corner, 1.0f);

    if (isOn())
    {
        const auto lamp = lampOf (face);
        const auto colour = skin[Skin::lamp];
        g.setColour (colour.withAlpha (0.35f));
        g.fillRoundedRectangle (lamp.expanded (2.0f), 2.0f);
        g.setColour (colour);
        g.fillRect (lamp);
    }

    auto ink = Inks::of (skin)[Inks::smallKeyText];
    if (! isEnabled())
        ink = ink.withMultipliedAlpha (0.4f);
    g.setColour (ink);
    g.setFont (Fonts::interface (std::min (11.0f, face.getHeight() * 0.5f), true));
    // The label is at most 11 px or half the face, on one line, and may shrink to 70%. It moves
    // down 1 px only when the key is on, not during a plain press.
    g.drawFittedText (getButtonText(), face.reduced (4.0f, 1.0f).toNearestInt().translated (0, isOn() ? 1 : 0),
                      juce::Justification::centred, 1, 0.7f);
}

bool SmallKey::keyPressed (const juce::KeyPress& key)
{
    return keyboard::pressKey (*this, key);
}

std::unique_ptr<juce::AccessibilityHandler> SmallKey::createAccessibilityHandler()
{
    return std::make_unique<KeyAccessibilityHandler> (*this);
}

} // namespace lorikeet::ui
