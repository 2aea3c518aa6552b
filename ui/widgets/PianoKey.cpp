/*
 * Draws the transport keys as raised or sunk piano keys and gives them keyboard and screen-reader
 * use. partsOf splits a key's bounds into top, face and lip; coloursOf picks their colours for the
 * key and its state; glyphOf scales a unit-box symbol into the glyphBox on the face. paintButton
 * only combines these. Each piece is static and depends only on bounds, skin and state. Being lit
 * is held as the Button toggle state, which the owner sets.
 */
#include "ui/widgets/PianoKey.h"

#include "ui/look/ColourMath.h"
#include "ui/look/Inks.h"
#include "ui/widgets/KeyAccessibilityHandler.h"
#include "ui/widgets/KeyboardUse.h"

namespace lorikeet::ui
{

namespace
{
constexpr float corner = 3.0f;

using Point = juce::Point<float>;

void addTriangle (juce::Path& path, Point a, Point b, Point c)
{
    path.addTriangle (a, b, c);
}

// Needs at least one point: the first starts the subpath, the rest are joined to it, and the shape
// closes back to the first.
void addPolygon (juce::Path& path, std::initializer_list<Point> points)
{
    auto it = points.begin();
    path.startNewSubPath (*it);
    for (++it; it != points.end(); ++it)
        path.lineTo (*it);
    path.closeSubPath();
}

/** The glyph in a unit box (0..1 both ways, y down). */
juce::Path unitGlyph (int index)
{
    juce::Path p;
    // An index with no case, numKeys included, gives an empty path, so nothing is drawn.
    switch (index)
    {
        case PianoKey::rec: p.addEllipse (0.1f, 0.1f, 0.8f, 0.8f); break;
        case PianoKey::play: addTriangle (p, { 0.2f, 0.08f }, { 0.2f, 0.92f }, { 0.92f, 0.5f }); break;
        case PianoKey::pause:
            p.addRectangle (0.16f, 0.1f, 0.24f, 0.8f);
            p.addRectangle (0.6f, 0.1f, 0.24f, 0.8f);
            break;
        case PianoKey::stop: p.addRectangle (0.13f, 0.13f, 0.74f, 0.74f); break;
        case PianoKey::rewind:
            addTriangle (p, { 0.5f, 0.18f }, { 0.5f, 0.82f }, { 0.02f, 0.5f });
            addTriangle (p, { 0.98f, 0.18f }, { 0.98f, 0.82f }, { 0.5f, 0.5f });
            break;
        case PianoKey::fastForward:
            addTriangle (p, { 0.02f, 0.18f }, { 0.02f, 0.82f }, { 0.5f, 0.5f });
            addTriangle (p, { 0.5f, 0.18f }, { 0.5f, 0.82f }, { 0.98f, 0.5f });
            break;
        case PianoKey::start:
            p.addRectangle (0.02f, 0.18f, 0.12f, 0.64f);
            addTriangle (p, { 0.56f, 0.18f }, { 0.56f, 0.82f }, { 0.14f, 0.5f });
            addTriangle (p, { 0.98f, 0.18f }, { 0.98f, 0.82f }, { 0.56f, 0.5f });
            break;
        case PianoKey::end:
            addTriangle (p, { 0.02f, 0.18f }, { 0.02f, 0.82f }, { 0.44f, 0.5f });
            addTriangle (p, { 0.44f, 0.18f }, { 0.44f, 0.82f }, { 0.86f, 0.5f });
            p.addRectangle (0.86f, 0.18f, 0.12f, 0.64f);
            break;
        case PianoKey::eject:
            addTriangle (p, { 0.08f, 0.6f }, { 0.92f, 0.6f }, { 0.5f, 0.1f });
            p.addRectangle (0.08f, 0.72f, 0.84f, 0.16f);
            break;
        case PianoKey::load:
            // The folder's back with its tab, and the front flap tipped open.
            addPolygon (p, { { 0.04f, 0.14f },
                             { 0.36f, 0.14f },
                             { 0.44f, 0.25f },
                             { 0.84f, 0.25f },
                             { 0.84f, 0.4f },
                             { 0.22f, 0.4f },
                             { 0.04f, 0.8f } });
            addPolygon (p, { { 0.26f, 0.48f }, { 0.98f, 0.48f }, { 0.8f, 0.88f }, { 0.06f, 0.88f } });
            break;
        case PianoKey::save:
            p.addRectangle (0.38f, 0.04f, 0.24f, 0.34f);
            addTriangle (p, { 0.14f, 0.38f }, { 0.86f, 0.38f }, { 0.5f, 0.72f });
            p.addRectangle (0.08f, 0.8f, 0.84f, 0.12f);
            break;
        default: break;
    }
    return p;
}
} // namespace

juce::String PianoKey::nameOf (int i)
{
    static const char* const names[numKeys] = { "REC",   "PLAY", "PAUSE", "STOP", "REW", "F.FWD",
                                                "START", "END",  "EJECT", "LOAD", "SAVE" };
    // Out-of-range indices are clamped, so -1 names REC and anything past the end names SAVE.
    return names[juce::jlimit (0, numKeys - 1, i)];
}

// The index is clamped the same way as the name, so the two always agree.
PianoKey::PianoKey (int i) : juce::Button (nameOf (i)), index (juce::jlimit (0, numKeys - 1, i))
{
    keyboard::makeReachable (*this);
    setTitle (nameOf (index));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void PianoKey::setLit (bool shouldBeLit)
{
    // Making the button toggleable is what makes the key read as a toggle to screen readers from
    // the first setLit call on. dontSendNotification keeps listeners and onClick quiet.
    setToggleable (true);
    setToggleState (shouldBeLit, juce::dontSendNotification);
}

PianoKey::Parts PianoKey::partsOf (juce::Rectangle<float> bounds, bool sunk)
{
    // A sunk key drops by sinkDepth and shows the taller sunk lip. For a 60 px key, raised gives
    // top 0..13, face 13..55 and lip 55..60; sunk gives top 7..20, face 20..53 and lip 53..60.
    auto body = bounds.withTrimmedTop (sunk ? sinkDepth : 0.0f);
    Parts parts;
    parts.front = body.removeFromBottom (sunk ? sunkLip : raisedLip);
    parts.top = body.removeFromTop (topHeight);
    parts.face = body;
    return parts;
}

PianoKey::Colours PianoKey::coloursOf (const Skin& skin, int i, bool sunk, bool over, bool enabled)
{
    Colours c;
    // REC is drawn from the skin's red key colour: brightened for the top, darkened by growing
    // steps for the face and the lip.
    if (i == rec)
    {
        const auto red = skin[Skin::recKey];
        c = { brightened (red, 0.1f), darkened (red, 0.3f), darkened (red, 0.6f), Inks::of (skin)[Inks::recKeySymbol] };
    }
    else
    {
        c = { skin[Skin::keyTop], skin[Skin::keyFace], skin[Skin::keyFront], Inks::of (skin)[Inks::keySymbol] };
    }
    // Pressing takes precedence over hover: a sunk key under the mouse is darkened, never
    // brightened.
    if (sunk)
    {
        c.top = darkened (c.top, 0.18f);
        c.face = darkened (c.face, 0.12f);
    }
    else if (over)
    {
        c.top = brightened (c.top, 0.15f);
        c.face = brightened (c.face, 0.1f);
    }
    if (! enabled)
        c.glyph = c.glyph.withMultipliedAlpha (0.35f);
    return c;
}

juce::Rectangle<float> PianoKey::glyphBox (juce::Rectangle<float> face)
{
    // A square 40% of the face's shorter side, centred on it: a 50 x 30 face gives a 12 px box.
    const auto side = 0.4f * std::min (face.getWidth(), face.getHeight());
    return juce::Rectangle<float> (side, side).withCentre (face.getCentre());
}

juce::Path PianoKey::glyphOf (int i, juce::Rectangle<float> box)
{
    auto path = unitGlyph (i);
    // Unit coordinates are scaled by the box size and then moved to the box corner, so (0,0) lands
    // at the box's top-left.
    path.applyTransform (juce::AffineTransform::scale (box.getWidth(), box.getHeight()).translated (box.getPosition()));
    return path;
}

void PianoKey::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool sunk = down || isLit();
    const auto bounds = getLocalBounds().toFloat();
    const auto parts = partsOf (bounds, sunk);
    const auto colours = coloursOf (SkinList::shared().current(), index, sunk, highlighted, isEnabled());

    if (sunk)
    {
        // The opening the key sank into.
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        // The dark band runs from the key's top edge to twice the corner below where the sunk top
        // begins, so the top's rounded corners sit over it rather than over the background.
        g.fillRoundedRectangle (bounds.withBottom (parts.top.getY() + corner * 2.0f), corner);
    }

    // The outline spans from the top part down to the lip, so the face colour first fills
    // everything between them.
    const auto body = parts.top.getUnion (parts.front).reduced (0.5f);
    juce::Path outline;
    outline.addRoundedRectangle (body, corner);
    g.setColour (colours.face);
    g.fillPath (outline);

    {
        juce::Graphics::ScopedSaveState saved (g);
        // Clipping to the rounded outline keeps the square top and lip fills inside its corners.
        g.reduceClipRegion (outline);
        g.setColour (colours.top);
        g.fillRect (parts.top);
        g.setColour (colours.front);
        g.fillRect (parts.front);
        // The edges where the top meets the face and the face the lip.
        g.setColour (juce::Colours::black.withAlpha (0.3f));
        g.fillRect (parts.face.withHeight (1.0f));
        g.fillRect (parts.front.withHeight (1.0f));
    }

    g.setColour (colours.glyph);
    g.fillPath (glyphOf (index, glyphBox (parts.face)));

    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.strokePath (outline, juce::PathStrokeType (1.0f));
}

bool PianoKey::keyPressed (const juce::KeyPress& key)
{
    // The wind keys act while held: from the keyboard, a press and release at once is their tap.
    if ((index == rewind || index == fastForward) && keyboard::presses (key))
    {
        // Going down and straight back to normal shows the held state for just that moment. The
        // key is consumed even when disabled.
        if (isEnabled())
        {
            setState (buttonDown);
            setState (buttonNormal);
        }
        return true;
    }
    // Every other key, and any other key press on the wind keys, goes through the shared key
    // handling.
    return keyboard::pressKey (*this, key);
}

std::unique_ptr<juce::AccessibilityHandler> PianoKey::createAccessibilityHandler()
{
    return std::make_unique<KeyAccessibilityHandler> (*this);
}

} // namespace lorikeet::ui
