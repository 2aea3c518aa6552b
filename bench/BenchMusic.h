#pragma once

// A ten-minute 48 kHz stereo take of music-like audio held in memory (a
// 30-second loop), for the figures that save or load files, the shell
// helpers that time the command-line tools they are measured against, and
// what the figures of the sound server's side use (the streams they play and
// the named shell that plays them, whether the server runs, the process's
// CPU time).

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include "formats/AudioWriter.h"

namespace lorikeet::bench
{

inline constexpr double rate = 48000.0;
inline constexpr int64_t takeFrames = 48000 * 600;
inline constexpr int loopFrames = 48000 * 30; // the music repeats every 30 seconds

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

inline int shell (const juce::String& command)
{
    return std::system (command.toRawUTF8());
}

inline juce::String quoted (const juce::File& f)
{
    return "'" + f.getFullPathName() + "'";
}

/** A never-zero random signal of `frames` stereo frames (interleaved),
    different for each seed: a few of its frames found exactly in a recording
    say where they came from. */
inline std::vector<float> neverZeroSignal (int seed, int frames)
{
    juce::Random random (seed);
    std::vector<float> signal ((size_t) frames * 2);
    for (auto& s : signal)
        s = (random.nextBool() ? 1.0f : -1.0f) * (0.05f + 0.45f * random.nextFloat());
    return signal;
}

/** A 32-bit float stereo WAV of interleaved samples. */
inline void writeFloatWav (const juce::File& file, const std::vector<float>& interleaved)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 32, {}, 0));
    const auto frames = (int) (interleaved.size() / 2);
    juce::AudioBuffer<float> buffer (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, interleaved[(size_t) i * 2 + (size_t) c]);
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

/** A copy of /bin/sh named `name` in `folder`: a program of its own, whose
    children play, for the figures that record one program. */
inline juce::File namedShell (const juce::File& folder, const juce::String& name)
{
    const auto copy = folder.getChildFile (name);
    std::filesystem::copy_file ("/bin/sh", copy.getFullPathName().toStdString(),
                                std::filesystem::copy_options::overwrite_existing);
    return copy;
}

/** Starts `shell` running `script` apart from this process's tree (setsid -f),
    so that everything but Lorikeet takes what it plays. */
inline bool startApart (const juce::File& shell, const juce::String& script)
{
    juce::ChildProcess starter;
    if (! starter.start (juce::StringArray { "setsid", "-f", shell.getFullPathName(), "-c", script }, 0))
        return false;
    starter.waitForProcessToFinish (5000);
    return true;
}

/** Whether the private sound server scripts/bench starts answers. */
inline bool soundServerRunning()
{
    return std::getenv ("PULSE_SERVER") != nullptr && shell ("pactl info > /dev/null 2>&1") == 0;
}

/** Runs `measure` once on each sound server scripts/bench starts: PulseAudio
    with the suffix "" and, when it runs, PipeWire (its pulse server) with
    ".pipewire", for the names of the figures. */
inline void onEachSoundServer (const std::function<void (const std::string& suffix)>& measure)
{
    measure ("");
    const char* pipeWire = std::getenv ("LORIKEET_PIPEWIRE_SERVER");
    const char* runtime = std::getenv ("LORIKEET_PIPEWIRE_RUNTIME_DIR");
    const char* pulse = std::getenv ("PULSE_SERVER");
    if (pipeWire == nullptr || runtime == nullptr || pulse == nullptr)
        return;
    const std::string pulseAudio = pulse;
    setenv ("PULSE_SERVER", pipeWire, 1);
    setenv ("PIPEWIRE_RUNTIME_DIR", runtime, 1);
    measure (".pipewire");
    setenv ("PULSE_SERVER", pulseAudio.c_str(), 1);
    unsetenv ("PIPEWIRE_RUNTIME_DIR");
}

/** CPU seconds (user + system) used so far by the whole process: every
    thread, including the sound server connection's own. */
inline double processCpuSeconds()
{
    rusage usage {};
    if (getrusage (RUSAGE_SELF, &usage) != 0)
        return 0.0;
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1.0e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}

} // namespace lorikeet::bench
