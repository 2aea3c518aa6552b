#pragma once

#include <cstdint>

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
};

/** Finds the start a capture missed. `first`: the capture's frames from its
    first one (`frames` of `channels` floats each); `output`: what the output
    played until now, in the same format. The start is taken back to the last
    silence before it, at most `maxMissing` frames; a capture whose first
    `settleFrames` frames are all silence began before the stream's sound. */
LateStart findLateStart (const float* first, int64_t frames, int channels, const FrameRing& output, int64_t maxMissing,
                         int64_t settleFrames);

} // namespace lorikeet
