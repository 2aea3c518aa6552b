#pragma once

#include <functional>

namespace lorikeet::update
{

/** Runs the update checks on threads of their own. The threads belong to
    the process, not to whoever started them: a panel may close while its
    check runs (the job must then hand its result on through something that
    outlives the panel, such as a safe pointer on the message thread).

    Any thread. */
struct Background
{
    /** Starts `job` on a new thread; threads whose jobs have ended are
        cleaned up on the way. */
    static void run (std::function<void()> job);

    /** For quitting: cancels every running fetch (and any that starts
        meanwhile) and waits until every job has ended. Called again at exit
        in any case. Never from inside a job. */
    static void stopAll();

    /** How many jobs have not ended yet. */
    static int running();
};

} // namespace lorikeet::update
