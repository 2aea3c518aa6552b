#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui
{

/** The program's look: colours from the current skin. */
class TapeLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TapeLookAndFeel();

    static juce::Colour windowColour() { return juce::Colour (0xff2b2622); }
    static juce::Colour textColour() { return juce::Colour (0xfff1e6d2); }
    static juce::Colour errorColour() { return juce::Colour (0xffff8a65); }
};

} // namespace lorikeet::ui
