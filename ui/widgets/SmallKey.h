#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/Skin.h"

namespace lorikeet::ui
{

/** A small labelled key of the edit row and the panels (CUT, KEEP, TIMER,
    COLORS...). A key that shows a state (TIMER while a timer is set, the
    timer panel's choices) stays down with its lamp lit while on; the owner
    sets that state, clicks go to onClick. */
class SmallKey : public juce::Button
{
public:
    explicit SmallKey (const juce::String& label);

    /** Shows the key's state (and makes it read as a toggle); repaints only
        when it changes. */
    void setOn (bool shouldBeOn);
    bool isOn() const noexcept { return getToggleState(); }

    /** How far a pressed or lit key goes down, and how much of the key's
        side a raised one shows below its face, in pixels. */
    static constexpr float travel = 2.0f, side = 3.0f;

    /** The key's face in a key of this size, raised or down. */
    static juce::Rectangle<float> faceOf (juce::Rectangle<float> bounds, bool down);
    /** The lamp shown on a key that is on. */
    static juce::Rectangle<float> lampOf (juce::Rectangle<float> face);

    /** Space or Return presses the key when it has the keyboard focus. */
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SmallKey)
};

} // namespace lorikeet::ui
