#pragma once

#include <cstdint>
#include <vector>

namespace lorikeet
{

/** Interleaved float frames kept in a ring: frame i, counted from the first
    ever written, sits at i % capacity while it is among the last `capacity`. */
struct FrameRing
{
    const float* data = nullptr;
    int64_t capacity = 0;
    int64_t written = 0;
    int channels = 2;

    int64_t oldest() const noexcept { return written > capacity ? written - capacity : 0; }
    const float* frame (int64_t i) const noexcept { return data + (i % capacity) * channels; }
};

/** What a capture that joined a stream after it began missed of its start.

    The server mixes a new stream into its output from its first frame, and a
    capture of that one stream can only hear it from the moment it joins.
    What the output played meanwhile (its monitor) holds the missing start:
    where nothing else sounded then, the monitor's frames are the stream's
    own, bit for bit. */
struct LateStart
{
    enum class Outcome
    {
        wait,      // not enough heard yet, of the stream or of the output
        whole,     // the capture heard the stream from its first sound
        recovered, // the output's frames [from, to) are the start it missed
        unknown    // other sound was playing, or the stream repeats itself: the start cannot be told
    };

    Outcome outcome = Outcome::wait;
    int64_t from = 0, to = 0;
    // The output's frame the capture's first frame was mixed into; -1 while
    // not known. Known for `whole` and `recovered`, and for `unknown` when
    // the capture was found but not what came before it.
    int64_t at = -1;
};

/** Another stream heard apart whose place in the output is known: its
    frames `first` to `first + count` are in `frames`, and its frame i was
    mixed into the output's frame i + offset. */
struct PlacedStream
{
    const float* frames = nullptr;
    int64_t first = 0, count = 0, offset = 0;
};

/** Finds the start a capture missed. `first`: the capture's frames from its
    first one (`frames` of `channels` floats each); `output`: what the output
    played until now, in the same format. The start is taken back to the last
    silence before it, at most `maxMissing` frames; a capture whose first
    `settleFrames` frames are all silence began before the stream's sound. */
LateStart findLateStart (const float* first, int64_t frames, int channels, const FrameRing& output, int64_t maxMissing,
                         int64_t settleFrames);

/** Where a capture sits in the output while other streams sounded too,
    those heard apart and placed: what the output played less theirs, within
    the rounding of the server's mix, is the new stream. Looks at the last
    `searchFrames` of the output. `whole` when it was silent just before
    (nothing missed), `unknown` with `at` when it sounded (its start may be
    missing), `wait` when it is not found (not sent yet, or other sound). */
LateStart placeAmong (const float* first, int64_t frames, int channels, const FrameRing& output,
                      const std::vector<PlacedStream>& others, int64_t searchFrames);

} // namespace lorikeet
