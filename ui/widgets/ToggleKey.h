#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/Skin.h"

namespace lorikeet::ui
{

/** A small lettered toggle of the track headers and strips: "R" (arm), "M"
    (mute), "S" (solo). While on, its face lights in the lamp colour it was
    made with. The owner sets the state; clicks go to onClick. A screen
    reader hears the component's title (give it one, e.g. "Mute"), else the
    letter. */
class ToggleKey : public juce::Button
{
public:
    ToggleKey (const juce::String& letter, juce::Colour lampColour);

    juce::Colour getLampColour() const noexcept { return lamp; }

    /** Repaints only when it changes. */
    void setOn (bool shouldBeOn) { setToggleState (shouldBeOn, juce::dontSendNotification); }
    bool isOn() const noexcept { return getToggleState(); }

    /** The key's face in a key of this size (inside the glow of a lit key). */
    static juce::Rectangle<float> faceOf (juce::Rectangle<float> bounds);

    /** Space or Return presses the key when it has the keyboard focus. */
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    juce::Colour lamp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToggleKey)
};

} // namespace lorikeet::ui
