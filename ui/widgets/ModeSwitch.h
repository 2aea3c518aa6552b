#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui
{

/** The two-position SIMPLE / ADVANCED switch: "SIMPLE" printed at its left
    end, "ADVANCED" at its right and a slide between them. A press in the
    right half chooses Advanced, in the left half Simple; onChange hears of a
    choice only when it differs from the state shown. Message thread only. */
class ModeSwitch
    : public juce::Component
    , public juce::SettableTooltipClient
{
public:
    ModeSwitch();

    /** Shows the state from outside: no callback. */
    void setAdvanced (bool advanced);
    bool isAdvanced() const noexcept { return advanced; }
    /** Chooses a state as a press would: the callback fires when it changed. */
    void choose (bool advanced);

    int getRepaintRequests() const noexcept { return repaintRequests; }

    std::function<void (bool advanced)> onChange;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    /** With the keyboard focus: Space or Return switches, Left chooses Simple, Right Advanced. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** A toggle button, checked when Advanced; pressing it switches. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    bool advanced = false;
    int repaintRequests = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeSwitch)
};

} // namespace lorikeet::ui
