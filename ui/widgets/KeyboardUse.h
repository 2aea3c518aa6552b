// How the deck's controls share the keyboard with the deck's own shortcuts.
//
// A control is reached with Tab and Shift+Tab, never by a click: a click on a
// key leaves the keyboard with the deck, so Space still plays after REC was
// clicked. A focused control takes only the keys that work it (Space or
// Return presses a key, the arrows turn a knob or fader, Shift for the fine
// steps); every other key goes on to the deck's shortcuts.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui::keyboard
{

/** Makes a control reachable with Tab without taking the focus on a click. */
inline void makeReachable (juce::Component& control)
{
    control.setWantsKeyboardFocus (true);
    control.setMouseClickGrabsKeyboardFocus (false);
    control.setHasFocusOutline (true);
}

/** Space or Return with no modifier: presses the focused key. */
inline bool presses (const juce::KeyPress& key)
{
    return (key.getKeyCode() == juce::KeyPress::spaceKey || key.getKeyCode() == juce::KeyPress::returnKey)
           && ! key.getModifiers().isAnyModifierKeyDown();
}

/** Shift+F10 opens a focused control's menu (the framework hears no Menu key on X11). */
inline bool opensMenu (const juce::KeyPress& key)
{
    return key.getKeyCode() == juce::KeyPress::F10Key
           && key.getModifiers() == juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
}

/** +1 for Up or Right, -1 for Down or Left (alone or with Shift), else 0. */
inline int arrowStep (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers().withoutFlags (juce::ModifierKeys::shiftModifier);
    if (mods.isAnyModifierKeyDown())
        return 0;
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        return 1;
    if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        return -1;
    return 0;
}

/** Shift held: the fine steps. */
inline bool fine (const juce::KeyPress& key)
{
    return key.getModifiers().isShiftDown();
}

/** Space or Return on a focused key: one click, as the mouse makes it. */
inline bool pressKey (juce::Button& key, const juce::KeyPress& press)
{
    if (! presses (press))
        return false;
    if (key.isEnabled())
        key.triggerClick();
    return true;
}

/** The arrows on a focused knob or fader: one step of its position (the
    fine one with Shift) as a whole gesture. True when the key was an arrow. */
template <typename Control>
bool turnByArrows (Control& control, const juce::KeyPress& key, double step, double fineStep)
{
    const int direction = arrowStep (key);
    if (direction == 0)
        return false;
    if (control.isEnabled())
        control.setPositionAsStep (control.getPosition() + direction * (fine (key) ? fineStep : step));
    return true;
}

} // namespace lorikeet::ui::keyboard
