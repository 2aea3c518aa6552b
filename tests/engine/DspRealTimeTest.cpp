// What the audio thread needs of every channel processor: processing (and
// taking new settings, and preparing again at the same rate) allocates
// nothing, and the output does not depend on how the sound is cut into blocks.

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "DspTestHelpers.h"
#include "engine/dsp/ChannelEq.h"
#include "engine/dsp/Compressor.h"
#include "engine/dsp/Reverb.h"
#include "engine/dsp/TapeColour.h"
#include "support/AllocationCounter.h"

namespace lorikeet
{
namespace
{
using namespace test;

// Every band is moved away from 0 dB and the low cut is on, so the checks go through each filter
// section rather than the flat EQ that leaves samples untouched.
EqSettings busyEq()
{
    EqSettings s;
    s.low = 4.0f;
    s.mid = -5.0f;
    s.midHz = 1800.0f;
    s.high = 3.0f;
    s.lowCut = true;
    return s;
}

// Threshold -18 dB is well away from the near-zero thresholds that turn the compressor off, so it
// is working throughout.
CompSettings busyComp()
{
    CompSettings s;
    s.threshold = -18.0f;
    s.ratio = 5.0f;
    s.attack = 3.0f;
    s.release = 90.0f;
    s.makeup = 1.5f;
    return s;
}

ReverbSettings busyReverb()
{
    ReverbSettings s;
    s.mix = 0.45f;
    s.size = 0.9f;
    s.decay = 4.0f;
    s.preDelay = 20.0f;
    s.damping = 0.3f;
    s.width = 0.7f;
    return s;
}

/** One processor behind a common face: prepared and set up, then fed blocks. */
struct Subject
{
    const char* name;
    // Builds a fresh processor prepared at the rate and returns its block callback. The shared_ptr
    // keeps the processor alive inside the copyable std::function, and the callback applies
    // settings before each block.
    std::function<std::function<void (float*, float*, int)> (double rate)> make;
};

std::vector<Subject> subjects()
{
    return {
        { "eq",
          [] (double rate)
          {
              auto eq = std::make_shared<ChannelEq>();
              eq->prepare (rate);
              return std::function<void (float*, float*, int)> (
                  [eq] (float* l, float* r, int n)
                  {
                      // Settings go in before every block, so a run split into many blocks calls
                      // set many times where the one-block run calls it once. Equal outputs show
                      // that repeating unchanged settings leaves the filter state alone.
                      eq->set (busyEq());
                      eq->process (l, r, n);
                  });
          } },
        { "compressor",
          [] (double rate)
          {
              auto c = std::make_shared<Compressor>();
              c->prepare (rate);
              return std::function<void (float*, float*, int)> (
                  [c] (float* l, float* r, int n)
                  {
                      c->set (busyComp());
                      c->process (l, r, n);
                  });
          } },
        { "tape",
          [] (double rate)
          {
              auto t = std::make_shared<TapeColour>();
              t->prepare (rate);
              return std::function<void (float*, float*, int)> (
                  [t] (float* l, float* r, int n)
                  {
                      t->setAmount (0.8f);
                      t->process (l, r, n);
                  });
          } },
        { "reverb",
          [] (double rate)
          {
              auto v = std::make_shared<Reverb>();
              v->prepare (rate);
              return std::function<void (float*, float*, int)> (
                  [v] (float* l, float* r, int n)
                  {
                      v->set (busyReverb());
                      v->process (l, r, n);
                  });
          } },
    };
}

/** Speech-like test sound: noise bursts and a low tone with loud moments. */
Signal programme (int n, uint32_t seed)
{
    auto s = noise (n, 0.4, seed);
    const auto tone = sine (110.0, 48000.0, n, 0.5);
    for (int i = 0; i < n; ++i)
    {
        // Level alternates in 4000-sample stretches, one loud then two at a tenth: samples 0 to
        // 3999 are full, 4000 to 11999 quiet, and 12000 loud again. This gives the compressor
        // steps to attack and release on.
        const double envelope = (i / 4000) % 3 == 0 ? 1.0 : 0.1;
        s[(size_t) i] = (float) ((double) (s[(size_t) i] + tone[(size_t) i]) * envelope);
    }
    return s;
}

class BlockSizes : public ::testing::TestWithParam<double>
{
};

TEST_P (BlockSizes, OutputDoesNotDependOnTheBlockSize)
{
    const double rate = GetParam();
    const int n = (int) rate; // one second
    const auto inL = programme (n, 1), inR = programme (n, 2);

    for (const auto& subject : subjects())
    {
        SCOPED_TRACE (subject.name);
        auto oneL = inL, oneR = inR;
        // Reference: the whole second through one processor in a single block.
        subject.make (rate) (oneL.data(), oneR.data(), n);

        struct Split
        {
            int maxBlock, fixed;
        };
        for (auto split : { Split { 1024, 0 }, Split { 64, 0 }, Split { 0, 256 }, Split { 0, 1 } })
        {
            SCOPED_TRACE (testing::Message() << "random up to " << split.maxBlock << ", fixed " << split.fixed);
            auto l = inL, r = inR;
            // make builds a new processor for each split, so nothing carries over from the
            // reference run. std::max keeps the random range 1..maxBlock valid for the fixed
            // splits, whose maxBlock is 0.
            inBlocks (l, &r, blockSizes (n, std::max (1, split.maxBlock), 77, split.fixed), subject.make (rate));
            // Exact equality: the same samples must come out to the bit, not merely close.
            EXPECT_EQ (l, oneL);
            EXPECT_EQ (r, oneR);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, BlockSizes, ::testing::Values (44100.0, 48000.0, 96000.0));

TEST (DspRealTime, TheCounterSeesAllocations)
{
    long seen = 0;
    {
        CountAllocations scope;
        auto v = std::make_unique<std::vector<int>> (100);
        seen = scope.count();
    }
    // make_unique<std::vector<int>>(100) makes two allocations, the vector object and its buffer
    // of 100 ints. The count is read while both are still held.
    EXPECT_EQ (seen, 2);
}

TEST (DspRealTime, ProcessingAllocatesNothing)
{
    const double rate = 48000.0;
    ChannelEq eq;
    Compressor comp;
    TapeColour tape;
    Reverb reverb;
    eq.prepare (rate);
    comp.prepare (rate);
    tape.prepare (rate);
    reverb.prepare (rate);

    auto left = programme (48000, 3), right = programme (48000, 4);
    const auto sizes = blockSizes (48000, 2048, 5);
    long seen = 0;
    {
        // The scope starts after preparing the processors and building the signals, so their
        // allocations are not counted.
        CountAllocations scope;
        int at = 0;
        int step = 0;
        for (int n : sizes)
        {
            // Settings move every block, as when a knob turns while playing.
            auto e = busyEq();
            e.mid = (float) (step % 7);
            auto c = busyComp();
            c.threshold = -10.0f - (float) (step % 5);
            auto v = busyReverb();
            v.decay = 2.0f + (float) (step % 3);
            eq.set (e);
            comp.set (c);
            tape.setAmount ((float) (step % 4) / 3.0f);
            reverb.set (v);

            float* l = left.data() + at;
            // Every third block runs mono with no right channel, so switching between mono and
            // stereo mid-stream is covered too.
            float* r = step % 3 == 0 ? nullptr : right.data() + at;
            eq.process (l, r, n);
            comp.process (l, r, n);
            reverb.process (l, r, n);
            tape.process (l, r, n);
            comp.getMeter();
            at += n;
            ++step;
        }

        // Claiming a track state on the audio thread prepares again at the same rate.
        eq.prepare (rate);
        comp.prepare (rate);
        reverb.prepare (rate);
        tape.prepare (rate);
        // Clearing each processor's memories is inside the counted scope too, so reset must not
        // allocate.
        eq.reset();
        comp.reset();
        reverb.reset();
        tape.reset();
        // Read inside the scope, before the destructor lowers the depth.
        seen = scope.count();
    }
    EXPECT_EQ (seen, 0);
}

} // namespace
} // namespace lorikeet
