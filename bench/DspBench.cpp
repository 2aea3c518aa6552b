// The channel processors against the clock: how many times faster than real
// time each one, and a whole track strip (EQ, compressor, reverb), runs on one
// core at 48 kHz in blocks of 512. A mix of 16 tracks at ten times real time
// needs the strip well above 160.

#include "Bench.h"

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "engine/dsp/ChannelEq.h"
#include "engine/dsp/Compressor.h"
#include "engine/dsp/Reverb.h"
#include "engine/dsp/TapeColour.h"

namespace lorikeet::bench
{

namespace
{
// The processors are prepared at this rate, and the programme's tone and its length in frames are
// worked out from it.
constexpr double rate = 48000.0;
// At 48,000 frames a second this gives 192,000 frames, exactly 375 blocks of 512, so the block
// loop below never reads or writes past the end.
constexpr int seconds = 4;
constexpr int block = 512;

// A stereo test signal: a 110 Hz sine at 0.4 plus independent noise in ±0.3 on each side, so every
// sample stays within ±0.7.
struct Programme
{
    std::vector<float> left, right;

    Programme()
    {
        const int n = seconds * (int) rate;
        // The fixed seed gives every run and every processor the same samples, so figures compare
        // across runs.
        std::mt19937 gen (3);
        std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
        left.resize ((size_t) n);
        right.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            // At i = 48000 the phase has turned 110 whole cycles; both sides share this tone and
            // differ only in their noise.
            const float tone = 0.4f * (float) std::sin (2.0 * 3.14159265358979 * 110.0 * i / rate);
            left[(size_t) i] = tone + dist (gen);
            right[(size_t) i] = tone + dist (gen);
        }
    }
};

/** Times faster than real time for `process` over the programme in blocks. */
double realTimeFactor (const std::function<void (float*, float*, int)>& process)
{
    // The programme is built once and shared by all five measurements; each run copies it first,
    // so processing in place never alters the source.
    static const Programme source;
    std::vector<float> l, r;
    // The factor is the programme's four seconds over the time bestSeconds returns: a run of 0.02
    // s gives 4 / 0.02 = 200.
    const double best = bestSeconds (15,
                                     [&]
                                     {
                                         l = source.left;
                                         r = source.right;
                                         // Every call is given a whole block, which holds only
                                         // because the length is a multiple of 512.
                                         for (size_t at = 0; at < l.size(); at += block)
                                             process (l.data() + at, r.data() + at, block);
                                         keep (l);
                                         keep (r);
                                     });
    // The copies are part of each run; they cost far below the processing.
    return seconds / best;
}

// Each call builds fresh settings, so every block is handed the same values.
EqSettings eqSettings()
{
    EqSettings s;
    s.low = 3.0f;
    s.mid = -4.0f;
    s.midHz = 1500.0f;
    s.high = 2.0f;
    s.lowCut = true;
    return s;
}

CompSettings compSettings()
{
    CompSettings s;
    s.threshold = -18.0f;
    s.ratio = 4.0f;
    return s;
}

ReverbSettings reverbSettings()
{
    ReverbSettings s;
    s.mix = 0.3f;
    s.size = 0.8f;
    s.decay = 3.8f;
    return s;
}
} // namespace

LK_BENCH ("dsp",
          [] (auto report)
          {
              // Each processor is prepared once before its measurement, so its state carries on
              // across the timed runs.
              ChannelEq eq;
              eq.prepare (rate);
              report ("dsp.eq_x_realtime", realTimeFactor (
                                               [&] (float* l, float* r, int n)
                                               {
                                                   // Settings are applied before every block, so the
                                                   // cost of taking them is counted along with the
                                                   // processing.
                                                   eq.set (eqSettings());
                                                   eq.process (l, r, n);
                                               }));

              Compressor comp;
              comp.prepare (rate);
              report ("dsp.comp_x_realtime", realTimeFactor (
                                                 [&] (float* l, float* r, int n)
                                                 {
                                                     comp.set (compSettings());
                                                     comp.process (l, r, n);
                                                 }));

              Reverb reverb;
              reverb.prepare (rate);
              report ("dsp.reverb_x_realtime", realTimeFactor (
                                                   [&] (float* l, float* r, int n)
                                                   {
                                                       reverb.set (reverbSettings());
                                                       reverb.process (l, r, n);
                                                   }));

              TapeColour tape;
              tape.prepare (rate);
              report ("dsp.tape_x_realtime", realTimeFactor (
                                                 [&] (float* l, float* r, int n)
                                                 {
                                                     // The amount is set on every block, as the other
                                                     // processors' settings are.
                                                     tape.setAmount (0.6f);
                                                     tape.process (l, r, n);
                                                 }));

              // The strip has its own instances, so none of them carry state over from the
              // single-processor measurements.
              ChannelEq stripEq;
              Compressor stripComp;
              Reverb stripReverb;
              stripEq.prepare (rate);
              stripComp.prepare (rate);
              stripReverb.prepare (rate);
              report ("dsp.strip_x_realtime", realTimeFactor (
                                                  [&] (float* l, float* r, int n)
                                                  {
                                                      // The order is EQ, then compressor, then reverb,
                                                      // each working in place on what the one before left
                                                      // in the buffers.
                                                      stripEq.set (eqSettings());
                                                      stripEq.process (l, r, n);
                                                      stripComp.set (compSettings());
                                                      stripComp.process (l, r, n);
                                                      stripReverb.set (reverbSettings());
                                                      stripReverb.process (l, r, n);
                                                  }));
          });

} // namespace lorikeet::bench
