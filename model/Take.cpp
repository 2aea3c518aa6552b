// Take storage. This file is also compiled on its own into the take's
// ThreadSanitizer test program, so it uses the standard library only.
#include "model/Take.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace lorikeet
{

/** One block of 65536 frames: channel-major samples and one (min, max) pair
    per 256-frame run and channel, all zero when made. */
struct Take::Block
{
    std::unique_ptr<float[]> samples; // numChannels * blockFrames
    std::unique_ptr<Range[]> ranges;  // numChannels * runsPerBlock
};

namespace
{
constexpr int blockShift = 16;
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
      slots (new Block*[size_t (numSlots)]())
{
}

Take::~Take()
{
    for (int64_t i = 0; i < numSlots; ++i)
        delete slots[size_t (i)];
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
                block->samples.reset (new (std::nothrow) float[size_t (numChannels) * blockFrames]());
                block->ranges.reset (new (std::nothrow) Range[size_t (numChannels) * runsPerBlock]);
            }
            if (block == nullptr || block->samples == nullptr || block->ranges == nullptr)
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
            std::memcpy (block->samples.get() + size_t (c) * blockFrames + offset, src,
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
        }
        done += count;
    }

    if (done > 0)
        written.store (start + done, std::memory_order_release); // frames and ranges are complete
    return done;
}

/* RT context */
void Take::read (int64_t start, int64_t n, float* const* dest) const noexcept
{
    if (n <= 0 || dest == nullptr)
        return;

    const int64_t len = length();
    const int64_t end = start + n;
    const int64_t lo = std::clamp<int64_t> (start, 0, len); // first frame that exists
    const int64_t hi = std::clamp<int64_t> (end, lo, len);  // end of the frames that exist

    for (int c = 0; c < numChannels; ++c)
    {
        float* out = dest[c];
        if (lo >= hi)
        {
            std::memset (out, 0, size_t (n) * sizeof (float));
            continue;
        }
        if (lo > start)
            std::memset (out, 0, size_t (lo - start) * sizeof (float));

        for (int64_t p = lo; p < hi;)
        {
            const int offset = int (p & blockMask);
            const int64_t count = std::min<int64_t> (hi - p, blockFrames - offset);
            float* d = out + (p - start);
            if (const Block* block = blockFor (p))
                std::memcpy (d, block->samples.get() + size_t (c) * blockFrames + offset,
                             size_t (count) * sizeof (float));
            else
                std::memset (d, 0, size_t (count) * sizeof (float));
            p += count;
        }

        if (hi < end)
            std::memset (out + (hi - start), 0, size_t (end - hi) * sizeof (float));
    }
}

namespace
{
void scaleCopy (float* __restrict dest, const float* __restrict src, int64_t n, float gain) noexcept
{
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
    if (! reversed && gain == 1.0f)
    {
        read (start, n, dest);
        return;
    }
    if (n <= 0 || dest == nullptr)
        return;

    const int64_t len = length();
    const int64_t end = start + n;
    const int64_t lo = std::clamp<int64_t> (start, 0, len);
    const int64_t hi = std::clamp<int64_t> (end, lo, len);

    for (int c = 0; c < numChannels; ++c)
    {
        float* out = dest[c];
        if (lo >= hi)
        {
            std::memset (out, 0, size_t (n) * sizeof (float));
            continue;
        }
        // frames [start, lo) and [hi, end) do not exist: zeros, wherever they land
        const int64_t before = lo - start, after = end - hi;
        std::memset (reversed ? out + (n - before) : out, 0, size_t (before) * sizeof (float));
        std::memset (reversed ? out : out + (hi - start), 0, size_t (after) * sizeof (float));

        if (! reversed)
        {
            for (int64_t p = lo; p < hi;)
            {
                const int offset = int (p & blockMask);
                const int64_t count = std::min<int64_t> (hi - p, blockFrames - offset);
                float* d = out + (p - start);
                if (const Block* block = blockFor (p))
                    scaleCopy (d, block->samples.get() + size_t (c) * blockFrames + offset, count, gain);
                else
                    std::memset (d, 0, size_t (count) * sizeof (float));
                p += count;
            }
        }
        else
        {
            for (int64_t p = hi; p > lo;) // p: one past the highest frame still to copy
            {
                const int topOffset = int ((p - 1) & blockMask);
                const int64_t count = std::min<int64_t> (p - lo, topOffset + 1);
                float* d = out + (end - p);
                if (const Block* block = blockFor (p - 1))
                    reverseScaleCopy (d, block->samples.get() + size_t (c) * blockFrames + topOffset, count, gain);
                else
                    std::memset (d, 0, size_t (count) * sizeof (float));
                p -= count;
            }
        }
    }
}

float Take::sampleAt (int channel, int64_t position) const noexcept
{
    if (channel < 0 || channel >= numChannels || position < 0 || position >= length())
        return 0.0f;
    const Block* block = blockFor (position);
    return block != nullptr ? block->samples[size_t (channel) * blockFrames + size_t (position & blockMask)] : 0.0f;
}

Take::Range Take::minMax (int channel, int64_t start, int64_t end) const noexcept
{
    if (channel < 0 || channel >= numChannels)
        return {};
    const int64_t s = std::max<int64_t> (start, 0);
    const int64_t e = std::min (end, length());
    if (s >= e)
        return {};

    float mn = std::numeric_limits<float>::infinity();
    float mx = -std::numeric_limits<float>::infinity();

    for (int64_t blockStart = s & ~blockMask; blockStart < e; blockStart += blockFrames)
    {
        const Block* block = blockFor (blockStart);
        const int a = int (std::max (s, blockStart) - blockStart);
        const int b = int (std::min (e, blockStart + blockFrames) - blockStart);
        if (block == nullptr)
        {
            mn = std::min (mn, 0.0f);
            mx = std::max (mx, 0.0f);
            continue;
        }
        const float* samples = block->samples.get() + size_t (channel) * blockFrames;
        const Range* ranges = block->ranges.get() + size_t (channel) * runsPerBlock;

        const auto scan = [&] (int from, int to)
        {
            for (int i = from; i < to; ++i)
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

    if (! (mx >= mn)) // NaN samples: never report a maximum below the minimum
        mx = mn;
    return { mn, mx };
}

size_t Take::memoryBytes() const noexcept
{
    const size_t perBlock =
        sizeof (Block) + size_t (numChannels) * (blockFrames * sizeof (float) + runsPerBlock * sizeof (Range));
    return size_t (blocksMade.load (std::memory_order_relaxed)) * perBlock + size_t (numSlots) * sizeof (Block*);
}

} // namespace lorikeet
