#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** What a background job does. */
enum class JobKind
{
    saveTake,
    saveMix,
    saveTape,
    saveAlbum,
    measureLoudness,
    cleanUp,
    openTape
};

/** Runs one job at a time on its own thread: saving, rendering, measuring,
    cleaning and opening a tape. The message thread starts it, reads its
    progress, asks it to stop, and finishes it from its timer once the work is
    done; the done callback then runs on the message thread. There is no lock:
    progress, cancel and done are atomics, and the result is written before
    the done flag is raised. */
class JobRunner
{
public:
    /** Fraction 0..1; returning false asks the work to stop. */
    using Progress = std::function<bool (double)>;
    /** The work, on the job thread: returns an error text, empty on success. */
    using Work = std::function<juce::String (const Progress&)>;

    struct Outcome
    {
        JobKind kind;
        juce::String error; // empty on success
        bool cancelled = false;
    };
    /** Runs on the message thread when the job is finished. */
    using Done = std::function<void (const Outcome&)>;

    JobRunner() = default;
    /** Asks a running job to stop and waits for it. */
    ~JobRunner();

    /** Starts a job; the caller has made sure none runs. `cancellable` false:
        STOP does not reach it (opening a tape). */
    void start (JobKind kind, Work work, Done onDone, bool cancellable = true);

    bool isRunning() const noexcept { return running; }
    JobKind kind() const noexcept { return currentKind; }
    double progress() const noexcept { return fraction.load(); }
    /** STOP: asks the work to stop (a job that can't be stopped goes on). */
    void cancel() noexcept;
    /** STOP reached the job (read in its done callback). */
    bool wasCancelled() const noexcept { return cancelRequested.load(); }

    /** From the timer: finishes a job whose work is done. True when one finished. */
    bool poll();
    /** Waits until the running job's work is done and finishes it (tests). */
    void finishNow();
    /** Shut-down: asks any job to stop, even one STOP does not reach, and
        waits for it, without its done callback. The work ends the next time
        it asks its progress, so quitting never waits on it for ever. */
    void abandon();

private:
    void finish();

    std::thread thread;
    bool running = false, canCancel = true;
    JobKind currentKind = JobKind::saveTake;
    std::atomic<double> fraction { 0.0 };
    std::atomic<bool> cancelRequested { false }, done { false }, abandoning { false };
    juce::String result; // written by the job thread before `done`
    Done onDone;

    JUCE_DECLARE_NON_COPYABLE (JobRunner)
};

} // namespace lorikeet
