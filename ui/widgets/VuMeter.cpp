/*
 * Models a VU meter: update turns a linear level into a target on a printed VU scale and moves the
 * needle toward it with a damped spring integrated in short steps. A loud peak restarts a hold
 * time that then counts down. The face is laid out in design units and mapped into the component
 * by one uniform, centred scale. buildScale turns the printing into component-space paths on each
 * resize, and paint draws them into a cached layer, then adds the lamp and needle. update repaints
 * only what changed, and paint and the screen reader read only the drawn state.
 */
#include "ui/widgets/VuMeter.h"

#include <cmath>

#include "ui/look/CachedLayer.h"
#include "ui/look/ColourMath.h"
#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/widgets/ReadOnlyValue.h"

namespace lorikeet::ui
{

namespace
{
// The face's geometry, in design units (322 x 152).
const juce::Point<float> pivot { 161.0f, 199.28f };
constexpr float needleLength = 156.78f; // 134 x 1.17
// The needle swings from -0.84 rad at position 0 to +0.84 rad at 1, measured from upright.
constexpr double sweep = 1.68, halfSweep = 0.84;
constexpr float arcRadius = 128.0f, labelRadius = 144.0f;
const juce::Rectangle<float> window { 7.0f, 7.0f, 308.0f, 138.0f };
const juce::Point<float> lampCentre { 292.0f, 133.0f };
constexpr float lampRadius = 4.5f, glowRadius = 9.0f;
// How far the needle's stroke and shadow reach beside its centre line.
constexpr float needleReach = 3.5f;

// The spring that moves the needle, and the steps it is integrated in.
constexpr double stiffness = 182.25, damping = 21.06;
// maxStep bounds each integration step; maxSteps bounds the work per call, so after a long gap the
// step grows past maxStep instead.
constexpr double maxStep = 0.002;
constexpr int maxSteps = 100;
// In position units: smaller needle moves are not repainted.
constexpr double moveToRepaint = 0.0006;

const double fullScale = std::pow (10.0, 0.15) - 0.1; // +3 VU on the scale's ratio

double angleOf (double needlePosition)
{
    return needlePosition * sweep - halfSweep;
}

// Angle from upright, clockwise: sin gives the offset to the right and cos the height above the
// pivot.
juce::Point<float> onRadius (double angle, float radius)
{
    return { pivot.x + radius * (float) std::sin (angle), pivot.y - radius * (float) std::cos (angle) };
}

/** The text's outline centred on a point. */
juce::Path textAt (const juce::String& text, const juce::Font& font, juce::Point<float> centre)
{
    // Centred on the glyphs' ink bounds rather than the font's line box, so short and tall labels
    // sit evenly on the arc.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    const auto ink = path.getBounds();
    path.applyTransform (juce::AffineTransform::translation (centre - ink.getCentre()));
    return path;
}

/** A stroke along the scale's arc between two angles, as a filled outline. */
juce::Path arcStroke (float radius, double from, double to, float width)
{
    juce::Path arc;
    arc.addCentredArc (pivot.x, pivot.y, radius, radius, 0.0f, (float) from, (float) to, true);
    juce::Path stroked;
    // Stroked into an outline with butt ends, so the arc ends exactly at its angles and can be
    // filled and transformed like the other paths.
    juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::butt)
        .createStrokedPath (stroked, arc);
    return stroked;
}

struct Mark
{
    int vu;
    const char* label;
};
// -2 has an empty label, so it gets a short thin tick and no number; marks above 0 go to the red
// paths.
const Mark marks[] = { { -20, "20" }, { -10, "10" }, { -7, "7" }, { -5, "5" }, { -3, "3" }, { -2, "" },
                       { -1, "1" },   { 0, "0" },    { 1, "1" },  { 2, "2" },  { 3, "3" } };
} // namespace

VuMeter::VuMeter (const juce::String& channel)
{
    // Without a channel name the title is just "VU meter".
    setTitle (channel.isEmpty() ? juce::String ("VU meter") : "VU meter " + channel);
    // Not opaque: the bezel's rounded corners leave the component's corners unpainted.
    setOpaque (false);
}

// Inverse of the formula in valueText: -20 VU gives 0 because 10^-1 - 0.1 is 0, +3 VU gives 1 and
// 0 VU about 0.686.
double VuMeter::scalePosition (double vu)
{
    return (std::pow (10.0, vu / 20.0) - 0.1) / fullScale;
}

double VuMeter::targetFor (float level)
{
    // Non-finite, zero or negative levels count as -100 dB. Adding 14 puts -14 dB at 0 VU: a level
    // of 0.2 lands near 0.686, and silence clamps to -0.04, just below the scale's start.
    const double dB = (std::isfinite (level) && level > 0.0f) ? 20.0 * std::log10 ((double) level) : -100.0;
    return juce::jlimit (-0.04, 1.07, scalePosition (dB + 14.0));
}

double VuMeter::peakThreshold()
{
    // About 0.944, a peak of -0.5 dB; a peak at or above it restarts the hold.
    return std::pow (10.0, -0.025);
}

void VuMeter::update (float level, float peak, double elapsed)
{
    // Bad or negative times become 0: one step of zero length, so the needle stays put while the
    // repaint checks still run.
    if (! std::isfinite (elapsed) || elapsed < 0.0)
        elapsed = 0.0;

    const double target = targetFor (level);
    // 16 ms gives 8 steps of 2 ms; 1 s would need 500, so it is cut to 100 steps of 10 ms.
    const int steps = (int) juce::jlimit (1.0, (double) maxSteps, std::ceil (elapsed / maxStep));
    const double step = elapsed / steps;
    for (int i = 0; i < steps; ++i)
    {
        // Velocity is updated first and the new velocity moves the position; the spring pulls
        // toward the target and damping opposes the velocity.
        velocity += ((target - position) * stiffness - velocity * damping) * step;
        position += velocity * step;
    }
    // Clamped just beyond the target's own range, so an overshoot shows a little but the needle
    // cannot leave the face.
    position = juce::jlimit (-0.05, 1.08, position);

    if (std::isfinite (peak) && (double) peak >= peakThreshold())
        peakHold = peakHoldSeconds;
    else
        peakHold = std::max (0.0, peakHold - elapsed);

    // drawnPosition, which paint and the screen reader use, catches up only when the needle has
    // moved enough to redraw.
    if (std::abs (position - drawnPosition) > moveToRepaint)
    {
        // The union covers both the old and the new needle, so one repaint erases the one and
        // draws the other.
        lastNeedleRepaint = needleArea (drawnPosition).getUnion (needleArea (position));
        drawnPosition = position;
        ++needleRepaints;
        repaint (lastNeedleRepaint);
    }
    // The lamp repaints only when its lit state differs from the one last drawn.
    if (isPeakLit() != drawnLit)
    {
        drawnLit = isPeakLit();
        ++lampRepaints;
        repaint (lampArea());
    }
}

juce::AffineTransform VuMeter::faceTransform() const
{
    // Fits the design inside the component and centres it: a component twice the design's width
    // and equally tall gets scale 1, shifted right by half a design width.
    const float scale = std::min ((float) getWidth() / designWidth, (float) getHeight() / designHeight);
    return juce::AffineTransform::scale (scale).translated (((float) getWidth() - designWidth * scale) * 0.5f,
                                                            ((float) getHeight() - designHeight * scale) * 0.5f);
}

juce::Rectangle<int> VuMeter::needleArea (double needlePosition) const
{
    const double angle = angleOf (needlePosition);
    const auto tip = onRadius (angle, needleLength);
    // The needle shows from the window's bottom edge up.
    const auto base = onRadius (angle, (pivot.y - window.getBottom()) / (float) std::cos (angle));
    const auto units = juce::Rectangle<float> (base, tip).expanded (needleReach);
    // Rounded outward with a 2 px margin and cut to the component.
    return units.transformedBy (faceTransform())
        .expanded (2.0f)
        .getSmallestIntegerContainer()
        .getIntersection (getLocalBounds());
}

juce::Rectangle<int> VuMeter::lampArea() const
{
    const auto units = juce::Rectangle<float> (2.0f * glowRadius, 2.0f * glowRadius).withCentre (lampCentre);
    return units.transformedBy (faceTransform())
        .expanded (1.0f)
        .getSmallestIntegerContainer()
        .getIntersection (getLocalBounds());
}

void VuMeter::resized()
{
    buildScale();
}

void VuMeter::buildScale()
{
    const auto toComponent = faceTransform();
    // The square root of the determinant's magnitude gives the uniform scale: a transform scaling
    // by 2 has determinant 4.
    faceScale = std::sqrt (std::abs (toComponent.getDeterminant()));
    faceWindow = window.transformedBy (toComponent);

    const double zeroAngle = angleOf (scalePosition (0.0));
    // The red band runs from 0 VU to the right end of the sweep, 3 units inside the arc.
    redBand = arcStroke (arcRadius - 3.0f, zeroAngle, halfSweep, 6.0f);
    arc = arcStroke (arcRadius, -halfSweep, halfSweep, 1.2f);

    scaleMarks.clear();
    redMarks.clear();
    scaleLabels.clear();
    redLabels.clear();
    const auto labelFont = Fonts::interface (0.12f * designHeight, true);
    for (const auto& mark : marks)
    {
        // Labelled ticks reach 6 units outward at width 2, unlabelled ones 3 units at width 1.
        const bool labelled = *mark.label != 0;
        const double angle = angleOf (scalePosition (mark.vu));
        juce::Path tick;
        tick.addLineSegment ({ onRadius (angle, arcRadius), onRadius (angle, arcRadius + (labelled ? 6.0f : 3.0f)) },
                             labelled ? 2.0f : 1.0f);
        (mark.vu > 0 ? redMarks : scaleMarks).addPath (tick);
        if (labelled)
            (mark.vu > 0 ? redLabels : scaleLabels)
                .addPath (textAt (mark.label, labelFont, onRadius (angle, labelRadius)));
    }
    // These signs sit just past the sweep's ends (±0.84 rad): a minus sign beside the black scale,
    // a plus beside the red.
    scaleLabels.addPath (textAt (juce::String::charToString (0x2212), labelFont, onRadius (-0.96, labelRadius)));
    redLabels.addPath (textAt ("+", labelFont, onRadius (0.94, labelRadius)));
    vuText = textAt ("VU", Fonts::interface (0.2f * designHeight, true), { pivot.x, 108.0f });

    // Built in design units and moved into component space once, so paint fills them as they are.
    for (auto* path : { &redBand, &arc, &scaleMarks, &redMarks, &scaleLabels, &redLabels, &vuText })
        path->applyTransform (toComponent);

    // "PEAK" in pixels, whatever the meter's size, to the lamp's left.
    const auto lamp = lampCentre.transformedBy (toComponent);
    // Sized in pixels, not design units, and placed with its right edge 4 px left of a 3-unit gap
    // beside the lamp, centred on the lamp's height.
    peakText = textAt ("PEAK", Fonts::interface (8.5f, true), {});
    peakText.applyTransform (juce::AffineTransform::translation (
        lamp.x - (lampRadius + 3.0f) * faceScale - 4.0f - peakText.getBounds().getRight(), lamp.y));
}

void VuMeter::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto& inks = Inks::of (skin);
    const auto toComponent = faceTransform();

    // The bezel, the face and its printing do not move: drawn once.
    printedFace.draw (g, getLocalBounds(), skinKey (skin),
                      [&] (juce::Graphics& layer)
                      {
                          // The bezel fills the whole design rectangle with rounded corners; the
                          // face window sits on it and the scale's paths go on top in their inks.
                          juce::Path bezel;
                          bezel.addRoundedRectangle (0.0f, 0.0f, designWidth, designHeight, 10.0f);
                          bezel.applyTransform (toComponent);
                          const auto box = bezel.getBounds();
                          layer.setGradientFill ({ skin[Skin::vuBezelLight], 0.0f, box.getY(), skin[Skin::vuBezelDark],
                                                   0.0f, box.getBottom(), false });
                          layer.fillPath (bezel);

                          juce::Path window;
                          window.addRoundedRectangle (faceWindow, 6.0f * faceScale);
                          layer.setGradientFill ({ skin[Skin::vuFaceLight], 0.0f, faceWindow.getY(),
                                                   skin[Skin::vuFaceDark], 0.0f, faceWindow.getBottom(), false });
                          layer.fillPath (window);

                          layer.setColour (skin[Skin::vuRed]);
                          layer.fillPath (redBand);
                          layer.setColour (inks[Inks::vuScaleLine]);
                          layer.fillPath (arc);
                          layer.setColour (inks[Inks::vuScale]);
                          layer.fillPath (scaleMarks);
                          layer.fillPath (scaleLabels);
                          layer.fillPath (vuText);
                          layer.setColour (inks[Inks::vuScaleRed]);
                          layer.fillPath (redMarks);
                          layer.fillPath (redLabels);
                          layer.setColour (inks[Inks::vuPeakText]);
                          layer.fillPath (peakText);
                      });
    juce::Path face;
    face.addRoundedRectangle (faceWindow, 6.0f * faceScale);

    const auto lamp = lampCentre.transformedBy (toComponent);
    const auto red = skin[Skin::red];
    // The glow is a radial gradient fading to clear at glowRadius, drawn only while the lamp shows
    // lit; unlit, the lamp is a dark shade of the same red.
    if (drawnLit)
    {
        const float glow = glowRadius * faceScale;
        g.setGradientFill ({ red.withAlpha (0.4f), lamp, red.withAlpha (0.0f), lamp.translated (glow, 0.0f), true });
        g.fillEllipse (juce::Rectangle<float> (2.0f * glow, 2.0f * glow).withCentre (lamp));
    }
    g.setColour (drawnLit ? red : darkened (red, 0.75f));
    const float radius = lampRadius * faceScale;
    g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (lamp));

    {
        juce::Graphics::ScopedSaveState state (g);
        // Everything up to the end of this block is clipped to the face window.
        g.reduceClipRegion (face);
        const double angle = angleOf (drawnPosition);
        const juce::Line<float> needle (pivot.transformedBy (toComponent),
                                        onRadius (angle, needleLength).transformedBy (toComponent));
        // The shadow is the same line moved down and right, scaled with the face.
        const auto offset = juce::Point<float> (1.2f, 1.6f) * faceScale;
        g.setColour (juce::Colours::black.withAlpha (0.25f));
        g.drawLine ({ needle.getStart() + offset, needle.getEnd() + offset }, 1.6f * faceScale);
        g.setColour (inks[Inks::vuNeedle]);
        g.drawLine (needle, 1.6f * faceScale);

        // The housing over the needle's pivot.
        const auto hub = juce::Rectangle<float> (64.0f, 36.0f)
                             .withCentre ({ pivot.x, window.getBottom() })
                             .transformedBy (toComponent);
        // The hub is centred on the window's bottom edge, so the clip shows only its upper half;
        // the gradient reaches full dark at the hub's centre, along that edge.
        g.setGradientFill (
            { skin[Skin::vuBezelLight], 0.0f, hub.getY(), skin[Skin::vuBezelDark], 0.0f, hub.getCentreY(), false });
        g.fillEllipse (hub);
    }
}

juce::String VuMeter::valueText() const
{
    juce::String text;
    // Positions below 0 lie under the scale's -20 VU start and are read out as such.
    if (drawnPosition < 0.0)
        text = "below -20 VU";
    else
    {
        // Rounded to 0.1 VU; adding 0.0 turns a rounded -0.0 into 0.0, so the text never reads
        // "-0.0". Position 1 reads "+3.0 VU".
        const double vu = std::round (20.0 * std::log10 (drawnPosition * fullScale + 0.1) * 10.0) / 10.0 + 0.0;
        text = (vu > 0.0 ? "+" : "") + juce::String (vu, 1) + " VU";
    }
    return isPeakLit() ? text + ", PEAK" : text;
}

std::unique_ptr<juce::AccessibilityHandler> VuMeter::createAccessibilityHandler()
{
    // A progress bar whose number is the drawn position clamped to 0..1 and whose text is
    // valueText.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::progressBar, juce::AccessibilityActions {},
        juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOnlyValue> (
            [this] { return juce::jlimit (0.0, 1.0, drawnPosition); }, [this] { return valueText(); }, 0.0, 1.0) });
}

} // namespace lorikeet::ui
