#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui
{

/** A vertical level bar of 16 segments, 3 dB each, the top one lighting only
    above 0 dBFS. The level falls 24 dB per second; the highest peak stays lit
    for 1.2 s. Message thread only. */
class MeterBar : public juce::Component
{
public:
    /** `title`: what a screen reader calls the bar ("Track 1 level"). */
    explicit MeterBar (const juce::String& title = "Level");

    static constexpr int numSegments = 16;
    static constexpr double fallDbPerSecond = 24.0;
    static constexpr double holdSeconds = 1.2;
    /** Segments 0..11 are green, 12..14 the skin's `wave`, 15 its `red`. */
    static constexpr juce::uint32 green = 0xFF6FE08A;
    static constexpr float unlitAlpha = 0.12f;

    /** One reading: the largest absolute sample (linear, 1.0 = full scale)
        since the last one, `elapsed` seconds ago. Repaints only when a lit
        segment count changed. */
    void update (float peak, double elapsed);

    /** How many segments a level lights: ceil((dB + 45) / 3) within 0..16. */
    static int segmentsFor (double level);

    /** The segments lit by the level and the held peak's count (its top
        segment stays lit). */
    int getLevelSegments() const noexcept { return levelSegments; }
    int getPeakSegments() const noexcept { return peakSegments; }
    double getLevel() const noexcept { return level; }

    /** Segment i's box (0 at the bottom) in the component. */
    juce::Rectangle<float> segmentBounds (int index) const;
    /** Segment i's colour when lit, in the current skin. */
    static juce::Colour segmentColour (int index);

    /** How many repaints update() asked for so far. */
    int getRepaints() const noexcept { return repaints; }

    void paint (juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** What a screen reader reads: the level in dBFS. */
    juce::String valueText() const;

private:
    double level = 0.0, heldPeak = 0.0, holdLeft = 0.0;
    int levelSegments = 0, peakSegments = 0;
    int repaints = 0;
};

} // namespace lorikeet::ui
