// X11: the title as _NET_WM_NAME (and _NET_WM_ICON_NAME) in UTF-8, through a
// display connection of its own, opened for the call (titles change seldom).
#include "platform/desktop/WindowTitle.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace lorikeet
{

namespace
{

bool refused = false;
int noteError (Display*, XErrorEvent*)
{
    refused = true;
    return 0;
}

} // namespace

bool WindowTitle::set (void* nativeWindow, const juce::String& title)
{
    const auto window = (::Window) (juce::pointer_sized_uint) nativeWindow;
    if (window == 0)
        return false;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    const auto utf8 = XInternAtom (display, "UTF8_STRING", False);
    const auto* bytes = reinterpret_cast<const unsigned char*> (title.toRawUTF8());
    const auto size = (int) title.getNumBytesAsUTF8();
    refused = false;
    const auto previous = XSetErrorHandler (noteError);
    for (auto* property : { "_NET_WM_NAME", "_NET_WM_ICON_NAME" })
        XChangeProperty (display, window, XInternAtom (display, property, False), utf8, 8, PropModeReplace, bytes,
                         size);
    XSync (display, False);
    XSetErrorHandler (previous);
    XCloseDisplay (display);
    return ! refused;
}

} // namespace lorikeet
