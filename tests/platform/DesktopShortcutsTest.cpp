// The hot keys on Wayland: asked of a fake global shortcuts service on a
// session bus of the test's own (it answers through request objects, as the
// desktop's does, and is told by dbus-send when a key is pressed), and the X11
// grabs or nothing when no desktop offers the service.
#include <gtest/gtest.h>

#include "platform/desktop/GlobalHotkeys.h"
#include "support/ServiceHelpers.h"

using namespace lorikeet;
using namespace lorikeet::testhelpers;
using Key = GlobalHotkeys::Key;
using Route = GlobalHotkeys::Route;

namespace
{
// The held list on the desktop route: the shortcut strings sent in BindShortcuts, in REC, PAUSE,
// MARK order.
const juce::String boundKeys = "REC CTRL+ALT+SHIFT+r, PAUSE CTRL+ALT+SHIFT+p, MARK CTRL+ALT+SHIFT+m";
// The same three keys as the X11 route names them.
const juce::String x11Keys = "REC Ctrl+Alt+Shift+R, PAUSE Ctrl+Alt+Shift+P, MARK Ctrl+Alt+Shift+M";

class DesktopShortcutsTest : public ::testing::Test
{
protected:
    // Each test gets its own session bus, so the fake service never meets the real desktop's. The
    // session is marked Wayland, with neither a Wayland nor an X11 display.
    void SetUp() override
    {
        bus = std::make_unique<PrivateSessionBus>();
        ASSERT_TRUE (bus->address.isNotEmpty()) << "dbus-daemon did not start";
        environment.set ("XDG_SESSION_TYPE", "wayland");
        environment.clear ("WAYLAND_DISPLAY");
        environment.clear ("DISPLAY");
    }

    // Starts the fake service in the given mode, give or refuse, writing each call it receives to
    // the temporary log.
    void startPortal (const char* mode = "give")
    {
        ASSERT_TRUE (portal.start ({ systemPython(), fixtureScript ("fake_shortcuts_portal.py").getFullPathName(),
                                     bus->address, log.getFile().getFullPathName(), mode }));
    }

    /** Tells the fake service that a shortcut was pressed. */
    void press (const char* shortcut, const char* method = "Press")
    {
        // Calls a test-only method on the fake service, which the fake turns into a press of that
        // shortcut. dbus-send must exit with 0.
        ASSERT_EQ (runTool ({ "dbus-send", "--session", "--type=method_call", "--dest=org.freedesktop.portal.Desktop",
                              "/org/freedesktop/portal/desktop", juce::String ("org.lorikeet.FakePortal.") + method,
                              juce::String ("string:") + shortcut }),
                   0);
    }

    std::function<void (Key)> collect()
    {
        // Appends each key as it arrives, so a test checks both the count and the order of
        // presses.
        return [this] (Key key) { received.push_back (key); };
    }

    std::unique_ptr<PrivateSessionBus> bus;
    ScopedEnvironment environment;
    HelperProcess portal;
    juce::TemporaryFile log { ".log" };
    std::vector<Key> received;
};
} // namespace

TEST_F (DesktopShortcutsTest, KeysAreAskedOfTheDesktopAndItsPressesReachTheCallback)
{
    startPortal();
    GlobalHotkeys hotkeys;
    // An empty return means every key was taken.
    EXPECT_EQ (hotkeys.registerKeys (collect()), "");
    EXPECT_EQ (hotkeys.route(), Route::desktop);
    EXPECT_TRUE (hotkeys.isHolding());

    // The held list fills in only once the desktop has answered the bind request, so the test
    // waits for it.
    ASSERT_TRUE (waitUntil ([&] { return hotkeys.heldList().isNotEmpty(); }));
    EXPECT_EQ (hotkeys.heldList(), boundKeys);
    // The service is asked for its version, then for a session, then for one bind of all three
    // keys.
    EXPECT_EQ (logLines (log.getFile()),
               juce::StringArray ("version", "CreateSession",
                                  "BindShortcuts rec=CTRL+ALT+SHIFT+r pause=CTRL+ALT+SHIFT+p mark=CTRL+ALT+SHIFT+m"));
    EXPECT_EQ (hotkeys.note(),
               "On Wayland the desktop holds these keys for Lorikeet: its keyboard settings can change them.");

    // Each press is one call (its release, Deactivated, is none); a press in
    // another program's session or of a shortcut that is not ours is none.
    const struct
    {
        const char* method;
        const char* shortcut;
        std::vector<Key> expected;
    } presses[] = {
        { "Press", "rec", { Key::rec } },
        { "Press", "pause", { Key::rec, Key::pause } },
        { "PressElsewhere", "rec", { Key::rec, Key::pause } },
        { "Press", "eject", { Key::rec, Key::pause } },
        { "Press", "mark", { Key::rec, Key::pause, Key::mark } },
    };
    for (const auto& p : presses)
    {
        SCOPED_TRACE (juce::String (p.method) + " " + p.shortcut);
        press (p.shortcut, p.method);
        // Waits only when a press should add a key; an ignored press is checked at once against
        // the unchanged list.
        if (p.expected.size() > received.size())
        {
            ASSERT_TRUE (waitUntil ([&] { return received.size() == p.expected.size(); }));
        }
        EXPECT_EQ (received, p.expected);
    }
    // (The ignored presses were sent before MARK, on the same connection: had
    // they counted, they would be here before it.)

    hotkeys.release();
    EXPECT_EQ (hotkeys.route(), Route::none);
    EXPECT_EQ (hotkeys.heldList(), "");
    // Release closes the session on the desktop, seen as Close in the log.
    EXPECT_TRUE (waitUntil ([&] { return logLines (log.getFile()).contains ("Close"); }));
}

TEST_F (DesktopShortcutsTest, ADesktopThatRefusesHoldsNothingAndTheNoteSaysSo)
{
    startPortal ("refuse");
    GlobalHotkeys hotkeys;
    EXPECT_EQ (hotkeys.registerKeys (collect()), "");
    // The refusal arrives after registerKeys returns, so the test waits for the note to change.
    ASSERT_TRUE (waitUntil ([&] { return hotkeys.note().contains ("did not"); }));
    EXPECT_EQ (hotkeys.note(), "On Wayland the desktop holds these keys, and it did not give them to Lorikeet.");
    EXPECT_EQ (hotkeys.heldList(), "");
    // Still the desktop's: asking again at every change would ask the user again.
    EXPECT_EQ (hotkeys.route(), Route::desktop);
}

TEST_F (DesktopShortcutsTest, WithoutTheDesktopsServiceTheX11DisplayOrNothingHoldsTheKeys)
{
    // Cases that need an X11 display are skipped where Xvfb is not installed.
    const bool haveXvfb = juce::File ("/usr/bin/Xvfb").existsAsFile();
    const struct
    {
        const char* name;
        bool wayland, portalRunning, display;
        Route route;
        juce::String failed, held, note;
    } cases[] = {
        { "Wayland, no service, X11 through XWayland", true, false, true, Route::x11, "", x11Keys,
          "On Wayland, these keys work only while another X11 program has the focus: this desktop offers Lorikeet no "
          "global shortcuts." },
        { "Wayland, no service, no X11 either", true, false, false, Route::none, "REC, PAUSE and MARK", "",
          "On Wayland, Lorikeet asks the desktop for these keys; where it offers no global shortcuts, they work only "
          "while another X11 program has the focus." },
        { "X11 session: the service is not asked", false, true, true, Route::x11, "", x11Keys, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.display && ! haveXvfb)
            continue;
        // A fresh environment per case, so one case's session type does not reach the next.
        ScopedEnvironment session;
        session.set ("XDG_SESSION_TYPE", c.wayland ? "wayland" : "x11");
        std::unique_ptr<PrivateDisplay> display;
        if (c.display)
        {
            display = std::make_unique<PrivateDisplay>();
            ASSERT_TRUE (display->name.isNotEmpty()) << "Xvfb did not start";
        }
        HelperProcess service;
        // Only the X11-session case runs the service, to show it is never asked outside Wayland.
        if (c.portalRunning)
        {
            ASSERT_TRUE (service.start ({ systemPython(), fixtureScript ("fake_shortcuts_portal.py").getFullPathName(),
                                          bus->address, log.getFile().getFullPathName() }));
        }

        GlobalHotkeys hotkeys;
        // registerKeys returns the names of the keys it could not hold, or an empty string when
        // all were taken.
        EXPECT_EQ (hotkeys.registerKeys (collect()), c.failed);
        EXPECT_EQ (hotkeys.route(), c.route);
        EXPECT_EQ (hotkeys.heldList(), c.held);
        EXPECT_EQ (hotkeys.note(), c.note);
        hotkeys.release();
    }
    // The log stays empty: even the running service received no call in the X11 session.
    EXPECT_TRUE (logLines (log.getFile()).isEmpty());
}

TEST (WaylandSession, IsToldByTheSessionTypeOrTheWaylandDisplay)
{
    const struct
    {
        const char* sessionType; // nullptr: not set
        const char* waylandDisplay;
        bool wayland;
    } cases[] = {
        { "wayland", nullptr, true }, { "x11", nullptr, false },    { nullptr, "wayland-0", true },
        { "tty", nullptr, false },    { "x11", "wayland-1", true }, { nullptr, nullptr, false },
    };
    // A session type of wayland or any WAYLAND_DISPLAY marks a Wayland session; x11 together with
    // wayland-1 still counts as Wayland.
    for (const auto& c : cases)
    {
        ScopedEnvironment environment;
        if (c.sessionType != nullptr)
            environment.set ("XDG_SESSION_TYPE", c.sessionType);
        else
            environment.clear ("XDG_SESSION_TYPE");
        if (c.waylandDisplay != nullptr)
            environment.set ("WAYLAND_DISPLAY", c.waylandDisplay);
        else
            environment.clear ("WAYLAND_DISPLAY");
        EXPECT_EQ (GlobalHotkeys::isWaylandSession(), c.wayland)
            << (c.sessionType ? c.sessionType : "-") << " " << (c.waylandDisplay ? c.waylandDisplay : "-");
    }
}
