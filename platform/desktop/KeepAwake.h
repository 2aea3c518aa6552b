#pragma once

#include <memory>

namespace lorikeet
{

/** Asks the desktop to keep the system from sleeping until withdrawn.
    Without a session bus or an inhibit service the request quietly does
    nothing. Message thread. */
class KeepAwake
{
public:
    KeepAwake();
    ~KeepAwake();

    /** Switches the request; calls the system only when it changes. */
    void setActive (bool shouldBeActive);
    bool isActive() const noexcept { return active; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    bool active = false;
};

} // namespace lorikeet
