#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui
{

/** A lit switch (FULL LEVEL, AUTO REC, LOOP, LOW CUT): a small key with a
    lamp at its left end, lit in the skin's `lamp` colour when the switch is
    on and dark (the lamp colour darkened by 0.75) when it is off, and its
    caption beside it. A click toggles it. */
class LampSwitch : public juce::Button
{
public:
    explicit LampSwitch (const juce::String& caption);

    /** The lamp in a switch of these bounds: a disc as wide as the height
        less 12 (at least 6 px, at most 10), 7 px from the left edge and
        centred in height. */
    static juce::Rectangle<float> lampBounds (juce::Rectangle<float> bounds);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    /** A toggle button titled with the caption, reading "On" or "Off". */
    /** Space or Return presses the key when it has the keyboard focus. */
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LampSwitch)
};

} // namespace lorikeet::ui
