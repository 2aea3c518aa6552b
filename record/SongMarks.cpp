/*
 * Places song dividers in a recorded take. quietestPoint scores 20 ms windows around a noted
 * position and returns the middle of the quietest stretch. divideNotedSongs sorts the noted songs,
 * snaps each to such a point, and keeps it only when it lies at least 5 s after the previous
 * divider and 5 s before the take's end. The names always hold one more entry than the dividers.
 */
#include "record/SongMarks.h"

#include <algorithm>
#include <cmath>

namespace lorikeet
{

int64_t quietestPoint (const Take& take, int64_t position, double halfWidthSeconds)
{
    const double rate = take.sampleRate;
    // At 48 kHz a window is 960 frames; when the range cannot hold two windows, position comes
    // back unchanged.
    const int64_t window = (int64_t) (rate * 0.02);
    const int64_t length = take.length();
    const int64_t begin = std::max<int64_t> (0, (int64_t) ((double) position - rate * halfWidthSeconds));
    const int64_t end = std::min<int64_t> (length, (int64_t) ((double) position + rate * halfWidthSeconds));
    if (window <= 0 || end - begin < 2 * window)
        return position;

    // A partial window at the end of the range is left out.
    const int count = (int) ((end - begin) / window);
    std::vector<double> rms ((size_t) count);
    std::vector<float> left ((size_t) window), right ((size_t) window);
    float* channels[2] = { left.data(), right.data() };
    for (int w = 0; w < count; ++w)
    {
        take.read (begin + w * window, window, channels);
        double sum = 0.0;
        for (int64_t i = 0; i < window; ++i)
        {
            const double l = left[(size_t) i];
            sum += l * l;
            if (take.numChannels > 1)
                sum += (double) right[(size_t) i] * (double) right[(size_t) i];
        }
        rms[(size_t) w] = std::sqrt (sum / (double) window);
    }

    int best = 0;
    double bestScore = 0.0;
    for (int w = 0; w < count; ++w)
    {
        const double centre = (double) (begin + w * window) + (double) window / 2.0;
        // Distance adds 5 % to the score per second, so a window 2 s away must be about 9 %
        // quieter than one at the position to win. The small constant keeps distance deciding
        // between windows of digital silence.
        const double score = (rms[(size_t) w] + 0.000001) * (1.0 + std::abs (centre - (double) position) / rate * 0.05);
        if (w == 0 || score < bestScore)
        {
            best = w;
            bestScore = score;
        }
    }

    // Neighbours up to twice the best window's level widen the stretch on both sides, and the
    // result is the centre of that run, so a long pause is cut in its middle.
    const double limit = 2.0 * rms[(size_t) best] + 0.00001;
    int first = best, last = best;
    while (first > 0 && rms[(size_t) first - 1] <= limit)
        --first;
    while (last < count - 1 && rms[(size_t) last + 1] <= limit)
        ++last;
    return begin + window / 2 + window * (first + last) / 2;
}

SongDivision divideNotedSongs (std::vector<NotedSong> noted, const Take& take)
{
    SongDivision result;
    // The first name is for the song starting at 0, and it exists even when nothing was noted.
    result.names.emplace_back();
    if (noted.empty())
        return result;
    std::stable_sort (noted.begin(), noted.end(),
                      [] (const NotedSong& a, const NotedSong& b) { return a.position < b.position; });

    // g is 5 s in frames, 240000 at 48 kHz.
    const int64_t g = (int64_t) std::llround (take.sampleRate * 5.0);
    const int64_t length = take.length();
    size_t next = 0;
    // A first entry within 5 s of the start names the first song instead of making a divider.
    if (noted.front().position < g)
    {
        result.names.front() = noted.front().tags;
        next = 1;
    }

    int64_t previous = 0;
    for (; next < noted.size(); ++next)
    {
        const auto& entry = noted[next];
        const bool titled = entry.tags.title.isNotEmpty();
        const int64_t at = quietestPoint (take, entry.position, titled ? 4.0 : 2.0);
        // previous starts at 0, so this also applies near the start. Too close to the last
        // divider: a titled entry renames the song that divider began, and a MARK is dropped.
        if (at < previous + g)
        {
            if (titled)
                result.names.back() = entry.tags;
            continue;
        }
        if (length - at < g)
            continue;
        result.dividers.push_back (at);
        result.names.push_back (entry.tags);
        previous = at;
    }
    return result;
}

} // namespace lorikeet
