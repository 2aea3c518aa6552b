/*
 * Describes a Button to a screen reader, choosing its role, actions and value interface from
 * whether the key is toggleable when the handler is built; a key made toggleable later keeps the
 * plain button role until a new handler is made. The checked state and the title are read from the
 * key at each query.
 */
#include "ui/widgets/KeyAccessibilityHandler.h"

namespace lorikeet::ui
{

namespace
{
class StateValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit StateValue (juce::Button& b) : button (b) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return button.getToggleState() ? "On" : "Off"; }
    // Writes are ignored: the value only reports the key's state.
    void setValueAsString (const juce::String&) override {}

private:
    juce::Button& button;
};

juce::AccessibilityActions actionsFor (juce::Button& key)
{
    // Both press and toggle go through triggerClick, so what the click does is left to the button
    // and its owner.
    auto actions =
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [&key] { key.triggerClick(); });
    if (key.isToggleable())
        actions.addAction (juce::AccessibilityActionType::toggle, [&key] { key.triggerClick(); });
    return actions;
}

juce::AccessibilityHandler::Interfaces interfacesFor (juce::Button& key)
{
    if (key.isToggleable())
        return { std::make_unique<StateValue> (key) };
    return {};
}
} // namespace

KeyAccessibilityHandler::KeyAccessibilityHandler (juce::Button& k)
    : juce::AccessibilityHandler (
        k, k.isToggleable() ? juce::AccessibilityRole::toggleButton : juce::AccessibilityRole::button, actionsFor (k),
        interfacesFor (k)),
      key (k)
{
}

juce::AccessibleState KeyAccessibilityHandler::getCurrentState() const
{
    auto state = juce::AccessibilityHandler::getCurrentState();
    // Only a toggleable key is checkable, and checked follows its toggle state at each query.
    if (key.isToggleable())
    {
        state = state.withCheckable();
        if (key.getToggleState())
            state = state.withChecked();
    }
    return state;
}

juce::String KeyAccessibilityHandler::getTitle() const
{
    const auto title = juce::AccessibilityHandler::getTitle();
    return title.isNotEmpty() ? title : key.getButtonText();
}

} // namespace lorikeet::ui
