#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lorikeet
{

class Take;

/** Keeps takes out of memory where their frames are in a file.

    One thread of its own, started with the first take that has a file,
    does three things every 20 ms (every 200 ms while nothing plays, comes
    back from a file or is held):
    - writes the whole blocks of takes that may spill (loaded ones) to a spill
      file in the cache folder (made unnamed, so nothing is left behind);
    - reads ahead of where the audio thread plays each take, so it finds its
      blocks in memory;
    - lets go of blocks that are in a file and were not read for a while, or
      the least recently read ones while more than the budget is held.

    Takes join when they get a file (Take::keepInFile, Take::allowSpill) and
    leave when they are destroyed. The store lives until the process ends. */
class TakeStore
{
public:
    static TakeStore& instance();

    struct Policy
    {
        size_t budgetBytes = size_t (64) << 20; // blocks in a file held in memory at most
        double idleSeconds = 5.0;               // a block in a file not read for this long leaves memory
        double readAheadSeconds = 12.0;         // of take frames, ahead of the audio thread
    };

    /** Where spill files go; empty (the default): takes never spill. The
        folder is made when the first spill file is. */
    void setCacheFolder (const std::string& folder);
    std::string cacheFolder() const;

    void setPolicy (const Policy& policy);
    Policy policy() const;

    /** Runs whole passes on the calling thread until nothing is left to
        spill (reading ahead and letting go as the policy says). */
    void settle();

    /** For tests: every block read back from a file takes at least this long. */
    void setReadDelayForTesting (double milliseconds);

    /** Blocks read back from files since the start. */
    int64_t blocksReadBack() const noexcept { return readBack.load (std::memory_order_relaxed); }

    /** Ticks once per pass; readers stamp the blocks they use with it. */
    static std::atomic<uint32_t> clock;

private:
    friend class Take;
    friend void releaseSamples (float*, bool, int) noexcept;
    TakeStore() = default;

    void add (Take& take);
    void remove (Take& take);
    void run();
    /** One pass over every take; true when spill work is left over. Under `lock`. */
    bool pass();
    bool spillSome (Take& take, int& budgetBlocks);
    void readAhead (Take& take);
    void freeRetired (Take& take);
    /** Lets go of a block's samples; they are freed once no reader is inside. */
    void letGo (Take& take, int64_t index);
    void delayRead() const noexcept;
    /** A block's worth of samples for `channels` (1 or 2), from the spare
        ones when there are any; nullptr when memory is out. Any thread. */
    float* takeBuffer (int channels) noexcept;
    /** Keeps a block's samples for the next block read back (a few), or frees them. */
    void giveBack (float* samples, int channels) noexcept;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::vector<Take*> takes;
    std::string folder;
    uint32_t spillRetryTick = 0; // no spill file is tried before this pass
    Policy rules;
    std::thread thread;
    std::atomic<int64_t> readBack { 0 };
    bool lastPassBusy = false; // under `lock`
    std::atomic<double> readDelayMs { 0.0 };
    // Samples of blocks let go of, kept for the next ones read back: fresh
    // memory costs the system a page fault for every 4 KiB.
    std::mutex spareLock;
    std::vector<float*> spare[2];
};

} // namespace lorikeet
