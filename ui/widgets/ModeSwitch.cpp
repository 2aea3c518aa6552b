/*
 * Keeps a two-state switch in one flag. Mouse, keyboard and screen-reader actions all go through
 * choose(), which notifies onChange, while setAdvanced() changes the flag for the owner without a
 * callback. Every real change repaints, bumps the repaint counter and tells the accessibility
 * handler that the value changed. paint lays out the two words by their measured widths and fits
 * the slide into whatever width is left between them.
 */
#include "ui/widgets/ModeSwitch.h"

#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/widgets/KeyboardUse.h"

namespace lorikeet::ui
{

namespace
{
class SwitchAccessibility : public juce::AccessibilityHandler
{
public:
    // Press and toggle both flip the state through choose(), so a screen-reader action reaches
    // onChange just as a click does.
    explicit SwitchAccessibility (ModeSwitch& switchIn)
        : juce::AccessibilityHandler (switchIn, juce::AccessibilityRole::toggleButton,
                                      juce::AccessibilityActions()
                                          .addAction (juce::AccessibilityActionType::press,
                                                      [&switchIn] { switchIn.choose (! switchIn.isAdvanced()); })
                                          .addAction (juce::AccessibilityActionType::toggle,
                                                      [&switchIn] { switchIn.choose (! switchIn.isAdvanced()); }),
                                      { std::make_unique<Value> (switchIn) }),
          modeSwitch (switchIn)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        // The switch is always reported as checkable, so a screen reader presents it as a toggle;
        // checked means Advanced.
        auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
        return modeSwitch.isAdvanced() ? state.withChecked() : state;
    }
    juce::String getHelp() const override { return modeSwitch.getTooltip(); }

private:
    // Reads the state as the words "Advanced" or "Simple"; writes are ignored.
    class Value : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit Value (ModeSwitch& s) : modeSwitch (s) {}

        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override
        {
            return modeSwitch.isAdvanced() ? "Advanced" : "Simple";
        }
        void setValueAsString (const juce::String&) override {}

    private:
        ModeSwitch& modeSwitch;
    };

    ModeSwitch& modeSwitch;
};
} // namespace

ModeSwitch::ModeSwitch()
{
    setTitle ("SIMPLE / ADVANCED");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    keyboard::makeReachable (*this);
}

void ModeSwitch::setAdvanced (bool shouldBeAdvanced)
{
    // Setting the state already shown does nothing: no repaint, no event.
    if (advanced == shouldBeAdvanced)
        return;
    advanced = shouldBeAdvanced;
    ++repaintRequests;
    repaint();
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void ModeSwitch::choose (bool shouldBeAdvanced)
{
    // This early return keeps onChange silent for a choice equal to the current state; onChange
    // then receives the new state after it is shown.
    if (advanced == shouldBeAdvanced)
        return;
    setAdvanced (shouldBeAdvanced);
    if (onChange)
        onChange (advanced);
}

void ModeSwitch::mouseDown (const juce::MouseEvent& e)
{
    // The split is at the middle of the whole width, not of the slide: x at or past width / 2
    // picks Advanced.
    if (isEnabled())
        choose (e.position.x >= (float) getWidth() / 2.0f);
}

bool ModeSwitch::keyPressed (const juce::KeyPress& key)
{
    const bool plain = ! key.getModifiers().isAnyModifierKeyDown();
    const int code = key.getKeyCode();
    if (keyboard::presses (key))
    {
        if (isEnabled())
            choose (! advanced);
        // The key is consumed even when the switch is disabled, so it does not travel further up.
        return true;
    }
    // Left and Right count only with no modifier held.
    if (plain && (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey))
    {
        if (isEnabled())
            choose (code == juce::KeyPress::rightKey);
        return true;
    }
    return false;
}

std::unique_ptr<juce::AccessibilityHandler> ModeSwitch::createAccessibilityHandler()
{
    return std::make_unique<SwitchAccessibility> (*this);
}

void ModeSwitch::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto bounds = getLocalBounds().toFloat();
    const auto font = Fonts::interface (10.5f, true);
    // The 2 px added to each measured width, plus 6 px of gap at each side of the slide (the 12
    // subtracted), separate the words from the slide. A width of 160 with words of 40 and 60
    // leaves a 48 px slide.
    const auto simpleWidth = font.getStringWidthFloat ("SIMPLE") + 2.0f;
    const auto advancedWidth = font.getStringWidthFloat ("ADVANCED") + 2.0f;

    g.setFont (font);
    const auto& inks = Inks::of (skin);
    const auto chosen = inks[Inks::faceText], notChosen = inks[Inks::faceTextHint];
    g.setColour (advanced ? notChosen : chosen);
    g.drawText ("SIMPLE", bounds.withWidth (simpleWidth), juce::Justification::centredLeft, false);
    g.setColour (advanced ? chosen : notChosen);
    g.drawText ("ADVANCED", bounds.withTrimmedLeft (bounds.getWidth() - advancedWidth),
                juce::Justification::centredRight, false);

    // The slide between the two words, its knob at the chosen end.
    const auto slideWidth = bounds.getWidth() - simpleWidth - advancedWidth - 12.0f;
    // When the gap is too narrow, only the two words are drawn, with no slide.
    if (slideWidth < 12.0f)
        return;
    const auto slide = juce::Rectangle<float> (simpleWidth + 6.0f, bounds.getCentreY() - 7.0f, slideWidth, 14.0f);
    g.setColour (skin[Skin::band]);
    g.fillRoundedRectangle (slide, 7.0f);
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawRoundedRectangle (slide.reduced (0.5f), 6.5f, 1.0f);

    // The knob is half the slide less its 2 px inset, so at the left it spans x + 2 to the centre,
    // and at the right the centre to the right edge less 2.
    const auto thumb = slide.reduced (2.0f).withWidth (slide.getWidth() / 2.0f - 2.0f);
    const auto placed = advanced ? thumb.withX (slide.getCentreX()) : thumb;
    g.setGradientFill ({ skin[Skin::smallKeyLight], placed.getX(), placed.getY(), skin[Skin::smallKeyDark],
                         placed.getX(), placed.getBottom(), false });
    g.fillRoundedRectangle (placed, 5.0f);
    g.setColour (skin[Skin::smallKeyEdge]);
    g.drawRoundedRectangle (placed.reduced (0.4f), 5.0f, 0.8f);
}

} // namespace lorikeet::ui
