#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** A position or length on the deck's counter: "MM:SS", or "H:MM:SS" from one
    hour on, optionally followed by "." and the tenths digit ("03:25.4",
    "1:03:25.4"). Time is cut down to whole tenths, never rounded up, so a
    counter never shows a tenth that has not been reached; negative or
    non-finite times show as zero. */
juce::String formatTapeTime (double seconds, bool withTenths);

/** A duration in words for the status line, rounded to whole seconds: "10 s",
    "1 min", "1 min 30 s", "61 min 5 s". Negative or non-finite durations read
    as "0 s". */
juce::String formatDuration (double seconds);

} // namespace lorikeet
