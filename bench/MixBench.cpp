// How fast the tape's sound is made: offline mixes and the player's callback.
//
// mix.full16_realtime and mix.plain16_realtime are absolute figures: seconds
// of tape mixed per second of work, on this machine. mix.full16_vs_reference is
// a ratio of two times taken in the same run (see fullMixVsReference).
#include "Bench.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/MixRenderer.h"
#include "engine/Player.h"
#include "engine/dsp/ChannelEq.h"
#include "engine/dsp/Compressor.h"
#include "engine/dsp/TapeColour.h"
#include "model/TakeEdits.h"

namespace lorikeet::bench
{

namespace
{
// Builds a stereo take of `seconds` at `rate` in 65536-frame chunks. Each channel is a sine whose
// pitch depends on the seed, and a hiss from a linear congruential generator is added to left and
// subtracted from right.
std::shared_ptr<Take> musicTake (double seconds, double rate, uint32_t seed)
{
    auto take = std::make_shared<Take> (rate, 2, 86400.0);
    const auto frames = (int64_t) (seconds * rate);
    std::vector<float> l (65536), r (65536);
    uint32_t noise = seed;
    for (int64_t start = 0; start < frames; start += 65536)
    {
        const int n = (int) std::min<int64_t> (65536, frames - start);
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (start + i) / rate;
            noise = noise * 1664525u + 1013904223u;
            // noise >> 9 keeps the top 23 bits, 0 to 8388607; divided by 4194304 that is 0 to just
            // under 2, and after minus 1 and times 0.05 the hiss stays within ±0.05.
            const float hiss = ((float) (noise >> 9) / 4194304.0f - 1.0f) * 0.05f;
            // seed % 7 picks one of seven pitches 30 Hz apart from 110 Hz. Seed 12345 gives 12345
            // % 7 = 4, so 230 Hz on the left, and 12345 % 5 = 0, so 165 Hz on the right.
            l[(size_t) i] = (float) (0.3 * std::sin (2.0 * M_PI * (110.0 + seed % 7 * 30.0) * t)) + hiss;
            r[(size_t) i] = (float) (0.3 * std::sin (2.0 * M_PI * (165.0 + seed % 5 * 20.0) * t)) - hiss;
        }
        const float* chans[2] = { l.data(), r.data() };
        take->append (chans, n);
    }
    return take;
}

// Sixteen tracks share four two-minute takes, track i using take i % 4, and all have the same EQ.
// `everything` adds a compressor, reverb and a speed of 0.85, so varispeed resampling runs even
// for 48 kHz takes.
TapeState sixteenTracks (double takeRate, bool everything)
{
    TapeState tape;
    tape.rate = 48000.0;
    std::vector<std::shared_ptr<Take>> takes;
    for (uint32_t k = 0; k < 4; ++k)
        takes.push_back (musicTake (120.0, takeRate, 12345u + k * 7919u));
    for (int i = 0; i < 16; ++i)
    {
        auto& t = tape.addTrack();
        juce::ignoreUnused (t);
        // Each track starts 480 frames after the one before, so track 15 starts at frame 7200,
        // 0.15 s at 48 kHz.
        tape.putTake (i, takes[(size_t) i % 4], "t", (int64_t) i * 480);
        auto& mix = tape.tracks[(size_t) i].mix;
        mix.volume = -12.0f;
        // Pan steps through -0.6, -0.3, 0, 0.3 and 0.6 as i % 5 goes from 0 to 4.
        mix.pan = (float) (i % 5 - 2) * 0.3f;
        mix.eq.low = 3.0f;
        mix.eq.mid = -2.0f;
        mix.eq.midHz = 1500.0f;
        mix.eq.high = 2.0f;
        mix.eq.lowCut = true;
        if (everything)
        {
            mix.comp.threshold = -18.0f;
            mix.comp.ratio = 4.0f;
            mix.reverb.mix = 0.3f;
            mix.speed = 0.85f;
        }
    }
    tape.master.eq.low = 1.0f;
    tape.master.eq.high = 1.5f;
    tape.master.comp.threshold = -10.0f;
    tape.master.tape = 0.5f;
    tape.rate = 48000.0;
    return tape;
}

// Renders the tape's whole extent in 4096-frame blocks and returns seconds of tape, counted at 48
// kHz, per second of wall time. A result of 10 means the mix is made ten times faster than it
// plays.
double realtimeFactor (const TapeState& tape)
{
    MixRenderer renderer;
    renderer.prepare (48000.0, 4096);
    const auto range = tape.extent();
    std::vector<float> l (4096), r (4096);
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t p = range.start; p < range.end; p += 4096)
    {
        const int n = (int) std::min<int64_t> (4096, range.end - p);
        renderer.render (tape, MixRenderer::Scope::fullMix, 0, p, n, l.data(), r.data());
        keep (l[0]);
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    return ((double) range.length() / 48000.0) / seconds;
}

//==============================================================================
// The reference for mix.full16_vs_reference: the full mix of MixRenderer made
// with the framework's own parts where ours would be. Each track is read
// through its edit list by the varispeed reader's own logic, but resampled by
// two juce::WindowedSincInterpolators (one per channel) instead of our stereo
// sinc, and its hall is juce::Reverb (room size, damping, width and mix taken
// from the track's settings) instead of ours. Everything else is ours and the
// same as in MixRenderer: EQ, compressor, balance and volume ramps, the peak
// meters, the sum, and the master EQ, compressor, tape colour and volume.

/** VarispeedReader's logic around the framework's windowed-sinc interpolator. */
class ReferenceVarispeed
{
public:
    // wantedRead adds this, so the source is read ahead by the same number of frames as in
    // VarispeedReader.
    static constexpr int latency = VarispeedReader::latency;

    void prepare (int maxBlock)
    {
        // Room for ceil(maxBlock × maxRatio) + 1 source frames, the most one block can use at top
        // speed, plus 1536 spare.
        capacity = (int) std::ceil (std::max (1, maxBlock) * VarispeedReader::maxRatio) + 1536;
        sourceLeft.assign ((size_t) capacity, 0.0f);
        sourceRight.assign ((size_t) capacity, 0.0f);
        // Two history-length outputs: left's priming output goes in the first half and right's in
        // the second, and neither is read afterwards.
        scratch.assign ((size_t) (4 * latency), 0.0f);
        reset();
    }

    void reset() noexcept
    {
        resampling = false;
        buffered = 0;
        expectedPosition = sourceReadPosition = 0;
        left.reset();
        right.reset();
    }

    void read (const Track& track, double renderRate, int64_t position, int n, float* outLeft, float* outRight) noexcept
    {
        // Source frames per output frame. For example, a 44.1 kHz take at speed 0.85 rendered at
        // 48 kHz gives 44100 × 0.85 / 48000 ≈ 0.781.
        const double ratio = track.take->sampleRate * (double) track.mix.speed / renderRate;
        const int64_t local = position - track.offset;
        // At a ratio of 1 the edits are read directly, without interpolation. Clearing resampling
        // makes the next resampled block prime afresh.
        if (std::abs (ratio - 1.0) < 1.0e-12)
        {
            resampling = false;
            float* outs[2] = { outLeft, outRight };
            renderEdited (*track.take, track.edits, local, n, outs, 2);
            return;
        }

        const double speed = std::min (ratio, VarispeedReader::maxRatio);
        // floor(ratio × local) + latency: where the first unconsumed buffered source frame should
        // be for this block.
        const int64_t wantedRead = (int64_t) std::floor (ratio * (double) local) + latency;
        // A block continues the last one only when it starts where that one ended and
        // sourceReadPosition - buffered is within 4 frames of wantedRead. A seek, or a speed
        // change larger than that, primes again.
        const bool continues =
            resampling && position == expectedPosition && std::abs ((sourceReadPosition - buffered) - wantedRead) < 5;
        if (! continues)
        {
            left.reset();
            right.reset();
            // Priming resets the interpolators and feeds them, at ratio 1, the 2 × latency source
            // frames just before wantedRead, so their history holds real sound rather than
            // silence. The buffer then starts empty at wantedRead.
            constexpr int history = 2 * latency;
            float* outs[2] = { sourceLeft.data(), sourceRight.data() };
            renderEdited (*track.take, track.edits, wantedRead - history, history, outs, 2);
            left.process (1.0, sourceLeft.data(), scratch.data(), history);
            right.process (1.0, sourceRight.data(), scratch.data() + history, history);
            sourceReadPosition = wantedRead;
            buffered = 0;
            resampling = true;
        }

        // ceil(speed × n) + 4 source frames, capped at capacity. For n = 4096 at speed 0.85 that
        // is 3482 + 4 = 3486.
        const int needed = (int) std::min<double> (std::ceil (speed * n) + 4.0, (double) capacity);
        while (buffered < needed)
        {
            // Chunks of at most 1024 frames can leave buffered up to 1023 frames above needed, but
            // never above capacity.
            const int chunk = std::min (capacity - buffered, 1024);
            float* outs[2] = { sourceLeft.data() + buffered, sourceRight.data() + buffered };
            renderEdited (*track.take, track.edits, sourceReadPosition, chunk, outs, 2);
            sourceReadPosition += chunk;
            buffered += chunk;
        }

        // buffered is passed as the input available and 0 as the wrap-around. The left
        // interpolator's count of frames used stands for both channels, since right runs at the
        // same speed over the same number of frames.
        const int used = left.process (speed, sourceLeft.data(), outLeft, n, buffered, 0);
        right.process (speed, sourceRight.data(), outRight, n, buffered, 0);

        // Used frames are shifted out, so the buffer starts again at the first unconsumed source
        // frame, as the continues test assumes.
        const int consumed = std::min (used, buffered);
        if (consumed > 0)
        {
            const int rest = buffered - consumed;
            std::memmove (sourceLeft.data(), sourceLeft.data() + consumed, (size_t) rest * sizeof (float));
            std::memmove (sourceRight.data(), sourceRight.data() + consumed, (size_t) rest * sizeof (float));
            buffered = rest;
        }
        // The position at which the next block counts as continuing this one.
        expectedPosition = position + n;
    }

private:
    int capacity = 0;
    bool resampling = false;
    int64_t expectedPosition = 0, sourceReadPosition = 0;
    int buffered = 0;
    std::vector<float> sourceLeft, sourceRight, scratch;
    juce::WindowedSincInterpolator left, right;
};

/** MixRenderer's full mix with the framework's interpolator and reverb. */
class ReferenceMix
{
public:
    // Prepares all maxTracks track states and the master chain, then reset clears their memories.
    void prepare (double rate, int largestBlock)
    {
        sampleRate = rate;
        maxBlock = largestBlock;
        trackLeft.assign ((size_t) maxBlock, 0.0f);
        trackRight.assign ((size_t) maxBlock, 0.0f);
        for (auto& s : states)
        {
            s.varispeed.prepare (maxBlock);
            s.reverb.setSampleRate (rate);
        }
        masterEq.prepare (rate);
        masterComp.prepare (rate);
        masterTape.prepare (rate);
        reset();
    }

    void reset() noexcept
    {
        for (auto& s : states)
        {
            // The track EQ and compressor are cleared by preparing them again at sampleRate, which
            // prepare sets before it calls reset.
            s.eq.prepare (sampleRate);
            s.comp.prepare (sampleRate);
            s.reverb.reset();
            s.varispeed.reset();
            // -1 means no gain has been applied yet, so the next block starts at its own gain
            // instead of ramping up from 0.
            s.lastLeftGain = s.lastRightGain = -1.0f;
        }
        masterEq.reset();
        masterComp.reset();
        masterTape.reset();
        masterGain = -1.0f;
    }

    void render (const TapeState& tape, int64_t position, int n, float* left, float* right) noexcept
    {
        std::fill_n (left, n, 0.0f);
        std::fill_n (right, n, 0.0f);
        // While any track is soloed, only soloed, unmuted tracks are audible. The others still go
        // through processTrack with gains of 0, so they ramp out.
        const bool anySolo = tape.anySolo();
        for (size_t i = 0; i < tape.tracks.size() && i < states.size(); ++i)
        {
            const auto& track = tape.tracks[i];
            if (! track.hasTake())
                continue;
            const bool audible = ! track.mix.mute && (! anySolo || track.mix.solo);
            processTrack (track, states[i], audible, position, n);
            for (int k = 0; k < n; ++k)
            {
                left[k] += trackLeft[(size_t) k];
                right[k] += trackRight[(size_t) k];
            }
            float peak = 0.0f;
            for (int k = 0; k < n; ++k)
                peak =
                    std::max (peak, std::max (std::fabs (trackLeft[(size_t) k]), std::fabs (trackRight[(size_t) k])));
            // reset does not clear peaks, so they only ever grow; reductions takes the
            // compressor's meter from the latest block.
            peaks[i] = std::max (peaks[i], peak);
            reductions[i] = states[i].comp.getMeter();
        }

        masterEq.set (tape.master.eq);
        masterEq.process (left, right, n);
        masterComp.set (tape.master.comp);
        masterComp.process (left, right, n);
        masterTape.setAmount (tape.master.tape);
        masterTape.process (left, right, n);
        const float gain = volumeGain (tape.master.volume);
        // On the first block there is no ramp; the gain starts at its target.
        if (masterGain < 0.0f)
            masterGain = gain;
        MixRenderer::applyGainRamp (left, n, masterGain, gain);
        MixRenderer::applyGainRamp (right, n, masterGain, gain);
        masterGain = gain;
    }

private:
    struct TrackState
    {
        ChannelEq eq;
        Compressor comp;
        juce::Reverb reverb;
        float lastLeftGain = -1.0f, lastRightGain = -1.0f;
        ReferenceVarispeed varispeed;
    };

    // Decibels to a linear gain, with -100 dB and below as silence; -12 dB gives about 0.251.
    static float volumeGain (float db) noexcept { return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f); }

    void processTrack (const Track& track, TrackState& s, bool audible, int64_t position, int n) noexcept
    {
        const float g = volumeGain (track.mix.volume);
        const float p = juce::jlimit (-1.0f, 1.0f, track.mix.pan);
        float leftGain = 0.0f, rightGain = 0.0f;
        if (audible)
        {
            // Balance, not constant-power panning: the side panned away from is cut linearly and
            // the other stays at g. Pan 0.3 at -12 dB gives left 0.251 × 0.7 ≈ 0.176 and right
            // 0.251.
            leftGain = p > 0.0f ? g * (1.0f - p) : g;
            rightGain = p < 0.0f ? g * (1.0f + p) : g;
        }
        // On a track's first block the ramp starts at its own gains.
        if (s.lastLeftGain < 0.0f)
        {
            s.lastLeftGain = leftGain;
            s.lastRightGain = rightGain;
        }

        float* l = trackLeft.data();
        float* r = trackRight.data();
        // A track that is silent both now and in the last block is skipped and its varispeed
        // reset. When it is heard again it primes afresh instead of going on from stale buffered
        // sound.
        if (leftGain == 0.0f && rightGain == 0.0f && s.lastLeftGain == 0.0f && s.lastRightGain == 0.0f)
        {
            std::fill_n (l, n, 0.0f);
            std::fill_n (r, n, 0.0f);
            s.varispeed.reset();
            return;
        }
        s.varispeed.read (track, sampleRate, position, n, l, r);
        s.eq.set (track.mix.eq);
        s.eq.process (l, r, n);
        s.comp.set (track.mix.comp);
        s.comp.process (l, r, n);
        const auto& hall = track.mix.reverb;
        juce::Reverb::Parameters parameters;
        parameters.roomSize = hall.size;
        parameters.damping = hall.damping;
        parameters.width = hall.width;
        parameters.wetLevel = hall.mix;
        // Dry is one minus the mix, so a 0.3 mix gives 0.3 wet and 0.7 dry.
        parameters.dryLevel = 1.0f - hall.mix;
        s.reverb.setParameters (parameters);
        s.reverb.processStereo (l, r, n);
        MixRenderer::applyGainRamp (l, n, s.lastLeftGain, leftGain);
        MixRenderer::applyGainRamp (r, n, s.lastRightGain, rightGain);
        s.lastLeftGain = leftGain;
        s.lastRightGain = rightGain;
    }

    double sampleRate = 48000.0;
    int maxBlock = 1;
    // One state per possible track, matched by index; render stops at states.size().
    std::array<TrackState, TapeState::maxTracks> states;
    std::array<float, TapeState::maxTracks> peaks {}, reductions {};
    std::vector<float> trackLeft, trackRight;
    ChannelEq masterEq;
    Compressor masterComp;
    TapeColour masterTape;
    float masterGain = -1.0f;
};

/** Our full 16-track mix's time over the reference's (above), the same work on
    both sides in this run: the same tape (varispeed, channel strips, reverb,
    master), the same stretch of it, blocks of 4096 frames, one thread, and the
    best of the same number of runs after one warm-up, each run from cleared
    memories. Below 1 ours is faster. */
double fullMixVsReference()
{
    // 48 kHz takes, but with a speed of 0.85, so both sides resample.
    const auto tape = sixteenTracks (48000.0, true);
    constexpr int block = 4096;
    // Starts one second into the tape and covers 288,000 frames: seventy full blocks of 4096 and a
    // last block of 1280.
    const int64_t from = tape.extent().start + 48000;
    const int64_t frames = 48000 * 6;
    constexpr int repeats = 3;
    std::vector<float> l (block), r (block);

    MixRenderer ours;
    ours.prepare (48000.0, block);
    const double oursSeconds =
        bestSeconds (repeats,
                     [&]
                     {
                         // Each run starts from cleared filter, reverb and varispeed memories, so
                         // the first block primes on both sides alike.
                         ours.reset();
                         for (int64_t p = from; p < from + frames; p += block)
                         {
                             const int n = (int) std::min<int64_t> (block, from + frames - p);
                             ours.render (tape, MixRenderer::Scope::fullMix, 0, p, n, l.data(), r.data());
                             keep (l[0]);
                         }
                     });

    auto reference = std::make_unique<ReferenceMix>();
    reference->prepare (48000.0, block);
    const double referenceSeconds = bestSeconds (repeats,
                                                 [&]
                                                 {
                                                     reference->reset();
                                                     for (int64_t p = from; p < from + frames; p += block)
                                                     {
                                                         const int n =
                                                             (int) std::min<int64_t> (block, from + frames - p);
                                                         reference->render (tape, p, n, l.data(), r.data());
                                                         keep (l[0]);
                                                     }
                                                 });

    // Both times are the best of their runs from bestSeconds.
    return oursSeconds / referenceSeconds;
}
} // namespace

LK_BENCH ("mix",
          [] (auto report)
          {
              report ("mix.full16_realtime", realtimeFactor (sixteenTracks (48000.0, true)));
              report ("mix.plain16_realtime", realtimeFactor (sixteenTracks (48000.0, false)));
              // The ratio ours / the framework's parts' (target: at most 0.15).
              report ("mix.full16_vs_reference", fullMixVsReference());
          });

LK_BENCH ("player",
          [] (auto report)
          {
              // The full mix on a 44.1 kHz tape played on a 48 kHz device: the resampler runs.
              auto tape = std::make_shared<const TapeState> (
                  []
                  {
                      // The takes and the tape are at 44.1 kHz and the device at 48 kHz, so the
                      // player resamples on top of the tracks' 0.85 varispeed.
                      auto t = sixteenTracks (44100.0, true);
                      t.rate = 44100.0;
                      return t;
                  }());
              Player player;
              constexpr int block = 512;
              player.prepareToPlay (block, 48000.0);
              player.setTape (tape, true);
              player.play (0, tape->extent().end);

              juce::AudioBuffer<float> buffer (2, block);
              auto pull = [&] (int blocks)
              {
                  for (int b = 0; b < blocks; ++b)
                  {
                      juce::AudioSourceChannelInfo info (&buffer, 0, block);
                      player.getNextAudioBlock (info);
                  }
              };
              // 50 blocks of 512 are 25,600 frames, about 0.53 s, pulled without timing.
              pull (50);               // past the fade-in
              const int blocks = 2000; // about 21 seconds of output
              const auto t0 = std::chrono::steady_clock::now();
              pull (blocks);
              const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
              // The mean time per callback over the real time one block lasts, 512 / 48000 ≈ 10.7
              // ms. A result of 0.1 means a callback takes a tenth of its slot.
              report ("player.callback_share", (seconds / blocks) / (block / 48000.0));
          });

} // namespace lorikeet::bench
