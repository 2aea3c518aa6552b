/*
 * Keeps a vertical fader's state as one level in dB, rounded to 0.1 dB, mapped piecewise-linearly
 * to a 0..1 position along the slot. Drags, wheel, keys, double-click and screen-reader writes all
 * go through setPosition, which notifies onChange; setLevel moves the cap without that callback.
 * One open-gesture flag brackets changes with onDragStart and onDragEnd: a drag holds it open from
 * mouseDown to mouseUp, and one-off steps open and close their own. Each change repaints only the
 * strip the cap moves through.
 */
#include "ui/widgets/TapeFader.h"

#include <cmath>

#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/widgets/KeyboardUse.h"

namespace lorikeet::ui
{

namespace
{
constexpr float capWidth = 30.0f, capHeight = 22.0f;
constexpr float slotOffset = 8.0f, markNear = 17.0f, markFar = 23.0f;
constexpr double scaleMarks[] = { 12.0, 6.0, 0.0, -6.0, -12.0, -20.0, -40.0, -60.0 };

double roundedLevel (double db)
{
    // The level is clamped before rounding, so every stored level lies in range on a 0.1 dB grid.
    return std::round (juce::jlimit (TapeFader::minDb, TapeFader::maxDb, db) * 10.0) / 10.0;
}

bool sameLevel (double a, double b)
{
    // Both sides are already on the 0.1 dB grid, so this tolerance only absorbs floating-point
    // noise.
    return std::abs (a - b) < 1.0e-6;
}

class FaderAccessibility : public juce::AccessibilityHandler
{
public:
    explicit FaderAccessibility (TapeFader& faderIn)
        : juce::AccessibilityHandler (faderIn, juce::AccessibilityRole::slider, {},
                                      { std::make_unique<Value> (faderIn) }),
          fader (faderIn)
    {
    }

    juce::String getHelp() const override { return fader.getTooltip(); }

private:
    class Value : public juce::AccessibilityValueInterface
    {
    public:
        explicit Value (TapeFader& f) : fader (f) {}

        bool isReadOnly() const override { return false; }
        double getCurrentValue() const override { return fader.getLevel(); }
        juce::String getCurrentValueAsString() const override { return TapeFader::levelText (fader.getLevel()); }
        // Screen-reader writes are rounded and applied as one step, so they reach onChange inside
        // their own gesture. Text that is not a number reads as 0.
        void setValue (double db) override { fader.setPositionAsStep (TapeFader::dbToPosition (roundedLevel (db))); }
        void setValueAsString (const juce::String& text) override { setValue (text.trim().getDoubleValue()); }
        AccessibleValueRange getRange() const override { return { { TapeFader::minDb, TapeFader::maxDb }, 0.1 }; }

    private:
        TapeFader& fader;
    };

    TapeFader& fader;
};
} // namespace

TapeFader::TapeFader()
{
    keyboard::makeReachable (*this);
}

double TapeFader::positionToDb (double position)
{
    const auto x = juce::jlimit (0.0, 1.0, position);
    // The mapping has three straight pieces: 0..0.3 covers -60..-20 dB, 0.3..0.75 covers -20..0,
    // and 0.75..1 covers 0..+12. For example, 0.5 gives -11.1 dB.
    if (x < 0.3)
        return x / 0.3 * 40.0 - 60.0;
    if (x < 0.75)
        return (x - 0.75) / 0.45 * 20.0;
    return (x - 0.75) * 48.0;
}

double TapeFader::dbToPosition (double db)
{
    const auto d = juce::jlimit (minDb, maxDb, db);
    // This inverts positionToDb: -6 dB gives 0.75 - 0.135 = 0.615, and +12 gives 1.0.
    if (d >= 0.0)
        return 0.75 + d * 0.25 / 12.0;
    if (d >= -20.0)
        return 0.75 + d * 0.45 / 20.0;
    return (d + 60.0) * 0.3 / 40.0;
}

juce::String TapeFader::levelText (double db)
{
    const auto rounded = roundedLevel (db);
    // Positive levels get a plus sign, and a level rounding to -0.0 prints as 0.0. So 3.14 reads
    // "+3.1 dB" and -0.04 reads "0.0 dB".
    return (rounded > 0.0 ? "+" : "") + juce::String (rounded == 0.0 ? 0.0 : rounded, 1) + " dB";
}

void TapeFader::setLevel (double db)
{
    // Set from outside, the level fires no onChange, though the value-changed event still reaches
    // a screen reader.
    const auto newLevel = roundedLevel (db);
    if (sameLevel (newLevel, level))
        return;
    const auto oldLevel = level;
    level = newLevel;
    moveCap (oldLevel);
}

void TapeFader::setPosition (double position)
{
    const auto newLevel = roundedLevel (positionToDb (position));
    if (sameLevel (newLevel, level))
        return;
    const auto oldLevel = level;
    level = newLevel;
    moveCap (oldLevel);
    if (onChange)
        onChange (level);
}

void TapeFader::setPositionAsStep (double position)
{
    // During a drag the gesture is already open, so a step joins it instead of closing it early.
    const bool ownGesture = ! gestureOpen;
    if (ownGesture)
        beginGesture();
    setPosition (position);
    if (ownGesture)
        endGesture();
}

juce::Rectangle<float> TapeFader::capBounds (double db) const
{
    const auto x = (float) getWidth() / 2.0f + slotOffset;
    // Position 1.0 puts the cap's centre at y = 14, and position 0 at 14 + travel().
    const auto y = 14.0f + (float) ((1.0 - dbToPosition (db)) * travel());
    return juce::Rectangle<float> (capWidth, capHeight).withCentre ({ x, y });
}

void TapeFader::moveCap (double oldLevel)
{
    // Only the strip the cap (and its shadow) leaves and enters.
    ++repaintRequests;
    // The 2 x 4 px margin covers the shadow, which is drawn 2 px lower and widened by 1 x 0.5 px.
    repaint (capBounds (oldLevel).getUnion (capBounds (level)).expanded (2.0f, 4.0f).getSmallestIntegerContainer());
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void TapeFader::beginGesture()
{
    // Both ends return early when already in their state, so onDragStart and onDragEnd alternate
    // and never repeat.
    if (gestureOpen)
        return;
    gestureOpen = true;
    if (onDragStart)
        onDragStart();
}

void TapeFader::endGesture()
{
    if (! gestureOpen)
        return;
    gestureOpen = false;
    if (onDragEnd)
        onDragEnd();
}

void TapeFader::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (capBounds (level).contains (e.position) ? juce::MouseCursor::UpDownResizeCursor
                                                            : juce::MouseCursor::NormalCursor);
}

void TapeFader::mouseExit (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void TapeFader::mouseDown (const juce::MouseEvent&)
{
    // The drag is measured from the position at press time, so a press anywhere, not only on the
    // cap, starts a relative drag.
    dragStartPosition = getPosition();
    beginGesture();
}

void TapeFader::mouseDrag (const juce::MouseEvent& e)
{
    if (! gestureOpen)
        return;
    // travel() pixels cover the full range, and Shift scales those pixels by fineDragFactor.
    // Dragging up raises the level: with 200 px of travel, 50 px up adds 0.25 of position.
    const auto pixels = travel() * (e.mods.isShiftDown() ? fineDragFactor : 1.0);
    setPosition (dragStartPosition - (double) (e.position.y - e.mouseDownPosition.y) / pixels);
}

void TapeFader::mouseUp (const juce::MouseEvent& e)
{
    endGesture();
    // Refreshes the cursor for where the pointer ended up.
    mouseMove (e);
}

void TapeFader::mouseDoubleClick (const juce::MouseEvent&)
{
    setPositionAsStep (dbToPosition (0.0));
}

void TapeFader::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The larger axis wins, and horizontal deltas are negated. Each event moves one fixed step,
    // whatever its size.
    auto amount = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        amount = -amount;
    if (amount == 0.0f)
        return;
    const auto step = e.mods.isShiftDown() ? fineWheelStep : wheelStep;
    setPositionAsStep (getPosition() + (amount > 0.0f ? step : -step));
}

bool TapeFader::keyPressed (const juce::KeyPress& key)
{
    return keyboard::turnByArrows (*this, key, wheelStep, fineWheelStep);
}

std::unique_ptr<juce::AccessibilityHandler> TapeFader::createAccessibilityHandler()
{
    return std::make_unique<FaderAccessibility> (*this);
}

void TapeFader::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto cx = (float) getWidth() / 2.0f + slotOffset;
    const auto top = 14.0f, bottom = 14.0f + (float) travel();

    // The slot.
    const auto slot = juce::Rectangle<float> (cx - 2.5f, top - 4.0f, 5.0f, bottom - top + 8.0f);
    // The slot reaches 4 px past each end of the cap's travel.
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRoundedRectangle (slot, 2.5f);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.fillRect (slot.getRight() - 1.0f, slot.getY() + 2.0f, 1.0f, slot.getHeight() - 4.0f);

    // The scale, marked on both sides and printed at the left (the figures in the band's inks).
    const auto& inks = Inks::of (skin);
    g.setFont (Fonts::interface (9.0f, true));
    for (auto db : scaleMarks)
    {
        const auto y = top + (float) ((1.0 - dbToPosition (db)) * travel());
        g.setColour (skin[Skin::bandText].withAlpha (db == 0.0 ? 0.9f : 0.45f));
        // Ticks run from 17 to 23 px out on both sides of the slot; the 0 dB tick is drawn
        // brighter.
        g.fillRect (cx - markFar, y - 0.5f, markFar - markNear, 1.0f);
        g.fillRect (cx + markNear, y - 0.5f, markFar - markNear, 1.0f);
        g.setColour (inks[db == 0.0 ? Inks::bandText : Inks::bandTextHint]);
        // Figures are whole numbers, with a plus for positive marks, right-aligned to 2 px left of
        // the left tick.
        const auto label = (db > 0.0 ? "+" : "") + juce::String ((int) db);
        g.drawText (label, juce::Rectangle<float> (0.0f, y - 6.0f, cx - markFar - 2.0f, 12.0f),
                    juce::Justification::centredRight, false);
    }

    // The cap, its shadow and its grooves.
    const auto cap = capBounds (level);
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    // The shadow sits 2 px below the cap.
    g.fillRoundedRectangle (cap.translated (0.0f, 2.0f).expanded (1.0f, 0.5f), 3.0f);
    g.setGradientFill ({ skin[Skin::knobCapLight], cap.getX(), cap.getY(), skin[Skin::knobCapDark], cap.getX(),
                         cap.getBottom(), false });
    g.fillRoundedRectangle (cap, 3.0f);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawRoundedRectangle (cap.reduced (0.4f), 3.0f, 0.8f);
    // Four grooves, two above and two below the centre, leave the centre clear for the pointer
    // line.
    for (float dy : { -6.0f, -3.0f, 3.0f, 6.0f })
        g.fillRect (cap.getX() + 4.0f, cap.getCentreY() + dy - 0.5f, cap.getWidth() - 8.0f, 1.0f);
    g.setColour (skin[Skin::knobPointer]);
    g.fillRect (cap.getX() + 2.0f, cap.getCentreY() - 0.75f, cap.getWidth() - 4.0f, 1.5f);
}

} // namespace lorikeet::ui
