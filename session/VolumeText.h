#pragma once

#include <algorithm>
#include <cmath>

#include <juce_core/juce_core.h>

namespace lorikeet::volumeText
{

/** dBFS the loudest moment may reach after a normalize. */
constexpr float peakTarget = -1.0f;
constexpr const char* volumeLimitSentence = " The volume stops at +24 dB, its highest setting.";

/** One decimal place, a minus sign only when the rounded value is below zero. */
inline juce::String oneDecimal (double value)
{
    double rounded = std::round (value * 10.0) / 10.0;
    if (rounded == 0.0)
        rounded = 0.0; // no "-0.0"
    return juce::String (rounded, 1);
}

/** A sample peak in dBFS, floored at -100 dB. */
inline double peakDbOf (float peak)
{
    return std::max (20.0 * std::log10 ((double) peak), -100.0);
}

} // namespace lorikeet::volumeText
