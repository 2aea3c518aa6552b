#include "app/QuitSignals.h"

#include <csignal>

namespace lorikeet
{

namespace
{
std::atomic<int> signalsCaught { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

extern "C" void noteSignal (int)
{
    signalsCaught.fetch_add (1, std::memory_order_relaxed);
}

constexpr int handled[] = { SIGINT, SIGTERM, SIGHUP };
} // namespace

QuitSignals::QuitSignals (std::function<void (int)> callback) : onSignal (std::move (callback))
{
    struct sigaction action
    {
    };
    action.sa_handler = noteSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : handled)
        sigaction (s, &action, nullptr);
    startTimer (100);
}

QuitSignals::~QuitSignals()
{
    stopTimer();
    for (int s : handled)
        std::signal (s, SIG_DFL);
}

void QuitSignals::timerCallback()
{
    const int count = signalsCaught.load (std::memory_order_relaxed);
    if (count == heard)
        return;
    heard = count;
    if (onSignal)
        onSignal (count);
}

} // namespace lorikeet
