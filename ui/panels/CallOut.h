#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui
{

/** Opens a side panel in a call-out box pointing at the key that opened it
    (inside the key's window when it fits there, else on the desktop).
    The box owns the panel and closes, deleting it, on a click outside. */
void showPanelAt (std::unique_ptr<juce::Component> panel, juce::Component& key);

} // namespace lorikeet::ui
