#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <sys/stat.h>
#include <string>

namespace test
{

/** Runs an outside tool (sox, ffmpeg, ffprobe, ...) and collects what it prints. */
struct Run
{
    int exitCode = -1;
    juce::String output;
};

inline Run run (const juce::StringArray& args, bool withErrors = false)
{
    juce::ChildProcess child;
    Run result;
    if (! child.start (args, withErrors ? (juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr)
                                        : juce::ChildProcess::wantStdOut))
        return result;
    result.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    result.exitCode = (int) child.getExitCode();
    return result;
}

/** Whether the private sound server the test command starts answers. */
inline bool soundServerRunning()
{
    return std::getenv ("PULSE_SERVER") != nullptr && run ({ "pactl", "info" }).exitCode == 0;
}

/** A temporary folder removed with its contents (kept when
    LORIKEET_KEEP_TEST_FILES is set). */
struct TempFolder
{
    juce::File dir;
    // mkdtemp makes the name and the folder in one step: tests run side by
    // side, and two of them must never be handed the same folder.
    TempFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("lorikeet-test-XXXXXX").getFullPathName().toStdString();
        if (mkdtemp (pattern.data()) != nullptr)
        {
            // Open to all, as a plain new folder is: some tests act as another user inside it.
            chmod (pattern.c_str(), 0755);
            dir = juce::File (pattern);
        }
    }
    ~TempFolder()
    {
        if (dir != juce::File() && std::getenv ("LORIKEET_KEEP_TEST_FILES") == nullptr)
            dir.deleteRecursively();
    }
    juce::File operator[] (const juce::String& name) const { return dir.getChildFile (name); }
};

/** Every frame of a WAV file as floats (empty when it cannot be read). */
inline juce::AudioBuffer<float> readWavFile (const juce::File& f)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (f.createInputStream().release(), true));
    if (r == nullptr)
        return {};
    juce::AudioBuffer<float> b ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&b, 0, (int) r->lengthInSamples, 0, true, true);
    return b;
}

} // namespace test
