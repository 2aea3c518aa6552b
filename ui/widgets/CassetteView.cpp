/*
 * Draws a cassette whose two tape packs and turning hubs show how far through the tape the deck
 * is, with the tape's name handwritten on its label. update() and setTape() change only the state
 * they need and repaint just the window or the title area, so the reels can move on every tick
 * without redrawing the whole shell. paint() draws the shell, label and printed text into a cached
 * layer, keyed by the title and the current skin, and then draws the window and reels live on top.
 * A read-only accessibility value reports the same title as the label.
 */
#include "ui/widgets/CassetteView.h"

#include <cmath>

#include "ui/look/Fonts.h"

namespace lorikeet::ui
{

namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;
constexpr float hubRadius = 0.056f;  // in widths of the shell
constexpr float reelSpacing = 0.2f;  // from the middle to each hub, in widths
constexpr float reelHeight = 0.485f; // the hubs' height, in heights of the shell
constexpr juce::uint32 tapeBrown = 0xFF9A6C47;
constexpr juce::uint32 shellLight = 0xFF3B3936, shellDark = 0xFF1E1D1B;
constexpr juce::uint32 labelPaper = 0xFFF2EAD6, labelBand = 0xFFC8553A, ink = 0xFF22324F;
constexpr juce::uint32 hubWhite = 0xFFEDEAE3, windowDark = 0xFF161412;

// The parts of the shell, as fractions of its width (x) and height (y).
juce::Rectangle<float> part (juce::Rectangle<float> shell, float x0, float y0, float x1, float y1)
{
    return { shell.getX() + x0 * shell.getWidth(), shell.getY() + y0 * shell.getHeight(), (x1 - x0) * shell.getWidth(),
             (y1 - y0) * shell.getHeight() };
}

juce::Rectangle<float> windowOf (juce::Rectangle<float> shell)
{
    return part (shell, 0.22f, 0.36f, 0.78f, 0.61f);
}

// std::fmod keeps the sign of a negative angle, so one turn is added back to keep the result in
// [0, 2π); for example, -1 becomes about 5.283.
double wrapped (double angle)
{
    angle = std::fmod (angle, twoPi);
    return angle < 0.0 ? angle + twoPi : angle;
}

// Lets assistive technology read the label's title; the value is read-only, so setValueAsString
// ignores what it is given.
class LabelValue : public juce::AccessibilityTextValueInterface
{
public:
    explicit LabelValue (const CassetteView& v) : view (v) {}
    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return view.labelTitle(); }
    void setValueAsString (const juce::String&) override {}

private:
    const CassetteView& view;
};
} // namespace

CassetteView::CassetteView()
{
    setTitle ("Cassette");
    // The cassette is only a display, so mouse clicks pass through to whatever lies beneath it.
    setInterceptsMouseClicks (false, false);
}

// The first constant is hubRadius squared, so an empty pack (share 0) is exactly the hub. A full
// pack reaches sqrt(0.0289) = 0.17 shell widths. The pack's area grows linearly with share, as
// wound tape does.
double CassetteView::packRadius (double share)
{
    return std::sqrt (0.003136 + 0.025764 * juce::jlimit (0.0, 1.0, share));
}

void CassetteView::update (double newPosition, double speed, double elapsed)
{
    // When the tape is stopped and has moved less than minimumMove, nothing is stored or
    // repainted, so small jitter in the position does not cause repaints.
    const auto d = juce::jlimit (0.0, 1.0, newPosition);
    if (speed == 0.0 && std::abs (d - position) < minimumMove)
        return;
    position = d;
    // Each hub turns by the length of tape run divided by its pack's radius, so the nearly empty
    // reel spins faster than the full one. The left reel holds the unplayed share (1 - d) and the
    // right reel the played share (d).
    if (speed != 0.0)
    {
        const auto run = speed * tapeSpeed * elapsed;
        leftAngle = wrapped (leftAngle - run / packRadius (1.0 - d));
        rightAngle = wrapped (rightAngle - run / packRadius (d));
    }
    repaintArea (windowArea());
}

void CassetteView::setTape (const juce::String& name, bool hasSound)
{
    // The title is compared rather than the name, so renaming a tape that has no sound still reads
    // "blank tape" and triggers no repaint.
    const auto before = labelTitle();
    tapeName = name;
    tapeHasSound = hasSound;
    if (labelTitle() != before)
        repaintArea (titleArea());
}

juce::String CassetteView::labelTitle() const
{
    return tapeHasSound ? tapeName : juce::String ("blank tape");
}

juce::Rectangle<float> CassetteView::shellBounds() const
{
    // A 16-pixel margin on each side and 14 above and below is taken off, clamped at zero so that
    // a tiny component yields an empty shell instead of a negative size.
    const auto room = getLocalBounds().toFloat().withSizeKeepingCentre (std::max (0.0f, (float) getWidth() - 32.0f),
                                                                        std::max (0.0f, (float) getHeight() - 28.0f));
    const auto aspect = (float) shellAspect;
    // The largest shell of shellAspect that fits the room: a wide room is limited by its height,
    // and a tall room by its width.
    const auto width = std::min (room.getWidth(), room.getHeight() * aspect);
    return room.withSizeKeepingCentre (width, width / aspect);
}

juce::Rectangle<int> CassetteView::windowArea() const
{
    // Grown by a pixel before rounding so that the anti-aliased outline stroked around the window
    // falls inside the repainted area.
    return windowOf (shellBounds()).expanded (1.0f).getSmallestIntegerContainer();
}

juce::Rectangle<int> CassetteView::titleArea() const
{
    return part (shellBounds(), 0.08f, 0.07f, 0.92f, 0.23f).getSmallestIntegerContainer();
}

// Every repaint goes through here, which counts the requests and keeps the last area so that the
// extent of partial repaints can be read back.
void CassetteView::repaintArea (juce::Rectangle<int> area)
{
    ++repaintRequests;
    lastRepaintArea = area;
    repaint (area);
}

void CassetteView::paintReel (juce::Graphics& g, juce::Point<float> centre, float width, double share,
                              double angle) const
{
    const auto hub = hubRadius * width;
    const auto pack = (float) packRadius (share) * width;

    g.setColour (juce::Colour (tapeBrown));
    g.fillEllipse (juce::Rectangle<float> (2.0f * pack, 2.0f * pack).withCentre (centre));
    // Groove rings are drawn only when the band of tape is more than 2 pixels wide; the five rings
    // sit at sixths of the way from the hub to the outside of the pack.
    if (pack - hub > 2.0f)
    {
        g.setColour (juce::Colours::black.withAlpha (0.12f));
        for (int ring = 1; ring <= 5; ++ring)
        {
            const auto r = hub + (pack - hub) * (float) ring / 6.0f;
            g.drawEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre), 0.7f);
        }
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.drawEllipse (juce::Rectangle<float> (2.0f * pack, 2.0f * pack).withCentre (centre), 1.0f);
    }

    // The hub: a white ring with six teeth reaching into its dark hole.
    const auto hole = hub * 0.62f;
    g.setColour (juce::Colour (hubWhite));
    g.fillEllipse (juce::Rectangle<float> (2.0f * hub, 2.0f * hub).withCentre (centre));
    g.setColour (juce::Colour (windowDark));
    g.fillEllipse (juce::Rectangle<float> (2.0f * hole, 2.0f * hole).withCentre (centre));
    juce::Path teeth;
    for (int tooth = 0; tooth < 6; ++tooth)
    {
        juce::Path t;
        // Each tooth starts half a pixel outside the hole's edge, so it joins the white ring
        // without a gap, and reaches 38% of the hole's radius inward. It is built at the origin,
        // rotated, then moved to the centre.
        t.addRectangle (-hub * 0.08f, -hole - 0.5f, hub * 0.16f, hole * 0.38f + 0.5f);
        // The six teeth are π/3 apart, offset by the reel's angle.
        const auto turn = (float) angle + (float) tooth * juce::MathConstants<float>::pi / 3.0f;
        t.applyTransform (juce::AffineTransform::rotation (turn).translated (centre));
        teeth.addPath (t);
    }
    g.setColour (juce::Colour (hubWhite));
    g.fillPath (teeth);
    g.setColour (juce::Colours::black.withAlpha (0.4f));
    g.drawEllipse (juce::Rectangle<float> (2.0f * hub, 2.0f * hub).withCentre (centre), 0.8f);
}

void CassetteView::paint (juce::Graphics& g)
{
    const auto shell = shellBounds();
    // A component too small to leave room after the margins draws nothing.
    if (shell.isEmpty())
        return;
    const auto w = shell.getWidth(), h = shell.getHeight();

    // The shell and its label change only with the tape's name and the size: drawn once.
    shellLayer.draw (
        g, getLocalBounds(), (juce::uint64) labelTitle().hashCode64() ^ skinKey (SkinList::shared().current()),
        [&] (juce::Graphics& layer)
        {
            // The shell, its screws and the tape guide at the bottom.
            layer.setGradientFill (juce::ColourGradient::vertical (juce::Colour (shellLight), shell.getY(),
                                                                   juce::Colour (shellDark), shell.getBottom()));
            layer.fillRoundedRectangle (shell, 0.035f * w);
            layer.setColour (juce::Colours::black.withAlpha (0.7f));
            layer.drawRoundedRectangle (shell.reduced (0.5f), 0.035f * w, 1.0f);

            juce::Path guide;
            guide.addQuadrilateral (shell.getX() + 0.2f * w, shell.getY() + 0.75f * h, shell.getX() + 0.8f * w,
                                    shell.getY() + 0.75f * h, shell.getX() + 0.86f * w, shell.getBottom(),
                                    shell.getX() + 0.14f * w, shell.getBottom());
            layer.setColour (juce::Colours::black.withAlpha (0.25f));
            layer.fillPath (guide);
            for (const auto x : { 0.3f, 0.43f, 0.57f, 0.7f })
            {
                layer.setColour (juce::Colours::black.withAlpha (0.55f));
                layer.fillRect (part (shell, x - 0.025f, 0.88f, x + 0.025f, 0.96f));
            }
            for (const auto& [x, y] : { std::pair { 0.035f, 0.05f },
                                        { 0.965f, 0.05f },
                                        { 0.035f, 0.93f },
                                        { 0.965f, 0.93f },
                                        { 0.5f, 0.82f } })
            {
                const auto screw = juce::Rectangle<float> (0.022f * w, 0.022f * w)
                                       .withCentre ({ shell.getX() + x * w, shell.getY() + y * h });
                layer.setColour (juce::Colour (0xFF8E8A84));
                layer.fillEllipse (screw);
                layer.setColour (juce::Colours::black.withAlpha (0.6f));
                layer.drawLine (
                    { screw.getCentreX(), screw.getY() + 1.0f, screw.getCentreX(), screw.getBottom() - 1.0f }, 1.0f);
            }

            // The label: paper with the tape's name and the printed line, over a band.
            const auto label = part (shell, 0.055f, 0.06f, 0.945f, 0.66f);
            layer.setColour (juce::Colour (labelPaper));
            layer.fillRoundedRectangle (label, 0.012f * w);
            layer.setColour (juce::Colour (labelBand));
            layer.fillRect (part (shell, 0.055f, 0.31f, 0.945f, 0.6f));
            layer.setColour (juce::Colour (ink).withAlpha (0.25f));
            layer.drawHorizontalLine ((int) (shell.getY() + 0.215f * h), label.getX() + 0.03f * w,
                                      label.getRight() - 0.03f * w);

            const auto title = titleArea();
            // The handwritten title is drawn only when the layer's clip reaches the title area.
            if (layer.clipRegionIntersects (title))
            {
                layer.setColour (juce::Colour (ink).withAlpha (tapeHasSound ? 1.0f : 0.55f));
                layer.setFont (Fonts::handwriting (0.12f * h));
                layer.drawFittedText (labelTitle(), title, juce::Justification::centredLeft, 1, 0.8f);
            }
            layer.setColour (juce::Colour (ink).withAlpha (0.8f));
            layer.setFont (Fonts::interface (0.048f * h, true));
            layer.drawText (printedLine(), part (shell, 0.08f, 0.235f, 0.92f, 0.3f), juce::Justification::centredRight,
                            true);
            layer.setColour (juce::Colour (0xFFD8D2C6).withAlpha (0.85f));
            layer.setFont (Fonts::heavy (0.06f * h));
            layer.drawText (brand(), part (shell, 0.07f, 0.665f, 0.5f, 0.745f), juce::Justification::centredLeft, true);
        });

    // The window and the reels turning behind it.
    const auto window = windowOf (shell);
    // Skipped when the repaint area misses the window, as it does for a title-only repaint from
    // setTape().
    if (g.clipRegionIntersects (window.getSmallestIntegerContainer()))
    {
        juce::Path opening;
        opening.addRoundedRectangle (window, 0.02f * w);
        {
            // The clip is restored before the outline is stroked, so the edge of the window is not
            // cut in half by its own clip.
            juce::Graphics::ScopedSaveState saved (g);
            g.reduceClipRegion (opening);
            g.setColour (juce::Colour (windowDark));
            g.fillRect (window);
            const auto y = shell.getY() + reelHeight * h;
            // The left reel's share is 1 - position, matching the angles that update() keeps.
            paintReel (g, { shell.getCentreX() - reelSpacing * w, y }, w, 1.0 - position, leftAngle);
            paintReel (g, { shell.getCentreX() + reelSpacing * w, y }, w, position, rightAngle);
            // A faint highlight that fades out by the middle of the window, drawn over the reels.
            g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha (0.1f), window.getY(),
                                                               juce::Colours::white.withAlpha (0.0f),
                                                               window.getCentreY()));
            g.fillRect (window);
        }
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.strokePath (opening, juce::PathStrokeType (1.2f));
    }
}

std::unique_ptr<juce::AccessibilityHandler> CassetteView::createAccessibilityHandler()
{
    // Exposed as an image carrying only the read-only title value, with no actions.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::image, juce::AccessibilityActions(),
        juce::AccessibilityHandler::Interfaces { std::make_unique<LabelValue> (*this) });
}

} // namespace lorikeet::ui
