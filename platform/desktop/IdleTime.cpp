#include "platform/desktop/AudioCapture.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace lorikeet
{

double secondsSinceInput()
{
    // The display's screen-saver timer counts from the last keyboard or mouse
    // input. Opened per call: asked about once a second at most.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0.0;

    double seconds = 0.0;
    int eventBase = 0, errorBase = 0;
    if (XScreenSaverQueryExtension (display, &eventBase, &errorBase))
    {
        if (XScreenSaverInfo* info = XScreenSaverAllocInfo())
        {
            if (XScreenSaverQueryInfo (display, DefaultRootWindow (display), info) != 0)
                seconds = (double) info->idle / 1000.0;
            XFree (info);
        }
    }
    XCloseDisplay (display);
    return seconds;
}

} // namespace lorikeet
