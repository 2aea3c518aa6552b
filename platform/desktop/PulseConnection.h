#pragma once

#include <cstdint>

#include <pulse/pulseaudio.h>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** One connection to the sound server: a threaded main loop and a context.
    Every wait on the loop has a deadline, so a server that stops answering
    never hangs the caller. Calls that talk to the server need the loop's
    lock (ScopedLock) unless they are made from one of its callbacks. */
class PulseConnection
{
public:
    static constexpr int answerTimeoutMs = 5000;

    PulseConnection() = default;
    ~PulseConnection();

    PulseConnection (const PulseConnection&) = delete;
    PulseConnection& operator= (const PulseConnection&) = delete;

    /** Connects (without starting a server); empty on success, else the reason. */
    [[nodiscard]] juce::String connect();

    /** Stops the loop and drops the context; streams must be gone first. */
    void close();

    bool isReady() const;
    bool hasFailed() const;

    pa_context* context() const noexcept { return ctx; }
    pa_threaded_mainloop* mainloop() const noexcept { return loop; }

    /** The loop's lock, for calls from outside the loop's thread. */
    struct ScopedLock
    {
        explicit ScopedLock (PulseConnection& c) : loop (c.loop) { pa_threaded_mainloop_lock (loop); }
        ~ScopedLock() { pa_threaded_mainloop_unlock (loop); }
        pa_threaded_mainloop* loop;
    };

    /** Waits (lock held) until the operation is done; false when it timed out,
        failed to start (null) or the connection broke. Takes over the operation. */
    [[nodiscard]] bool finish (pa_operation* op);

    /** Waits (lock held) until `done` says so, the connection breaks or the
        deadline passes; the result of the last `done`. */
    template <typename Done>
    bool waitFor (Done done, int milliseconds = answerTimeoutMs)
    {
        if (done())
            return true;
        Deadline deadline;
        deadline.loop = loop;
        pa_time_event* event = addDeadline (deadline, milliseconds);
        while (! done() && ! deadline.passed && ! hasFailed())
            pa_threaded_mainloop_wait (loop);
        removeDeadline (event);
        return done();
    }

    /** Wakes whoever waits on the loop (from a callback). */
    void signal() { pa_threaded_mainloop_signal (loop, 0); }

private:
    struct Deadline
    {
        pa_threaded_mainloop* loop = nullptr;
        bool passed = false;
    };

    pa_time_event* addDeadline (Deadline&, int milliseconds);
    void removeDeadline (pa_time_event*);

    static void onContextState (pa_context*, void* self);
    static void onDeadline (pa_mainloop_api*, pa_time_event*, const struct timeval*, void* deadline);
    static void onOperationState (pa_operation*, void* self);

    pa_threaded_mainloop* loop = nullptr;
    pa_context* ctx = nullptr;
    bool running = false;
};

/** What the lists and messages say when no server answers. */
extern const char* const soundServerNotRunning;
/** What the messages say when the server stopped answering. */
extern const char* const soundServerNoAnswer;

} // namespace lorikeet
