// What reaches the take: the seconds kept while standing by, AUTO REC's wait
// for sound, the stop after a silence, PAUSE, and the 24-hour limit.

#include <gtest/gtest.h>

#include "record/LoopbackRecorder.h"
#include "support/FakeCapture.h"
#include "support/Tools.h"
#include "support/Wav.h"

namespace lorikeet
{
namespace
{

// Drives LoopbackRecorder with test::FakeCaptureSystem, which delivers queued 100-frame packets
// and halts at each pause point until resume. This lets a test read status() or change the
// recorder between batches. Loud packets carry test::ramp, whose value depends on channel and
// frame number, and quiet packets carry a constant 0.001. Every expected take is therefore rebuilt
// exactly with rampFrames and joined, then compared both in memory through channelOf and in the
// WAV file written. The cases cover the standby ring handed over at REC, AUTO REC waiting for
// sound, stopping after silence, PAUSE, the 24-hour limit and low memory.
constexpr double rate = 1000.0; // one frame a millisecond keeps the numbers readable
constexpr int packet = 100;

CaptureFormat stereoAt (double r)
{
    return { CaptureFormat::SampleType::float32, 2, 0, r };
}

/** `count` packets of the ramp, frames numbered from `first`. */
void rampPackets (test::FakeCaptureSystem& fake, int count, int64_t first)
{
    // Each frame index is offset by first, so a later batch (from 100000, say) carries ramp values
    // apart from earlier ones and its place in the take can be checked.
    fake.packets (count, packet, [first] (int ch, int64_t f) { return test::ramp (ch, first + f); });
}

void quietPackets (test::FakeCaptureSystem& fake, int count)
{
    // 0.001 is -60 dBFS, since 20·log10(0.001) = -60.
    fake.packets (count, packet, [] (int, int64_t) { return 0.001f; }); // below -50 dBFS
}

/** The ramp's frames [from, to) of one channel. */
std::vector<float> rampFrames (int ch, int64_t from, int64_t to)
{
    std::vector<float> out;
    for (auto f = from; f < to; ++f)
        out.push_back (test::ramp (ch, f));
    return out;
}

std::vector<float> joined (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** One channel's frames of a WAV file, or nothing when it cannot be read. */
std::vector<float> wavChannel (const juce::File& file, int ch)
{
    return ::test::readWav (file).channel (ch);
}

//==============================================================================
struct KeepCase
{
    const char* name;
    double standbySeconds;
    int heardPackets; // packets heard while standing by
    double keep;      // seconds asked for at REC
    // The ramp frames [keptFrom, keptTo) expected at the head of the take.
    int64_t keptFrom, keptTo;
};

class RecorderStandby : public testing::TestWithParam<KeepCase>
{
};

TEST_P (RecorderStandby, RecKeepsTheLastSecondsOfTheRingWithoutRestarting)
{
    const auto& c = GetParam();
    ::test::TempFolder folder;
    const auto file = folder["takes/Take 1.wav"];

    test::FakeCaptureSystem fake;
    fake.format = stereoAt (rate);
    // The standby part starts at ramp frame 0. After the pause point come 1000 frames from 100000,
    // which arrive only after handOver.
    rampPackets (fake, c.heardPackets, 0);
    fake.pausePoint();
    rampPackets (fake, 10, 100000);

    LoopbackRecorder recorder (fake);
    // With true as the third argument the recorder stands by: no take grows and no file is written
    // until handOver, as the checks below confirm.
    ASSERT_EQ (recorder.start ({}, {}, true, {}, c.standbySeconds), "");
    ASSERT_TRUE (fake.waitForPause());

    // For part_of_a_wrapped_ring, 50 packets of 100 frames at 1000 Hz is 5 s heard, so the ring
    // reports min(5, 2) = 2 s.
    const double heard = c.heardPackets * packet / rate;
    EXPECT_DOUBLE_EQ (recorder.status().ringSeconds, std::min (heard, c.standbySeconds));
    EXPECT_FALSE (recorder.status().started);
    EXPECT_EQ (recorder.take()->length(), 0);
    EXPECT_FALSE (file.exists());

    // Hands over to recording into file, keeping c.keep seconds of the ring. This happens while
    // the fake is still paused, so the kept frames come before the 100000 batch.
    recorder.handOver (file, {}, c.keep);
    fake.resume();
    ASSERT_TRUE (fake.waitForEnd());
    EXPECT_TRUE (recorder.status().started);
    EXPECT_EQ (recorder.status().ringSeconds, 0.0);
    recorder.stop();

    EXPECT_EQ (fake.opens(), 1) << "the capture went on from standby";
    const auto take = recorder.take();
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto want = joined (rampFrames (ch, c.keptFrom, c.keptTo), rampFrames (ch, 100000, 101000));
        EXPECT_EQ (test::channelOf (*take, ch), want);
        EXPECT_EQ (wavChannel (file, ch), want);
    }
}

// In part_of_a_wrapped_ring, 5000 frames through a 2000-frame ring leave frames 3000 to 4999, and
// keeping 1.5 s takes the last 1500, from 3500. Asking for 10 s keeps only the 2000 the ring
// holds. In ring_not_yet_full, 1000 frames fit a 2 s ring, so 1.5 s keeps them all. Asking for 0
// keeps none.
INSTANTIATE_TEST_SUITE_P (Keep, RecorderStandby,
                          testing::Values (
                              // 5 s heard through a 2 s ring that has wrapped: only its last seconds.
                              KeepCase { "part_of_a_wrapped_ring", 2.0, 50, 1.5, 3500, 5000 },
                              KeepCase { "more_than_the_ring", 2.0, 50, 10.0, 3000, 5000 },
                              KeepCase { "ring_not_yet_full", 2.0, 10, 1.5, 0, 1000 },
                              KeepCase { "nothing_kept", 2.0, 50, 0.0, 0, 0 }),
                          [] (const testing::TestParamInfo<KeepCase>& testInfo)
                          { return std::string (testInfo.param.name); });

//==============================================================================
// AUTO REC keeps half a second before the block that brought the sound, both
// when started directly and when a standby (whose ring it does not keep) is
// handed over.
TEST (RecorderAutoRec, TheTakeStartsHalfASecondBeforeTheSound)
{
    for (const bool viaStandby : { false, true })
    {
        SCOPED_TRACE (viaStandby ? "handed over from standby" : "started directly");
        test::FakeCaptureSystem fake;
        fake.format = stereoAt (rate);
        if (viaStandby)
        {
            // These loud frames are heard only while standing by, and they must not reach the
            // take.
            rampPackets (fake, 20, 50000);
            fake.pausePoint();
        }
        // 30 quiet packets (3000 frames) come before a pause point, where the recorder must still
        // be waiting for sound.
        quietPackets (fake, 30);
        fake.pausePoint();
        rampPackets (fake, 10, 0);

        RecordSettings autoRec;
        autoRec.autoRecord = true;

        LoopbackRecorder recorder (fake);
        if (viaStandby)
        {
            ASSERT_EQ (recorder.start ({}, {}, true, {}, 30.0), "");
            ASSERT_TRUE (fake.waitForPause());
            EXPECT_FALSE (recorder.status().waitingForSound);
            recorder.handOver ({}, autoRec, 30.0);
            EXPECT_EQ (recorder.status().keepRequest, 0.0) << "AUTO REC keeps nothing from standby";
            fake.resume();
        }
        else
        {
            ASSERT_EQ (recorder.start ({}, {}, false, autoRec), "");
        }

        ASSERT_TRUE (fake.waitForPause());
        EXPECT_TRUE (recorder.status().waitingForSound);
        EXPECT_EQ (recorder.take()->length(), 0) << "nothing while waiting";
        fake.resume();
        ASSERT_TRUE (fake.waitForEnd());
        EXPECT_FALSE (recorder.status().waitingForSound);
        recorder.stop();

        // 400 quiet frames, then the loud packet that ended the wait, then the rest.
        const auto take = test::channelOf (*recorder.take(), 0);
        // Of the 3000 quiet frames only the last 400 remain, followed by ramp frames 0 to 999; any
        // standby frames are gone.
        const auto want = joined (std::vector<float> (400, 0.001f), rampFrames (0, 0, 1000));
        EXPECT_EQ (take, want);
    }
}

//==============================================================================
struct SilenceCase
{
    const char* name;
    // Each pair queues that many packets, and each loud batch restarts the ramp at frame 0.
    std::vector<std::pair<bool, int>> script; // (loud, packets)
    bool stops;
    int64_t length, trailing;
};

class RecorderStopAfterSilence : public testing::TestWithParam<SilenceCase>
{
};

TEST_P (RecorderStopAfterSilence, OnlyASilenceAfterSoundEndsTheRecording)
{
    const auto& c = GetParam();
    test::FakeCaptureSystem fake;
    fake.format = stereoAt (rate);
    for (const auto& [loud, count] : c.script)
        loud ? rampPackets (fake, count, 0) : quietPackets (fake, count);

    RecordSettings settings;
    // One second of silence is 1000 frames at this rate.
    settings.stopAfterSilence = 1.0;
    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, {}, false, settings), "");

    if (c.stops)
        ASSERT_TRUE (test::waitUntilStopped (recorder));
    else
        ASSERT_TRUE (fake.waitForEnd());

    EXPECT_EQ (recorder.isCapturing(), ! c.stops);
    EXPECT_EQ (recorder.status().stoppedBySilence, c.stops);
    EXPECT_EQ (recorder.status().trailingSilence, c.trailing);
    EXPECT_EQ (recorder.take()->length(), c.length);
    // A silence stop leaves no stop reason, unlike the full tape and low memory below.
    EXPECT_EQ (recorder.consumeStopReason(), "");
    recorder.stop();
}

// In silent_from_the_start, 3000 quiet frames never stop it, since no sound came first. In
// sound_then_silence, 500 loud and 1000 quiet frames give 1500 frames, 1000 of them trailing, and
// a stop. In short_pauses_between_sounds, each quiet run of 900 frames stays under the 1000-frame
// limit, so 500 + 900 + 500 + 900 = 2800 frames and no stop.
INSTANTIATE_TEST_SUITE_P (
    Silences, RecorderStopAfterSilence,
    testing::Values (
        SilenceCase { "silent_from_the_start", { { false, 30 } }, false, 3000, 0 },
        SilenceCase { "sound_then_silence", { { true, 5 }, { false, 30 } }, true, 1500, 1000 },
        SilenceCase {
            "short_pauses_between_sounds", { { true, 5 }, { false, 9 }, { true, 5 }, { false, 9 } }, false, 2800, 0 }),
    [] (const testing::TestParamInfo<SilenceCase>& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
TEST (RecorderPause, NothingReachesTheTakeWhilePaused)
{
    ::test::TempFolder folder;
    const auto file = folder["Take 2.wav"];
    test::FakeCaptureSystem fake;
    fake.format = stereoAt (rate);
    rampPackets (fake, 10, 0);
    fake.pausePoint();
    rampPackets (fake, 10, 1000);
    fake.pausePoint();
    rampPackets (fake, 10, 2000);

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, file, false, {}), "");
    ASSERT_TRUE (fake.waitForPause());
    // Pausing between pause points means the middle batch (ramp 1000 to 1999) arrives wholly while
    // paused, so it must be missing from both the take and the file.
    recorder.setPaused (true); // PAUSE
    fake.resume();
    ASSERT_TRUE (fake.waitForPause());
    EXPECT_EQ (recorder.status().ringSeconds, 0.0) << "a paused recording keeps no ring";
    recorder.setPaused (false); // and on again
    fake.resume();
    ASSERT_TRUE (fake.waitForEnd());
    recorder.stop();

    const auto want = joined (rampFrames (1, 0, 1000), rampFrames (1, 2000, 3000));
    EXPECT_EQ (test::channelOf (*recorder.take(), 1), want);
    EXPECT_EQ (wavChannel (file, 1), want);
}

//==============================================================================
// A take holds 24 hours: at 2 frames a second that is 172 800 frames.
TEST (RecorderTapeFull, CaptureEndsWhenTheTakeIsFullAndKeepsWhatFitted)
{
    ::test::TempFolder folder;
    const auto file = folder["Take 3.wav"];
    test::FakeCaptureSystem fake;
    fake.format = stereoAt (2.0);
    // Two packets of 100000 frames, 200000 in all at 2 Hz, overrun the 172800-frame limit partway
    // through the second packet.
    fake.packets (2, 100000, [] (int ch, int64_t f) { return test::ramp (ch, f); });

    LoopbackRecorder recorder (fake);
    ASSERT_EQ (recorder.start ({}, file, false, {}), "");
    ASSERT_TRUE (test::waitUntilStopped (recorder));

    EXPECT_EQ (recorder.consumeStopReason(), "The tape is full: a take can be up to 24 hours long.");
    EXPECT_EQ (recorder.consumeStopReason(), "") << "read once";
    const auto take = recorder.take();
    ASSERT_EQ (take->length(), 172800);
    // The last kept frame is ramp frame 172799, so the first frames were kept and the overflow was
    // dropped.
    EXPECT_EQ (take->sampleAt (0, 172799), test::ramp (0, 172799));
    recorder.stop();
    EXPECT_EQ (wavChannel (file, 0), test::channelOf (*take, 0));
}

//==============================================================================
// Memory runs low two blocks in: the recording stops there, keeps all it has,
// and says why.
TEST (RecorderLowMemory, StopsCleanlyAndKeepsEverythingSoFar)
{
    ::test::TempFolder folder;
    const auto file = folder["Take 4.wav"];
    test::FakeCaptureSystem fake;
    fake.format = stereoAt (8000.0);
    fake.packets (100, 4096, [] (int ch, int64_t f) { return test::ramp (ch, f); });

    LoopbackRecorder recorder (fake);
    std::atomic<bool> lowered { false };
    recorder.setMemoryProbe (
        [&]
        {
            // The second block has arrived: from now on memory is short.
            const auto take = recorder.take();
            // Once the take reaches two blocks the flag latches, so memory stays short for every
            // later probe.
            if (take != nullptr && take->length() >= 2 * Take::blockFrames)
                lowered = true;
            // Before that point the probe reports 8 << 30 bytes, that is 8 GiB, free.
            return lowered ? LoopbackRecorder::lowMemoryBytes - 1 : int64_t (8) << 30;
        });
    ASSERT_EQ (recorder.start ({}, file, false, {}), "");
    ASSERT_TRUE (test::waitUntilStopped (recorder));

    EXPECT_EQ (recorder.consumeStopReason(),
               "Recording stopped: the computer is running out of memory. Everything up to here is kept.");
    const auto take = recorder.take();
    EXPECT_GE (take->length(), 2 * Take::blockFrames);
    EXPECT_LT (take->length(), 100 * 4096) << "it stopped before the end of what was played";
    // The last kept sample equals the ramp at its own frame, so no frames were skipped before the
    // stop.
    EXPECT_EQ (take->sampleAt (1, take->length() - 1), test::ramp (1, take->length() - 1));
    recorder.stop();
    EXPECT_EQ (wavChannel (file, 1), test::channelOf (*take, 1));
}

TEST (RecorderLowMemory, OnlyAKnownShortageCounts)
{
    test::FakeCaptureSystem fake;
    LoopbackRecorder recorder (fake);
    // memoryIsLow holds only for a known amount strictly below lowMemoryBytes. -1 means unknown
    // and is not low, the threshold itself is not low, and 0 is low.
    const std::pair<int64_t, bool> cases[] = {
        { -1, false }, // unknown
        { LoopbackRecorder::lowMemoryBytes, false },
        { LoopbackRecorder::lowMemoryBytes - 1, true },
        { 0, true },
    };
    for (const auto& [free, low] : cases)
    {
        // free is copied into an init-capture because a structured binding cannot be captured
        // directly before C++20.
        recorder.setMemoryProbe ([free = free] { return free; });
        EXPECT_EQ (recorder.memoryIsLow(), low) << free;
    }
}

} // namespace
} // namespace lorikeet
