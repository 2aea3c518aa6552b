#pragma once

// Judging a recording against the signal that was played, sample by sample,
// and telling what went wrong where it is not the same.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace test
{

struct SignalMatch
{
    int64_t wrong = 0;       // frames that differ
    int64_t firstWrong = -1; // the first of them, as a frame of the signal
    int64_t shift = 0;       // from there the recording goes on this many frames later in the signal (0: nowhere near)
    // The two ways PipeWire loses a cycle under load, each with the rest of
    // the recording exact: a forward skip of whole 128-frame pieces (the
    // cycle never reached the recording), or silence of that length in its
    // place (the capture missed the cycle and kept time).
    int64_t skippedFrames = 0;
    int64_t silencedFrames = 0;
    // Where, if anywhere in the signal, the recording 1,024 frames after the
    // first difference is found (-1: nowhere), as a frame of the signal.
    int64_t laterFoundAt = -1;
};

/** Compares a recording with the signal it should hold: interleaved stereo,
    `recorded[0]` heard as `signal[0]`, over the signal's `frames` frames. */
inline SignalMatch matchSignal (const std::vector<float>& recorded, const std::vector<float>& signal, int64_t frames)
{
    SignalMatch m;
    const auto recordedFrames = (int64_t) recorded.size() / 2;
    const auto same = [&] (int64_t at, int64_t wanted)
    {
        return at < recordedFrames && recorded[(size_t) at * 2] == signal[(size_t) wanted * 2]
               && recorded[(size_t) at * 2 + 1] == signal[(size_t) wanted * 2 + 1];
    };
    for (int64_t i = 0; i < frames; ++i)
        if (! same (i, i))
        {
            ++m.wrong;
            if (m.firstWrong < 0)
                m.firstWrong = i;
        }
    if (m.firstWrong < 0)
        return m;

    const auto exactFrom = [&] (int64_t at, int64_t wanted)
    {
        for (; wanted < frames; ++at, ++wanted)
            if (! same (at, wanted))
                return false;
        return true;
    };
    const int64_t at = m.firstWrong;
    for (int64_t d = -8192; d <= 8192 && m.shift == 0; ++d)
    {
        bool here = d != 0;
        for (int64_t i = 0; i < 64 && here; ++i)
            here = at + d + i >= 0 && at + d + i < frames && same (at + i, at + d + i);
        if (here)
            m.shift = d;
    }
    if (m.shift > 0 && m.shift % 128 == 0 && exactFrom (at, at + m.shift))
        m.skippedFrames = m.shift;

    int64_t silent = 0;
    while (at + silent < recordedFrames && recorded[(size_t) (at + silent) * 2] == 0.0f
           && recorded[(size_t) (at + silent) * 2 + 1] == 0.0f)
        ++silent;
    silent -= silent % 128;
    if (silent > 0 && silent <= 8192 && exactFrom (at + silent, at + silent))
        m.silencedFrames = silent;

    const int64_t later = at + 1024;
    for (int64_t p = 0; p + 64 <= frames && m.laterFoundAt < 0 && later + 64 <= recordedFrames; ++p)
    {
        bool here = true;
        for (int64_t i = 0; i < 64 && here; ++i)
            here = same (later + i, p + i);
        if (here)
            m.laterFoundAt = p;
    }
    return m;
}

/** Frames of a recording from `from` on that are neither silence nor any
    frame of the signal within `reach` frames of their own place: audio that
    is none of what was played. */
inline int64_t foreignFrames (const std::vector<float>& recorded, const std::vector<float>& signal, int64_t from,
                              int64_t reach)
{
    const auto recordedFrames = (int64_t) recorded.size() / 2, signalFrames = (int64_t) signal.size() / 2;
    const auto same = [&] (int64_t at, int64_t wanted)
    {
        return wanted >= 0 && wanted < signalFrames && recorded[(size_t) at * 2] == signal[(size_t) wanted * 2]
               && recorded[(size_t) at * 2 + 1] == signal[(size_t) wanted * 2 + 1];
    };
    int64_t foreign = 0, shift = 0;
    for (int64_t i = std::max<int64_t> (0, from); i < recordedFrames && i < signalFrames + reach; ++i)
    {
        if (recorded[(size_t) i * 2] == 0.0f && recorded[(size_t) i * 2 + 1] == 0.0f)
            continue;
        if (same (i, i + shift))
            continue;
        bool found = false;
        for (int64_t d = -reach; d <= reach && ! found; ++d)
            if (same (i, i + d))
            {
                shift = d;
                found = true;
            }
        foreign += found ? 0 : 1;
    }
    return foreign;
}

} // namespace test
