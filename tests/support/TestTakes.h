#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "model/Tape.h"

namespace lorikeet::test
{

/** A take filled with a deterministic signal: value(channel, frame). */
template <typename F>
std::shared_ptr<Take> makeTake (int64_t frames, double rate, int channels, F value)
{
    auto take = std::make_shared<Take> (rate, channels, std::max (1.0, (double) frames / rate + 1.0));
    std::vector<float> l (4096), r (4096);
    for (int64_t start = 0; start < frames; start += 4096)
    {
        const int n = (int) std::min<int64_t> (4096, frames - start);
        for (int i = 0; i < n; ++i)
        {
            l[(size_t) i] = value (0, start + i);
            r[(size_t) i] = value (1, start + i);
        }
        const float* chans[2] = { l.data(), r.data() };
        take->append (chans, n);
    }
    return take;
}

/** A 440 Hz sine at half scale. */
inline std::shared_ptr<Take> makeSineTake (int64_t frames, double rate = 48000.0, int channels = 2)
{
    return makeTake (frames, rate, channels,
                     [rate] (int, int64_t f)
                     { return 0.5f * (float) std::sin (2.0 * 3.14159265358979323846 * 440.0 * (double) f / rate); });
}

/** A tape whose track `index` holds `take` (tracks added up to that index). */
inline TapeState tapeWithTake (std::shared_ptr<Take> take, int trackCount = 1, int index = 0,
                               const juce::String& name = "Take 1")
{
    TapeState tape;
    for (int i = 0; i < trackCount; ++i)
        tape.addTrack();
    tape.putTake (index, std::move (take), name, 0);
    return tape;
}

} // namespace lorikeet::test
