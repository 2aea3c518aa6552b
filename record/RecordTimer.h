#pragma once

#include <optional>

#include <juce_core/juce_core.h>

namespace lorikeet
{

/** What the timer panel asks for: start at a moment (or now) and record for
    a length (0 = until STOP). */
struct TimerRequest
{
    bool on = false;
    juce::int64 startMillis = 0; // wall clock, ms since the epoch
    double durationSeconds = 0.0;
};

/** "21:30", "21.30", "2130", "9:05" -> minutes after midnight; nothing for
    anything else ("7:5", "24:00", "9"). */
[[nodiscard]] std::optional<int> parseClockTime (const juce::String& text);

/** "45" (minutes), "1:30" (H:MM), "1:30:15" (H:MM:SS) -> seconds; nothing
    for anything else. */
[[nodiscard]] std::optional<double> parseDuration (const juce::String& text);

/** The first moment at that clock time (minutes after midnight) later than
    `after`: today, else the next day. */
juce::Time nextOccurrence (int minutesAfterMidnight, juce::Time after);

/** 24-hour "HH:MM". */
juce::String clockText (juce::Time t);

/** "MM:SS" under an hour, else "H:MM:SS". */
juce::String timerLengthText (double seconds);

} // namespace lorikeet
