/*
 * Takes three global hot keys for REC, PAUSE and MARK. In a Wayland session it first asks
 * ShortcutsPortal; otherwise, or when that cannot be opened, it opens its own X display
 * connection. On that connection it grabs each key's first combination, or else its fallback,
 * under every Caps and Num Lock state, and learns of refusals through a process-wide error handler
 * installed for the length of one grab. A Reader thread then polls the connection and a wake pipe,
 * matches presses against the held list and posts each Key to the message thread through a shared
 * Delivery. drop stops that thread before it ungrabs and closes the display.
 */
#include "platform/desktop/GlobalHotkeys.h"

#include "platform/desktop/ShortcutsPortal.h"
#include "platform/desktop/WakePipe.h"

#include <array>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <juce_events/juce_events.h>

namespace lorikeet
{

namespace
{
// Program-level modifier bits, kept apart from X masks because Alt's mask is found at run time;
// xMask turns them into an X state.
enum Modifiers : unsigned
{
    ctrl = 1,
    alt = 2,
    shift = 4
};

struct Combination
{
    KeySym sym;
    unsigned modifiers;
    const char* text;
};

struct KeyRow
{
    GlobalHotkeys::Key key;
    const char* name;
    Combination first, fallback;
};

// Each row is tried first combination, then fallback; name and text form the entries of heldList.
const std::array<KeyRow, 3> keyTable { {
    { GlobalHotkeys::Key::rec,
      "REC",
      { XK_r, ctrl | alt | shift, "Ctrl+Alt+Shift+R" },
      { XK_F9, ctrl | alt, "Ctrl+Alt+F9" } },
    { GlobalHotkeys::Key::pause,
      "PAUSE",
      { XK_p, ctrl | alt | shift, "Ctrl+Alt+Shift+P" },
      { XK_F10, ctrl | alt, "Ctrl+Alt+F10" } },
    { GlobalHotkeys::Key::mark,
      "MARK",
      { XK_m, ctrl | alt | shift, "Ctrl+Alt+Shift+M" },
      { XK_F11, ctrl | alt, "Ctrl+Alt+F11" } },
} };

// The error handler is one per process: while a grab is checked, errors of
// our connection are noted here and everybody else's go to the handler that
// was there before.
std::mutex grabCheckLock;
// Shared with noteGrabError and written only while grabCheckLock is held inside grab.
Display* checkedDisplay = nullptr;
bool accessRefused = false;
XErrorHandler previousHandler = nullptr;

// Returning 0 for our connection swallows its errors, BadAccess included, so no other handler
// reacts to a refused grab.
int noteGrabError (Display* display, XErrorEvent* error)
{
    if (display == checkedDisplay)
    {
        if (error->error_code == BadAccess)
            accessRefused = true;
        return 0;
    }
    return previousHandler != nullptr ? previousHandler (display, error) : 0;
}

/** The modifier mask a key is bound to (Alt, Num Lock), 0 when none. */
unsigned maskOf (Display* display, KeySym sym)
{
    // A keysym with no keycode (0) yields mask 0; the map is freed either way.
    const KeyCode code = XKeysymToKeycode (display, sym);
    XModifierKeymap* map = XGetModifierMapping (display);
    unsigned mask = 0;
    if (map != nullptr && code != 0)
    {
        // Stops at the first modifier row holding the key: found in row 3, the mask is 1 << 3,
        // which is Mod1Mask.
        for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
            for (int i = 0; i < map->max_keypermod; ++i)
                if (map->modifiermap[modifier * map->max_keypermod + i] == code)
                    mask = 1u << modifier;
    }
    if (map != nullptr)
        XFreeModifiermap (map);
    return mask;
}

/** True when the server's keymap turns the combination into an action of its
    own (the usual keymap makes Ctrl+Alt+F1..F12 switch consoles): the server
    swallows the press, so no client ever sees it even with a grab. */
bool serverKeeps (XkbDescPtr xkb, KeyCode code, unsigned mask)
{
    // Anything missing from the keymap, or a key without actions, counts as not kept.
    if (xkb == nullptr || xkb->map == nullptr || xkb->server == nullptr || code < xkb->min_key_code
        || code > xkb->max_key_code || XkbKeyNumGroups (xkb, code) == 0 || ! XkbKeyHasActions (xkb, code))
        return false;

    // Only the first group is looked at.
    const int group = 0;
    const XkbKeyTypePtr type = XkbKeyKeyType (xkb, code, group);
    int level = 0;
    // Finds the level the modifiers select, comparing only the modifiers the key type cares about;
    // with no matching entry the level stays 0.
    for (int i = 0; i < type->map_count; ++i)
    {
        const XkbKTMapEntryRec& entry = type->map[i];
        if (entry.active && entry.mods.mask == (mask & type->mods.mask))
        {
            level = entry.level;
            break;
        }
    }
    if (level >= XkbKeyGroupWidth (xkb, code, group))
        return false;

    const XkbAction* action = XkbKeyActionEntry (xkb, code, level, group);
    if (action == nullptr)
        return false;
    // Only these action types count as swallowed by the server; every other action lets the press
    // reach clients.
    switch (action->type)
    {
        case XkbSA_SwitchScreen:
        case XkbSA_Terminate:
        case XkbSA_XFree86Private: return true;
        default: return false;
    }
}
} // namespace

struct GlobalHotkeys::Impl
{
    /** Where presses go; only touched on the message thread. */
    struct Delivery
    {
        // Shared so that calls already posted keep a live object after drop or a new registration;
        // drop empties onKey, so those calls then do nothing.
        std::function<void (Key)> onKey;
    };

    struct Held
    {
        Key key;
        KeyCode code;
        unsigned mask; // the X modifier state that triggers it (locks aside)
        bool down = false;
    };

    class Reader : public juce::Thread
    {
    public:
        Reader (Impl& o) : juce::Thread ("Lorikeet hot keys"), owner (o) {}

        // Drains events Xlib has already buffered before polling, since poll does not wake for
        // them. The loop ends on a wake-pipe byte, an error or hang-up on the connection, or a
        // poll failure other than EINTR.
        void run() override
        {
            Display* display = owner.display;
            pollfd fds[2] = { { ConnectionNumber (display), POLLIN, 0 }, { owner.wakePipe.readEnd(), POLLIN, 0 } };
            while (! threadShouldExit())
            {
                while (XPending (display) > 0)
                {
                    XEvent event;
                    XNextEvent (display, &event);
                    handle (display, event);
                }
                if (poll (fds, 2, -1) < 0 && errno != EINTR)
                    break;
                if ((fds[1].revents & POLLIN) != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0)
                    break;
            }
        }

    private:
        Impl& owner;

        void handle (Display* display, const XEvent& event)
        {
            // Caps and Num Lock are ignored when a press is matched, as every lock variant was
            // grabbed.
            const unsigned locks = LockMask | owner.numLockMask;
            if (event.type == KeyRelease)
            {
                // Without detectable auto-repeat a held key sends release and
                // press pairs with one time stamp: that is no release.
                if (XEventsQueued (display, QueuedAfterReading) > 0)
                {
                    XEvent next;
                    XPeekEvent (display, &next);
                    if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode
                        && next.xkey.time == event.xkey.time)
                        return;
                }
                for (auto& held : owner.held)
                    if (held.code == event.xkey.keycode)
                        held.down = false;
                return;
            }
            if (event.type != KeyPress)
                return;

            for (auto& held : owner.held)
            {
                // With Caps Lock on, Ctrl+Alt+Shift+R arrives as
                // ControlMask|altMask|ShiftMask|LockMask; dropping the locks leaves exactly the
                // held mask, so it matches.
                if (held.code != event.xkey.keycode || (event.xkey.state & ~locks) != held.mask)
                    continue;
                // down is cleared only by a real release, so auto-repeated presses deliver
                // nothing.
                if (held.down)
                    return; // a repeat of a key still held
                held.down = true;
                // The lambda copies the shared pointer and never reaches back into Impl from the
                // message thread.
                auto delivery = owner.delivery;
                const Key key = held.key;
                juce::MessageManager::callAsync (
                    [delivery, key]
                    {
                        if (delivery->onKey)
                            delivery->onKey (key);
                    });
                return;
            }
        }
    };

    Display* display = nullptr;
    Window root = 0;
    unsigned altMask = Mod1Mask;
    unsigned numLockMask = 0;
    WakePipe wakePipe;
    std::vector<Held> held;
    juce::StringArray heldTexts;
    std::shared_ptr<Delivery> delivery = std::make_shared<Delivery>();
    std::unique_ptr<Reader> reader;
    // Read by serverKeeps during grab; XkbGetMap may leave it null, and serverKeeps then reports
    // nothing kept.
    XkbDescPtr keymap = nullptr; // only while registering
    ShortcutsPortal desktop;

    unsigned xMask (unsigned modifiers) const
    {
        return ((modifiers & ctrl) != 0 ? (unsigned) ControlMask : 0u) | ((modifiers & alt) != 0 ? altMask : 0u)
               | ((modifiers & shift) != 0 ? (unsigned) ShiftMask : 0u);
    }

    // Two variants, or four when Num Lock has its own mask; when its mask is 0 or LockMask,
    // skipping it avoids grabbing the same state twice.
    std::vector<unsigned> lockVariants() const
    {
        std::vector<unsigned> variants { 0, LockMask };
        if (numLockMask != 0 && numLockMask != LockMask)
        {
            variants.push_back (numLockMask);
            variants.push_back (numLockMask | LockMask);
        }
        return variants;
    }

    /** Grabs the combination with every lock state; false (and nothing held)
        when another client holds any of them. */
    [[nodiscard]] bool grab (KeyCode code, unsigned mask)
    {
        // A code of 0 means the keysym is not on this keyboard.
        if (code == 0 || serverKeeps (keymap, code, mask))
            return false;
        std::lock_guard<std::mutex> lock (grabCheckLock);
        // The first sync delivers earlier requests' errors before our handler is in place; the
        // second makes any BadAccess from the grabs arrive before accessRefused is read.
        XSync (display, False);
        checkedDisplay = display;
        accessRefused = false;
        previousHandler = XSetErrorHandler (noteGrabError);
        for (auto extra : lockVariants())
            XGrabKey (display, code, mask | extra, root, False, GrabModeAsync, GrabModeAsync);
        XSync (display, False);
        const bool refused = accessRefused;
        // Some lock variants may have been granted before one was refused, so all are ungrabbed to
        // leave nothing half held.
        if (refused)
        {
            for (auto extra : lockVariants())
                XUngrabKey (display, code, mask | extra, root);
            XSync (display, False);
        }
        XSetErrorHandler (previousHandler);
        previousHandler = nullptr;
        checkedDisplay = nullptr;
        return ! refused;
    }

    [[nodiscard]] juce::String take (std::function<void (Key)> onKey)
    {
        // A connection of its own, used by the Reader thread and not shared with the framework's.
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return "REC, PAUSE and MARK";
        root = DefaultRootWindow (display);
        // Alt's mask comes from the row holding Alt_L; when none does, Mod1Mask stays.
        if (const unsigned mask = maskOf (display, XK_Alt_L))
            altMask = mask;
        numLockMask = maskOf (display, XK_Num_Lock);
        Bool supported = False;
        // The answer in supported is not used: handle also recognises a release immediately
        // followed by a press with the same time stamp.
        XkbSetDetectableAutoRepeat (display, True, &supported);

        keymap = XkbGetMap (display, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd);
        juce::StringArray failed;
        for (const auto& row : keyTable)
        {
            bool taken = false;
            for (const auto* choice : { &row.first, &row.fallback })
            {
                const KeyCode code = XKeysymToKeycode (display, choice->sym);
                const unsigned mask = xMask (choice->modifiers);
                if (grab (code, mask))
                {
                    held.push_back ({ row.key, code, mask });
                    heldTexts.add (juce::String (row.name) + " " + choice->text);
                    taken = true;
                    break;
                }
            }
            if (! taken)
                failed.add (row.name);
        }
        if (keymap != nullptr)
            XkbFreeKeyboard (keymap, 0, True);
        keymap = nullptr;

        // With nothing held, or no wake pipe to stop the thread with, everything taken so far is
        // given back.
        if (held.empty() || ! wakePipe.open())
        {
            drop();
            return failed.joinIntoString (", ");
        }
        // A new Delivery, so calls posted under an earlier registration keep pointing at the old,
        // emptied one.
        delivery = std::make_shared<Delivery>();
        delivery->onKey = std::move (onKey);
        // Started only after held, delivery and the pipe are ready, since the thread reads them
        // without a lock.
        reader = std::make_unique<Reader> (*this);
        reader->startThread();
        return failed.joinIntoString (", ");
    }

    void drop()
    {
        // The thread is woken through the pipe and waited for without limit before the display it
        // reads is closed.
        if (reader != nullptr)
        {
            reader->signalThreadShouldExit();
            wakePipe.wake();
            reader->stopThread (-1);
            reader.reset();
        }
        delivery->onKey = nullptr;
        wakePipe.close();
        if (display != nullptr)
        {
            for (const auto& h : held)
                for (auto extra : lockVariants())
                    XUngrabKey (display, h.code, h.mask | extra, root);
            XSync (display, False);
            XCloseDisplay (display);
            display = nullptr;
        }
        held.clear();
        heldTexts.clear();
    }
};

GlobalHotkeys::GlobalHotkeys() : impl (std::make_unique<Impl>()) {}

GlobalHotkeys::~GlobalHotkeys()
{
    release();
}

bool GlobalHotkeys::isWaylandSession()
{
    return juce::SystemStats::getEnvironmentVariable ("XDG_SESSION_TYPE", {}).equalsIgnoreCase ("wayland")
           || juce::SystemStats::getEnvironmentVariable ("WAYLAND_DISPLAY", {}).isNotEmpty();
}

juce::String GlobalHotkeys::registerKeys (std::function<void (Key)> onKey)
{
    // Any earlier registration on either route is given back first; when the portal cannot be
    // opened on Wayland, the X11 grabs are tried instead.
    release();
    if (isWaylandSession() && impl->desktop.open (onKey))
        return {};
    return impl->take (std::move (onKey));
}

void GlobalHotkeys::release()
{
    impl->desktop.close();
    impl->drop();
}

juce::String GlobalHotkeys::heldList() const
{
    if (route() == Route::desktop)
        return impl->desktop.heldList();
    return impl->heldTexts.joinIntoString (", ");
}

bool GlobalHotkeys::isHolding() const noexcept
{
    return route() != Route::none;
}

GlobalHotkeys::Route GlobalHotkeys::route() const noexcept
{
    // A portal in any state but closed means the desktop route, even while its answer is pending
    // or after a refusal.
    if (impl->desktop.state() != ShortcutsPortal::State::closed)
        return Route::desktop;
    return impl->held.empty() ? Route::none : Route::x11;
}

juce::String GlobalHotkeys::note() const
{
    if (! isWaylandSession())
        return {};
    switch (route())
    {
        case Route::desktop:
            switch (impl->desktop.state())
            {
                case ShortcutsPortal::State::bound:
                    return "On Wayland the desktop holds these keys for Lorikeet: its keyboard settings can change "
                           "them.";
                case ShortcutsPortal::State::refused:
                    return "On Wayland the desktop holds these keys, and it did not give them to Lorikeet.";
                default: return "On Wayland Lorikeet asks the desktop for these keys: it may ask you first.";
            }
        case Route::x11:
            return "On Wayland, these keys work only while another X11 program has the focus: this desktop offers "
                   "Lorikeet no global shortcuts.";
        case Route::none: break;
    }
    return "On Wayland, Lorikeet asks the desktop for these keys; where it offers no global shortcuts, they work "
           "only while another X11 program has the focus.";
}

} // namespace lorikeet
