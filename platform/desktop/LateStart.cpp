#include "platform/desktop/LateStart.h"

#include <algorithm>

namespace lorikeet
{

namespace
{
// Frames of the capture that must sit unchanged in the output to say where it joined.
constexpr int64_t matchFrames = 64;
// A run of this much exact silence in the output ends a stream's start.
constexpr int64_t silenceRun = 32;

bool silent (const float* frame, int channels) noexcept
{
    return std::all_of (frame, frame + channels, [] (float x) { return x == 0.0f; });
}

/** The capture's first frame with sound (`frames` when none has). */
int64_t firstSound (const float* first, int64_t frames, int channels) noexcept
{
    int64_t sound = 0;
    while (sound < frames && silent (first + sound * channels, channels))
        ++sound;
    return sound;
}

bool same (const float* a, const float* b, int channels) noexcept
{
    return std::equal (a, a + channels, b);
}
} // namespace

LateStart findLateStart (const float* first, int64_t frames, int channels, const FrameRing& output, int64_t maxMissing,
                         int64_t settleFrames)
{
    LateStart result;
    if (output.capacity <= 0 || output.channels != channels)
    {
        result.outcome = LateStart::Outcome::unknown;
        return result;
    }

    const int64_t sound = firstSound (first, frames, channels);
    if (sound == frames)
    {
        if (frames >= settleFrames)
            result.outcome = LateStart::Outcome::whole;
        return result;
    }
    if (frames - sound < matchFrames)
        return result;

    // Where it sits in what the output played: exactly one place, or the
    // stream repeats itself (a steady tone) and cannot be placed.
    const float* probe = first + sound * channels;
    int64_t at = -1;
    int found = 0;
    for (int64_t q = output.oldest(); q + matchFrames <= output.written && found < 2; ++q)
    {
        if (! same (output.frame (q), probe, channels))
            continue;
        int64_t i = 1;
        while (i < matchFrames && same (output.frame (q + i), probe + i * channels, channels))
            ++i;
        if (i == matchFrames)
        {
            at = q;
            ++found;
        }
    }
    if (found == 0)
        return result; // the output has not sent it yet, or it holds other sound too
    if (found > 1)
    {
        result.outcome = LateStart::Outcome::unknown;
        return result;
    }

    // The capture's own leading silence must be silence in the output too:
    // anything there is another's sound.
    const int64_t joined = at - sound;
    result.at = joined;
    for (int64_t i = std::max (joined, output.oldest()); i < at; ++i)
        if (! silent (output.frame (i), channels))
        {
            result.outcome = LateStart::Outcome::unknown;
            return result;
        }
    if (joined < output.oldest())
    {
        result.outcome = LateStart::Outcome::whole;
        return result;
    }

    // Back from there to the silence before the stream's first sound.
    int64_t start = joined, run = 0;
    for (int64_t i = joined - 1;; --i)
    {
        if (i < output.oldest() || joined - i > maxMissing)
        {
            result.outcome = start == joined ? LateStart::Outcome::whole : LateStart::Outcome::unknown;
            return result;
        }
        if (silent (output.frame (i), channels))
        {
            if (++run >= silenceRun)
                break;
        }
        else
        {
            run = 0;
            start = i;
        }
    }
    if (start == joined)
    {
        result.outcome = LateStart::Outcome::whole;
        return result;
    }
    result.outcome = LateStart::Outcome::recovered;
    result.from = start;
    result.to = joined;
    return result;
}

LateStart placeAmong (const float* first, int64_t frames, int channels, const FrameRing& output,
                      const std::vector<PlacedStream>& others, int64_t searchFrames)
{
    LateStart result;
    if (output.capacity <= 0 || output.channels != channels)
    {
        result.outcome = LateStart::Outcome::unknown;
        return result;
    }
    const int64_t sound = firstSound (first, frames, channels);
    if (frames - sound < matchFrames)
        return result;

    // The output less the others at one of its frames, and how far off a
    // match may be: the server rounds each sum once, and so does the
    // subtraction. False where an other's frames there are not known.
    const auto residual = [&] (int64_t q, int c, float& value, float& tolerance)
    {
        const float mixed = output.frame (q)[c];
        double rest = (double) mixed, size = (double) std::abs (mixed);
        for (const auto& o : others)
        {
            const int64_t i = q - o.offset;
            if (i < 0)
                continue; // it had not begun
            if (i < o.first || i >= o.first + o.count)
                return false;
            const float x = o.frames[(i - o.first) * channels + c];
            rest -= (double) x;
            size += (double) std::abs (x);
        }
        value = (float) rest;
        tolerance = (float) (size * 2.5e-7) + 1.0e-30f;
        return true;
    };
    const auto matchesAt = [&] (int64_t q, int64_t i)
    {
        for (int c = 0; c < channels; ++c)
        {
            float r = 0.0f, tol = 0.0f;
            if (! residual (q, c, r, tol))
                return false;
            const float x = first[i * channels + c];
            if (std::abs (r - x) > tol + std::abs (x) * 2.5e-7f)
                return false;
        }
        return true;
    };

    const int64_t from = std::max (output.oldest(), output.written - searchFrames);
    int64_t at = -1;
    int found = 0;
    for (int64_t q = from; q + matchFrames <= output.written && found < 2; ++q)
    {
        int64_t i = 0;
        while (i < matchFrames && matchesAt (q + i, sound + i))
            ++i;
        if (i == matchFrames)
        {
            at = q;
            ++found;
        }
    }
    if (found == 0)
        return result;
    result.outcome = LateStart::Outcome::unknown;
    if (found > 1)
        return result;

    // Placed. Silent just before its first sound: nothing of it was missed.
    const int64_t joined = at - sound;
    result.at = joined;
    for (int64_t i = 1; i <= silenceRun; ++i)
    {
        const int64_t q = at - i;
        if (q < output.oldest())
            return result;
        for (int c = 0; c < channels; ++c)
        {
            float r = 0.0f, tol = 0.0f;
            if (! residual (q, c, r, tol) || std::abs (r) > tol)
                return result;
        }
    }
    result.outcome = LateStart::Outcome::whole;
    return result;
}

} // namespace lorikeet
