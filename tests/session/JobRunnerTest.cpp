// The job runner on its own: one job at a time, finished on the timer's
// thread, stopped by asking.

#include <gtest/gtest.h>

#include "session/JobRunner.h"

namespace lorikeet::test
{
namespace
{

/** Waits until the runner's job has finished (at most 5 s of polling). */
bool pollUntilDone (JobRunner& runner)
{
    // poll returns true when it has finished the job. Sleeping 1 ms only when nothing finished
    // bounds the wait at about 5000 rounds.
    for (int i = 0; i < 5000 && runner.isRunning(); ++i)
        if (! runner.poll())
            juce::Thread::sleep (1);
    return ! runner.isRunning();
}

// The job reports half progress and then waits on release. This lets the test see it running at
// 0.5 and check that poll finishes nothing before the work returns. The done callback records its
// thread, which must be the test's own thread, the one that polls.
TEST (JobRunner, ReportsProgressAndFinishesOnTheCallingThread)
{
    JobRunner runner;
    std::atomic<bool> release { false };
    std::optional<JobRunner::Outcome> outcome;
    const auto caller = std::this_thread::get_id();
    std::thread::id doneOn;

    runner.start (
        JobKind::saveMix,
        [&] (const JobRunner::Progress& progress) -> juce::String
        {
            progress (0.5);
            while (! release.load())
                juce::Thread::sleep (1);
            return {};
        },
        [&] (const JobRunner::Outcome& o)
        {
            outcome = o;
            doneOn = std::this_thread::get_id();
        });
    EXPECT_TRUE (runner.isRunning());
    EXPECT_EQ (runner.kind(), JobKind::saveMix);
    while (runner.progress() < 0.5)
        juce::Thread::sleep (1);
    EXPECT_FALSE (runner.poll()); // the work is not done: nothing finishes

    release = true;
    ASSERT_TRUE (pollUntilDone (runner));
    ASSERT_TRUE (outcome.has_value());
    EXPECT_EQ (outcome->kind, JobKind::saveMix);
    EXPECT_TRUE (outcome->error.isEmpty());
    EXPECT_FALSE (outcome->cancelled);
    EXPECT_EQ (doneOn, caller);
}

// One stop scenario: whether the job was started as cancellable, and whether cancel should end it
// with an error.
struct StopCase
{
    const char* what;
    bool cancellable;
    bool expectStopped;
};

TEST (JobRunner, StopReachesOnlyAJobThatCanBeStopped)
{
    for (const auto& c : { StopCase { "saving", true, true }, StopCase { "opening a tape", false, false } })
    {
        SCOPED_TRACE (c.what);
        JobRunner runner;
        std::atomic<bool> started { false };
        std::optional<JobRunner::Outcome> outcome;
        runner.start (
            JobKind::saveTake,
            [&] (const JobRunner::Progress& progress) -> juce::String
            {
                started = true;
                for (int i = 0; i < 200; ++i)
                {
                    // The job returns its cancel message once progress returns false, and only the
                    // cancellable run should see that.
                    if (! progress (i / 200.0))
                        return "Saving was cancelled.";
                    juce::Thread::sleep (1);
                }
                return {};
            },
            [&] (const JobRunner::Outcome& o) { outcome = o; }, c.cancellable);
        while (! started.load())
            juce::Thread::sleep (1);
        runner.cancel();
        // finishNow hands over the outcome without polling, so it is checked straight away.
        runner.finishNow();
        ASSERT_TRUE (outcome.has_value());
        EXPECT_EQ (outcome->cancelled, c.expectStopped);
        EXPECT_EQ (outcome->error.isNotEmpty(), c.expectStopped);
    }
}

// abandon reaches a job started as not cancellable: progress returns false inside it, yet the done
// callback is never run.
TEST (JobRunner, QuittingEndsEvenAJobThatStopDoesNotReach)
{
    JobRunner runner;
    std::atomic<bool> started { false }, toldToStop { false };
    bool doneCalled = false;
    runner.start (
        JobKind::openTape,
        [&] (const JobRunner::Progress& progress) -> juce::String
        {
            started = true;
            // Bounded, so that a runner that never says stop fails the test
            // below instead of hanging it.
            for (int i = 0; i < 20000; ++i)
            {
                if (! progress (0.5))
                {
                    toldToStop = true;
                    return "Opening was cancelled.";
                }
                juce::Thread::sleep (1);
            }
            return {};
        },
        [&] (const JobRunner::Outcome&) { doneCalled = true; }, false);
    while (! started.load())
        juce::Thread::sleep (1);
    runner.cancel();
    EXPECT_TRUE (runner.isRunning()); // STOP does not reach it...
    runner.abandon();                 // ...but quitting does
    EXPECT_TRUE (toldToStop.load());
    EXPECT_FALSE (runner.isRunning());
    EXPECT_FALSE (doneCalled);

    // The next job starts afresh: STOP again does not reach it.
    std::optional<JobRunner::Outcome> outcome;
    // This is another job started as not cancellable. Its progress must return true, so the
    // earlier abandon does not carry over into it.
    runner.start (
        JobKind::openTape,
        [] (const JobRunner::Progress& progress) -> juce::String
        { return progress (1.0) ? juce::String() : juce::String ("stopped"); },
        [&] (const JobRunner::Outcome& o) { outcome = o; }, false);
    runner.finishNow();
    ASSERT_TRUE (outcome.has_value());
    EXPECT_EQ (outcome->error, "");
}

TEST (JobRunner, RunningOutOfMemoryIsAnErrorNotACrash)
{
    JobRunner runner;
    juce::String error;
    // The job throws bad_alloc. The runner turns it into the outcome's error message instead of
    // letting it escape.
    runner.start (
        JobKind::measureLoudness, [] (const JobRunner::Progress&) -> juce::String { throw std::bad_alloc(); },
        [&] (const JobRunner::Outcome& o) { error = o.error; });
    runner.finishNow();
    EXPECT_EQ (error, "There was not enough memory to finish.");
}

} // namespace
} // namespace lorikeet::test
