/*
 * Builds the English strings the waveform shows: hover tooltips for each draggable handle and
 * album divider, and the spacing and labels of the time ruler. length and gain are the shared
 * pieces that the tooltip builders join together. Times go through formatTapeTime, and fade shapes
 * go through fadeShapeName.
 */
#include "ui/waveform/WaveformTexts.h"

#include <cmath>

#include "model/TakeEdits.h"
#include "settings/Formatting.h"

namespace lorikeet::ui::waveformText
{

juce::String length (double seconds)
{
    // Negative lengths read "0.00 s". For example, 2.5 gives "2.50 s", while 63.4 is at least ten,
    // so it goes to formatTapeTime with its second argument true.
    return seconds < 10.0 ? juce::String (std::max (seconds, 0.0), 2) + " s" : formatTapeTime (seconds, true);
}

juce::String gain (double db)
{
    // Rounded first, so a hair below zero does not read "-0.0 dB".
    const double tenths = std::round (db * 10.0) / 10.0;
    if (tenths == 0.0)
        return "0.0 dB";
    // Only positive values get a "+", and negatives keep their own minus. For example, 1.96 rounds
    // to 2.0 and reads "+2.0 dB", and -3.46 reads "-3.5 dB".
    return (tenths > 0.0 ? "+" : "") + juce::String (tenths, 1) + " dB";
}

juce::String fadeIn (double seconds, int shape)
{
    return "Fade in " + length (seconds) + "  (" + fadeShapeName (shape) + ")";
}

juce::String fadeOut (double seconds, int shape)
{
    return "Fade out " + length (seconds) + "  (" + fadeShapeName (shape) + ")";
}

juce::String volume (double db)
{
    return "Volume " + gain (db);
}

juce::String trimStart (double secondsInTake)
{
    return "Starts at " + formatTapeTime (secondsInTake, true);
}

juce::String trimEnd (double secondsInTake)
{
    return "Ends at " + formatTapeTime (secondsInTake, true);
}

juce::String selectionGain (double db)
{
    return "Selection " + gain (db) + "  (drag up or down)";
}

juce::String slideTake (double tapeSeconds)
{
    return "Starts on the tape at " + formatTapeTime (tapeSeconds, true) + "  (drag to slide)";
}

juce::String divider (int number, const juce::String& songName, double tapeSeconds)
{
    juce::String text = "Track " + juce::String (number);
    if (songName.isNotEmpty())
        text << ", " << songName << ",";
    return text + " starts at " + formatTapeTime (tapeSeconds, true) + "  (drag; right-click to remove)";
}

juce::String dividerOutsideTheTake()
{
    return "This divider is outside the take: it starts no track  (right-click to remove)";
}

double rulerStep (double pixelsPerSecond)
{
    // Candidate spacings in seconds, in ascending order, from a millisecond up to an hour.
    static const double steps[] = { 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1,    2,
                                    5,     10,    15,    30,   60,   120,  300, 600, 900, 1800, 3600 };
    // Takes the first step whose labels fall at least 78 px apart. At 100 px/s, 0.5 gives 50 px
    // and 1 gives 100 px, so the step is 1 s.
    for (const double step : steps)
        if (step * pixelsPerSecond >= 78.0)
            return step;
    // When zoomed out past every step (below about 0.0217 px/s), the step stays at an hour even
    // though labels then sit closer than 78 px.
    return 3600.0;
}

juce::String rulerLabel (double seconds, double step)
{
    if (step < 0.1)
    {
        // Steps finer than a tenth of a second add milliseconds from the fractional part of the
        // clamped time. For example, 1.2345 s gives 235, and 0.9996 rounds to 1000, which the
        // modulo wraps to "000".
        const auto millis = (int) std::llround (std::fmod (std::max (seconds, 0.0), 1.0) * 1000.0) % 1000;
        return formatTapeTime (seconds, false) + "." + juce::String (millis).paddedLeft ('0', 3);
    }
    // Coarser steps pass step < 1 as formatTapeTime's second argument, the same flag that length
    // and the tooltips always pass as true.
    return formatTapeTime (seconds, step < 1.0);
}

} // namespace lorikeet::ui::waveformText
