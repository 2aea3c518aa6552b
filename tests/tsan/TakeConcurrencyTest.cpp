// A growing take read while it is written, built with ThreadSanitizer: one
// writer thread appends a known signal in random-sized pieces while reader
// threads read random ranges below the length they observed and check every
// value, the min/max summary and single samples.

#include "model/Take.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace lorikeet
{
namespace
{
float expected (int channel, int64_t frame)
{
    const int64_t v = (frame * 7919 + channel * 104729 + 13) % 65521;
    return float (v - 32760) / 32768.0f;
}

struct ReaderReport
{
    int64_t reads = 0, mismatches = 0, badRanges = 0, shrinks = 0;
};

void readWhileWriting (const Take& take, const std::atomic<bool>& writing, unsigned seed, ReaderReport& report)
{
    std::mt19937 rng (seed);
    std::vector<float> l, r;
    int64_t lastLength = 0;
    bool finalPass = false;
    while (! finalPass)
    {
        finalPass = ! writing.load (std::memory_order_acquire);
        const int64_t len = take.length();
        if (len < lastLength)
            ++report.shrinks;
        lastLength = len;
        if (len == 0)
        {
            std::this_thread::yield();
            continue;
        }

        // a range below the observed length, often near its end where the writer is
        const bool nearEnd = rng() % 2 == 0;
        const int64_t n = std::min<int64_t> (len, 1 + int64_t (rng() % 5000));
        const int64_t start = nearEnd ? len - n : int64_t (rng() % uint64_t (len - n + 1));
        l.assign (size_t (n), -9.0f);
        r.assign (size_t (n), -9.0f);
        float* dest[2] = { l.data(), r.data() };
        take.read (start, n, dest);
        for (int64_t i = 0; i < n; ++i)
            if (l[size_t (i)] != expected (0, start + i) || r[size_t (i)] != expected (1, start + i))
                ++report.mismatches;

        // min/max against the known signal, over short and summary-sized ranges
        for (const int64_t span : { n, std::min<int64_t> (len - start, 1 + int64_t (rng() % 20000)) })
        {
            const int c = int (rng() % 2);
            const auto got = take.minMax (c, start, start + span);
            float mn = expected (c, start), mx = mn;
            for (int64_t i = start; i < start + span; ++i)
            {
                mn = std::min (mn, expected (c, i));
                mx = std::max (mx, expected (c, i));
            }
            if (got.min != mn || got.max != mx)
                ++report.badRanges;
        }

        // the same range last frame first, as a reversed piece of an edit list reads it
        take.readScaled (start, n, dest, 1.0f, true);
        for (int64_t i = 0; i < n; ++i)
            if (l[size_t (i)] != expected (0, start + n - 1 - i) || r[size_t (i)] != expected (1, start + n - 1 - i))
                ++report.mismatches;

        const int64_t at = int64_t (rng() % uint64_t (len));
        if (take.sampleAt (1, at) != expected (1, at))
            ++report.mismatches;
        ++report.reads;
    }
}

TEST (TakeConcurrency, ReadersSeeOnlyCompleteFramesWhileTheWriterAppends)
{
    const int64_t total = 1500000; // about 23 blocks
    Take take (48000.0, 2, 40.0);
    ASSERT_GE (take.capacity, total);

    std::atomic<bool> writing { true };
    constexpr int numReaders = 3;
    std::vector<ReaderReport> reports (numReaders);
    std::vector<std::thread> readers;
    for (int i = 0; i < numReaders; ++i)
        readers.emplace_back ([&, i] { readWhileWriting (take, writing, 100u + unsigned (i), reports[size_t (i)]); });

    int64_t written = 0;
    std::thread writer (
        [&]
        {
            std::mt19937 rng (1);
            std::vector<float> l, r;
            while (written < total)
            {
                // mostly capture-sized packets, sometimes pieces that cross blocks
                const int64_t n =
                    std::min<int64_t> (total - written, rng() % 10 == 0 ? 1 + rng() % 100000 : 1 + rng() % 2000);
                l.resize (size_t (n));
                r.resize (size_t (n));
                for (int64_t i = 0; i < n; ++i)
                {
                    l[size_t (i)] = expected (0, written + i);
                    r[size_t (i)] = expected (1, written + i);
                }
                const float* src[2] = { l.data(), r.data() };
                written += take.append (src, n);
                if (rng() % 4 == 0)
                    std::this_thread::yield();
            }
            writing.store (false, std::memory_order_release);
        });

    writer.join();
    for (auto& t : readers)
        t.join();

    EXPECT_EQ (written, total);
    EXPECT_EQ (take.length(), total);
    for (int i = 0; i < numReaders; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_GT (reports[size_t (i)].reads, 0);
        EXPECT_EQ (reports[size_t (i)].mismatches, 0);
        EXPECT_EQ (reports[size_t (i)].badRanges, 0);
        EXPECT_EQ (reports[size_t (i)].shrinks, 0);
    }
}

} // namespace
} // namespace lorikeet
