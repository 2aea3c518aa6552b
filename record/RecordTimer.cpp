/*
 * Parses and formats the timer panel's texts: clock times become minutes after midnight, durations
 * become seconds, and nextOccurrence turns a clock time into the first wall-clock moment after a
 * given one. A dot counts as a colon in both parsers, and any text outside the accepted shapes
 * yields no value.
 */
#include "record/RecordTimer.h"

namespace lorikeet
{

namespace
{
bool allDigits (const juce::String& s)
{
    return s.isNotEmpty() && s.containsOnly ("0123456789");
}
} // namespace

std::optional<int> parseClockTime (const juce::String& text)
{
    // A four-digit entry is split after its second digit: "2130" becomes "21:30".
    auto t = text.trim().replaceCharacter ('.', ':');
    if (t.length() == 4 && allDigits (t))
        t = t.substring (0, 2) + ":" + t.substring (2);
    const int colon = t.indexOfChar (':');
    if (colon < 0)
        return std::nullopt;
    const auto hours = t.substring (0, colon);
    const auto minutes = t.substring (colon + 1);
    // Hours take one or two digits and minutes exactly two, so "9:05" passes and "7:5" does not;
    // "24:00" fails the range check below.
    if (hours.length() < 1 || hours.length() > 2 || ! allDigits (hours) || minutes.length() != 2
        || ! allDigits (minutes))
        return std::nullopt;
    const int h = hours.getIntValue(), m = minutes.getIntValue();
    if (h > 23 || m > 59)
        return std::nullopt;
    return h * 60 + m;
}

std::optional<double> parseDuration (const juce::String& text)
{
    const auto t = text.trim().replaceCharacter ('.', ':');
    if (t.isEmpty())
        return std::nullopt;
    // A bare number counts as minutes: "45" gives 2700 seconds.
    if (allDigits (t))
        return t.getLargeIntValue() * 60.0;
    juce::StringArray parts;
    parts.addTokens (t, ":", "");
    // "1:30" gives 3600 + 1800 = 5400 seconds and "1:30:15" gives 5415. Hours have no upper bound,
    // while minutes and seconds must stay below 60; an empty part fails allDigits.
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    for (auto& p : parts)
        if (! allDigits (p))
            return std::nullopt;
    const auto h = parts[0].getLargeIntValue();
    const int m = parts[1].getIntValue();
    const int s = parts.size() == 3 ? parts[2].getIntValue() : 0;
    if (m >= 60 || s >= 60)
        return std::nullopt;
    return (double) h * 3600.0 + m * 60.0 + s;
}

juce::Time nextOccurrence (int minutesAfterMidnight, juce::Time after)
{
    auto at = [minutesAfterMidnight] (juce::Time day)
    {
        return juce::Time (day.getYear(), day.getMonth(), day.getDayOfMonth(), minutesAfterMidnight / 60,
                           minutesAfterMidnight % 60, 0, 0, true);
    };
    const auto today = at (after);
    // Only a strictly later moment counts: a time equal to `after` moves to the next day.
    if (today > after)
        return today;
    // The next day from today's noon, so a change of clock neither skips nor repeats a day.
    const juce::Time noon (after.getYear(), after.getMonth(), after.getDayOfMonth(), 12, 0, 0, 0, true);
    return at (noon + juce::RelativeTime::days (1));
}

juce::String clockText (juce::Time t)
{
    return juce::String (t.getHours()).paddedLeft ('0', 2) + ":" + juce::String (t.getMinutes()).paddedLeft ('0', 2);
}

juce::String timerLengthText (double seconds)
{
    // The length is rounded to whole seconds and negatives become 0: 3725.4 gives "1:02:05", and
    // 59.6 gives "01:00".
    const auto total = (juce::int64) std::llround (std::max (0.0, seconds));
    const auto h = total / 3600, m = (total / 60) % 60, s = total % 60;
    auto two = [] (juce::int64 v) { return juce::String (v).paddedLeft ('0', 2); };
    if (h == 0)
        return two (m) + ":" + two (s);
    return juce::String (h) + ":" + two (m) + ":" + two (s);
}

} // namespace lorikeet
