#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui
{

/** What a screen reader learns of one of the deck's keys: its title (the
    component's title, else its text), the role of a button, or of a toggle
    button once the key shows a state, that state as checked and as the value
    "On" or "Off", and a press that clicks the key (the owner decides what the
    click does; keys never change their own state). */
class KeyAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    explicit KeyAccessibilityHandler (juce::Button& key);

    juce::AccessibleState getCurrentState() const override;
    juce::String getTitle() const override;
    juce::String getHelp() const override { return key.getTooltip(); }

private:
    juce::Button& key;
};

} // namespace lorikeet::ui
