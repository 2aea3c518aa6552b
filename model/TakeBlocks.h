#pragma once

// The inside of a take, shared by the take and the store that keeps it in a file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <unistd.h>

#include "model/Take.h"

namespace lorikeet
{

/** One block of 65536 frames: channel-major samples, one (min, max) pair
    per 256-frame run and channel, and one per channel for the whole block,
    all zero when made. The samples may leave memory (nullptr) once the block
    is in the take's file; the summaries stay. */
struct Take::Block
{
    ~Block() { delete[] samples.load(); }

    std::atomic<float*> samples { nullptr }; // numChannels * blockFrames
    std::unique_ptr<Range[]> ranges;         // numChannels * runsPerBlock
    std::unique_ptr<Range[]> whole;          // numChannels: the block so far
    std::atomic<uint32_t> lastUse { 0 };     // the store's clock when last read
    struct Retired
    {
        float* samples;
        bool mapped;
    };
    std::vector<Retired> retired; // let go of while read; the store's thread only
    uint32_t evictions = 0;       // the store's thread only

    /** Whether the samples in memory now are a mapping of a spill file: once
        let go of, a spilled block only ever comes back as one. */
    bool samplesMapped (const Backing* file) const noexcept;
};

/** The file a take's frames are kept in, 32-bit float from dataOffset: a take
    file holds frames interleaved, a spill file each block channel after channel. */
struct Take::Backing
{
    ~Backing()
    {
        if (fd >= 0)
            ::close (fd);
    }
    int fd = -1;
    int64_t dataOffset = 0;
    bool spill = false;  // a spill file the store writes
    bool failed = false; // spilling failed (disk full): the rest stays in memory
};

inline bool Take::Block::samplesMapped (const Backing* file) const noexcept
{
    return file != nullptr && file->spill && evictions > 0;
}

/** Frees samples let go of: a mapping is unmapped, memory goes to the spares. */
void releaseSamples (float* samples, bool mapped, int channels) noexcept;

} // namespace lorikeet
