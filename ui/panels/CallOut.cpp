#include "ui/panels/CallOut.h"

namespace lorikeet::ui
{

void showPanelAt (std::unique_ptr<juce::Component> panel, juce::Component& key)
{
    // On the desktop rather than inside the deck's window, so a panel taller
    // than the room below the key can still open in full.
    juce::CallOutBox::launchAsynchronously (std::move (panel), key.getScreenBounds(), nullptr);
}

} // namespace lorikeet::ui
