/*
 * Draws and drives a rotary control whose value is in the owner's units, while every gesture works
 * on a 0..1 position. Drags, wheel turns, double-clicks, arrow keys and a screen reader all end in
 * setPosition. It maps the position through the Scale, stores the value, repaints, tells
 * accessibility and calls onChange. setValue takes the same path without the callback.
 * beginGesture and endGesture fire onDragStart and onDragEnd once each however calls nest, so one
 * drag or one wheel notch reaches the owner as a single step.
 */
#include "ui/widgets/TapeKnob.h"

#include "ui/look/Inks.h"

#include <cmath>

#include "ui/look/Skin.h"
#include "ui/widgets/KeyboardUse.h"

namespace lorikeet::ui
{

namespace
{
constexpr float sweep = juce::MathConstants<float>::pi * 1.5f; // 270 degrees
// Position 0 sits at -135 degrees and 1 at +135, so 0.5 points straight up and angleAt (0.25)
// gives -67.5 degrees.
constexpr float firstAngle = -sweep / 2.0f;

// The knob's angle from upright, clockwise, at a position.
float angleAt (double position)
{
    return firstAngle + sweep * (float) position;
}

// Zero is upright and angles grow clockwise, the same sense angleAt uses.
juce::Point<float> pointAt (juce::Point<float> centre, float radius, float angle)
{
    return centre.getPointOnCircumference (radius, angle);
}

// Equal within one part in a billion of the larger magnitude, or of 1 below that: 1000 and
// 1000.0000005 count as equal, so rounding noise in a Scale's round trip fires no repaint or
// onChange.
bool sameValue (double a, double b)
{
    return std::abs (a - b) <= 1.0e-9 * std::max ({ 1.0, std::abs (a), std::abs (b) });
}

// The identity mapping, reading 0.5 as "0.50"; setScale fills any function an owner left empty
// from it, so the knob never calls an empty std::function.
TapeKnob::Scale plainScale()
{
    TapeKnob::Scale scale;
    scale.toValue = [] (double p) { return p; };
    scale.toPosition = [] (double v) { return v; };
    scale.valueText = [] (double v) { return juce::String (v, 2); };
    return scale;
}

// Exposes the knob as a slider whose number is the 0..1 position and whose text is the knob's own
// reading; the tooltip serves as help text.
class KnobAccessibility : public juce::AccessibilityHandler
{
public:
    explicit KnobAccessibility (TapeKnob& knobIn)
        : juce::AccessibilityHandler (knobIn, juce::AccessibilityRole::slider, {},
                                      { std::make_unique<Value> (knobIn) }),
          knob (knobIn)
    {
    }

    juce::String getHelp() const override { return knob.getTooltip(); }

private:
    // The numbers are positions (0..1, a wheel step apart); the text is the
    // value as the knob reads it. Text written to it is a value in the
    // knob's own units.
    class Value : public juce::AccessibilityValueInterface
    {
    public:
        explicit Value (TapeKnob& k) : knob (k) {}

        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return knob.getPosition(); }
        juce::String getCurrentValueAsString() const override { return knob.getValueText(); }
        void setValue (double position) override { knob.setPositionAsStep (position); }
        // Reads the text as a value in the knob's units, maps it to a position and applies it as
        // one gesture, so the owner sees drag-start, change and drag-end.
        void setValueAsString (const juce::String& text) override
        {
            const auto& scale = knob.getScale();
            knob.setPositionAsStep (scale.toPosition (text.trim().getDoubleValue()));
        }
        // The step matches one wheel notch, 0.025 of the range.
        AccessibleValueRange getRange() const override { return { { 0.0, 1.0 }, TapeKnob::wheelStep }; }

    private:
        TapeKnob& knob;
    };

    TapeKnob& knob;
};
} // namespace

TapeKnob::TapeKnob() : TapeKnob (plainScale()) {}

// value is stored directly, so construction fires no onChange and no accessibility event.
TapeKnob::TapeKnob (Scale s)
{
    setScale (std::move (s));
    value = scale.defaultValue;
    keyboard::makeReachable (*this);
}

// The stored value is left alone; only its position and reading change, so the knob may jump on
// screen.
void TapeKnob::setScale (Scale newScale)
{
    const auto plain = plainScale();
    scale = std::move (newScale);
    if (! scale.toValue)
        scale.toValue = plain.toValue;
    if (! scale.toPosition)
        scale.toPosition = plain.toPosition;
    if (! scale.valueText)
        scale.valueText = plain.valueText;
    ++repaintRequests;
    repaint();
}

// No onChange here, so an owner echoing its own parameter back cannot loop; near-equal values are
// ignored entirely.
void TapeKnob::setValue (double newValue)
{
    if (sameValue (newValue, value))
        return;
    value = newValue;
    changed();
}

juce::String TapeKnob::getValueText() const
{
    return scale.valueText (value);
}

double TapeKnob::getPosition() const
{
    return juce::jlimit (0.0, 1.0, scale.toPosition (value));
}

// The clamp comes before toValue, so a Scale only ever sees 0..1: with the plain scale,
// setPosition (1.3) stores 1.0, and a second call with 1.3 finds the same value and does nothing.
void TapeKnob::setPosition (double position)
{
    const auto newValue = scale.toValue (juce::jlimit (0.0, 1.0, position));
    if (sameValue (newValue, value))
        return;
    value = newValue;
    changed();
    if (onChange)
        onChange (value);
}

// ownGesture records whether this call opened the gesture, so it closes only what it opened;
// inside a drag the change just joins it.
void TapeKnob::setPositionAsStep (double position)
{
    const bool ownGesture = ! gestureOpen;
    if (ownGesture)
        beginGesture();
    setPosition (position);
    if (ownGesture)
        endGesture();
}

bool TapeKnob::showsArc() const
{
    // Uses the clamped position: with arcOrigin 0.5, a position of 0.501 shows no arc and 0.503
    // does.
    return std::abs (getPosition() - scale.arcOrigin) > 0.002;
}

// Shared by setValue and setPosition, so every stored change repaints and tells a screen reader,
// whichever side made it.
void TapeKnob::changed()
{
    ++repaintRequests;
    repaint();
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void TapeKnob::beginGesture()
{
    // onDragStart fires only on the step from closed to open; endGesture mirrors this, so repeated
    // calls are harmless.
    if (gestureOpen)
        return;
    gestureOpen = true;
    if (onDragStart)
        onDragStart();
}

void TapeKnob::endGesture()
{
    if (! gestureOpen)
        return;
    gestureOpen = false;
    if (onDragEnd)
        onDragEnd();
}

void TapeKnob::mouseDown (const juce::MouseEvent&)
{
    // The drag is measured from this position, so the result depends only on how far the mouse is
    // from where it went down.
    dragStartPosition = getPosition();
    beginGesture();
}

void TapeKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (! gestureOpen)
        return;
    const auto pixels = e.mods.isShiftDown() ? fineDragPixels : dragPixels;
    // Screen y grows downward, so moving up raises the position: 110 px up from 0.3 gives 0.3 +
    // 110 / 220 = 0.8, or about 0.42 with Shift. Past an end, the clamp holds the knob until the
    // mouse comes back that far.
    setPosition (dragStartPosition - (double) (e.position.y - e.mouseDownPosition.y) / pixels);
}

void TapeKnob::mouseUp (const juce::MouseEvent&)
{
    endGesture();
}

void TapeKnob::mouseDoubleClick (const juce::MouseEvent&)
{
    // Inside the second click's press the gesture is already open: the
    // change joins it, so a double-click stays one step.
    setPositionAsStep (scale.toPosition (scale.defaultValue));
}

void TapeKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The axis that moved more decides, the horizontal one negated, and a reversed wheel flips the
    // sign. Only the sign is used: each event moves one step as its own gesture.
    auto amount = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        amount = -amount;
    if (amount == 0.0f)
        return;
    const auto step = e.mods.isShiftDown() ? fineWheelStep : wheelStep;
    setPositionAsStep (getPosition() + (amount > 0.0f ? step : -step));
}

bool TapeKnob::keyPressed (const juce::KeyPress& key)
{
    return keyboard::turnByArrows (*this, key, wheelStep, fineWheelStep);
}

std::unique_ptr<juce::AccessibilityHandler> TapeKnob::createAccessibilityHandler()
{
    return std::make_unique<KnobAccessibility> (*this);
}

void TapeKnob::setGround (Ground newGround)
{
    ground = newGround;
    repaint();
}

void TapeKnob::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto size = (float) juce::jmin (getWidth(), getHeight());
    // At 24 px the skirt radius, edge - 10.5, is already down to 1.5 px, so smaller knobs draw
    // nothing.
    if (size < 24.0f)
        return;
    const auto centre = getLocalBounds().toFloat().getCentre();
    const auto edge = size / 2.0f;
    const auto position = getPosition();
    const auto angle = angleAt (position);

    // The scale: eleven ticks, the ends and the middle longer and brighter.
    // (The minor ticks at their readable ink, the major ones brighter still.)
    const auto tickColour = Inks::of (skin)[ground == Ground::face ? Inks::knobScaleFace : Inks::knobScaleBand];
    // Ticks a tenth of the range apart, 27 degrees; i = 5 is the upright middle.
    for (int i = 0; i <= 10; ++i)
    {
        const bool major = i == 0 || i == 5 || i == 10;
        const auto a = angleAt (i / 10.0);
        // Major ticks take 1.6 times the ink's alpha, capped at 1, and are 7 px long against 5.
        g.setColour (major ? tickColour.withAlpha (std::min (1.0f, tickColour.getFloatAlpha() * 1.6f)) : tickColour);
        g.drawLine ({ pointAt (centre, edge, a), pointAt (centre, edge - (major ? 7.0f : 5.0f), a) }, 1.2f);
    }

    // The arc from the origin to the knob's position.
    if (showsArc())
    {
        juce::Path arc;
        // addCentredArc takes angles in the same clockwise-from-up sense as angleAt, so the arc
        // ends under the pointer.
        arc.addCentredArc (centre.x, centre.y, edge - 8.5f, edge - 8.5f, 0.0f, angleAt (scale.arcOrigin), angle, true);
        g.setColour (skin[Skin::wave].withAlpha (0.85f));
        g.strokePath (arc, juce::PathStrokeType (size > 70.0f ? 2.2f : 1.8f));
    }

    // For a 60 px knob the edge is 30, the skirt radius 19.5 and the cap radius 13.65.
    const auto skirt = edge - 10.5f;
    const auto cap = skirt * 0.7f;

    // The shadow it casts on the face below.
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillEllipse (juce::Rectangle<float> (2.0f * (skirt + 0.5f), 2.0f * (skirt + 0.5f))
                       .withCentre (centre.translated (0.0f, 1.5f)));

    // The skirt, lit from above, with knurls that turn with it.
    const auto skirtLight = skin[Skin::knobSkirtLight], skirtDark = skin[Skin::knobSkirtDark];
    g.setGradientFill ({ skirtLight, centre.x, centre.y - skirt, skirtDark, centre.x, centre.y + skirt, false });
    g.fillEllipse (juce::Rectangle<float> (2.0f * skirt, 2.0f * skirt).withCentre (centre));
    constexpr int knurls = 40;
    const auto lightFrom = -juce::MathConstants<float>::pi / 4.0f; // upper left
    for (int i = 0; i < knurls; ++i)
    {
        // Knurl angles start at the pointer's angle, so the pattern turns with the knob; lit runs
        // from 1 facing upper left to 0 facing lower right.
        const auto a = angle + juce::MathConstants<float>::twoPi * (float) i / (float) knurls;
        const auto lit = 0.5f + 0.5f * std::cos (a - lightFrom);
        g.setColour (skirtDark.interpolatedWith (skirtLight, lit).withMultipliedAlpha (0.9f));
        // jmax keeps the knurls out of the cap on small knobs.
        g.drawLine ({ pointAt (centre, skirt - 0.6f, a), pointAt (centre, juce::jmax (cap, skirt - 3.5f), a) }, 1.0f);
    }
    g.setColour (skirtDark.darker (0.4f));
    g.drawEllipse (juce::Rectangle<float> (2.0f * skirt, 2.0f * skirt).withCentre (centre), 0.8f);

    // The cap.
    const auto capBounds = juce::Rectangle<float> (2.0f * cap, 2.0f * cap).withCentre (centre);
    g.setGradientFill ({ skin[Skin::knobCapLight], capBounds.getX(), capBounds.getY(), skin[Skin::knobCapDark],
                         capBounds.getRight(), capBounds.getBottom(), false });
    g.fillEllipse (capBounds);
    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.drawEllipse (capBounds, 0.8f);

    // The pointer, from the cap's middle over the skirt.
    g.setColour (skin[Skin::knobPointer]);
    // The pointer and arc strokes thicken above 70 px.
    g.drawLine ({ pointAt (centre, cap * 0.3f, angle), pointAt (centre, skirt - 1.5f, angle) },
                size > 70.0f ? 3.0f : 2.2f);
}

} // namespace lorikeet::ui
