// The player driven by a test callback: no device, blocks pulled by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "engine/Player.h"
#include "model/TakeStore.h"
#include "support/TestTakes.h"

namespace lorikeet
{

namespace
{
/** A take whose sample at frame f is a unique ramp value, so every output
    sample tells where it came from. */
std::shared_ptr<Take> rampTake (int64_t frames, double rate = 48000.0)
{
    return test::makeTake (frames, rate, 2, [] (int, int64_t f) { return (float) ((f % 100000) + 1) * 1.0e-5f; });
}

struct Harness
{
    explicit Harness (double deviceRate = 48000.0, int block = 480) : blockSize (block), buffer (2, block)
    {
        player.prepareToPlay (block, deviceRate);
    }

    void setTape (std::shared_ptr<Take> take, bool multitrack = false, double tapeRate = 48000.0)
    {
        TapeState t = test::tapeWithTake (std::move (take));
        t.rate = tapeRate;
        player.setTape (std::make_shared<const TapeState> (t), multitrack);
    }

    /** Pulls `blocks` blocks; returns the left channel of them all. */
    std::vector<float> pull (int blocks)
    {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioSourceChannelInfo info (&buffer, 0, blockSize);
            player.getNextAudioBlock (info);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
        return out;
    }

    Player player;
    int blockSize;
    juce::AudioBuffer<float> buffer;
};

float rampAt (int64_t frame)
{
    return (float) ((frame % 100000) + 1) * 1.0e-5f;
}
} // namespace

TEST (Player, IdleIsSilentAndPlayFadesInOverFourMilliseconds)
{
    Harness h;
    h.setTape (rampTake (48000));
    for (float v : h.pull (4))
        EXPECT_EQ (v, 0.0f);

    h.player.play (1000, 40000);
    auto out = h.pull (4);
    const int fade = 192; // 4 ms at 48 kHz
    for (int i = 0; i < fade - 1; ++i)
        EXPECT_NEAR (out[(size_t) i], rampAt (1000 + i) * (float) (i + 1) / fade, 1.0e-6f) << i;
    for (int i = fade; i < (int) out.size(); ++i)
        ASSERT_FLOAT_EQ (out[(size_t) i], rampAt (1000 + i)) << i;
    EXPECT_EQ (h.player.getPosition(), 1000 + (int64_t) out.size());
}

TEST (Player, SeekFadesOutJumpsAndFadesIn)
{
    Harness h;
    h.setTape (rampTake (96000));
    h.player.play (0, 96000);
    h.pull (2);
    h.player.seek (50000);
    h.player.seek (60000); // only the later target is carried out
    auto out = h.pull (3);

    // Fade-out at the old place: nothing of the new place before silence.
    int jump = -1;
    for (int i = 0; i < (int) out.size(); ++i)
        if (out[(size_t) i] > rampAt (2000) || out[(size_t) i] == 0.0f)
        {
            jump = i;
            break;
        }
    ASSERT_GE (jump, 0);
    for (int i = 0; i < jump; ++i)
        EXPECT_LT (out[(size_t) i], rampAt (960 + i) + 1.0e-6f);
    EXPECT_GE (jump, 190); // the 4 ms fade-out (192 samples) ran at the old place

    const auto end = out.back();
    EXPECT_GT (end, rampAt (60000));
    EXPECT_LT (end, rampAt (61500));
}

TEST (Player, RunningOutStopsAndReportsOnce)
{
    Harness h;
    h.setTape (rampTake (48000));
    h.player.play (0, 1000);
    h.pull (3);
    EXPECT_FALSE (h.player.isPlaying());
    EXPECT_TRUE (h.player.consumeFinished());
    EXPECT_FALSE (h.player.consumeFinished());
    EXPECT_EQ (h.player.getPosition(), 1000);
}

TEST (Player, PlayWhilePlayingAdoptsTheNewEndWithTheJump)
{
    Harness h;
    h.setTape (rampTake (96000));
    h.player.play (0, 96000);
    h.pull (2);
    h.player.play (20000, 20500);
    h.pull (4);
    EXPECT_FALSE (h.player.isPlaying());
    EXPECT_EQ (h.player.getPosition(), 20500);
}

TEST (Player, LoopsFadeTheirEdgesAndNeverRunOut)
{
    Harness h;
    h.setTape (rampTake (96000));
    h.player.setLoop (true, { 1000, 2000 });
    h.player.play (1000, 2000);
    auto out = h.pull (20); // 9600 samples: many passes of 1000
    EXPECT_TRUE (h.player.isPlaying());

    // In a steady pass: the 96 samples after the start and before the end are faded.
    const int pass = 5000; // a pass that starts at out index 5000 (position 1000)
    ASSERT_FLOAT_EQ (out[(size_t) pass + 500], rampAt (1500));
    EXPECT_NEAR (out[(size_t) pass], rampAt (1000) / 96.0f, 1e-7f);
    EXPECT_NEAR (out[(size_t) pass + 999], rampAt (1999) / 96.0f, 1e-7f);
    EXPECT_NEAR (out[(size_t) pass + 47], rampAt (1047) * 48.0f / 96.0f, 1e-7f);
}

TEST (Player, ShortLoopsAreNotLooped)
{
    Harness h;
    h.setTape (rampTake (48000));
    h.player.setLoop (true, { 1000, 1384 });
    h.player.play (1000, 3000);
    h.pull (10);
    EXPECT_FALSE (h.player.isPlaying());
    EXPECT_EQ (h.player.getPosition(), 3000);
}

TEST (Player, A44k1TapeOnA48kDeviceKeepsItsPitch)
{
    Harness h (48000.0, 512);
    const double hz = 1000.0;
    auto take = test::makeTake (
        44100 * 2, 44100.0, 2,
        [hz] (int, int64_t f)
        { return 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) f / 44100.0); });
    h.setTape (take, true, 44100.0);
    h.player.play (0, 44100 * 2);
    auto out = h.pull (150); // 1.6 s at 48 kHz

    // Count rising zero crossings over one second of steady output.
    int crossings = 0;
    for (size_t i = 4800; i < 4800 + 48000; ++i)
        if (out[i - 1] < 0.0f && out[i] >= 0.0f)
            ++crossings;
    EXPECT_NEAR (crossings, 1000, 1);
}

TEST (Player, MetersReadAndReset)
{
    Harness h;
    h.setTape (rampTake (48000));
    h.player.play (0, 48000);
    h.pull (10);
    const auto reading = h.player.consumeLevels();
    EXPECT_GT (reading.peakLeft, 0.0f);
    EXPECT_EQ (reading.sampleCount, 4800);
    EXPECT_GT (h.player.consumeTrackPeak (0), 0.0f);
    EXPECT_EQ (h.player.consumeTrackPeak (0), 0.0f);
    EXPECT_EQ (h.player.consumeTrackPeak (16), 0.0f);
}

} // namespace lorikeet

#include "support/AllocationCounter.h"

namespace lorikeet
{

TEST (Player, TheCallbackNeverAllocatesThroughHandOversRateChangesSeeksAndLoops)
{
    Harness h (48000.0, 512);
    h.setTape (rampTake (96000));
    h.player.play (0, 96000);
    h.pull (2);

    auto pullCounted = [&] (int blocks)
    {
        test::CountAllocations scope;
        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioSourceChannelInfo info (&h.buffer, 0, h.blockSize);
            h.player.getNextAudioBlock (info);
        }
        return scope.count();
    };

    EXPECT_EQ (pullCounted (4), 0);
    h.setTape (rampTake (96000, 44100.0), true, 44100.0); // a new renderer and the resampler
    EXPECT_EQ (pullCounted (8), 0);
    h.player.seek (30000);
    h.player.setLoop (true, { 30000, 31000 });
    EXPECT_EQ (pullCounted (8), 0);
    h.setTape (rampTake (96000), true); // back to the device rate, the multitrack mix
    EXPECT_EQ (pullCounted (8), 0);
}

} // namespace lorikeet

namespace lorikeet
{
// A take whose blocks all wait in a spill file on a disk that needs 40 ms a
// block: playing from the middle finds the first blocks read in by play() and
// the rest read ahead, so the audio thread never meets a block out of memory.
TEST (Player, PlaysATakeKeptInAFileOnASlowDiskWithoutADropOut)
{
    const auto folder = juce::File::createTempFile ("player-cache");
    ASSERT_TRUE (folder.createDirectory());
    auto& store = TakeStore::instance();
    store.setCacheFolder (folder.getFullPathName().toStdString());
    TakeStore::Policy eager;
    eager.idleSeconds = 0.0;
    store.setPolicy (eager);

    auto take = rampTake (48000 * 180);
    take->allowSpill();
    store.settle();
    ASSERT_LE (take->blocksInMemory(), 1);

    Harness h;
    h.setTape (take);
    store.setReadDelayForTesting (40.0);
    const int64_t from = 48000 * 100;
    h.player.play (from, 48000 * 180);

    // Five seconds of audio, pulled four times faster than real time.
    std::vector<float> out;
    auto next = std::chrono::steady_clock::now();
    for (int b = 0; b < 500; ++b)
    {
        const auto block = h.pull (1);
        out.insert (out.end(), block.begin(), block.end());
        next += std::chrono::microseconds (2500);
        std::this_thread::sleep_until (next);
    }
    store.setReadDelayForTesting (0.0);

    EXPECT_EQ (take->realtimeMisses(), 0);
    int64_t wrong = 0;
    for (size_t i = 192; i < out.size(); ++i) // after the 4 ms fade-in
        wrong += std::abs (out[i] - rampAt (from + (int64_t) i)) > 1.0e-6f ? 1 : 0;
    EXPECT_EQ (wrong, 0);

    store.setPolicy ({});
    store.setCacheFolder ({});
    folder.deleteRecursively();
}
} // namespace lorikeet
