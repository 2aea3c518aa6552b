// A growing take read while it is written, built with ThreadSanitizer: one
// writer thread appends a known signal in random-sized pieces while reader
// threads read random ranges below the length they observed and check every
// value, the min/max summary and single samples.

#include "model/Take.h"
#include "model/TakeStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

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

/** Reads and checks while the writer appends. With blocks going out of
    memory, a summary may count a partial run whole (wider, never narrower). */
void readWhileWriting (const Take& take, const std::atomic<bool>& writing, unsigned seed, ReaderReport& report,
                       bool exactRanges = true)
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
            if (exactRanges ? (got.min != mn || got.max != mx) : (got.min > mn || got.max < mx))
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

/** Appends the known signal in random pieces until `total`; clears `writing`. */
int64_t writeSignal (Take& take, int64_t total, std::atomic<bool>& writing)
{
    int64_t written = 0;
    std::mt19937 rng (1);
    std::vector<float> l, r;
    while (written < total)
    {
        // mostly capture-sized packets, sometimes pieces that cross blocks
        const int64_t n = std::min<int64_t> (total - written, rng() % 10 == 0 ? 1 + rng() % 100000 : 1 + rng() % 2000);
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
    return written;
}

void expectClean (const std::vector<ReaderReport>& reports)
{
    for (size_t i = 0; i < reports.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_GT (reports[i].reads, 0);
        EXPECT_EQ (reports[i].mismatches, 0);
        EXPECT_EQ (reports[i].badRanges, 0);
        EXPECT_EQ (reports[i].shrinks, 0);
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
    std::thread writer ([&] { written = writeSignal (take, total, writing); });
    writer.join();
    for (auto& t : readers)
        t.join();

    EXPECT_EQ (written, total);
    EXPECT_EQ (take.length(), total);
    expectClean (reports);
}

// The store writes whole blocks to a spill file and lets go of them as soon
// as it may, again and again, while readers on other threads bring them back
// and the audio thread reads without ever waiting: every reader sees the
// signal (the audio thread sees it or, for a block out of memory, silence),
// and nothing is freed under a reader.
TEST (TakeConcurrency, BlocksLeaveMemoryAndComeBackUnderReaders)
{
    char folder[] = "/tmp/take-tsan-XXXXXX";
    ASSERT_NE (mkdtemp (folder), nullptr);
    auto& store = TakeStore::instance();
    store.setCacheFolder (folder);
    TakeStore::Policy eager;
    eager.idleSeconds = 0.0;
    eager.budgetBytes = 0;
    eager.readAheadSeconds = 1.0;
    store.setPolicy (eager);

    const int64_t total = 1000000;
    {
        Take take (48000.0, 2, 40.0);
        take.allowSpill();

        std::atomic<bool> writing { true };
        constexpr int numReaders = 2;
        std::vector<ReaderReport> reports (numReaders);
        std::vector<std::thread> threads;
        for (int i = 0; i < numReaders; ++i)
            threads.emplace_back (
                [&, i] { readWhileWriting (take, writing, 200u + unsigned (i), reports[size_t (i)], false); });

        int64_t realtimeReads = 0, realtimeWrong = 0;
        threads.emplace_back (
            [&]
            {
                const Take::RealtimeThread noDisk;
                std::vector<float> l (512), r (512);
                float* dest[2] = { l.data(), r.data() };
                for (int64_t at = 0; writing.load (std::memory_order_acquire) || at + 512 <= take.length();)
                {
                    if (at + 512 > take.length())
                    {
                        std::this_thread::yield();
                        continue;
                    }
                    take.read (at, 512, dest);
                    for (int64_t i = 0; i < 512; ++i)
                        if ((l[size_t (i)] != expected (0, at + i) || r[size_t (i)] != expected (1, at + i))
                            && (l[size_t (i)] != 0.0f || r[size_t (i)] != 0.0f))
                            ++realtimeWrong;
                    ++realtimeReads;
                    at += 512;
                }
            });
        std::thread settler (
            [&]
            {
                while (writing.load (std::memory_order_acquire))
                    store.settle();
            });

        int64_t written = 0;
        std::thread writer ([&] { written = writeSignal (take, total, writing); });
        writer.join();
        settler.join();
        for (auto& t : threads)
            t.join();

        store.settle();
        EXPECT_EQ (written, total);
        // All but the unfinished last block and those around the audio thread's place.
        EXPECT_LE (take.blocksInMemory(), 5);
        EXPECT_GT (TakeStore::instance().blocksReadBack(), 0);
        expectClean (reports);
        EXPECT_GT (realtimeReads, 0);
        EXPECT_EQ (realtimeWrong, 0);
    }
    store.setPolicy ({});
    store.setCacheFolder ({});
    rmdir (folder);
}

} // namespace
} // namespace lorikeet
