#pragma once

#include <functional>
#include <memory>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** REC, PAUSE and MARK from any program: key combinations held on the X
    display for as long as they are registered. A combination another program
    holds is replaced by its fallback:

        REC    Ctrl+Alt+Shift+R   or  Ctrl+Alt+F9
        PAUSE  Ctrl+Alt+Shift+P   or  Ctrl+Alt+F10
        MARK   Ctrl+Alt+Shift+M   or  Ctrl+Alt+F11

    A combination the X server keeps for itself (the usual keymap makes
    Ctrl+Alt+F9..F11 switch consoles, and the server swallows them) counts as
    held by another program. A held key does not repeat. Presses are read on a thread of its own (with
    its own display connection) and handed to the callback on the message
    thread.

    On Wayland the X display is only there for programs that run through X11,
    and it sees keys only while one of them has the focus: there the keys are
    asked of the desktop's global shortcuts service instead, when it offers
    one (the desktop then chooses the combinations, starting from the first
    ones above). Message thread. */
class GlobalHotkeys
{
public:
    enum class Key
    {
        rec = 1,
        pause = 2,
        mark = 3
    };

    /** How the keys are held now. */
    enum class Route
    {
        none,
        x11,
        desktop // the desktop's global shortcuts service
    };

    GlobalHotkeys();
    ~GlobalHotkeys();

    /** True when the desktop session is Wayland (XDG_SESSION_TYPE says so, or
        WAYLAND_DISPLAY is set). */
    static bool isWaylandSession();

    /** Releases any earlier registration and takes the keys again. Returns
        the names of the keys neither combination could be had for, joined
        with ", " (empty when all were taken), or "REC, PAUSE and MARK" when
        there is no display. Through the desktop's service the answer comes
        later, so nothing counts as failed here. */
    [[nodiscard]] juce::String registerKeys (std::function<void (Key)> onKey);

    /** Gives every key back; no callback is made after this returns. */
    void release();

    /** The keys held, as "REC Ctrl+Alt+Shift+R, PAUSE Ctrl+Alt+Shift+P, ...";
        empty when none are. */
    juce::String heldList() const;

    bool isHolding() const noexcept;

    Route route() const noexcept;

    /** A line for the user on where the keys work, empty when there is
        nothing to add (an X11 session). */
    juce::String note() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace lorikeet
