/*
 * Builds the channel strip's knob scales. Each scale holds a mapping from knob position (0..1) to
 * value, its inverse, a text function, a resting value and where its arc starts. The logarithmic
 * scales go through logKnob, which puts logScale and logInverse over the same range in both
 * directions so the two stay inverses. The linear scales write their two straight lines out in
 * place.
 */
#include "ui/strip/StripScales.h"

#include <cmath>

namespace lorikeet::ui
{

namespace
{
// Packs the parts into a TapeKnob::Scale; arcOrigin is 0.5 for a centred scale, else 0.
TapeKnob::Scale makeScale (std::function<double (double)> toValue, std::function<double (double)> toPosition,
                           std::function<juce::String (double)> text, double defaultValue, bool centreOrigin)
{
    TapeKnob::Scale scale;
    scale.toValue = std::move (toValue);
    scale.toPosition = std::move (toPosition);
    scale.valueText = std::move (text);
    scale.defaultValue = defaultValue;
    scale.arcOrigin = centreOrigin ? 0.5 : 0.0;
    return scale;
}

TapeKnob::Scale logKnob (double lo, double hi, std::function<juce::String (double)> text, double defaultValue,
                         bool centreOrigin = false)
{
    return makeScale ([lo, hi] (double p) { return StripScales::logScale (lo, hi, p); },
                      [lo, hi] (double v) { return StripScales::logInverse (lo, hi, v); }, std::move (text),
                      defaultValue, centreOrigin);
}
} // namespace

// Equal steps of position multiply the value by equal factors: logScale (200, 8000, 0.5) = 200 x
// 40^0.5, about 1265 Hz.
double StripScales::logScale (double lo, double hi, double position)
{
    return lo * std::pow (hi / lo, juce::jlimit (0.0, 1.0, position));
}

double StripScales::logInverse (double lo, double hi, double value)
{
    // Values below lo read as position 0; logInverse (200, 8000, 1000) = ln 5 / ln 40, about
    // 0.436.
    return std::log (std::max (value, lo) / lo) / std::log (hi / lo);
}

//==============================================================================

juce::String StripScales::decibelText (double db)
{
    // Anything under 0.05 either way reads "0 dB", so 0.04 gives "0 dB" while 3.46 gives "+3.5
    // dB"; negatives take their minus from the number itself.
    if (std::abs (db) < 0.05)
        return "0 dB";
    return (db > 0.0 ? "+" : "") + juce::String (db, 1) + " dB";
}

juce::String StripScales::frequencyText (double hz)
{
    // Rounded first, so 999.7 Hz reads "1.00 kHz" and 9998 Hz "10.0 kHz".
    if (juce::roundToInt (hz) < 1000)
        return juce::String (juce::roundToInt (hz)) + " Hz";
    const double khz = hz / 1000.0;
    // Two decimals while the value rounded to hundredths stays under 10 kHz, one from there: 2500
    // Hz reads "2.50 kHz", 12500 Hz "12.5 kHz".
    return juce::String (khz, std::round (khz * 100.0) < 1000.0 ? 2 : 1) + " kHz";
}

juce::String StripScales::millisecondText (double ms)
{
    // Decided on the value rounded to tenths, so 9.94 reads "9.9 ms" but 9.96 reads "10 ms", not
    // "10.0 ms".
    if (std::round (ms * 10.0) < 100.0)
        return juce::String (ms, 1) + " ms";
    return juce::String (juce::roundToInt (ms)) + " ms";
}

juce::String StripScales::thresholdText (double db)
{
    // The threshold scale's left end gives 0 dB, which reads "OFF" here.
    if (db > -0.05)
        return "OFF";
    return juce::String (db, 1) + " dB";
}

juce::String StripScales::ratioText (double ratio)
{
    return juce::String (ratio, 1) + " : 1";
}

juce::String StripScales::panText (double pan)
{
    // Below half a percent the text reads "CENTRE", so "L 0" never appears; -0.126 reads "L 13".
    if (std::abs (pan) < 0.005)
        return "CENTRE";
    return (pan < 0.0 ? "L " : "R ") + juce::String (juce::roundToInt (std::abs (pan) * 100.0));
}

juce::String StripScales::speedText (double speed)
{
    return juce::String (speed, 2) + "x";
}

juce::String StripScales::tapeText (double amount)
{
    // Below half a percent, negatives included, reads "OFF"; 0.35 reads "35%".
    if (amount < 0.005)
        return "OFF";
    return juce::String (juce::roundToInt (amount * 100.0)) + "%";
}

//==============================================================================

TapeKnob::Scale StripScales::eqGain()
{
    // Linear over -12..+12 dB: position 0.25 gives -6 dB, and -6 dB maps back to 0.25.
    return makeScale ([] (double p) { return 2.0 * eqRangeDb * p - eqRangeDb; },
                      [] (double db) { return (db + eqRangeDb) / (2.0 * eqRangeDb); }, decibelText, 0.0, true);
}

TapeKnob::Scale StripScales::midFrequency()
{
    return logKnob (lowestMidHz, highestMidHz, frequencyText, 1000.0);
}

TapeKnob::Scale StripScales::threshold()
{
    // Linear from 0 dB at the left to -40 dB at the right; -20 dB sits at 0.5.
    return makeScale ([] (double p) { return lowestThresholdDb * p; },
                      [] (double db) { return db / lowestThresholdDb; }, thresholdText, 0.0, false);
}

TapeKnob::Scale StripScales::ratio()
{
    return logKnob (lowestRatio, highestRatio, ratioText, 3.0);
}

TapeKnob::Scale StripScales::attack()
{
    return logKnob (shortestAttackMs, longestAttackMs, millisecondText, 10.0);
}

TapeKnob::Scale StripScales::release()
{
    return logKnob (shortestReleaseMs, longestReleaseMs, millisecondText, 150.0);
}

TapeKnob::Scale StripScales::pan()
{
    return makeScale ([] (double p) { return 2.0 * p - 1.0; }, [] (double v) { return (v + 1.0) / 2.0; }, panText, 0.0,
                      true);
}

TapeKnob::Scale StripScales::speed()
{
    // Position 0.5 gives 0.5 x 4^0.5 = 1.0, the resting value, so the centred arc starts from it.
    return logKnob (slowestSpeed, fastestSpeed, speedText, 1.0, true);
}

TapeKnob::Scale StripScales::tape()
{
    return makeScale ([] (double p) { return p; }, [] (double v) { return v; }, tapeText, 0.0, false);
}

} // namespace lorikeet::ui
