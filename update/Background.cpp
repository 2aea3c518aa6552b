/*
 * Runs each job on its own thread, kept in one process-wide list behind a mutex. Each thread sets
 * its shared `ended` flag when its job returns. The next run() takes flagged workers off the list
 * under the lock and joins them after releasing it. stopAll() cancels fetches, then joins every
 * thread it took, and the static instance calls it again on destruction at exit.
 */
#include "update/Background.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "update/Fetch.h"

namespace lorikeet::update
{

namespace
{
struct Worker
{
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>> (false);
};

/** The process's workers; joined at exit at the latest. */
class Workers
{
public:
    ~Workers() { stopAll(); }

    void run (std::function<void()> job)
    {
        std::list<Worker> finished;
        {
            const std::lock_guard<std::mutex> hold (lock);
            for (auto it = workers.begin(); it != workers.end();)
            {
                // `next` is taken before splicing because splice moves the node into `finished`,
                // and advancing `it` after that would walk the wrong list.
                auto next = std::next (it);
                if (it->ended->load())
                    finished.splice (finished.end(), workers, it);
                it = next;
            }
            auto& worker = workers.emplace_back();
            worker.thread = std::thread (
                [job = std::move (job), ended = worker.ended]
                {
                    job();
                    ended->store (true);
                });
        }
        for (auto& worker : finished)
            if (worker.thread.joinable())
                worker.thread.join();
    }

    void stopAll()
    {
        // Lives until the joins end, so a fetch that starts while waiting is cancelled too;
        // cancelAll() ends the fetches already running.
        const Fetch::RefuseAll refuse;
        Fetch::cancelAll();
        std::list<Worker> all;
        {
            const std::lock_guard<std::mutex> hold (lock);
            // Swapped out so the lock is not held while joining; a worker that run() adds after
            // the swap is not waited for by this call.
            all.swap (workers);
        }
        for (auto& worker : all)
            if (worker.thread.joinable())
                worker.thread.join();
    }

    int running()
    {
        const std::lock_guard<std::mutex> hold (lock);
        int count = 0;
        for (const auto& worker : workers)
            count += worker.ended->load() ? 0 : 1;
        return count;
    }

private:
    std::mutex lock;
    std::list<Worker> workers;
};

Workers& workers()
{
    static Workers shared;
    return shared;
}
} // namespace

void Background::run (std::function<void()> job)
{
    workers().run (std::move (job));
}

void Background::stopAll()
{
    workers().stopAll();
}

int Background::running()
{
    return workers().running();
}

} // namespace lorikeet::update
