/*
 * Turns successive peak readings into a falling level and a held peak, counts how many segments
 * each lights, and draws the segments from the bottom up. update() is the only place this state
 * changes; paint and the screen-reader value read what it left. A repaint is asked for only when
 * either count moves, and each request is counted.
 */
#include "ui/widgets/MeterBar.h"

#include <cmath>

#include "ui/look/Skin.h"
#include "ui/widgets/ReadOnlyValue.h"

namespace lorikeet::ui
{

namespace
{
double decibelsOf (double value)
{
    // Zero or negative input gives -100 dB, which lights no segment and reads as silence.
    return value > 0.0 ? 20.0 * std::log10 (value) : -100.0;
}

// The range a screen reader is given (the bar's lowest segment to a little over the top).
constexpr double lowestDb = -45.0, highestDb = 3.0;
} // namespace

MeterBar::MeterBar (const juce::String& title)
{
    setTitle (title);
}

int MeterBar::segmentsFor (double value)
{
    // Each segment spans 3 dB from -45: 0.01 (-40 dB) gives ceil(5/3) = 2, full scale gives 15,
    // and only a level above 1.0 reaches 16.
    const double count = std::ceil ((decibelsOf (value) + 45.0) / 3.0);
    return (int) juce::jlimit (0.0, (double) numSegments, count);
}

void MeterBar::update (float peak, double elapsed)
{
    if (! std::isfinite (elapsed) || elapsed < 0.0)
        elapsed = 0.0;
    const double x = std::isfinite (peak) ? std::abs ((double) peak) : 0.0;

    // The old level decays exponentially: after 0.05 s it has fallen 1.2 dB. A new reading above
    // the decayed level replaces it at once.
    level = std::max (x, level * std::pow (10.0, -fallDbPerSecond * elapsed / 20.0));
    // A reading at or above the held peak restarts the hold; otherwise the hold counts down, and
    // once it is spent the held peak follows the falling level.
    if (x >= heldPeak)
    {
        heldPeak = x;
        holdLeft = holdSeconds;
    }
    else
    {
        holdLeft -= elapsed;
        if (holdLeft <= 0.0)
            heldPeak = level;
    }

    const int newLevel = segmentsFor (level), newPeak = segmentsFor (heldPeak);
    if (newLevel != levelSegments || newPeak != peakSegments)
    {
        levelSegments = newLevel;
        peakSegments = newPeak;
        ++repaints;
        repaint();
    }
}

juce::Rectangle<float> MeterBar::segmentBounds (int index) const
{
    const auto inside = getLocalBounds().toFloat().reduced (2.0f);
    const float pitch = inside.getHeight() / (float) numSegments;
    const float bottom = inside.getBottom() - (float) index * pitch;
    // A 2 px border, then a 1/16 pitch per segment less a 1.5 px gap: 100 px high gives a pitch of
    // 6 and boxes 4.5 px tall.
    return { inside.getX(), bottom - (pitch - 1.5f), inside.getWidth(), pitch - 1.5f };
}

juce::Colour MeterBar::segmentColour (int index)
{
    if (index < 12)
        return juce::Colour (green);
    const auto& skin = SkinList::shared().current();
    return index < numSegments - 1 ? skin[Skin::wave] : skin[Skin::red];
}

void MeterBar::paint (juce::Graphics& g)
{
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 2.0f);
    for (int i = 0; i < numSegments; ++i)
    {
        // The held peak lights only its own top segment, peakSegments - 1; a count of 0 lights
        // none.
        const bool lit = i < levelSegments || i == peakSegments - 1;
        const auto colour = segmentColour (i);
        g.setColour (lit ? colour : colour.withAlpha (unlitAlpha));
        g.fillRect (segmentBounds (i));
    }
}

juce::String MeterBar::valueText() const
{
    const double dB = decibelsOf (level);
    if (dB < lowestDb)
        return "silence";
    // Adding 0.0 turns a rounded -0.0 into 0.0, so no minus sign is printed.
    return juce::String (std::round (dB * 10.0) / 10.0 + 0.0, 1) + " dBFS";
}

std::unique_ptr<juce::AccessibilityHandler> MeterBar::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::progressBar, juce::AccessibilityActions {},
        juce::AccessibilityHandler::Interfaces {
            std::make_unique<ReadOnlyValue> ([this] { return juce::jlimit (lowestDb, highestDb, decibelsOf (level)); },
                                             [this] { return valueText(); }, lowestDb, highestDb) });
}

} // namespace lorikeet::ui
