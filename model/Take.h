#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lorikeet
{

/** One recording's audio: a fixed table of 65536-frame blocks that grows by
    appending and never moves what a reader may be looking at.

    Exactly one thread (the creator: capture, loader or a job) appends; any
    number of threads read frames below the length they have read. The length
    is published with release ordering after the frames and the min/max summary
    are written, and read with acquire ordering. */
class Take
{
public:
    static constexpr int blockFrames = 65536;
    static constexpr int runFrames = 256;
    static constexpr int runsPerBlock = blockFrames / runFrames;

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
        summary, partial runs at the ends are scanned. */
    Range minMax (int channel, int64_t start, int64_t end) const noexcept;

    /** Bytes held by the blocks made so far and the slot table. */
    size_t memoryBytes() const noexcept;

private:
    struct Block;
    Block* blockFor (int64_t frame) const noexcept;

    const int64_t numSlots;
    std::unique_ptr<Block*[]> slots; // sized for the whole capacity, never grows
    std::atomic<int64_t> written { 0 };
    std::atomic<int64_t> blocksMade { 0 };
    bool allocationFailed = false; // writer thread only
};

} // namespace lorikeet
