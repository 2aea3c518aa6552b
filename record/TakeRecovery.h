#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** Takes that a recording left unfinished. While a take file is written a
    marker sits beside it ("<take>.recording", holding the recording
    program's process id); a clean stop removes it. A marker whose program
    is gone means the program ended mid-take. */
class TakeRecovery
{
public:
    /** The marker beside a take file. */
    static juce::File markerFor (const juce::File& take);

    /** Puts the marker beside `take`, naming this process. False when it
        cannot be written (the take is recorded all the same). */
    static bool markRecording (const juce::File& take);

    /** Removes the marker: the take was stopped cleanly (or thrown away). */
    static void markStopped (const juce::File& take);

    /** The take files in `folder` whose recording ended without a clean
        stop, newest first. Takes still being recorded by a running program
        are not among them; markers of takes no longer there are removed. */
    static juce::Array<juce::File> unfinishedTakes (const juce::File& folder);

    enum class Repair
    {
        whole,    // the header already said what the file holds: not touched
        repaired, // the header's sizes were rewritten to match the file
        failed    // not a WAV/RF64 take, or it cannot be written
    };

    /** Makes the header of a take file say what the file holds: the RIFF
        (or RF64) and data sizes are set from the file's size. Only the sizes
        change: the file is never shortened, and a partial frame at its end
        is left out of the sizes but stays on disk. A plain WAV past 4 GiB
        becomes RF64 when its header kept room for that. `framesHeld`, when
        given, receives the whole frames the header now says it holds. */
    static Repair repairHeader (const juce::File& take, int64_t* framesHeld = nullptr);
};

} // namespace lorikeet
