// How fast the tape's sound is made: offline mixes and the player's callback.
#include "Bench.h"

#include <cmath>
#include <vector>

#include "engine/MixRenderer.h"
#include "engine/Player.h"

namespace lorikeet::bench
{

namespace
{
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
            const float hiss = ((float) (noise >> 9) / 4194304.0f - 1.0f) * 0.05f;
            l[(size_t) i] = (float) (0.3 * std::sin (2.0 * M_PI * (110.0 + seed % 7 * 30.0) * t)) + hiss;
            r[(size_t) i] = (float) (0.3 * std::sin (2.0 * M_PI * (165.0 + seed % 5 * 20.0) * t)) - hiss;
        }
        const float* chans[2] = { l.data(), r.data() };
        take->append (chans, n);
    }
    return take;
}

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
        tape.putTake (i, takes[(size_t) i % 4], "t", (int64_t) i * 480);
        auto& mix = tape.tracks[(size_t) i].mix;
        mix.volume = -12.0f;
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
} // namespace

LK_BENCH ("mix", [] (auto report)
{
    report ("mix.full16_realtime", realtimeFactor (sixteenTracks (48000.0, true)));
    report ("mix.plain16_realtime", realtimeFactor (sixteenTracks (48000.0, false)));
});

LK_BENCH ("player", [] (auto report)
{
    // The full mix on a 44.1 kHz tape played on a 48 kHz device: the resampler runs.
    auto tape = std::make_shared<const TapeState> ([]
    {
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
    pull (50);   // past the fade-in
    const int blocks = 2000;   // about 21 seconds of output
    const auto t0 = std::chrono::steady_clock::now();
    pull (blocks);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
    report ("player.callback_share", (seconds / blocks) / (block / 48000.0));
});

} // namespace lorikeet::bench
