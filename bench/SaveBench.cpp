// Saving a ten-minute 48 kHz stereo take as MP3 (320 kbps) and AAC (256 kbps)
// through writeAudio, against the encoders' own command lines (lame, ffmpeg)
// encoding the same audio from a 16-bit WAV file. Each figure is our time
// divided by the command line's: the conversion, dither and muxing we add on
// top of the encoder should cost little.
#include "Bench.h"

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "formats/AudioWriter.h"

namespace lorikeet::bench
{

namespace
{
constexpr double rate = 48000.0;
constexpr int64_t takeFrames = 48000 * 600;
constexpr int loopFrames = 48000 * 30;   // the music repeats every 30 seconds

/** Chords of decaying partials over a bass line, with a little hiss: music
    enough to keep a perceptual encoder busy. Held in memory and looped. */
struct Music
{
    std::vector<float> left, right;

    Music() : left ((size_t) loopFrames), right ((size_t) loopFrames)
    {
        std::mt19937 gen (11);
        std::uniform_real_distribution<float> hiss (-0.02f, 0.02f);
        const double roots[] = { 110.0, 146.83, 130.81, 98.0 };
        const double chord[] = { 1.0, 1.25, 1.5, 2.0, 3.0, 4.0 };
        const int beat = (int) rate / 2;
        for (int i = 0; i < loopFrames; ++i)
        {
            const double t = (double) i / rate;
            const double root = roots[(i / (beat * 8)) % 4];
            const double sinceBeat = (double) (i % beat) / rate;
            const double envelope = std::exp (-3.0 * sinceBeat);
            double l = 0.0, r = 0.0;
            for (int k = 0; k < 6; ++k)
            {
                const double v = std::sin (2.0 * M_PI * root * chord[k] * t) / (k + 1);
                l += v * (k % 2 == 0 ? 1.0 : 0.6);
                r += v * (k % 2 == 0 ? 0.6 : 1.0);
            }
            const double bass = std::sin (2.0 * M_PI * root * 0.5 * t) * envelope;
            left[(size_t) i] = (float) (0.15 * l * (0.5 + 0.5 * envelope) + 0.3 * bass) + hiss (gen);
            right[(size_t) i] = (float) (0.15 * r * (0.5 + 0.5 * envelope) + 0.3 * bass) + hiss (gen);
        }
    }

    WriteSource source() const
    {
        WriteSource s;
        s.sampleRate = rate;
        s.numChannels = 2;
        s.length = takeFrames;
        s.pull = [this] (int64_t position, int count, float* const* out)
        {
            for (int done = 0; done < count;)
            {
                const auto at = (size_t) ((position + done) % loopFrames);
                const int n = (int) std::min<int64_t> (count - done, (int64_t) loopFrames - (int64_t) at);
                std::copy (left.data() + at, left.data() + at + n, out[0] + done);
                std::copy (right.data() + at, right.data() + at + n, out[1] + done);
                done += n;
            }
            return true;
        };
        return s;
    }
};

bool writeWav (const WriteSource& source, const juce::File& file)
{
    SaveOptions options;
    options.format = SaveOptions::wav16;
    return writeAudio (source, file, options, {}).isEmpty();
}

template <typename F>
double bestOfTwo (F&& f)
{
    double best = 1.0e30;
    for (int i = 0; i < 2; ++i)
    {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

int shell (const juce::String& command)
{
    return std::system (command.toRawUTF8());
}

double saveRatio (const Music& music, const juce::File& folder, int format, int kbps, const juce::String& cli)
{
    const auto ours = folder.getChildFile (format == SaveOptions::mp3 ? "ours.mp3" : "ours.m4a");
    SaveOptions options;
    options.format = format;
    options.kbps = kbps;
    const auto source = music.source();
    bool ok = true;
    const double ourTime = bestOfTwo ([&]
    {
        ours.deleteFile();
        ok = ok && writeAudio (source, ours, options, {}).isEmpty();
    });
    const double cliTime = bestOfTwo ([&] { ok = ok && shell (cli) == 0; });
    return ok ? ourTime / cliTime : -1.0;
}

juce::String quoted (const juce::File& f)
{
    return "'" + f.getFullPathName() + "'";
}
} // namespace

LK_BENCH ("save", [] (auto report)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("lorikeet-save-bench", "", false);
    folder.createDirectory();
    const Music music;
    const auto wav = folder.getChildFile ("take.wav");
    if (writeWav (music.source(), wav))
    {
        report ("save.mp3_vs_cli",
                saveRatio (music, folder, SaveOptions::mp3, 320,
                           "lame --quiet -b 320 " + quoted (wav) + " " + quoted (folder.getChildFile ("cli.mp3"))));
        report ("save.aac_vs_cli",
                saveRatio (music, folder, SaveOptions::aac, 256,
                           "ffmpeg -v error -y -i " + quoted (wav) + " -c:a aac -b:a 256k "
                               + quoted (folder.getChildFile ("cli.m4a"))));
    }
    folder.deleteRecursively();
});

} // namespace lorikeet::bench
