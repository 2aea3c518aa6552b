// The capture thread allocates nothing per packet: not while recording to a
// file (conversion, gain glide, gaps, dropped overlaps, silence while nothing
// plays, flushes), and not while standing by.

#include <gtest/gtest.h>

#include "record/LoopbackRecorder.h"
#include "support/FakeCapture.h"
#include "support/Tools.h"

namespace lorikeet
{
namespace
{

constexpr double rate = 8000.0; // one take block (65536 frames) lasts 8 s: none is made in the window
constexpr int frames = 80;      // 10 ms
constexpr int64_t ms = 10000;

TEST (RecorderRealTime, TheCaptureLoopDoesNotAllocatePerPacket)
{
    for (const bool standingBy : { false, true })
    {
        SCOPED_TRACE (standingBy ? "standing by" : "recording");
        ::test::TempFolder folder;
        test::FakeCaptureSystem fake;
        fake.format = { CaptureFormat::SampleType::int16, 6, 0x3F, rate };
        fake.continuous = false;
        VolumeState volume;
        volume.known = true;
        volume.decibels = -10.0f;
        fake.volume = volume;

        const std::vector<uint8_t> bytes ((size_t) frames * 6 * 2, 0x10);
        int64_t t = test::FakeCaptureSystem::startTime + 10 * ms;
        for (int p = 0; p < 700; ++p)
        {
            if (p == 100)
                fake.countAllocationsFrom();
            if (p == 650)
                fake.countAllocationsTo();
            if (p > 100 && p % 50 == 0)
                t += 10 * ms; // late: a gap of silence
            if (p > 100 && p % 70 == 0)
                t -= 5 * ms; // early: frames dropped
            if (p == 300)
            {
                t += 400 * ms; // nothing plays for a while
                volume.decibels = -20.0f;
                fake.changeVolume (volume);
            }
            fake.packetBytes (bytes, frames, t);
            t += 10 * ms;
        }

        LoopbackRecorder recorder (fake);
        ASSERT_EQ (recorder.start ({}, standingBy ? juce::File() : folder["Take.wav"], standingBy, {}, 2.0), "");
        ASSERT_TRUE (fake.waitForEnd());
        recorder.stop();

        EXPECT_EQ (fake.allocationsCounted(), 0);
        EXPECT_GT (recorder.status().glitchCount, 0) << "the gaps were seen";
        EXPECT_EQ (recorder.take()->length() > 0, ! standingBy);
    }
}

} // namespace
} // namespace lorikeet
