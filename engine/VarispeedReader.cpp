/*
 * Streams a track's take through its edit list into a left and right block, resampling with one
 * two-channel sinc interpolator whenever the take's rate times its speed differs from the render
 * rate. prepare must run before read. When resampling, read keeps a queue of rendered source
 * samples: fill tops it up and read shifts it down as the interpolator consumes it.
 * sourceReadPosition is the take position just past the queue, so sourceReadPosition - buffered is
 * where the interpolator reads next, and restartAt re-primes the interpolator when that no longer
 * fits.
 */
#include "engine/VarispeedReader.h"

#include <cmath>
#include <cstring>

namespace lorikeet
{

void VarispeedReader::prepare (int maxBlock)
{
    // Eight times the block covers the fastest read, plus a margin; at maxBlock 512 this is 4096 +
    // 1536 = 5632 samples.
    sourceCapacity = (int) std::ceil (std::max (1, maxBlock) * maxRatio) + 1536;
    sourceLeft.assign ((size_t) sourceCapacity, 0.0f);
    sourceRight.assign ((size_t) sourceCapacity, 0.0f);
    scratch.assign ((size_t) (4 * latency), 0.0f); // a primed stretch of each channel
    reset();
}

void VarispeedReader::reset() noexcept
{
    resampling = false;
    buffered = 0;
    expectedPosition = 0;
    sourceReadPosition = 0;
    interpolator.reset();
}

void VarispeedReader::fill (const Track& track, int wanted) noexcept
{
    while (buffered < wanted)
    {
        // Renders at most 1024 samples per call and never past the buffer's end, so a full buffer
        // ends the loop short of wanted.
        const int chunk = std::min (sourceCapacity - buffered, 1024);
        if (chunk <= 0)
            break;
        float* outs[2] = { sourceLeft.data() + buffered, sourceRight.data() + buffered };
        renderEdited (*track.take, track.edits, sourceReadPosition, chunk, outs, 2);
        sourceReadPosition += chunk;
        buffered += chunk;
    }
}

/* RT context */
void VarispeedReader::restartAt (const Track& track, int64_t readPosition) noexcept
{
    // Prime the interpolator's history with the 200 source samples before the
    // read position (100 of them the latency), so the first output sample is
    // already the take's sound rather than the tail of silence.
    interpolator.reset();
    constexpr int history = 2 * latency;
    float* outs[2] = { sourceLeft.data(), sourceRight.data() };
    // Renders the 200 samples ending just before readPosition into the fronts of the buffers;
    // buffered = 0 below lets fill overwrite them afterwards.
    renderEdited (*track.take, track.edits, readPosition - history, history, outs, 2);
    interpolator.process (1.0, sourceLeft.data(), sourceRight.data(), scratch.data(), scratch.data() + history,
                          history);
    sourceReadPosition = readPosition;
    buffered = 0;
}

/* RT context */
void VarispeedReader::read (const Track& track, double renderRate, int64_t position, int n, float* left,
                            float* right) noexcept
{
    if (! track.hasTake())
    {
        std::fill_n (left, n, 0.0f);
        std::fill_n (right, n, 0.0f);
        return;
    }

    const double ratio = track.take->sampleRate * (double) track.mix.speed / renderRate;
    const int64_t local = position - track.offset;

    if (std::abs (ratio - 1.0) < 1.0e-12)
    {
        // Clearing this makes the next resampled block re-prime rather than continue from a stale
        // queue position.
        resampling = false;
        float* outs[2] = { left, right };
        renderEdited (*track.take, track.edits, local, n, outs, 2);
        return;
    }

    const double speed = std::min (ratio, maxRatio);
    // Uses the unclamped ratio, so the position follows the timeline even above 8. Ratio 2 at
    // local 1000 gives 2000 + 100 = 2100, the extra 100 covering the interpolator's latency.
    const int64_t wantedRead = (int64_t) std::floor (ratio * (double) local) + latency;

    // A block carries on only if it follows straight from the last resampled block and the queue's
    // read point is within 4 samples of the wanted one. A jump, a pass-through block in between or
    // larger drift re-primes.
    const bool continues =
        resampling && position == expectedPosition && std::abs ((sourceReadPosition - buffered) - wantedRead) < 5;
    if (! continues)
    {
        restartAt (track, wantedRead);
        resampling = true;
    }

    // Enough source for this block at the speed the interpolator reads.
    const int needed = (int) std::min<double> (std::ceil (speed * n) + 4.0, (double) sourceCapacity);
    fill (track, needed);

    // Bounded by buffered with wrap-around 0, so a short queue feeds zeros rather than reading
    // past its end.
    const int used = interpolator.process (speed, sourceLeft.data(), sourceRight.data(), left, right, n, buffered, 0);

    // used can exceed buffered when zeros were fed; only real samples leave the queue, and the
    // rest move to the front.
    const int consumed = std::min (used, buffered);
    if (consumed > 0)
    {
        const int rest = buffered - consumed;
        std::memmove (sourceLeft.data(), sourceLeft.data() + consumed, (size_t) rest * sizeof (float));
        std::memmove (sourceRight.data(), sourceRight.data() + consumed, (size_t) rest * sizeof (float));
        buffered = rest;
    }
    expectedPosition = position + n;
}

} // namespace lorikeet
