/*
 * Makes the playback-check audio sample by sample in chunks of 4096 frames and wraps it in a
 * one-track tape. Each frame mixes a decaying chord that changes every bar, a kick with falling
 * pitch on each beat and a noise hat on the off-beats, then applies short fades at both ends. The
 * tape lowers the level by 60 through track gain or master volume, depending on the mode.
 */
#include "app/PlaybackCheck.h"

#include <cmath>
#include <vector>

namespace lorikeet
{

std::shared_ptr<Take> makePlaybackCheckTake()
{
    constexpr double rate = 48000.0;
    // 3600000 / 48000 = 75 seconds.
    constexpr int64_t frames = 3600000; // 75 seconds
    auto take = std::make_shared<Take> (rate, 2, 86400.0);

    // Four chords, one bar each at 120 bpm, over a kick on every beat and a
    // hat on the off-beats.
    static const double chords[4][3] = {
        { 261.63, 329.63, 392.00 }, { 220.00, 261.63, 329.63 }, { 174.61, 220.00, 261.63 }, { 196.00, 246.94, 293.66 }
    };
    // A beat is 24000 frames (0.5 s). A bar is 96000 frames (2 s), so the four chords repeat every
    // 8 s.
    const int64_t beat = (int64_t) (rate * 0.5);
    const int64_t bar = beat * 4;

    constexpr int chunk = 4096;
    std::vector<float> left (chunk), right (chunk);
    uint32_t noise = 0x12345678u;

    for (int64_t start = 0; start < frames; start += chunk)
    {
        // The last chunk is short: 3600000 = 878 × 4096 + 3712, so n is 3712.
        const int n = (int) std::min<int64_t> (chunk, frames - start);
        for (int i = 0; i < n; ++i)
        {
            const int64_t f = start + i;
            const double t = (double) f / rate;
            const auto& chord = chords[(f / bar) % 4];

            const double inBar = (double) (f % bar) / rate;
            const double chordEnv = std::exp (-inBar * 0.8);
            double pad = 0.0;
            for (double hz : chord)
                pad += std::sin (2.0 * juce::MathConstants<double>::pi * hz * t);
            pad *= 0.12 * chordEnv;

            const double inBeat = (double) (f % beat) / rate;
            const double kick =
                0.5 * std::exp (-inBeat * 18.0)
                * std::sin (2.0 * juce::MathConstants<double>::pi * (50.0 + 90.0 * std::exp (-inBeat * 30.0)) * inBeat);

            // The frame is shifted by half a beat, so the hat starts fresh at frame 12000, midway
            // between kicks.
            const double offBeat = (double) ((f + beat / 2) % beat) / rate;
            noise = noise * 1664525u + 1013904223u;
            // The state's top 24 bits, 0 to 16777215, divided by 8388608 give 0 to just under 2.
            // Subtracting 1 gives white noise in [-1, 1).
            const double white = ((double) (noise >> 8) / 8388608.0) - 1.0;
            const double hat = 0.08 * std::exp (-offBeat * 60.0) * white;

            // Fades at both ends so the check never starts or stops with a click.
            const double edge = std::min ({ 1.0, t / 0.05, ((double) frames / rate - t) / 0.05 });

            // The two channels weight the chord and the hat differently, which spreads them across
            // the stereo field.
            left[(size_t) i] = (float) ((pad * 1.1 + kick + hat * 0.6) * edge);
            right[(size_t) i] = (float) ((pad * 0.9 + kick + hat * 1.2) * edge);
        }
        const float* chans[2] = { left.data(), right.data() };
        take->append (chans, n);
    }
    return take;
}

TapeState makePlaybackCheckTape (bool advanced)
{
    TapeState tape;
    auto& track = tape.addTrack();
    juce::ignoreUnused (track);
    auto take = makePlaybackCheckTake();
    tape.putTake (0, take, "Playback check (at -60 dB)", 0);
    tape.rate = take->sampleRate;
    // Advanced mode lowers the master volume and simple mode lowers the track's gain, so both play
    // at the same level.
    if (advanced)
        tape.master.volume = -60.0f;
    else
        tape.tracks[0].edits.gain = -60.0f;
    return tape;
}

} // namespace lorikeet
