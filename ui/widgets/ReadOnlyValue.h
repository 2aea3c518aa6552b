#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui
{

/** What a screen reader reads from a display that the user cannot change (a
    meter, the counter): a number, within a range when there is one, and the
    words for it, both asked of the widget each time. */
class ReadOnlyValue : public juce::AccessibilityValueInterface
{
public:
    ReadOnlyValue (std::function<double()> numberIn, std::function<juce::String()> textIn)
        : number (std::move (numberIn)),
          text (std::move (textIn))
    {
    }

    ReadOnlyValue (std::function<double()> numberIn, std::function<juce::String()> textIn, double minimum,
                   double maximum)
        : number (std::move (numberIn)),
          text (std::move (textIn)),
          range ({ minimum, maximum }, 0.0)
    {
    }

    bool isReadOnly() const override { return true; }
    double getCurrentValue() const override { return number(); }
    juce::String getCurrentValueAsString() const override { return text(); }
    void setValue (double) override {}
    void setValueAsString (const juce::String&) override {}
    AccessibleValueRange getRange() const override { return range; }

private:
    std::function<double()> number;
    std::function<juce::String()> text;
    AccessibleValueRange range;
};

} // namespace lorikeet::ui
