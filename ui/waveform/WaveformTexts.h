#pragma once

#include <juce_core/juce_core.h>

namespace lorikeet::ui::waveformText
{

/** A length: under 10 seconds with two decimals ("2.50 s"), else as the
    counter shows it with tenths ("01:03.4"). */
juce::String length (double seconds);
/** A gain: "+2.0 dB", "-3.5 dB", "0.0 dB" (one decimal, "+" above 0). */
juce::String gain (double db);

// The hover tooltips.
juce::String fadeIn (double seconds, int shape);
juce::String fadeOut (double seconds, int shape);
juce::String volume (double db);
juce::String trimStart (double secondsInTake);
juce::String trimEnd (double secondsInTake);
juce::String selectionGain (double db);
juce::String slideTake (double tapeSeconds);
/** A divider that starts song `number` (its name may be empty). */
juce::String divider (int number, const juce::String& songName, double tapeSeconds);
/** A divider outside the take. */
juce::String dividerOutsideTheTake();

/** The time ruler: the labelled step in seconds for this many pixels per
    second (the first of the steps whose labels stand at least 78 px apart),
    and a label at time t for that step. */
double rulerStep (double pixelsPerSecond);
juce::String rulerLabel (double seconds, double step);

} // namespace lorikeet::ui::waveformText
