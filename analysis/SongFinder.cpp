#include "analysis/SongFinder.h"

#include <cmath>

namespace lorikeet
{

std::vector<int64_t> findSongDividers (const Take& take, const TakeEdits& edits, const GapSearch& search)
{
    const int64_t window = (int64_t) (take.sampleRate * 0.05);
    const int64_t keptStart = edits.trimIn, keptEnd = edits.trimOut;
    if (window <= 0 || keptEnd <= keptStart)
        return {};
    const double threshold = search.thresholdDb > -100.0f ? std::pow (10.0, (double) search.thresholdDb * 0.05) : 0.0;

    // One flag per window: loud or quiet.
    std::vector<bool> loud;
    loud.reserve ((size_t) ((keptEnd - keptStart) / window + 1));
    std::vector<float> left ((size_t) window), right ((size_t) window);
    float* outputs[2] = { left.data(), right.data() };
    for (int64_t at = keptStart; at < keptEnd; at += window)
    {
        const int n = (int) std::min (window, keptEnd - at);
        renderEdited (take, edits, at, n, outputs, 2);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) left[(size_t) i] * (double) left[(size_t) i]
                   + (double) right[(size_t) i] * (double) right[(size_t) i];
        loud.push_back (std::sqrt (sum / (2.0 * n)) > threshold);
    }

    const auto windows = (int64_t) loud.size();
    const auto minimumRun = std::max<int64_t> ((int64_t) (search.minimumGapSeconds / 0.05), 1);
    std::vector<int64_t> candidates;
    for (int64_t w = 0; w < windows;)
    {
        if (loud[(size_t) w])
        {
            ++w;
            continue;
        }
        const int64_t first = w;
        while (w < windows && ! loud[(size_t) w])
            ++w;
        const int64_t firstLoud = w; // the loud sentinel after the last window when w == windows
        const bool isGap = first > 0 && firstLoud < windows && firstLoud - first >= minimumRun;
        if (isGap)
            candidates.push_back (keptStart + window * ((first + firstLoud) / 2));
    }

    const auto minimumSong = (int64_t) (take.sampleRate * search.minimumSongSeconds);
    std::vector<int64_t> kept;
    int64_t previous = keptStart;
    for (auto c : candidates)
        if (c - previous >= minimumSong)
        {
            kept.push_back (c);
            previous = c;
        }
    if (! kept.empty() && keptEnd - kept.back() < minimumSong)
        kept.pop_back();
    return kept;
}

} // namespace lorikeet
