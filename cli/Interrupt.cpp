/*
 * Turns SIGINT, SIGTERM and SIGHUP into a count that running commands poll, instead of letting
 * them end the process. catchInterrupts must run first. The handler only writes two sig_atomic_t
 * values, and the other functions only read them.
 */
#include "cli/Interrupt.h"

#include <csignal>
#include <initializer_list>

namespace lorikeet::cli
{

namespace
{
volatile std::sig_atomic_t count = 0;
volatile std::sig_atomic_t lastSignal = 0;

extern "C" void onInterrupt (int signal)
{
    // Each signal adds one, so callers can tell a first request (stop recording) from a second
    // (stop saving).
    count = count + 1;
    lastSignal = signal;
}
} // namespace

void catchInterrupts()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    // SA_RESTART lets system calls cut short by the signal resume.
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signal, &action, nullptr);

    // A reader of our output that goes away must not end us mid-write.
    std::signal (SIGPIPE, SIG_IGN);
}

int interruptCount() noexcept
{
    return (int) count;
}

int lastInterruptSignal() noexcept
{
    return (int) lastSignal;
}

int cancelledExitStatus() noexcept
{
    // With no signal seen, SIGINT is assumed, giving 128 + 2 = 130.
    return 128 + (lastSignal != 0 ? (int) lastSignal : SIGINT);
}

} // namespace lorikeet::cli
