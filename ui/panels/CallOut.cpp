#include "ui/panels/CallOut.h"

namespace lorikeet::ui
{

void showPanelAt (std::unique_ptr<juce::Component> panel, juce::Component& key)
{
    // Inside the deck's window when the panel fits there: drawn with the deck,
    // it needs no see-through window (desktops without a compositor show those
    // with black corners). Else on the desktop, so it still opens in full.
    if (auto* window = key.getTopLevelComponent(); window != nullptr && window != &key
                                                   && window->getWidth() >= panel->getWidth() + 40
                                                   && window->getHeight() >= panel->getHeight() + 40)
    {
        const auto area = window->getLocalArea (&key, key.getLocalBounds());
        juce::CallOutBox::launchAsynchronously (std::move (panel), area, window);
        return;
    }
    juce::CallOutBox::launchAsynchronously (std::move (panel), key.getScreenBounds(), nullptr);
}

} // namespace lorikeet::ui
