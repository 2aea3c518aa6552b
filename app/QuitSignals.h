#pragma once

#include <functional>

#include <juce_events/juce_events.h>

namespace lorikeet
{

/** SIGINT, SIGTERM and SIGHUP (Ctrl+C, `kill`, the end of a desktop
    session) become a request to close, heard on the message thread: the
    handler only writes a byte into a pipe that the message loop watches.
    Restores the default handlers when destroyed. Message thread only. */
class QuitSignals
{
public:
    /** `onSignal` gets how many signals came so far (1 for the first). */
    explicit QuitSignals (std::function<void (int count)> onSignal);
    ~QuitSignals();

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;

private:
    std::function<void (int)> onSignal;
    int heard = 0;
    int readEnd = -1;
};

} // namespace lorikeet
