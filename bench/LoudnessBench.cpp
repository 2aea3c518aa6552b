// Measuring a ten-minute stereo take at 48 kHz the way NORMALIZE does
// (measureLoudness: the track rendered through its strip, then metered)
// against libebur128 (integrated and sample peak) on the same rendered
// samples already in memory, fed in blocks of 4096 frames.
//   loudness.vs_libebur128  our time / libebur128's time (below 1 is faster)
//   loudness.delta_lu       |our reading - libebur128's| in LU

#include "Bench.h"

#include <cmath>
#include <random>
#include <vector>

#include <ebur128.h>

#include "analysis/Loudness.h"
#include "model/Tape.h"

namespace lorikeet::bench
{

namespace
{
// The rate given to the tape, the renderer and libebur128 alike; ten minutes of it is 28,800,000
// frames.
constexpr double rate = 48000.0;
// Frames per step when building the take, rendering it and feeding libebur128, so both readings
// see the same 4096-frame blocks.
constexpr int block = 4096;

/** Ten minutes of a take: verses and choruses, so the gates have work to do. */
TapeState tenMinuteTape()
{
    // The take is appended in 4096-frame chunks, and the last one is shorter: 28,800,000 / 4096 =
    // 7031.25, so the last chunk holds 1024 frames.
    const int64_t n = (int64_t) (600.0 * rate);
    auto take = std::make_shared<Take> (rate, 2, 86400.0);
    // A fixed seed gives the same noise on every run, so the readings can be compared from one run
    // to the next.
    std::mt19937 gen (14);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    std::vector<float> left (block), right (block);
    for (int64_t at = 0; at < n; at += block)
    {
        const int m = (int) std::min<int64_t> (block, n - at);
        for (int i = 0; i < m; ++i)
        {
            const double t = (double) (at + i) / rate;
            // The level swings between 0.05 and 0.35 over a 40-second cycle, which gives the gates
            // loud and quiet stretches to separate.
            const double level = 0.2 + 0.15 * std::sin (2.0 * 3.14159265358979 * t / 40.0);
            const double tone = level
                                * (std::sin (2.0 * 3.14159265358979 * 110.0 * t)
                                   + 0.5 * std::sin (2.0 * 3.14159265358979 * 1320.0 * t));
            left[(size_t) i] = (float) tone + noise (gen);
            // Right carries the tone at 0.8 times left's level and takes its own noise draw, so
            // the two channels differ.
            right[(size_t) i] = (float) (0.8 * tone) + noise (gen);
        }
        const float* chans[] = { left.data(), right.data() };
        take->append (chans, m);
    }
    TapeState tape;
    tape.rate = rate;
    tape.addTrack();
    tape.putTake (0, take, "Take 1", 0);
    return tape;
}

/** What the track's strip makes of it, rendered once, interleaved for libebur128. */
std::vector<float> rendered (const TapeState& tape)
{
    MixRenderer renderer;
    renderer.prepare (rate, block);
    const auto range = tape.tracks[0].extent (tape.rate);
    // Interleaved: frame i's left sample sits at 2i and its right at 2i + 1, which is the layout
    // libebur128's float input takes.
    std::vector<float> out ((size_t) (2 * range.length()));
    std::vector<float> left (block), right (block);
    for (int64_t at = 0; at < range.length(); at += block)
    {
        const int m = (int) std::min<int64_t> (block, range.length() - at);
        // Only track 0 is rendered (oneTrack scope), over the same extent that measureLoudness is
        // given in ours.
        renderer.render (tape, MixRenderer::Scope::oneTrack, tape.tracks[0].id, range.start + at, m, left.data(),
                         right.data());
        for (int i = 0; i < m; ++i)
        {
            out[(size_t) (2 * (at + i))] = left[(size_t) i];
            out[(size_t) (2 * (at + i) + 1)] = right[(size_t) i];
        }
    }
    return out;
}

struct Reading
{
    double lufs = 0.0;
    double peak = 0.0;
};

Reading ours (const TapeState& tape)
{
    const auto& track = tape.tracks[0];
    // The timed path renders and meters the track itself; the pre-rendered samples are not used
    // here.
    const auto r = measureLoudness (tape, MixRenderer::Scope::oneTrack, track.id, track.extent (tape.rate), {});
    return { r.lufs, (double) r.peak };
}

Reading reference (const std::vector<float>& interleaved)
{
    // Only integrated loudness and sample peak are asked for; the state is freed by
    // ebur128_destroy below.
    ebur128_state* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    const size_t n = interleaved.size() / 2;
    for (size_t at = 0; at < n; at += block)
        ebur128_add_frames_float (st, interleaved.data() + 2 * at, std::min<size_t> (block, n - at));
    Reading r;
    ebur128_loudness_global (st, &r.lufs);
    double pl = 0.0, pr = 0.0;
    ebur128_sample_peak (st, 0, &pl);
    ebur128_sample_peak (st, 1, &pr);
    // The reference peak is the larger of the two channels' sample peaks, so it is one linear
    // value like ours.
    r.peak = std::max (pl, pr);
    ebur128_destroy (&st);
    return r;
}
} // namespace

LK_BENCH ("loudness",
          [] (auto report)
          {
              const auto tape = tenMinuteTape();
              // The samples are rendered once, outside the timing, so libebur128's time covers
              // metering only, while ours includes rendering.
              const auto samples = rendered (tape);
              Reading a, b;
              const double mine = fastestOf (3,
                                             [&]
                                             {
                                                 a = ours (tape);
                                                 keep (a);
                                             });
              const double theirs = fastestOf (3,
                                               [&]
                                               {
                                                   b = reference (samples);
                                                   keep (b);
                                               });
              report ("loudness.vs_libebur128", mine / theirs);
              // Both readings come from the last of the three timed runs on each side.
              report ("loudness.delta_lu", std::abs (a.lufs - b.lufs));
              report ("loudness.delta_peak", std::abs (a.peak - b.peak));
          });

} // namespace lorikeet::bench
