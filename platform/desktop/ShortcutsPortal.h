#pragma once

#include <functional>
#include <memory>

#include <juce_core/juce_core.h>

#include "platform/desktop/GlobalHotkeys.h"

namespace lorikeet
{

/** REC, PAUSE and MARK through the desktop's global shortcuts service (the
    GlobalShortcuts portal on the session bus): the way keys from any program
    reach Lorikeet on Wayland. One session is asked for, and the desktop binds
    the keys to it (it may ask the user first, so the answer comes later).
    Presses are read on a thread of its own and handed to the callback on the
    message thread. Used by GlobalHotkeys. Message thread. */
class ShortcutsPortal
{
public:
    enum class State
    {
        closed,
        waiting, // asked, the desktop has not answered yet
        bound,
        refused
    };

    ShortcutsPortal();
    ~ShortcutsPortal();

    /** Asks the desktop for the keys; false (and nothing open) when the
        session bus has no global shortcuts service. */
    [[nodiscard]] bool open (std::function<void (GlobalHotkeys::Key)> onKey);

    /** Ends the session; no callback is made after this returns. */
    void close();

    State state() const noexcept;

    /** The keys as the desktop describes their triggers, "REC <trigger>, ...";
        empty until it has bound them. */
    juce::String heldList() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace lorikeet
