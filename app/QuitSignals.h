#pragma once

#include <atomic>
#include <functional>

#include <juce_events/juce_events.h>

namespace lorikeet
{

/** SIGINT, SIGTERM and SIGHUP (Ctrl+C, `kill`, the end of a desktop
    session) become a request to close, heard on the message thread: the
    handler only sets a flag, which a timer reads. Restores the default
    handlers when destroyed. Message thread only. */
class QuitSignals : private juce::Timer
{
public:
    /** `onSignal` gets how many signals came so far (1 for the first). */
    explicit QuitSignals (std::function<void (int count)> onSignal);
    ~QuitSignals() override;

private:
    void timerCallback() override;

    std::function<void (int)> onSignal;
    int heard = 0;
};

} // namespace lorikeet
