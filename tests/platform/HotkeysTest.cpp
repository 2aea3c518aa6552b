// System-wide hot keys on an X server of each test's own (Xvfb), pressed with
// xdotool: what reaches the callback, the fallbacks when another client holds
// a combination, giving the keys back, and a machine without a display.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/desktop/GlobalHotkeys.h"
#include "support/ServiceHelpers.h"

using namespace lorikeet;
using namespace lorikeet::testhelpers;
using Key = GlobalHotkeys::Key;

namespace
{
const juce::String allFirstChoices = "REC Ctrl+Alt+Shift+R, PAUSE Ctrl+Alt+Shift+P, MARK Ctrl+Alt+Shift+M";

bool grabRefused = false;
int noteRefusal (Display*, XErrorEvent* error)
{
    if (error->error_code == BadAccess)
        grabRefused = true;
    return 0;
}

/** Another X client: grabs combinations the way a program that wants them
    would (just the combination, no lock variants). */
class OtherClient
{
public:
    OtherClient() : display (XOpenDisplay (nullptr)) {}
    ~OtherClient()
    {
        if (display == nullptr)
            return;
        restoreKeymap();
        XCloseDisplay (display);
    }

    /** True when the server gave it the combination. */
    bool grab (KeySym sym, unsigned modifiers)
    {
        XSync (display, False);
        grabRefused = false;
        const auto previous = XSetErrorHandler (noteRefusal);
        XGrabKey (display, XKeysymToKeycode (display, sym), modifiers, DefaultRootWindow (display), False,
                  GrabModeAsync, GrabModeAsync);
        XSync (display, False);
        XSetErrorHandler (previous);
        return ! grabRefused;
    }

    /** Makes F9, F10 and F11 plain keys, as a keymap without the console
        switching keys has them, until this client goes away. */
    void plainFunctionKeys()
    {
        for (KeySym sym : { XK_F9, XK_F10, XK_F11 })
        {
            const KeyCode code = XKeysymToKeycode (display, sym);
            int perCode = 0;
            KeySym* original = XGetKeyboardMapping (display, code, 1, &perCode);
            saved.push_back ({ code, std::vector<KeySym> (original, original + perCode) });
            XFree (original);
            KeySym plain[2] = { sym, sym };
            XChangeKeyboardMapping (display, code, 2, plain, 1);
        }
        XSync (display, False);
    }

    Display* const display;

private:
    std::vector<std::pair<KeyCode, std::vector<KeySym>>> saved;

    void restoreKeymap()
    {
        for (auto& [code, syms] : saved)
            XChangeKeyboardMapping (display, code, (int) syms.size(), syms.data(), 1);
        XSync (display, False);
    }
};

constexpr unsigned ctrlAlt = ControlMask | Mod1Mask;
constexpr unsigned ctrlAltShift = ControlMask | Mod1Mask | ShiftMask;

void press (const juce::StringArray& xdotoolArguments)
{
    juce::StringArray command ("xdotool");
    command.addArray (xdotoolArguments);
    ASSERT_EQ (runTool (command), 0) << command.joinIntoString (" ");
}

class HotkeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! juce::File ("/usr/bin/Xvfb").existsAsFile() || ! juce::File ("/usr/bin/xdotool").existsAsFile())
            GTEST_SKIP() << "needs Xvfb and xdotool";
        // The X display's own keys, even when the tests run inside a Wayland desktop.
        environment.set ("XDG_SESSION_TYPE", "x11");
        environment.clear ("WAYLAND_DISPLAY");
        display = std::make_unique<PrivateDisplay>();
        ASSERT_TRUE (display->name.isNotEmpty()) << "Xvfb did not start";
    }

    void TearDown() override { display.reset(); }

    std::function<void (Key)> collect()
    {
        return [this] (Key key) { received.push_back (key); };
    }

    /** Presses and waits until one more key has arrived. */
    void pressAndExpect (const juce::StringArray& xdotoolArguments, Key expected)
    {
        const auto before = received.size();
        press (xdotoolArguments);
        ASSERT_TRUE (waitUntil ([&] { return received.size() > before; })) << xdotoolArguments.joinIntoString (" ");
        EXPECT_EQ (received.size(), before + 1);
        EXPECT_EQ (received.back(), expected) << xdotoolArguments.joinIntoString (" ");
    }

    ScopedEnvironment environment;
    std::unique_ptr<PrivateDisplay> display; // what is grabbed here meets no other test
    std::vector<Key> received;
};
} // namespace

TEST_F (HotkeysTest, EveryHeldCombinationReachesTheCallbackOncePerPress)
{
    GlobalHotkeys hotkeys;
    EXPECT_EQ (hotkeys.registerKeys (collect()), "");
    EXPECT_EQ (hotkeys.heldList(), allFirstChoices);
    EXPECT_TRUE (hotkeys.isHolding());

    const struct
    {
        juce::StringArray keys;
        Key expected;
    } presses[] = {
        { { "key", "ctrl+alt+shift+r" }, Key::rec },
        { { "key", "ctrl+alt+shift+p" }, Key::pause },
        { { "key", "ctrl+alt+shift+m" }, Key::mark },
        { { "key", "Caps_Lock", "ctrl+alt+shift+r", "Caps_Lock" }, Key::rec },
        { { "key", "Num_Lock", "ctrl+alt+shift+p", "Num_Lock" }, Key::pause },
        { { "key", "Num_Lock", "Caps_Lock", "ctrl+alt+shift+m", "Caps_Lock", "Num_Lock" }, Key::mark },
    };
    for (const auto& p : presses)
        pressAndExpect (p.keys, p.expected);

    // Held for a second the server repeats the key; it still counts once.
    // MARK afterwards: once it is here, everything before it is too.
    received.clear();
    press ({ "keydown", "ctrl+alt+shift+r", "sleep", "1", "keyup", "ctrl+alt+shift+r" });
    press ({ "key", "ctrl+alt+shift+m" });
    ASSERT_TRUE (waitUntil ([&] { return ! received.empty() && received.back() == Key::mark; }));
    EXPECT_EQ (received, (std::vector<Key> { Key::rec, Key::mark }));
}

TEST_F (HotkeysTest, CombinationsHeldByAnotherProgramFallBack)
{
    // With the usual keymap the server itself keeps Ctrl+Alt+F9..F11 (they
    // switch consoles), so a fallback there is no fallback at all.
    const struct
    {
        const char* name;
        bool plainFunctionKeys;
        std::vector<std::pair<KeySym, unsigned>> takenByOthers;
        juce::String failed, held;
        juce::StringArray fallbackPress;
        Key fallbackKey;
    } cases[] = {
        { "REC first choice taken, usual keymap",
          false,
          { { XK_r, ctrlAltShift } },
          "REC",
          "PAUSE Ctrl+Alt+Shift+P, MARK Ctrl+Alt+Shift+M",
          {},
          Key::rec },
        { "REC first choice taken",
          true,
          { { XK_r, ctrlAltShift } },
          "",
          "REC Ctrl+Alt+F9, PAUSE Ctrl+Alt+Shift+P, MARK Ctrl+Alt+Shift+M",
          { "key", "ctrl+alt+F9" },
          Key::rec },
        { "REC taken both ways, PAUSE first choice taken",
          true,
          { { XK_r, ctrlAltShift }, { XK_F9, ctrlAlt }, { XK_p, ctrlAltShift } },
          "REC",
          "PAUSE Ctrl+Alt+F10, MARK Ctrl+Alt+Shift+M",
          { "key", "ctrl+alt+F10" },
          Key::pause },
        { "MARK first choice taken",
          true,
          { { XK_m, ctrlAltShift } },
          "",
          "REC Ctrl+Alt+Shift+R, PAUSE Ctrl+Alt+Shift+P, MARK Ctrl+Alt+F11",
          { "key", "ctrl+alt+F11" },
          Key::mark },
        { "everything taken",
          true,
          { { XK_r, ctrlAltShift },
            { XK_F9, ctrlAlt },
            { XK_p, ctrlAltShift },
            { XK_F10, ctrlAlt },
            { XK_m, ctrlAltShift },
            { XK_F11, ctrlAlt } },
          "REC, PAUSE, MARK",
          "",
          {},
          Key::rec },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OtherClient other;
        ASSERT_NE (other.display, nullptr);
        if (c.plainFunctionKeys)
            other.plainFunctionKeys();
        for (const auto& [sym, modifiers] : c.takenByOthers)
            ASSERT_TRUE (other.grab (sym, modifiers));

        GlobalHotkeys hotkeys;
        EXPECT_EQ (hotkeys.registerKeys (collect()), c.failed);
        EXPECT_EQ (hotkeys.heldList(), c.held);
        EXPECT_EQ (hotkeys.isHolding(), c.held.isNotEmpty());
        if (! c.fallbackPress.isEmpty())
            pressAndExpect (c.fallbackPress, c.fallbackKey);
    }
}

TEST_F (HotkeysTest, ReleasingAndRegisteringAgainGiveTheKeysBack)
{
    GlobalHotkeys hotkeys;
    ASSERT_EQ (hotkeys.registerKeys (collect()), "");

    // Registering again lets go of the first registration before taking
    // the keys: the same first choices, not the fallbacks.
    EXPECT_EQ (hotkeys.registerKeys (collect()), "");
    EXPECT_EQ (hotkeys.heldList(), allFirstChoices);
    pressAndExpect ({ "key", "ctrl+alt+shift+p" }, Key::pause);

    hotkeys.release();
    EXPECT_EQ (hotkeys.heldList(), "");
    EXPECT_FALSE (hotkeys.isHolding());

    // Every lock variant is free again for another program.
    OtherClient other;
    ASSERT_NE (other.display, nullptr);
    for (unsigned locks : { 0u, (unsigned) LockMask, (unsigned) Mod2Mask, (unsigned) (LockMask | Mod2Mask) })
        for (KeySym sym : { XK_r, XK_p, XK_m })
            EXPECT_TRUE (other.grab (sym, ctrlAltShift | locks)) << "locks " << locks;
}

TEST (HotkeysWithoutDisplay, NothingIsHeldAndNothingCrashes)
{
    ScopedEnvironment environment;
    environment.clear ("DISPLAY");
    environment.set ("XDG_SESSION_TYPE", "x11");
    environment.clear ("WAYLAND_DISPLAY");

    GlobalHotkeys hotkeys;
    EXPECT_EQ (hotkeys.registerKeys ([] (Key) {}), "REC, PAUSE and MARK");
    EXPECT_EQ (hotkeys.heldList(), "");
    EXPECT_FALSE (hotkeys.isHolding());
    hotkeys.release();
}
