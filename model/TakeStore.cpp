// The take store. Like the take's own file, this uses the standard library and
// the system's calls only (it is built into the take's ThreadSanitizer test).
#include "model/TakeStore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/TakeBlocks.h"

namespace lorikeet
{

std::atomic<uint32_t> TakeStore::clock { 1 }; // 0 means never

namespace
{
constexpr int passMilliseconds = 20;
constexpr int idleMilliseconds = 200;
constexpr double spillRetrySeconds = 10.0;
constexpr int spillBlocksPerPass = 16;
constexpr uint32_t realtimeRecentTicks = 50; // a take the audio thread read within a second is playing

bool writeFully (int fd, const void* src, size_t bytes, int64_t offset) noexcept
{
    auto* in = static_cast<const char*> (src);
    while (bytes > 0)
    {
        const auto put = ::pwrite (fd, in, bytes, (off_t) offset);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        in += put;
        bytes -= (size_t) put;
        offset += put;
    }
    return true;
}

/** An unnamed file in `folder` (it goes when closed), or -1. */
int openSpillFile (const std::string& folder)
{
    if (folder.empty())
        return -1;
    // The folder and those above it (the takes folder is made by the first
    // recording): each may be there already.
    for (size_t slash = folder.find ('/', 1); slash != std::string::npos; slash = folder.find ('/', slash + 1))
        ::mkdir (folder.substr (0, slash).c_str(), 0700);
    ::mkdir (folder.c_str(), 0700);
#ifdef O_TMPFILE
    const int fd = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
#endif
    // Filesystems without unnamed files: make one and take its name away.
    std::string pattern = folder + "/spill-XXXXXX";
    const int named = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink (pattern.c_str());
    return named;
}

uint32_t ticksFor (double seconds) noexcept
{
    return (uint32_t) std::clamp (std::ceil (seconds * 1000.0 / passMilliseconds), 0.0, 1.0e9);
}
} // namespace

TakeStore& TakeStore::instance()
{
    // Never destroyed: takes may outlive any static object, and its thread
    // runs until the process ends.
    static TakeStore* store = new TakeStore;
    return *store;
}

void TakeStore::setCacheFolder (const std::string& f)
{
    const std::lock_guard<std::mutex> l (lock);
    folder = f;
}

std::string TakeStore::cacheFolder() const
{
    const std::lock_guard<std::mutex> l (lock);
    return folder;
}

void TakeStore::setPolicy (const Policy& p)
{
    const std::lock_guard<std::mutex> l (lock);
    rules = p;
}

TakeStore::Policy TakeStore::policy() const
{
    const std::lock_guard<std::mutex> l (lock);
    return rules;
}

void TakeStore::setReadDelayForTesting (double milliseconds)
{
    readDelayMs.store (std::max (0.0, milliseconds));
}

void TakeStore::delayRead() const noexcept
{
    const double ms = readDelayMs.load (std::memory_order_relaxed);
    if (ms > 0.0)
        std::this_thread::sleep_for (std::chrono::microseconds ((int64_t) (ms * 1000.0)));
}

float* TakeStore::takeBuffer (int channels) noexcept
{
    auto& list = spare[channels == 1 ? 0 : 1];
    {
        const std::lock_guard<std::mutex> l (spareLock);
        if (! list.empty())
        {
            float* samples = list.back();
            list.pop_back();
            return samples;
        }
    }
    return new (std::nothrow) float[size_t (channels) * Take::blockFrames];
}

void TakeStore::giveBack (float* samples, int channels) noexcept
{
    if (samples == nullptr)
        return;
    constexpr size_t spareBlocks = 16;
    auto& list = spare[channels == 1 ? 0 : 1];
    {
        const std::lock_guard<std::mutex> l (spareLock);
        if (list.size() < spareBlocks && list.capacity() >= spareBlocks)
        {
            list.push_back (samples);
            return;
        }
        if (list.capacity() < spareBlocks)
        {
            try
            {
                list.reserve (spareBlocks);
                list.push_back (samples);
                return;
            }
            catch (...)
            {
            }
        }
    }
    delete[] samples;
}

void TakeStore::add (Take& take)
{
    const std::lock_guard<std::mutex> l (lock);
    takes.push_back (&take);
    if (! thread.joinable())
        thread = std::thread ([this] { run(); });
    wake.notify_one();
}

void TakeStore::remove (Take& take)
{
    // Waits for the pass working on it, if any.
    const std::lock_guard<std::mutex> l (lock);
    takes.erase (std::remove (takes.begin(), takes.end(), &take), takes.end());
}

void TakeStore::settle()
{
    const std::lock_guard<std::mutex> l (lock);
    while (pass())
    {
    }
}

void TakeStore::run()
{
    std::unique_lock<std::mutex> l (lock);
    for (;;)
    {
        const bool more = pass();
        if (! more)
            // Nothing playing, read back or held: look less often.
            wake.wait_for (l, std::chrono::milliseconds (lastPassBusy ? passMilliseconds : idleMilliseconds));
        else
        {
            // Let takes come and go between slices of a long spill.
            l.unlock();
            std::this_thread::yield();
            l.lock();
        }
    }
}

void TakeStore::letGo (Take& take, int64_t index)
{
    auto* block = take.slots[size_t (index)];
    const bool mapped = block->samplesMapped (take.backing.load (std::memory_order_relaxed));
    block->retired.push_back ({ block->samples.exchange (nullptr, std::memory_order_seq_cst), mapped });
    ++block->evictions;
    ++take.storeRetired;
    --take.storeResident;
}

bool TakeStore::pass()
{
    const uint32_t now = clock.fetch_add (1, std::memory_order_relaxed) + 1;
    bool more = false;
    int spillBudget = spillBlocksPerPass;

    struct Candidate
    {
        Take* take;
        int64_t index;
        uint32_t lastUse;
    };
    std::vector<Candidate> held;
    size_t heldBytes = 0;
    const uint32_t idleTicks = ticksFor (rules.idleSeconds);

    lastPassBusy = false;
    for (Take* take : takes)
    {
        freeRetired (*take);
        readAhead (*take);
        more = spillSome (*take, spillBudget) || more;
        const uint32_t heardAt = take->realtimeTick.load (std::memory_order_acquire);
        lastPassBusy = lastPassBusy || (heardAt != 0 && now - heardAt < 2 * realtimeRecentTicks);

        // A take where nothing came into a file, was read back or is still
        // held is not looked through: an idle store costs nothing.
        const int64_t kept = take->framesKept();
        const bool broughtBack = take->broughtBack.exchange (false, std::memory_order_acq_rel);
        if (kept == take->storeKeptSeen && ! broughtBack && take->storeResident <= 0)
            continue;
        take->storeKeptSeen = kept;
        lastPassBusy = true;
        const int64_t keptBlocks = kept / Take::blockFrames;

        // The blocks around where the audio thread plays stay.
        int64_t guardFrom = 1, guardTo = 0; // none
        const uint32_t heard = take->realtimeTick.load (std::memory_order_acquire);
        if (heard != 0 && now - heard < 2 * realtimeRecentTicks)
        {
            const auto ahead = (int64_t) (rules.readAheadSeconds * take->sampleRate);
            const int64_t a = take->realtimeStart.load (std::memory_order_relaxed);
            const int64_t b = take->realtimeEnd.load (std::memory_order_relaxed);
            const bool down = take->realtimeReversed.load (std::memory_order_relaxed);
            guardFrom = ((down ? a - ahead : a) >> 16) - 1;
            guardTo = ((down ? b : b + ahead) >> 16) + 1;
        }

        const size_t blockBytes = size_t (take->numChannels) * Take::blockFrames * sizeof (float);
        take->storeResident = 0;
        for (int64_t i = 0; i < keptBlocks; ++i)
        {
            auto* block = take->slots[size_t (i)];
            if (block == nullptr || block->samples.load (std::memory_order_relaxed) == nullptr)
                continue;
            ++take->storeResident;
            if (i >= guardFrom && i <= guardTo)
                continue;
            const uint32_t used = block->lastUse.load (std::memory_order_relaxed);
            if (now - used > idleTicks)
                letGo (*take, i); // not read for a while: it waits in the file
            else
            {
                held.push_back ({ take, i, used });
                heldBytes += blockBytes;
            }
        }
        freeRetired (*take);
    }

    if (heldBytes > rules.budgetBytes)
    {
        std::sort (held.begin(), held.end(),
                   [now] (const Candidate& x, const Candidate& y) { return now - x.lastUse > now - y.lastUse; });
        for (const auto& c : held)
        {
            if (heldBytes <= rules.budgetBytes)
                break;
            letGo (*c.take, c.index);
            heldBytes -= size_t (c.take->numChannels) * Take::blockFrames * sizeof (float);
        }
        for (Take* take : takes)
            freeRetired (*take);
    }
    return more;
}

void TakeStore::freeRetired (Take& take)
{
    // Freed only while no reader is inside the take: one that was inside
    // when the samples were let go of may still be copying them.
    if (take.storeRetired == 0 || take.readersInside.load (std::memory_order_seq_cst) != 0)
        return;
    const int64_t used = (take.length() + Take::blockFrames - 1) / Take::blockFrames;
    for (int64_t i = 0; i < used && take.storeRetired > 0; ++i)
        if (auto* block = take.slots[size_t (i)]; block != nullptr && ! block->retired.empty())
        {
            for (const auto& old : block->retired)
                releaseSamples (old.samples, old.mapped, take.numChannels);
            take.storeRetired -= block->retired.size();
            block->retired.clear();
        }
}

void TakeStore::readAhead (Take& take)
{
    const uint32_t heard = take.realtimeTick.load (std::memory_order_acquire);
    const uint32_t now = clock.load (std::memory_order_relaxed);
    if (heard == 0 || now - heard > realtimeRecentTicks)
        return;
    const auto ahead = (int64_t) (rules.readAheadSeconds * take.sampleRate);
    const int64_t a = take.realtimeStart.load (std::memory_order_relaxed);
    const int64_t b = take.realtimeEnd.load (std::memory_order_relaxed);
    if (take.realtimeReversed.load (std::memory_order_relaxed))
        take.loadRange (a - ahead, b);
    else
        take.loadRange (a, b + ahead);
}

bool TakeStore::spillSome (Take& take, int& budgetBlocks)
{
    auto* file = take.backing.load (std::memory_order_acquire);
    if (file != nullptr && (! file->spill || file->failed))
        return false; // kept in its own file, or the disk said no
    if (file == nullptr && folder.empty())
        return false;

    const int64_t whole = take.length() / Take::blockFrames;
    int64_t next = take.framesKept() / Take::blockFrames;
    if (next >= whole)
        return false;

    if (file == nullptr)
    {
        // A folder that cannot be made is tried again now and then, not on every pass.
        const uint32_t now = clock.load (std::memory_order_relaxed);
        if (now < spillRetryTick)
            return false;
        const int fd = openSpillFile (folder);
        if (fd < 0)
        {
            spillRetryTick = now + ticksFor (spillRetrySeconds);
            return false;
        }
        file = new (std::nothrow) Take::Backing;
        if (file == nullptr)
        {
            ::close (fd);
            return false;
        }
        file->fd = fd;
        file->spill = true;
        take.backing.store (file, std::memory_order_release);
    }

    const size_t blockBytes = size_t (take.numChannels) * Take::blockFrames * sizeof (float);
    for (; next < whole && budgetBlocks > 0; ++next, --budgetBlocks)
    {
        // A whole block below the length never changes: no need to guard it.
        // It goes to the file as it lies in memory, channel after channel.
        const float* samples = take.slots[size_t (next)]->samples.load (std::memory_order_acquire);
        if (samples == nullptr)
            break;
        if (! writeFully (file->fd, samples, blockBytes, next * int64_t (blockBytes)))
        {
            file->failed = true; // what is not in the file stays in memory
            return false;
        }
        take.kept.store ((next + 1) * Take::blockFrames, std::memory_order_release);
    }
    return next < whole;
}

} // namespace lorikeet
