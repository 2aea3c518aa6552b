#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui
{

/** What every side panel stands on: the band's gradient in a rounded panel
    and its title at the top left, `margin` in from the sides. */
void paintPanelBase (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& title, int margin);

} // namespace lorikeet::ui
