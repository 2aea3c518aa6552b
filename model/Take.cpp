// Take storage. This file (with the take store's) is also compiled on its own
// into the take's ThreadSanitizer test program, so it uses the standard
// library and the system's calls only.
#include "model/Take.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "model/TakeBlocks.h"
#include "model/TakeStore.h"

namespace lorikeet
{

/** Counts the readers inside the take, so that samples let go of are freed
    only when no reader can still be copying them. */
class Take::ReadGuard
{
public:
    explicit ReadGuard (const Take& t) noexcept : take (t)
    {
        take.readersInside.fetch_add (1, std::memory_order_seq_cst);
    }
    ~ReadGuard() { take.readersInside.fetch_sub (1, std::memory_order_seq_cst); }
    ReadGuard (const ReadGuard&) = delete;
    ReadGuard& operator= (const ReadGuard&) = delete;

private:
    const Take& take;
};

namespace
{
constexpr int blockShift = 16;

thread_local bool onRealtimeThread = false;

/** Reads exactly `bytes` at `offset`; false on an error or a file that ends first. */
bool readFully (int fd, void* dest, size_t bytes, int64_t offset) noexcept
{
    auto* out = static_cast<char*> (dest);
    while (bytes > 0)
    {
        const auto got = ::pread (fd, out, bytes, (off_t) offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        out += got;
        bytes -= (size_t) got;
        offset += got;
    }
    return true;
}
constexpr int64_t blockMask = Take::blockFrames - 1;
static_assert ((int64_t (1) << blockShift) == Take::blockFrames, "block size must be 2^blockShift");

int64_t capacityFor (double sampleRate, double maxSeconds) noexcept
{
    const double frames = std::ceil (sampleRate * maxSeconds);
    if (! (frames > 0.0))
        return 0;
    // far beyond any real take; keeps the conversion defined
    return frames >= 4.0e18 ? int64_t (4.0e18) : int64_t (frames);
}

void widen (Take::Range& r, const float* src, int n, bool startsRun) noexcept
{
    float mn = src[0], mx = src[0];
    for (int i = 1; i < n; ++i)
    {
        mn = std::min (mn, src[i]);
        mx = std::max (mx, src[i]);
    }
    if (startsRun)
    {
        r.min = mn;
        r.max = mx;
    }
    else
    {
        r.min = std::min (r.min, mn);
        r.max = std::max (r.max, mx);
    }
}
} // namespace

Take::Take (double rate, int channels, double maxSeconds)
    : sampleRate (rate),
      numChannels (std::clamp (channels, 1, 2)),
      capacity (capacityFor (rate, maxSeconds)),
      numSlots ((capacity + blockFrames - 1) / blockFrames),
      slots (new Block*[size_t (numSlots)]()),
      groups (new Range[size_t ((numSlots + blocksPerGroup - 1) / blocksPerGroup) * size_t (numChannels)])
{
}

Take::~Take()
{
    if (registered)
        TakeStore::instance().remove (*this);
    const Backing* file = backing.load();
    for (int64_t i = 0; i < numSlots; ++i)
    {
        Block* block = slots[size_t (i)];
        if (block == nullptr)
            continue;
        for (const auto& old : block->retired)
            releaseSamples (old.samples, old.mapped, numChannels);
        if (block->samplesMapped (file))
            releaseSamples (block->samples.exchange (nullptr), true, numChannels);
        delete block;
    }
    delete file;
}

void releaseSamples (float* samples, bool mapped, int channels) noexcept
{
    if (samples == nullptr)
        return;
    if (mapped)
        ::munmap (samples, size_t (channels) * Take::blockFrames * sizeof (float));
    else
        TakeStore::instance().giveBack (samples, channels);
}

Take::Block* Take::blockFor (int64_t frame) const noexcept
{
    return slots[size_t (frame >> blockShift)];
}

/* RT context (capture thread); also the loader or a job thread: the take's only writer */
int64_t Take::append (const float* const* channels, int64_t n) noexcept
{
    if (n <= 0 || channels == nullptr || allocationFailed)
        return 0;

    const int64_t start = written.load (std::memory_order_relaxed); // only this thread stores it
    n = std::min (n, capacity - start);
    if (n <= 0)
        return 0;

    int64_t done = 0;
    while (done < n)
    {
        const int64_t position = start + done;
        const size_t slot = size_t (position >> blockShift);
        const int offset = int (position & blockMask);
        const int count = int (std::min<int64_t> (n - done, blockFrames - offset));

        Block* block = slots[slot];
        if (block == nullptr)
        {
            // The only allocation on this path, once per 65536 frames. A block
            // that cannot be had ends the take: what fitted so far stays.
            block = new (std::nothrow) Block;
            if (block != nullptr)
            {
                block->samples.store (new (std::nothrow) float[size_t (numChannels) * blockFrames](),
                                      std::memory_order_relaxed);
                block->ranges.reset (new (std::nothrow) Range[size_t (numChannels) * runsPerBlock]);
                block->whole.reset (new (std::nothrow) Range[size_t (numChannels)]);
            }
            if (block == nullptr || block->samples.load (std::memory_order_relaxed) == nullptr
                || block->ranges == nullptr || block->whole == nullptr)
            {
                delete block;
                allocationFailed = true;
                break;
            }
            slots[slot] = block;
            blocksMade.fetch_add (1, std::memory_order_relaxed);
        }

        for (int c = 0; c < numChannels; ++c)
        {
            const float* src = channels[c] + done;
            // A block still being filled is never in a file, so never let go of.
            std::memcpy (block->samples.load (std::memory_order_relaxed) + size_t (c) * blockFrames + offset, src,
                         size_t (count) * sizeof (float));

            Range* ranges = block->ranges.get() + size_t (c) * runsPerBlock;
            for (int i = 0; i < count;)
            {
                const int frame = offset + i;
                const int run = frame / runFrames;
                const int stretch = std::min (count - i, (run + 1) * runFrames - frame);
                widen (ranges[run], src + i, stretch, frame % runFrames == 0);
                i += stretch;
            }
            // The block's own range takes in the runs just written, so a long
            // span reads one pair per block instead of 256.
            Range& whole = block->whole[(size_t) c];
            const int firstRun = offset / runFrames, lastRun = (offset + count - 1) / runFrames;
            if (offset == 0)
                whole = ranges[firstRun];
            for (int run = firstRun; run <= lastRun; ++run)
            {
                whole.min = std::min (whole.min, ranges[run].min);
                whole.max = std::max (whole.max, ranges[run].max);
            }
            Range& group = groups[(slot / blocksPerGroup) * size_t (numChannels) + size_t (c)];
            if (slot % blocksPerGroup == 0 && offset == 0)
                group = whole;
            group.min = std::min (group.min, whole.min);
            group.max = std::max (group.max, whole.max);
        }
        done += count;
    }

    if (done > 0)
        written.store (start + done, std::memory_order_release); // frames and ranges are complete
    return done;
}

//==============================================================================
// Blocks in and out of memory

Take::RealtimeThread::RealtimeThread() noexcept : before (onRealtimeThread)
{
    onRealtimeThread = true;
}

Take::RealtimeThread::~RealtimeThread()
{
    onRealtimeThread = before;
}

/* RT context: inside a ReadGuard */
const float* Take::samplesFor (int64_t frame) const noexcept
{
    Block* block = blockFor (frame);
    if (block == nullptr)
        return nullptr;
    const uint32_t now = TakeStore::clock.load (std::memory_order_relaxed);
    if (block->lastUse.load (std::memory_order_relaxed) != now)
        block->lastUse.store (now, std::memory_order_relaxed);

    if (const float* samples = block->samples.load (std::memory_order_seq_cst))
        return samples;
    if (onRealtimeThread)
    {
        misses.fetch_add (1, std::memory_order_relaxed);
        return nullptr;
    }
    return loadBlock (frame >> blockShift);
}

/* not on the audio thread; inside a ReadGuard when the samples are used */
const float* Take::loadBlock (int64_t index) const noexcept
{
    Block* block = slots[size_t (index)];
    const Backing* file = backing.load (std::memory_order_acquire);
    if (block == nullptr || file == nullptr || (index + 1) * blockFrames > framesKept())
        return nullptr;
    if (const float* resident = block->samples.load (std::memory_order_seq_cst))
        return resident;

    TakeStore::instance().delayRead();
    const size_t count = size_t (numChannels) * blockFrames;
    const int64_t at = file->dataOffset + index * int64_t (count) * int64_t (sizeof (float));
    const size_t bytes = count * sizeof (float);
    if (file->spill)
    {
        // A spill file holds each block as memory does: its pages are
        // mapped where they lie in the system's cache, nothing is copied.
        void* mapped = ::mmap (nullptr, bytes, PROT_READ, MAP_SHARED | MAP_POPULATE, file->fd, (off_t) at);
        if (mapped == MAP_FAILED)
            return nullptr;
        float* published = nullptr;
        if (! block->samples.compare_exchange_strong (published, static_cast<float*> (mapped),
                                                      std::memory_order_seq_cst))
            ::munmap (mapped, bytes); // another reader brought it back first
        else
            published = static_cast<float*> (mapped);
        block->lastUse.store (TakeStore::clock.load (std::memory_order_relaxed), std::memory_order_relaxed);
        TakeStore::instance().readBack.fetch_add (1, std::memory_order_relaxed);
        broughtBack.store (true, std::memory_order_release);
        return published;
    }

    float* fresh = TakeStore::instance().takeBuffer (numChannels);
    if (fresh == nullptr)
        return nullptr;

    // A take file holds frames interleaved.
    bool ok = false;
    if (numChannels == 1)
    {
        ok = readFully (file->fd, fresh, bytes, at);
    }
    else
    {
        thread_local std::unique_ptr<float[]> interleaved;
        thread_local size_t interleavedSize = 0;
        if (interleavedSize < count)
        {
            interleaved.reset (new (std::nothrow) float[count]);
            interleavedSize = interleaved != nullptr ? count : 0;
        }
        ok = interleaved != nullptr && readFully (file->fd, interleaved.get(), bytes, at);
        if (ok)
            for (int c = 0; c < numChannels; ++c)
            {
                float* out = fresh + size_t (c) * blockFrames;
                const float* in = interleaved.get() + c;
                for (int i = 0; i < blockFrames; ++i)
                    out[i] = in[size_t (i) * size_t (numChannels)];
            }
    }
    if (! ok)
    {
        TakeStore::instance().giveBack (fresh, numChannels);
        return nullptr;
    }

    // The samples stay valid for this reader even if the store lets go of
    // them again at once: it frees them only when no reader is inside.
    float* published = nullptr;
    if (block->samples.compare_exchange_strong (published, fresh, std::memory_order_seq_cst))
        published = fresh;
    else
        TakeStore::instance().giveBack (fresh, numChannels); // another reader brought it back first
    block->lastUse.store (TakeStore::clock.load (std::memory_order_relaxed), std::memory_order_relaxed);
    TakeStore::instance().readBack.fetch_add (1, std::memory_order_relaxed);
    broughtBack.store (true, std::memory_order_release);
    return published;
}

/* RT context */
void Take::noteRealtimeRead (int64_t start, int64_t end, bool reversed) const noexcept
{
    if (! onRealtimeThread || backing.load (std::memory_order_relaxed) == nullptr)
        return;
    realtimeStart.store (start, std::memory_order_relaxed);
    realtimeEnd.store (end, std::memory_order_relaxed);
    realtimeReversed.store (reversed, std::memory_order_relaxed);
    realtimeTick.store (TakeStore::clock.load (std::memory_order_relaxed), std::memory_order_release);
}

void Take::loadRange (int64_t start, int64_t end) const noexcept
{
    const int64_t from = std::max<int64_t> (start, 0) >> blockShift;
    const int64_t to = (std::min (end, framesKept()) + blockFrames - 1) >> blockShift;
    for (int64_t i = from; i < to; ++i)
        (void) loadBlock (i);
}

void Take::prefetch (int64_t start, int64_t end) const noexcept
{
    if (backing.load (std::memory_order_acquire) == nullptr)
        return;
    // Playing is about to start here: the store keeps these (and reads on)
    // as if the audio thread had just read them.
    realtimeStart.store (start, std::memory_order_relaxed);
    realtimeEnd.store (start, std::memory_order_relaxed);
    realtimeReversed.store (false, std::memory_order_relaxed);
    realtimeTick.store (TakeStore::clock.load (std::memory_order_relaxed), std::memory_order_release);
    TakeStore::instance().wake.notify_one(); // to read on from here soon, however idle it was
    loadRange (start, end);
}

bool Take::keepInFile (const std::string& path, int64_t dataOffset)
{
    if (backing.load() != nullptr || dataOffset < 0)
        return false;
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    auto* file = new (std::nothrow) Backing;
    if (file == nullptr)
    {
        ::close (fd);
        return false;
    }
    file->fd = fd;
    file->dataOffset = dataOffset;
    backing.store (file, std::memory_order_release);
    if (! registered)
    {
        registered = true;
        TakeStore::instance().add (*this);
    }
    return true;
}

void Take::setFramesInFile (int64_t n) noexcept
{
    const Backing* file = backing.load (std::memory_order_relaxed);
    if (file == nullptr || file->spill)
        return;
    n = std::min (n, length());
    if (n > kept.load (std::memory_order_relaxed))
        kept.store (n, std::memory_order_release);
}

void Take::allowSpill()
{
    if (registered || backing.load() != nullptr)
        return;
    registered = true;
    TakeStore::instance().add (*this);
}

int64_t Take::blocksInMemory() const noexcept
{
    int64_t n = 0;
    const int64_t used = (length() + blockFrames - 1) >> blockShift;
    for (int64_t i = 0; i < used; ++i)
        if (const Block* block = slots[size_t (i)])
            n += block->samples.load (std::memory_order_relaxed) != nullptr ? 1 : 0;
    return n;
}

//==============================================================================
// Reading

/* RT context */
void Take::read (int64_t start, int64_t n, float* const* dest) const noexcept
{
    readScaled (start, n, dest, 1.0f, false);
}

namespace
{
void scaleCopy (float* __restrict dest, const float* __restrict src, int64_t n, float gain) noexcept
{
    if (gain == 1.0f)
    {
        std::memcpy (dest, src, size_t (n) * sizeof (float));
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        dest[i] = src[i] * gain;
}

/** dest[i] = top[-i] * gain: reads downwards from top. */
void reverseScaleCopy (float* __restrict dest, const float* __restrict top, int64_t n, float gain) noexcept
{
    for (int64_t i = 0; i < n; ++i)
        dest[i] = top[-i] * gain;
}
} // namespace

/* RT context */
void Take::readScaled (int64_t start, int64_t n, float* const* dest, float gain, bool reversed) const noexcept
{
    if (n <= 0 || dest == nullptr)
        return;

    const ReadGuard guard (*this);
    const int64_t len = length();
    const int64_t end = start + n;
    const int64_t lo = std::clamp<int64_t> (start, 0, len); // first frame that exists
    const int64_t hi = std::clamp<int64_t> (end, lo, len);  // end of the frames that exist
    if (lo < hi)
        noteRealtimeRead (lo, hi, reversed);

    // frames [start, lo) and [hi, end) do not exist: zeros, wherever they land
    const int64_t before = lo - start, after = end - hi;
    for (int c = 0; c < numChannels; ++c)
    {
        if (lo >= hi)
        {
            std::memset (dest[c], 0, size_t (n) * sizeof (float));
            continue;
        }
        std::memset (reversed ? dest[c] + (n - before) : dest[c], 0, size_t (before) * sizeof (float));
        std::memset (reversed ? dest[c] : dest[c] + (hi - start), 0, size_t (after) * sizeof (float));
    }
    if (lo >= hi)
        return;

    if (! reversed)
    {
        for (int64_t p = lo; p < hi;)
        {
            const int offset = int (p & blockMask);
            const int64_t count = std::min<int64_t> (hi - p, blockFrames - offset);
            const float* samples = samplesFor (p);
            for (int c = 0; c < numChannels; ++c)
            {
                float* d = dest[c] + (p - start);
                if (samples != nullptr)
                    scaleCopy (d, samples + size_t (c) * blockFrames + offset, count, gain);
                else
                    std::memset (d, 0, size_t (count) * sizeof (float));
            }
            p += count;
        }
        return;
    }

    for (int64_t p = hi; p > lo;) // p: one past the highest frame still to copy
    {
        const int topOffset = int ((p - 1) & blockMask);
        const int64_t count = std::min<int64_t> (p - lo, topOffset + 1);
        const float* samples = samplesFor (p - 1);
        for (int c = 0; c < numChannels; ++c)
        {
            float* d = dest[c] + (end - p);
            if (samples != nullptr)
                reverseScaleCopy (d, samples + size_t (c) * blockFrames + topOffset, count, gain);
            else
                std::memset (d, 0, size_t (count) * sizeof (float));
        }
        p -= count;
    }
}

float Take::sampleAt (int channel, int64_t position) const noexcept
{
    if (channel < 0 || channel >= numChannels || position < 0 || position >= length())
        return 0.0f;
    const ReadGuard guard (*this);
    const float* samples = samplesFor (position);
    return samples != nullptr ? samples[size_t (channel) * blockFrames + size_t (position & blockMask)] : 0.0f;
}

Take::Range Take::minMax (int channel, int64_t start, int64_t end, bool summaryOnly) const noexcept
{
    if (channel < 0 || channel >= numChannels)
        return {};
    const int64_t frames = length();
    int64_t s = std::max<int64_t> (start, 0);
    int64_t e = std::min (end, frames);
    if (s >= e)
        return {};
    if (summaryOnly)
    {
        // A span this long may take in a little more (at most an eighth of it on
        // each side, out to whole groups, blocks or runs): the few largest
        // pieces of the summary then cover it, however long it is.
        const int64_t slack = (e - s) / 8;
        const int64_t unit = slack >= groupFrames             ? groupFrames
                             : slack >= (int64_t) blockFrames ? (int64_t) blockFrames
                             : slack >= (int64_t) runFrames   ? (int64_t) runFrames
                                                              : 1;
        s = (s / unit) * unit;
        e = std::min (frames, ((e + unit - 1) / unit) * unit);
    }

    const ReadGuard guard (*this);
    float mn = std::numeric_limits<float>::infinity();
    float mx = -std::numeric_limits<float>::infinity();

    // Blocks one by one over [from, to): whole ones from their own pair,
    // partial ones from their runs and the samples at the ends.
    const auto blocks = [&] (int64_t from, int64_t to)
    {
        for (int64_t blockStart = from & ~blockMask; blockStart < to; blockStart += blockFrames)
        {
            const Block* block = blockFor (blockStart);
            const int a = int (std::max (from, blockStart) - blockStart);
            const int b = int (std::min (to, blockStart + blockFrames) - blockStart);
            if (block == nullptr)
            {
                mn = std::min (mn, 0.0f);
                mx = std::max (mx, 0.0f);
                continue;
            }
            if (a == 0 && b == blockFrames)
            {
                // A whole block (wholly written: it ends at or before the length)
                // has its own pair.
                const Range& whole = block->whole[(size_t) channel];
                mn = std::min (mn, whole.min);
                mx = std::max (mx, whole.max);
                continue;
            }
            // A block out of memory is not read back for a summary: its partial
            // runs at the ends count whole (a hair wider at most).
            const float* samples = summaryOnly ? nullptr : block->samples.load (std::memory_order_seq_cst);
            if (samples != nullptr)
                samples += size_t (channel) * blockFrames;
            const Range* ranges = block->ranges.get() + size_t (channel) * runsPerBlock;

            const auto scan = [&] (int lo, int hi)
            {
                if (lo >= hi)
                    return;
                if (samples == nullptr)
                {
                    for (int r = lo / runFrames; r <= (hi - 1) / runFrames; ++r)
                    {
                        mn = std::min (mn, ranges[r].min);
                        mx = std::max (mx, ranges[r].max);
                    }
                    return;
                }
                for (int i = lo; i < hi; ++i)
                {
                    mn = std::min (mn, samples[i]);
                    mx = std::max (mx, samples[i]);
                }
            };

            // whole runs [firstRun, lastRun) come from the summary; the ends are scanned
            const int firstRun = (a + runFrames - 1) / runFrames;
            const int lastRun = b / runFrames;
            if (firstRun >= lastRun)
            {
                scan (a, b);
                continue;
            }
            scan (a, firstRun * runFrames);
            for (int r = firstRun; r < lastRun; ++r)
            {
                mn = std::min (mn, ranges[r].min);
                mx = std::max (mx, ranges[r].max);
            }
            scan (lastRun * runFrames, b);
        }
    };

    // Whole groups (wholly written, as e is within the length) in one pass
    // over their pairs; the blocks before and after them one by one.
    const int64_t firstGroup = (s + groupFrames - 1) / groupFrames, endGroup = e / groupFrames;
    if (endGroup > firstGroup)
    {
        blocks (s, firstGroup * groupFrames);
        const Range* group = groups.get() + size_t (channel);
        for (int64_t g = firstGroup; g < endGroup; ++g)
        {
            const Range& r = group[size_t (g) * size_t (numChannels)];
            mn = std::min (mn, r.min);
            mx = std::max (mx, r.max);
        }
        blocks (endGroup * groupFrames, e);
    }
    else
        blocks (s, e);

    if (! (mx >= mn)) // NaN samples: never report a maximum below the minimum
        mx = mn;
    return { mn, mx };
}

size_t Take::memoryBytes() const noexcept
{
    const size_t samplesPerBlock = size_t (numChannels) * blockFrames * sizeof (float);
    const size_t summaryPerBlock = sizeof (Block) + size_t (numChannels) * (runsPerBlock + 1) * sizeof (Range);
    return size_t (blocksMade.load (std::memory_order_relaxed)) * summaryPerBlock
           + size_t (blocksInMemory()) * samplesPerBlock + size_t (numSlots) * sizeof (Block*);
}

} // namespace lorikeet
