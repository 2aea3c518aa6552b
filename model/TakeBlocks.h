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

/** One block of 65536 frames: channel-major samples and one (min, max) pair
    per 256-frame run and channel, all zero when made. The samples may leave
    memory (nullptr) once the block is in the take's file; the summary stays. */
struct Take::Block
{
    ~Block() { delete[] samples.load(); }

    std::atomic<float*> samples { nullptr }; // numChannels * blockFrames
    std::unique_ptr<Range[]> ranges;         // numChannels * runsPerBlock
    std::atomic<uint32_t> lastUse { 0 };     // the store's clock when last read
    std::vector<float*> retired;             // let go of while read; the store's thread only
};

/** The file a take's frames are kept in: 32-bit float, interleaved, from dataOffset. */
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

} // namespace lorikeet
