// The window title on an X server of the test's own: every character of a
// name in UTF-8 where window managers (and xdotool) read it.
#include <clocale>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/desktop/WindowTitle.h"
#include "support/ServiceHelpers.h"
#include "support/Tools.h"

using namespace lorikeet;
using namespace lorikeet::testhelpers;

namespace
{
// "Lorikeet by Fernhollow - Café – 東京の夜 – Мария ✓"
const auto title = juce::String::fromUTF8 ("Lorikeet by Fernhollow - Caf\xc3\xa9 \xe2\x80\x93 "
                                           "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\x9c \xe2\x80\x93 "
                                           "\xd0\x9c\xd0\xb0\xd1\x80\xd0\xb8\xd1\x8f \xe2\x9c\x93");

/** A top-level window of another client, as the framework's peer makes one. */
class TestWindow
{
public:
    TestWindow() : display (XOpenDisplay (nullptr))
    {
        if (display != nullptr)
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 200, 100, 0, 0, 0);
        if (display != nullptr)
            XSync (display, False);
    }
    ~TestWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    void* handle() const { return (void*) (juce::pointer_sized_uint) window; }

    /** The title as the framework writes it: WM_NAME through Xlib's UTF-8
        conversion, in the locale the program runs in. */
    void setTitleAsTheFrameworkDoes (const juce::String& text)
    {
        char* strings[] = { const_cast<char*> (text.toRawUTF8()) };
        XTextProperty property {};
        if (Xutf8TextListToTextProperty (display, strings, 1, XUTF8StringStyle, &property) >= 0)
        {
            XSetWMName (display, window, &property);
            XFree (property.value);
        }
        XSync (display, False);
    }

    juce::String property (const char* name)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        juce::String value;
        if (XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 4096, False, AnyPropertyType,
                                &type, &format, &count, &after, &data)
                == Success
            && data != nullptr)
        {
            if (type == XInternAtom (display, "UTF8_STRING", False) && format == 8)
                value = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) count);
            XFree (data);
        }
        return value;
    }

    Display* const display;
    ::Window window = 0;
};
} // namespace

TEST (WindowTitle, KeepsEveryCharacterWhereWindowManagersReadIt)
{
    PrivateDisplay server;
    ASSERT_TRUE (server.name.isNotEmpty());
    ASSERT_STREQ (std::setlocale (LC_CTYPE, nullptr), "C");
    TestWindow window;
    ASSERT_NE (window.display, nullptr);

    // What the framework alone leaves: the old property, with the en dash gone.
    window.setTitleAsTheFrameworkDoes (title);
    const auto old = window.property ("WM_NAME");
    EXPECT_TRUE (old.contains (juce::String::fromUTF8 ("\xe6\x9d\xb1\xe4\xba\xac"))) << old;
    EXPECT_FALSE (old.containsChar (0x2013)) << old;

    ASSERT_TRUE (WindowTitle::set (window.handle(), title));
    EXPECT_EQ (window.property ("_NET_WM_NAME"), title);
    EXPECT_EQ (window.property ("_NET_WM_ICON_NAME"), title);

    // What a user's tools read.
    const auto shown = test::run ({ "xdotool", "getwindowname", juce::String ((juce::int64) window.window) });
    EXPECT_EQ (shown.exitCode, 0);
    EXPECT_EQ (shown.output.trimEnd(), title);

    // A later title replaces it whole.
    ASSERT_TRUE (WindowTitle::set (window.handle(), "Lorikeet by Fernhollow"));
    EXPECT_EQ (window.property ("_NET_WM_NAME"), "Lorikeet by Fernhollow");
}

TEST (WindowTitle, NoDisplayOrNoWindowIsReportedNotACrash)
{
    {
        PrivateDisplay server;
        ASSERT_TRUE (server.name.isNotEmpty());
        EXPECT_FALSE (WindowTitle::set ((void*) (juce::pointer_sized_uint) 0x7ffffff, title)); // no such window
        EXPECT_FALSE (WindowTitle::set (nullptr, title));
    }
    ScopedEnvironment environment;
    environment.clear ("DISPLAY");
    EXPECT_FALSE (WindowTitle::set ((void*) (juce::pointer_sized_uint) 0x400001, title));
}
