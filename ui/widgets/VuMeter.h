#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/CachedLayer.h"

namespace lorikeet::ui
{

/** A moving-needle VU meter for one channel, with its PEAK lamp. The needle
    is a damped spring pulled towards the level's place on the scale; the face
    is drawn in a box of 322 x 152 units, scaled uniformly to the component and
    centred. Message thread only. */
class VuMeter : public juce::Component
{
public:
    /** `channel`: the channel's name for a screen reader ("L", "R"). */
    explicit VuMeter (const juce::String& channel = {});

    /** One reading: `level` the channel's RMS and `peak` its largest absolute
        sample since the last reading (linear, 1.0 = full scale), `elapsed` the
        seconds since the last reading. Repaints only the area the needle swept
        (when it moved visibly) and the lamp (when it went on or off). */
    void update (float level, float peak, double elapsed);

    /** The needle's position: 0 at -20 VU, 1 at +3 VU. */
    double getNeedlePosition() const noexcept { return position; }
    bool isPeakLit() const noexcept { return peakHold > 0.0; }

    /** Where a steady RMS level puts the needle at rest, -0.04..1.07. */
    static double targetFor (float level);
    /** The scale position of a VU value: 0 at -20 VU, 1 at +3 VU. */
    static double scalePosition (double vu);
    /** The peak from which the lamp lights, -0.5 dBFS. */
    static double peakThreshold();
    static constexpr double peakHoldSeconds = 1.2;
    static constexpr float designWidth = 322.0f, designHeight = 152.0f;

    /** The area (in the component) the needle covers at a position. */
    juce::Rectangle<int> needleArea (double needlePosition) const;
    /** The area (in the component) of the PEAK lamp and its glow. */
    juce::Rectangle<int> lampArea() const;

    /** What update() asked to repaint so far: needle sweeps and lamp changes,
        and the last needle area asked. */
    int getNeedleRepaints() const noexcept { return needleRepaints; }
    int getLampRepaints() const noexcept { return lampRepaints; }
    juce::Rectangle<int> getLastNeedleRepaint() const noexcept { return lastNeedleRepaint; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** What a screen reader reads: the needle's VU value and the lamp. */
    juce::String valueText() const;

private:
    juce::AffineTransform faceTransform() const;
    void buildScale();

    double position = -0.04, velocity = 0.0;
    double drawnPosition = -0.04;
    double peakHold = 0.0;
    bool drawnLit = false;

    CachedLayer printedFace; // the bezel, the face and its printing
    int needleRepaints = 0, lampRepaints = 0;
    juce::Rectangle<int> lastNeedleRepaint;

    // The scale, built for the component's size (in its coordinates).
    juce::Path redBand, arc, scaleMarks, redMarks, scaleLabels, redLabels, vuText, peakText;
    juce::Rectangle<float> faceWindow;
    float faceScale = 1.0f;
};

} // namespace lorikeet::ui
