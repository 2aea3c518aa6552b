/*
 * One worker thread at a time runs a job: start joins any finished thread, resets the atomics and
 * launches the work, which reports through a Progress callback that stores the fraction and
 * returns false once a stop applies. The worker writes result, then releases done; poll or
 * finishNow acquires it, and finish joins the thread and runs the done callback on the caller's
 * thread.
 */
#include "session/JobRunner.h"

#include <new>

namespace lorikeet
{

JobRunner::~JobRunner()
{
    abandon();
}

void JobRunner::abandon()
{
    // abandoning lets the stop reach even work that cannot be cancelled, and onDone is dropped so
    // no callback runs.
    abandoning.store (true);
    cancelRequested.store (true);
    if (thread.joinable())
        thread.join();
    running = false;
    onDone = nullptr;
}

void JobRunner::start (JobKind kind, Work work, Done whenDone, bool cancellable)
{
    jassert (! running);
    if (thread.joinable())
        thread.join();

    currentKind = kind;
    canCancel = cancellable;
    fraction.store (0.0);
    cancelRequested.store (false);
    abandoning.store (false);
    done.store (false);
    result = {};
    onDone = std::move (whenDone);
    running = true;

    thread = std::thread (
        [this, work = std::move (work)]
        {
            juce::Thread::setCurrentThreadName ("Lorikeet job");
            const Progress progress = [this] (double p)
            {
                fraction.store (p);
                return ! (cancelRequested.load() && (canCancel || abandoning.load()));
            };
            juce::String error;
            try
            {
                error = work (progress);
            }
            catch (const std::bad_alloc&)
            {
                error = "There was not enough memory to finish.";
            }
            result = error;
            done.store (true, std::memory_order_release);
        });
}

void JobRunner::cancel() noexcept
{
    if (running && canCancel)
        cancelRequested.store (true);
}

bool JobRunner::poll()
{
    if (! running || ! done.load (std::memory_order_acquire))
        return false;
    finish();
    return true;
}

void JobRunner::finishNow()
{
    if (! running)
        return;
    while (! done.load (std::memory_order_acquire))
        juce::Thread::sleep (1);
    finish();
}

void JobRunner::finish()
{
    if (thread.joinable())
        thread.join();
    running = false;
    const Outcome outcome { currentKind, result, cancelRequested.load() };
    // The callback is moved out and cleared before it runs, so it may start the next job, which
    // sets a new onDone.
    auto callback = std::move (onDone);
    onDone = nullptr;
    if (callback)
        callback (outcome);
}

} // namespace lorikeet
