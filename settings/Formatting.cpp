#include "settings/Formatting.h"

#include <cmath>

namespace lorikeet
{

namespace
{
juce::String twoDigits (juce::int64 value)
{
    return juce::String (value).paddedLeft ('0', 2);
}

/** Times beyond this many seconds (over 28 000 years) are shown as this. */
constexpr double longestTime = 1.0e12;
} // namespace

juce::String formatTapeTime (double seconds, bool withTenths)
{
    double s = std::isfinite (seconds) ? seconds : 0.0;
    s = juce::jlimit (0.0, longestTime, s);

    // The small nudge keeps a time that is a whole tenth in decimal (0.3 s, which
    // is 2.9999... tenths in binary) from dropping to the tenth below.
    const auto tenths = (juce::int64) std::floor (s * 10.0 + 0.000001);
    const auto hours = tenths / 36000;
    const auto minutes = tenths / 600 - hours * 60;
    const auto secs = tenths / 10 - (tenths / 600) * 60;

    juce::String text;
    if (hours > 0)
        text << juce::String (hours) << ":" << twoDigits (minutes) << ":" << twoDigits (secs);
    else
        text << twoDigits (minutes) << ":" << twoDigits (secs);

    if (withTenths)
        text << "." << juce::String (tenths % 10);
    return text;
}

juce::String formatDuration (double seconds)
{
    double s = std::isfinite (seconds) ? seconds : 0.0;
    s = juce::jlimit (0.0, longestTime, s);

    const auto whole = (juce::int64) std::llround (s);
    if (whole < 60)
        return juce::String (whole) + " s";

    juce::String text = juce::String (whole / 60) + " min";
    if (whole % 60 != 0)
        text << " " << juce::String (whole % 60) << " s";
    return text;
}

} // namespace lorikeet
