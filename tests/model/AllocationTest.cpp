// The audio thread and the capture thread must never allocate; a take that
// cannot get memory counts as full. The counters come from the test support.

#include "ModelTestHelpers.h"
#include "support/AllocationCounter.h"

#include <random>

using lorikeet::test::CountAllocations;
using lorikeet::test::FailAllocations;

namespace lorikeet
{
namespace
{
TEST (Allocation, TheCounterSeesAllocations)
{
    long seen = 0;
    {
        CountAllocations scope;
        auto* v = new std::vector<int> (100);
        seen = scope.count();
        delete v;
    }
    EXPECT_EQ (seen, 2);
}

/** A list with everything renderEdited handles: many segments, reversed ones,
    joins of every length, fades of two shapes, gain changes short and long,
    overlapping. */
TakeEdits busyEdits (int64_t frames)
{
    TakeEdits e = TakeEdits::forLength (frames);
    std::mt19937 rng (3);
    std::uniform_int_distribution<int64_t> pos (0, frames);
    for (int i = 0; i < 30; ++i)
    {
        const int64_t a = pos (rng);
        e.reverse (a, a + 1 + pos (rng) % 20000);
        const int64_t c = pos (rng);
        e.cut (c, c + pos (rng) % 300);
        const int64_t g = pos (rng);
        e.addGain (g, g + 1 + pos (rng) % 5000, float (int (pos (rng) % 13) - 6));
    }
    e.trimIn = 500;
    e.trimOut = e.totalLength() - 700;
    e.fadeIn = 3000;
    e.fadeOut = 5000;
    e.fadeInShape = fadeLogEqualPower;
    e.fadeOutShape = fadeExponential;
    e.gain = -3.0f;
    e.normalise();
    return e;
}

TEST (Allocation, RenderEditedAllocatesNothing)
{
    auto take = test::makeTake (400000, 2);
    const TakeEdits e = busyEdits (take->length());
    ASSERT_GT (e.segments.size(), 40u);
    ASSERT_GT (e.gains.size(), 10u);

    const int block = 3000;
    std::vector<float> a (block), b (block), c (block);
    float* outs[3] = { a.data(), b.data(), c.data() };
    for (int outputs : { 1, 2, 3 })
    {
        long seen = 0;
        {
            CountAllocations scope;
            for (int64_t p = -2000; p < e.totalLength() + 2000; p += block)
                renderEdited (*take, e, p, block, outs, outputs);
            seen = scope.count();
        }
        EXPECT_EQ (seen, 0) << outputs << " outputs";
    }

    auto mono = test::makeTake (100000, 1);
    const TakeEdits monoEdits = busyEdits (mono->length());
    long seen = 0;
    {
        CountAllocations scope;
        for (int64_t p = 0; p < monoEdits.totalLength(); p += block)
            renderEdited (*mono, monoEdits, p, block, outs, 2);
        seen = scope.count();
    }
    EXPECT_EQ (seen, 0);
}

// Appending allocates exactly when a frame lands in a block that is not made
// yet (one allocation per 65536 frames); within a made block it allocates
// nothing.
TEST (Allocation, AppendWithinAMadeBlockAllocatesNothing)
{
    Take take (48000.0, 2, 60.0);
    std::vector<float> l (4000, 0.25f), r (4000, -0.25f);
    const float* src[2] = { l.data(), r.data() };

    long first = 0, within = 0, next = 0;
    {
        CountAllocations scope;
        take.append (src, 1); // makes block 0
        first = scope.count();
    }
    {
        CountAllocations scope;
        for (int64_t done = 1; done < Take::blockFrames;)
            done += take.append (src, std::min<int64_t> (Take::blockFrames - done, 1 + done % 3999));
        within = scope.count();
    }
    {
        CountAllocations scope;
        take.append (src, 1); // makes block 1
        next = scope.count();
    }
    EXPECT_GT (first, 0);
    EXPECT_EQ (within, 0);
    EXPECT_GT (next, 0);
    EXPECT_EQ (take.length(), Take::blockFrames + 1);
}

TEST (Allocation, ABlockThatCannotBeMadeEndsTheTake)
{
    Take take (48000.0, 2, 60.0);
    std::vector<float> l (100000), r (100000);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = test::signalAt (0, int64_t (i));
        r[i] = test::signalAt (1, int64_t (i));
    }
    const float* src[2] = { l.data(), r.data() };
    ASSERT_EQ (take.append (src, 60000), 60000);

    int64_t fitted = -1, after = -1;
    {
        FailAllocations noMemory;
        const float* rest[2] = { l.data() + 60000, r.data() + 60000 };
        fitted = take.append (rest, 10000); // 5536 fit in block 0, block 1 cannot be made
    }
    EXPECT_EQ (fitted, Take::blockFrames - 60000);
    EXPECT_EQ (take.length(), Take::blockFrames);

    const float* more[2] = { l.data(), r.data() };
    after = take.append (more, 10); // memory is back, but the take stays full
    EXPECT_EQ (after, 0);
    EXPECT_EQ (take.length(), Take::blockFrames);

    EXPECT_EQ (take.sampleAt (0, Take::blockFrames - 1), test::signalAt (0, Take::blockFrames - 1));
    EXPECT_EQ (take.sampleAt (1, Take::blockFrames), 0.0f);
    const auto range = take.minMax (0, 0, Take::blockFrames + 100);
    EXPECT_LE (range.min, range.max);
}

TEST (Allocation, AFailedFirstBlockLeavesAnEmptyTake)
{
    Take take (48000.0, 1, 60.0);
    std::vector<float> l (100, 0.5f);
    const float* src[1] = { l.data() };
    int64_t got = -1;
    {
        FailAllocations noMemory;
        got = take.append (src, 100);
    }
    EXPECT_EQ (got, 0);
    EXPECT_EQ (take.length(), 0);
    EXPECT_EQ (take.sampleAt (0, 0), 0.0f);
}

} // namespace
} // namespace lorikeet
