#pragma once

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <sys/stat.h>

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
                           .getChildFile ("lorikeet-test-XXXXXX")
                           .getFullPathName()
                           .toStdString();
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

/** Whether every one of these programs is installed. */
inline bool toolsInstalled (std::initializer_list<const char*> paths)
{
    for (auto* path : paths)
        if (! juce::File (path).existsAsFile())
            return false;
    return true;
}

/** ffprobe's description of a file's first audio stream (codec, profile,
    rate, channels, bit rate, duration); void when it cannot read one. */
inline juce::var probeFirstAudioStream (const juce::File& file)
{
    const auto r = run ({ "/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name,profile,sample_rate,channels,bit_rate,duration_ts,time_base", "-of",
                          "json", file.getFullPathName() },
                        true);
    const auto parsed = juce::JSON::parse (r.output);
    if (auto* streams = parsed["streams"].getArray(); streams != nullptr && ! streams->isEmpty())
        return streams->getFirst();
    return {};
}

/** Polls `done` until it holds or a generous guard runs out (a stuck server
    fails the test instead of hanging it). */
inline bool eventually (const std::function<bool()>& done, int guardMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) guardMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

/** A file's bytes (empty when it cannot be read). */
inline juce::MemoryBlock fileBytes (const juce::File& f)
{
    juce::MemoryBlock b;
    f.loadFileAsData (b);
    return b;
}

inline juce::String sha256 (const void* data, size_t size)
{
    return juce::SHA256 (data, size).toHexString();
}
inline juce::String sha256 (const juce::MemoryBlock& b)
{
    return sha256 (b.getData(), b.getSize());
}
inline juce::String sha256 (const juce::File& f)
{
    return sha256 (fileBytes (f));
}

} // namespace test
