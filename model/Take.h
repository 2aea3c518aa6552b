#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lorikeet
{

/** One recording's audio: a fixed table of 65536-frame blocks that grows by
    appending and never moves what a reader may be looking at.

    Exactly one thread (the creator: capture, loader or a job) appends; any
    number of threads read frames below the length they have read. The length
    is published with release ordering after the frames and the min/max summary
    are written, and read with acquire ordering.

    Blocks need not stay in memory. Once a whole block is in a file for good
    (the take file the recorder writes, or a spill file in the cache that the
    TakeStore writes for loaded takes), the TakeStore may let its samples go
    and bring them back when they are read: other threads load what they read
    at once, the audio thread never waits on a disk (a block that is not in
    memory reads as silence there and is counted as a miss; the store reads
    ahead of what the audio thread plays so that this does not happen). The
    min/max summary always stays in memory. */
class Take
{
public:
    static constexpr int blockFrames = 65536;
    static constexpr int runFrames = 256;
    static constexpr int runsPerBlock = blockFrames / runFrames;
    /** Blocks per entry of the summary's top level: a min/max pair per
        262,144 frames keeps a day-long span as cheap as a minute's. */
    static constexpr int blocksPerGroup = 4;
    static constexpr int64_t groupFrames = int64_t (blockFrames) * blocksPerGroup;

    struct Range
    {
        float min = 0.0f, max = 0.0f;
    };

    /** The channel count is clamped into 1..2; capacity is
        ceil(sampleRate * maxSeconds) frames and never changes. */
    Take (double sampleRate, int numChannels, double maxSeconds);
    ~Take();

    Take (const Take&) = delete;
    Take& operator= (const Take&) = delete;

    const double sampleRate;
    const int numChannels;
    const int64_t capacity;

    /** Frames written so far (acquire). Any thread. */
    int64_t length() const noexcept { return written.load (std::memory_order_acquire); }

    /* RT context (capture thread) */
    /** Writer thread only. Copies min(n, capacity - length) frames, or fewer
        when a block cannot be allocated (the take then counts as full).
        Returns the number appended; 0 when full or n <= 0. Never throws. */
    int64_t append (const float* const* channels, int64_t n) noexcept;

    /* RT context */
    /** Any thread. Frames before 0 or at/after length() are written as zeros. */
    void read (int64_t start, int64_t n, float* const* dest) const noexcept;

    /* RT context */
    /** Any thread. Like read, with every frame multiplied by gain; when
        reversed the frames come last first: dest[i] = frame (start + n - 1 - i)
        (memory is then walked downwards, as a reversed piece plays on). */
    void readScaled (int64_t start, int64_t n, float* const* dest, float gain, bool reversed) const noexcept;

    /** Any thread. 0 outside 0..length-1 or for a bad channel. */
    float sampleAt (int channel, int64_t position) const noexcept;

    /** Any thread. Min and max over [max(start,0), min(end,length)); (0,0) for
        an empty range or a bad channel. Whole 256-frame runs come from the
        summary, partial runs at the ends are scanned; with `summaryOnly` no
        sample is read: a long span widens by at most an eighth of its length on
        each side to the summary's pieces, and partial runs count whole. */
    Range minMax (int channel, int64_t start, int64_t end, bool summaryOnly = false) const noexcept;

    /** Bytes of samples and summaries in memory now, and the slot table. */
    size_t memoryBytes() const noexcept;

    //==============================================================================
    // Keeping the take in a file

    /** Marks the calling thread as one that must never wait on a disk (the
        audio thread) while the object lives. */
    class RealtimeThread
    {
    public:
        RealtimeThread() noexcept;
        ~RealtimeThread();
        RealtimeThread (const RealtimeThread&) = delete;
        RealtimeThread& operator= (const RealtimeThread&) = delete;

    private:
        bool before;
    };

    /** Writer thread, before any frame is marked as kept. The take's frames
        are also written, 32-bit float interleaved, from `dataOffset` of the
        file at `path` (the recorder's take file): frames the writer marks with
        setFramesInFile may then leave memory. False when the file can't be
        opened for reading (the take then stays in memory). */
    bool keepInFile (const std::string& path, int64_t dataOffset);

    /** Writer thread: frames [0, n) are in the file given to keepInFile, for
        good. Never goes down. */
    void setFramesInFile (int64_t n) noexcept;

    /** Writer thread (usually right after making the take): whole blocks may
        be written to a spill file in the store's cache folder, and then leave
        memory. For takes that have no file of their own (loaded, made by a job). */
    void allowSpill();

    /** Frames that are in a file for good (the take file's or the spill file's). */
    int64_t framesKept() const noexcept { return kept.load (std::memory_order_acquire); }

    /** Not on the audio thread: brings the blocks holding [start, end) back
        into memory now, so that the audio thread finds them. */
    void prefetch (int64_t start, int64_t end) const noexcept;

    /** Reads on the audio thread that found a block out of memory (and gave silence). */
    int64_t realtimeMisses() const noexcept { return misses.load (std::memory_order_relaxed); }

    /** Blocks whose samples are in memory now. */
    int64_t blocksInMemory() const noexcept;

private:
    friend class TakeStore;
    struct Block;
    struct Backing;
    class ReadGuard;

    Block* blockFor (int64_t frame) const noexcept;
    /** The samples of the block holding `frame`, loading them when they are
        out of memory and this is not the audio thread; nullptr when there is
        no block or it can't be had now. Inside a ReadGuard. */
    const float* samplesFor (int64_t frame) const noexcept;
    const float* loadBlock (int64_t index) const noexcept;
    void loadRange (int64_t start, int64_t end) const noexcept;
    void noteRealtimeRead (int64_t start, int64_t end, bool reversed) const noexcept;

    const int64_t numSlots;
    std::unique_ptr<Block*[]> slots; // sized for the whole capacity, never grows
    // The min/max of each group of blocks, per channel; an entry is read only
    // once its group is wholly written (published with `written`).
    std::unique_ptr<Range[]> groups;
    std::atomic<int64_t> written { 0 };
    std::atomic<int64_t> blocksMade { 0 };
    bool allocationFailed = false; // writer thread only

    // Kept in a file: the backing is set once, before `kept` first grows.
    std::atomic<Backing*> backing { nullptr };
    std::atomic<int64_t> kept { 0 };
    bool registered = false; // with the store; writer thread
    mutable std::atomic<int> readersInside { 0 };
    mutable std::atomic<int64_t> misses { 0 };
    // Where the audio thread read last, for the store to read ahead.
    mutable std::atomic<int64_t> realtimeStart { -1 }, realtimeEnd { -1 };
    mutable std::atomic<bool> realtimeReversed { false };
    mutable std::atomic<uint32_t> realtimeTick { 0 };
    mutable std::atomic<bool> broughtBack { false }; // a block was read back since the store last looked
    // The store's thread only: what it saw last time it looked through the take.
    int64_t storeKeptSeen = 0;
    int64_t storeResident = 0;
    size_t storeRetired = 0;
};

} // namespace lorikeet
