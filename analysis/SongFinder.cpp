#include "analysis/SongFinder.h"

#include <algorithm>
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

    // One level per window; quiet at or below the threshold.
    std::vector<double> levels;
    levels.reserve ((size_t) ((keptEnd - keptStart) / window + 1));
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
        levels.push_back (std::sqrt (sum / (2.0 * n)));
    }
    const auto loud = [&] (int64_t w) { return levels[(size_t) w] > threshold; };

    struct Candidate
    {
        int64_t position;
        int64_t windows; // how long the quiet run is
        double level;    // its RMS level
    };
    const auto windows = (int64_t) levels.size();
    const auto minimumRun = std::max<int64_t> ((int64_t) (search.minimumGapSeconds / 0.05), 1);
    std::vector<Candidate> candidates;
    for (int64_t w = 0; w < windows;)
    {
        if (loud (w))
        {
            ++w;
            continue;
        }
        const int64_t first = w;
        double sum = 0.0;
        while (w < windows && ! loud (w))
        {
            sum += levels[(size_t) w] * levels[(size_t) w];
            ++w;
        }
        const int64_t firstLoud = w; // the loud sentinel after the last window when w == windows
        const bool isGap = first > 0 && firstLoud < windows && firstLoud - first >= minimumRun;
        if (isGap)
            candidates.push_back ({ keptStart + window * ((first + firstLoud) / 2), firstLoud - first,
                                    std::sqrt (sum / (double) (firstLoud - first)) });
    }

    // Gaps closer together than the shortest song cannot all be dividers. The
    // longer gap wins, then the quieter one, so a short near-silent break
    // inside a song never takes the place of the real gap after it.
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const Candidate& x, const Candidate& y)
                      { return x.windows != y.windows ? x.windows > y.windows : x.level < y.level; });
    const auto minimumSong = (int64_t) (take.sampleRate * search.minimumSongSeconds);
    std::vector<int64_t> kept;
    for (auto& c : candidates)
    {
        if (c.position - keptStart < minimumSong || keptEnd - c.position < minimumSong)
            continue;
        const bool clear = std::all_of (kept.begin(), kept.end(),
                                        [&] (int64_t k) { return std::abs (c.position - k) >= minimumSong; });
        if (clear)
            kept.push_back (c.position);
    }
    std::sort (kept.begin(), kept.end());
    return kept;
}

} // namespace lorikeet
