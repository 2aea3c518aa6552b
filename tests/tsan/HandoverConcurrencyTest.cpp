// The hand-over to the audio thread, built with ThreadSanitizer: a publishing
// thread hands over snapshot after snapshot while a pulling thread picks up
// the newest and reads blocks of random size from it. The sanitizer's malloc
// and free hooks count every allocation and free the pulling thread makes
// (operator new, malloc and the framework's own blocks alike): there must be
// none, so nothing the pulling thread used is ever released there.

#include "engine/Player.h"
#include "engine/RealtimeHandover.h"
#include "support/TestTakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));

namespace lorikeet
{
namespace
{
thread_local bool counting = false;
thread_local long allocationsSeen = 0, freesSeen = 0;

void onMalloc (const volatile void*, std::size_t)
{
    if (counting)
        ++allocationsSeen;
}

void onFree (const volatile void* p)
{
    if (counting && p != nullptr)
        ++freesSeen;
}

/** Counts the allocations and frees of the calling thread while it lives. */
struct CountOnThisThread
{
    CountOnThisThread()
    {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree) != 0;
        EXPECT_TRUE (installed);
        allocationsSeen = freesSeen = 0;
        counting = true;
    }
    ~CountOnThisThread() { counting = false; }
    long allocations() const { return allocationsSeen; }
    long frees() const { return freesSeen; }
};

/** Keeps the optimiser from leaving out an allocation. */
void keep (void* p)
{
    asm volatile("" : : "g"(p) : "memory");
}

/** Proves the hooks see this thread: operator new and malloc, with their frees. */
void expectTheHooksCount()
{
    CountOnThisThread count;
    auto* object = new int (1);
    keep (object);
    delete object;
    void* block = std::malloc (16);
    keep (block);
    std::free (block);
    EXPECT_EQ (count.allocations(), 2);
    EXPECT_EQ (count.frees(), 2);
}

/** A tiny pseudo-random sequence that never allocates. */
struct Random
{
    uint32_t state;
    uint32_t next (uint32_t below) noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % below;
    }
};

//==============================================================================
std::atomic<int64_t> payloadsAlive { 0 };
std::atomic<int64_t> payloadsFreedOnPullingThread { 0 };
thread_local bool isPullingThread = false;

/** What a snapshot shares: a numbered run of values that say where they are. */
struct Payload
{
    Payload (int64_t s, size_t size) : serial (s), values (size)
    {
        for (size_t i = 0; i < size; ++i)
            values[i] = valueAt (s, i);
        ++payloadsAlive;
    }
    ~Payload()
    {
        if (isPullingThread)
            ++payloadsFreedOnPullingThread;
        --payloadsAlive;
    }
    static int64_t valueAt (int64_t serial, size_t i) noexcept { return serial * 1000003 + (int64_t) i; }

    int64_t serial;
    std::vector<int64_t> values;
};

struct Snapshot
{
    std::shared_ptr<const Payload> payload;
    int64_t serial = 0;
};

TEST (HandoverConcurrency, ThePullingThreadAlwaysGetsTheNewestWholeSnapshotAndNeverAllocatesOrFrees)
{
    constexpr int64_t published = 100000;
    std::atomic<bool> publishing { true };

    int64_t pickUps = 0, blocks = 0, mismatches = 0, backwards = 0, lastSeen = 0;
    long pullerAllocations = -1, pullerFrees = -1;
    {
        RealtimeHandover<Snapshot> handover;

        std::thread puller (
            [&]
            {
                expectTheHooksCount();
                isPullingThread = true;
                Random random { 7 };
                CountOnThisThread count;
                bool finalPass = false;
                while (! finalPass)
                {
                    finalPass = ! publishing.load (std::memory_order_acquire);
                    if (handover.pickUp())
                        ++pickUps;
                    const auto* snapshot = handover.current();
                    if (snapshot == nullptr)
                        continue;

                    if (snapshot->serial < lastSeen)
                        ++backwards;
                    lastSeen = snapshot->serial;

                    // a block of random size read from the snapshot, wrapping over its values
                    const auto& payload = *snapshot->payload;
                    const size_t size = payload.values.size();
                    const uint32_t n = 1 + random.next (2048);
                    if (payload.serial != snapshot->serial)
                        ++mismatches;
                    for (uint32_t i = 0; i < n; ++i)
                    {
                        const size_t at = (i * 7u) % size;
                        if (payload.values[at] != Payload::valueAt (snapshot->serial, at))
                            ++mismatches;
                    }
                    ++blocks;
                }
                pullerAllocations = count.allocations();
                pullerFrees = count.frees();
            });

        std::mt19937 rng (3);
        for (int64_t serial = 1; serial <= published; ++serial)
        {
            // The publisher keeps no reference: the hand-over holds the only one.
            Snapshot s;
            s.serial = serial;
            s.payload = std::make_shared<const Payload> (serial, 1 + rng() % 64);
            handover.publish (std::move (s));
            if (rng() % 16 == 0)
                handover.releaseRetired();
            if (rng() % 64 == 0)
                std::this_thread::yield();
        }
        publishing.store (false, std::memory_order_release);
        puller.join();

        EXPECT_LE (payloadsAlive.load(), RealtimeHandover<Snapshot>::slotCount);
    }

    EXPECT_EQ (lastSeen, published) << "the last pick-up found the newest snapshot";
    EXPECT_GT (pickUps, 1);
    EXPECT_GT (blocks, 0);
    EXPECT_EQ (mismatches, 0);
    EXPECT_EQ (backwards, 0);
    EXPECT_EQ (pullerAllocations, 0);
    EXPECT_EQ (pullerFrees, 0);
    EXPECT_EQ (payloadsFreedOnPullingThread.load(), 0);
    EXPECT_EQ (payloadsAlive.load(), 0) << "every snapshot was released with the hand-over";
}

//==============================================================================
TEST (HandoverConcurrency, ThePlayerPullsBlocksFromTinyTapesWhileTheyArePublishedWithoutAllocatingOrFreeing)
{
    constexpr int maxBlock = 512;
    constexpr int publishes = 2000;
    Player player;
    player.prepareToPlay (maxBlock, 48000.0);

    std::atomic<bool> publishing { true };
    long pullerAllocations = -1, pullerFrees = -1;
    int64_t pulled = 0, heard = 0, outOfRange = 0;

    std::thread device (
        [&]
        {
            expectTheHooksCount();
            juce::AudioBuffer<float> buffer (2, maxBlock);
            Random random { 11 };
            CountOnThisThread count;
            bool finalPass = false;
            while (! finalPass)
            {
                finalPass = ! publishing.load (std::memory_order_acquire);
                const int n = 1 + (int) random.next (maxBlock);
                juce::AudioSourceChannelInfo info (&buffer, 0, n);
                player.getNextAudioBlock (info);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                    {
                        const float v = buffer.getSample (c, i);
                        if (! std::isfinite (v) || std::fabs (v) > 2.0f)
                            ++outOfRange;
                        if (v != 0.0f)
                            ++heard;
                    }
                pulled += n;
            }
            pullerAllocations = count.allocations();
            pullerFrees = count.frees();
        });

    // The message thread: tiny tapes, now and then at another rate (a new
    // renderer), one track or the full mix, played, moved and looped, with
    // the meters read as the session reads them.
    std::mt19937 rng (5);

    // A few short takes at each rate, shared by the tapes (a take of its own
    // per tape would only spend the sanitizer's time on filling memory).
    std::vector<std::shared_ptr<Take>> takes;
    for (int i = 0; i < 16; ++i)
    {
        const double rate = i % 2 == 0 ? 48000.0 : 44100.0;
        const float level = 0.1f + 0.025f * (float) i;
        takes.push_back (
            test::makeTake (64 + (int64_t) (rng() % 2000), rate, 2, [level] (int, int64_t) { return level; }));
    }

    for (int k = 0; k < publishes; ++k)
    {
        const double rate = (k / 400) % 2 == 0 ? 48000.0 : 44100.0;
        const auto& take = takes[(size_t) (rng() % 8) * 2 + (rate == 48000.0 ? 0 : 1)];
        const int64_t frames = take->length();
        auto tape = test::tapeWithTake (take, 1 + (int) (rng() % 3));
        tape.rate = rate;
        if (rng() % 2 == 0)
            tape.tracks[0].mix.speed = 0.85f;
        player.setTape (std::make_shared<const TapeState> (std::move (tape)), rng() % 2 == 0);

        switch (rng() % 4)
        {
            case 0: player.play (0, frames); break;
            case 1: player.seek ((int64_t) (rng() % (uint64_t) frames)); break;
            case 2: player.setLoop (rng() % 2 == 0, { 0, frames }); break;
            default: break;
        }
        if (! player.isPlaying())
            player.play (0, frames);

        juce::ignoreUnused (player.consumeFinished(), player.consumeLevels(),
                            player.consumeTrackPeak ((int) (rng() % 16)), player.getTrackReduction (0),
                            player.getMasterReduction(), player.getPosition());
        if (rng() % 8 == 0)
            std::this_thread::yield();
    }
    publishing.store (false, std::memory_order_release);
    device.join();

    EXPECT_GT (pulled, 0);
    EXPECT_GT (heard, 0) << "the tapes were played";
    EXPECT_EQ (outOfRange, 0);
    EXPECT_EQ (pullerAllocations, 0);
    EXPECT_EQ (pullerFrees, 0);
}

} // namespace
} // namespace lorikeet
