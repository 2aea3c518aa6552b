#pragma once

namespace lorikeet::cli
{

/** Ctrl+C (SIGINT), SIGTERM and SIGHUP ask the running subcommand to stop
    instead of ending the process, so it can finish cleanly: a recording is
    kept, a half-written file is removed. */
void catchInterrupts();

/** How many times a stop was asked for since catchInterrupts. */
int interruptCount() noexcept;

/** The last signal that asked (0 when none). */
int lastInterruptSignal() noexcept;

/** The exit status after a cancel: 128 + the signal, as shells expect. */
int cancelledExitStatus() noexcept;

} // namespace lorikeet::cli
