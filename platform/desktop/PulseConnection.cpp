/*
 * Opens and closes the connection to the sound server and bounds every wait on it. connect makes a
 * threaded main loop and a context, starts the loop, then waits under the loop's lock until the
 * context is ready or has failed. The state and operation callbacks only signal the loop, so the
 * waiter wakes and checks its condition again. A deadline is a timer on the loop that sets a flag
 * and signals, so a waiter also wakes when the server says nothing.
 */
#include "platform/desktop/PulseConnection.h"

#include <sys/time.h>

namespace lorikeet
{

const char* const soundServerNotRunning = "PipeWire/PulseAudio is not running";
const char* const soundServerNoAnswer = "the sound server did not answer";

PulseConnection::~PulseConnection()
{
    close();
}

juce::String PulseConnection::connect()
{
    // connect may be called again, so any earlier loop and context are dropped first.
    close();
    loop = pa_threaded_mainloop_new();
    if (loop == nullptr)
        return soundServerNotRunning;

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets (props, PA_PROP_APPLICATION_NAME, "Lorikeet");
    pa_proplist_sets (props, PA_PROP_APPLICATION_ID, "lorikeet");
    ctx = pa_context_new_with_proplist (pa_threaded_mainloop_get_api (loop), "Lorikeet", props);
    pa_proplist_free (props);
    if (ctx == nullptr)
        return soundServerNotRunning;

    pa_context_set_state_callback (ctx, onContextState, this);
    // Never start a server of our own: with none running, say so.
    if (pa_context_connect (ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return soundServerNotRunning;
    if (pa_threaded_mainloop_start (loop) < 0)
        return soundServerNotRunning;
    running = true;

    // The lock is taken only once the loop runs; each wait inside waitFor releases it, so the loop
    // thread can deliver state changes.
    ScopedLock lock (*this);
    const bool answered = waitFor (
        [this]
        {
            const auto state = pa_context_get_state (ctx);
            return state == PA_CONTEXT_READY || ! PA_CONTEXT_IS_GOOD (state);
        });
    if (isReady())
        return {};
    // Not answered means the deadline passed while the context was still connecting; answered
    // without ready means the server refused or the connection failed.
    return answered ? soundServerNotRunning : soundServerNoAnswer;
}

void PulseConnection::close()
{
    if (loop != nullptr && running)
    {
        {
            // The loop thread is still live here, so the disconnect needs the lock, and the
            // cleared callback keeps it from signalling a closing connection.
            ScopedLock lock (*this);
            if (ctx != nullptr)
            {
                pa_context_set_state_callback (ctx, nullptr, nullptr);
                pa_context_disconnect (ctx);
            }
        }
        pa_threaded_mainloop_stop (loop);
        running = false;
    }
    // With the loop stopped, the context is released without the lock.
    if (ctx != nullptr)
    {
        pa_context_set_state_callback (ctx, nullptr, nullptr);
        pa_context_unref (ctx);
        ctx = nullptr;
    }
    if (loop != nullptr)
    {
        pa_threaded_mainloop_free (loop);
        loop = nullptr;
    }
}

bool PulseConnection::isReady() const
{
    return ctx != nullptr && pa_context_get_state (ctx) == PA_CONTEXT_READY;
}

bool PulseConnection::hasFailed() const
{
    return ctx == nullptr || ! PA_CONTEXT_IS_GOOD (pa_context_get_state (ctx));
}

bool PulseConnection::finish (pa_operation* op)
{
    if (op == nullptr)
        return false;
    pa_operation_set_state_callback (op, onOperationState, this);
    const bool done = waitFor ([op] { return pa_operation_get_state (op) != PA_OPERATION_RUNNING; });
    // A timed-out operation is cancelled, so its callback no longer signals this connection.
    if (! done)
        pa_operation_cancel (op);
    pa_operation_set_state_callback (op, nullptr, nullptr);
    const bool ok = done && pa_operation_get_state (op) == PA_OPERATION_DONE;
    pa_operation_unref (op);
    return ok;
}

pa_time_event* PulseConnection::addDeadline (Deadline& deadline, int milliseconds)
{
    timeval when {};
    pa_gettimeofday (&when);
    // For example, 5000 ms becomes 5,000,000 µs added to the current wall-clock time.
    pa_timeval_add (&when, (pa_usec_t) milliseconds * 1000);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api (loop);
    return api->time_new (api, &when, onDeadline, &deadline);
}

void PulseConnection::removeDeadline (pa_time_event* event)
{
    if (event != nullptr)
    {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api (loop);
        api->time_free (event);
    }
}

void PulseConnection::onContextState (pa_context*, void* self)
{
    static_cast<PulseConnection*> (self)->signal();
}

void PulseConnection::onDeadline (pa_mainloop_api*, pa_time_event*, const struct timeval*, void* d)
{
    auto* deadline = static_cast<Deadline*> (d);
    deadline->passed = true;
    pa_threaded_mainloop_signal (deadline->loop, 0);
}

void PulseConnection::onOperationState (pa_operation*, void* self)
{
    static_cast<PulseConnection*> (self)->signal();
}

} // namespace lorikeet
