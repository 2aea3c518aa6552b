#include "ui/panels/CallOut.h"

namespace lorikeet::ui
{

namespace
{
/** Hands the keyboard back to the key that opened a panel once the panel goes. */
class FocusReturn : private juce::ComponentListener
{
public:
    FocusReturn (juce::Component& panel, juce::Component& key) : opener (&key) { panel.addComponentListener (this); }

private:
    void componentBeingDeleted (juce::Component& panel) override
    {
        panel.removeComponentListener (this);
        juce::MessageManager::callAsync (
            [key = opener]
            {
                if (key != nullptr && key->isShowing() && key->isEnabled())
                    key->grabKeyboardFocus();
            });
        delete this;
    }

    juce::Component::SafePointer<juce::Component> opener;
};
} // namespace

void showPanelAt (std::unique_ptr<juce::Component> panel, juce::Component& key)
{
    // Tab goes round the panel's own controls; the first has the keyboard
    // when it opens, and the key that opened it has it again after it closes
    // when the keyboard was there before.
    panel->setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    if (key.hasKeyboardFocus (false))
        new FocusReturn (*panel, key);
    const juce::Component::SafePointer<juce::Component> shown (panel.get());
    const auto focusPanel = [shown]
    {
        if (shown == nullptr || ! shown->isShowing())
            return;
        if (auto* first = juce::KeyboardFocusTraverser().getDefaultComponent (shown.getComponent()))
            first->grabKeyboardFocus();
        else
        {
            shown->setWantsKeyboardFocus (true);
            shown->grabKeyboardFocus();
        }
    };

    // Inside the deck's window when the panel fits there: drawn with the deck,
    // it needs no see-through window (desktops without a compositor show those
    // with black corners). Else on the desktop, so it still opens in full.
    if (auto* window = key.getTopLevelComponent(); window != nullptr && window != &key
                                                   && window->getWidth() >= panel->getWidth() + 40
                                                   && window->getHeight() >= panel->getHeight() + 40)
    {
        const auto area = window->getLocalArea (&key, key.getLocalBounds());
        juce::CallOutBox::launchAsynchronously (std::move (panel), area, window);
        focusPanel();
        return;
    }
    juce::CallOutBox::launchAsynchronously (std::move (panel), key.getScreenBounds(), nullptr);
    focusPanel();
}

} // namespace lorikeet::ui
