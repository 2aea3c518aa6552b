#pragma once

#include <juce_core/juce_core.h>

#include "ui/widgets/TapeKnob.h"

namespace lorikeet::ui
{

/** The channel strips' knob mappings and how their values read. Each scale
    turns a knob position (0..1) into a value in the setting's own units
    (dB, Hz, ms, a ratio, a speed) and back. */
class StripScales
{
public:
    StripScales() = delete;

    /** lo x (hi / lo)^p, with p clamped to 0..1. */
    static double logScale (double lo, double hi, double position);
    /** The position of a value on logScale (lo, hi). */
    static double logInverse (double lo, double hi, double value);

    /** "0 dB" near nothing, else "+3.5 dB" or "-12.0 dB". */
    static juce::String decibelText (double db);
    /** "200 Hz" below 1 kHz, "1.00 kHz", "12.5 kHz" from 10 kHz. */
    static juce::String frequencyText (double hz);
    /** "0.5 ms" below 10 ms, "150 ms" from there. */
    static juce::String millisecondText (double ms);
    /** "OFF" at the top, else "-20.0 dB". */
    static juce::String thresholdText (double db);
    static juce::String ratioText (double ratio);
    /** "CENTRE" in the middle, else "L 50" or "R 12". */
    static juce::String panText (double pan);
    static juce::String speedText (double speed);
    /** "OFF", else the amount in percent: "35%". */
    static juce::String tapeText (double amount);

    /** The EQ gains (HIGH, MID, LOW): -12..+12 dB, resting at 0 in the middle. */
    static TapeKnob::Scale eqGain();
    /** MID FREQ: 200 Hz to 8 kHz, resting at 1 kHz. */
    static TapeKnob::Scale midFrequency();
    /** THRESHOLD: 0 (off) at the left down to -40 dB at the right. */
    static TapeKnob::Scale threshold();
    static TapeKnob::Scale ratio();
    static TapeKnob::Scale attack();
    static TapeKnob::Scale release();
    static TapeKnob::Scale pan();
    static TapeKnob::Scale speed();
    static TapeKnob::Scale tape();

    static constexpr double eqRangeDb = 12.0, lowestThresholdDb = -40.0;
    static constexpr double lowestMidHz = 200.0, highestMidHz = 8000.0;
    static constexpr double lowestRatio = 1.5, highestRatio = 10.0;
    static constexpr double shortestAttackMs = 0.5, longestAttackMs = 100.0;
    static constexpr double shortestReleaseMs = 20.0, longestReleaseMs = 1500.0;
    static constexpr double slowestSpeed = 0.5, fastestSpeed = 2.0;
};

} // namespace lorikeet::ui
