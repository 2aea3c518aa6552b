/*
 * Turns SIGINT, SIGTERM and SIGHUP into callbacks on the message thread. The signal handler only
 * writes one byte into a non-blocking pipe. The event loop reads that pipe and passes onSignal the
 * running count. The write end lives in a file-scope variable because the handler cannot reach the
 * object.
 */
#include "app/QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace lorikeet
{

namespace
{
// The handler's whole work: one byte into a pipe the message loop watches.
int wakeWriteEnd = -1;

extern "C" void noteSignal (int)
{
    // Before construction, and after destruction, the write end is -1, so the handler does
    // nothing.
    if (wakeWriteEnd >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (wakeWriteEnd, &byte, 1);
    }
}

constexpr int handled[] = { SIGINT, SIGTERM, SIGHUP };
} // namespace

QuitSignals::QuitSignals (std::function<void (int)> callback) : onSignal (std::move (callback))
{
    int ends[2] = { -1, -1 };
    // If the pipe cannot be made, no handler is installed and the signals keep their default
    // behaviour.
    if (::pipe2 (ends, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    readEnd = ends[0];
    wakeWriteEnd = ends[1];
    juce::LinuxEventLoop::registerFdCallback (readEnd,
                                              [this] (int fd)
                                              {
                                                  char bytes[16];
                                                  int count = 0;
                                                  // Drains every pending byte; on the empty
                                                  // non-blocking pipe read fails and ends the loop.
                                                  // Two signals that arrive before the loop wakes give
                                                  // count 2 in one call.
                                                  for (ssize_t n; (n = ::read (fd, bytes, sizeof (bytes))) > 0;)
                                                      count += (int) n;
                                                  if (count == 0)
                                                      return;
                                                  heard += count;
                                                  if (onSignal)
                                                      onSignal (heard);
                                              });

    struct sigaction action
    {
    };
    action.sa_handler = noteSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : handled)
        sigaction (s, &action, nullptr);
}

QuitSignals::~QuitSignals()
{
    for (int s : handled)
        std::signal (s, SIG_DFL);
    if (readEnd >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (readEnd);
        ::close (readEnd);
        ::close (wakeWriteEnd);
        wakeWriteEnd = -1;
    }
}

} // namespace lorikeet
