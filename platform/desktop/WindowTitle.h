#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** A desktop window's title as the window manager, the task bar and the
    window switcher show it, every character kept.

    (On X11 the framework writes the title only as the old WM_NAME property,
    converted through the C library's current locale; a program that has not
    chosen a locale runs in "C", where that conversion quietly drops
    characters such as the en dash. The title is written here as UTF-8, in the
    property window managers read first.) Message thread. */
class WindowTitle
{
public:
    WindowTitle() = delete;

    /** Gives the window, as ComponentPeer::getNativeHandle() names it, this
        title. False when there is no display or no such window; nothing
        else happens then. */
    static bool set (void* nativeWindow, const juce::String& title);
};

} // namespace lorikeet
