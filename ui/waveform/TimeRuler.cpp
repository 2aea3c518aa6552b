/*
 * Paints a time ruler. The ground and the baseline are always drawn, and when marks.withTimes is
 * set it also draws minor and labelled major ticks, the selection band and the playhead triangle.
 * Ticks are in seconds of deck position, turned into x through range.xOf and the deck rate, so the
 * ruler lines up with whatever the ViewRange shows.
 */
#include "ui/waveform/TimeRuler.h"

#include <cmath>

#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/waveform/WaveformTexts.h"

namespace lorikeet::ui
{

void paintTimeRuler (juce::Graphics& g, juce::Rectangle<int> ruler, const ViewRange& range, double waveLeft,
                     const RulerMarks& marks)
{
    const auto& s = SkinList::shared().current();
    g.setColour (juce::Colour (Inks::rulerGround));
    g.fillRect (ruler);
    g.setColour (s[Skin::wave].withAlpha (0.18f));
    g.fillRect (ruler.getX(), ruler.getBottom() - 1, ruler.getWidth(), 1);
    if (! marks.withTimes)
        return;

    const auto xOf = [&range, waveLeft] (double position) { return range.xOf (position, waveLeft); };
    // A rate below 1 counts as 1, which keeps the conversions to seconds finite.
    const double rate = std::max (1.0, marks.deckRate);
    const double pixelsPerSecond = rate / range.samplesPerPixel;
    const double step = waveformText::rulerStep (pixelsPerSecond);
    // Five minor steps to a major one: a 10 s step gives a tick every 2 s.
    const double minor = step / 5.0;
    // The left edge is rounded down to a minor multiple so ticks land on whole multiples: 7.3 s
    // with 2 s minors starts at 6 s. The loop never starts before 0.
    const double first = std::floor (range.positionAt (ruler.getX(), waveLeft) / rate / minor) * minor;
    const double last = range.positionAt (ruler.getRight(), waveLeft) / rate;
    g.setFont (Fonts::interface (11.0f));
    for (double t = std::max (0.0, first); t <= last; t += minor)
    {
        const float x = (float) xOf (t * rate);
        if (x < ruler.getX() || x > ruler.getRight())
            continue;
        const double steps = t / step;
        // Repeated adding makes t drift, so a tick is major when it lies within a hundredth of a
        // minor step of a multiple of step.
        const bool major = std::abs (steps - std::round (steps)) * step < 0.01 * minor;
        if (major)
        {
            g.setColour (s[Skin::wave].withAlpha (0.7f));
            g.fillRect (x, (float) ruler.getBottom() - 8.0f, 1.0f, 8.0f);
            g.setColour (Inks::of (s)[Inks::rulerFigure]);
            // 3 px right of its tick; a label that would run past the ruler's
            // end stands 3 px left of its tick instead, whole.
            const auto label = waveformText::rulerLabel (std::round (steps) * step, step);
            // The label shows the rounded multiple of step, so drift in t never reaches the text;
            // its width plus 1 px decides which side of the tick it goes.
            const float width = g.getCurrentFont().getStringWidthFloat (label) + 1.0f;
            const bool fits = x + 3.0f + width <= (float) ruler.getRight();
            g.drawText (label,
                        juce::Rectangle<float> (fits ? x + 3.0f : x - 3.0f - width, (float) ruler.getY(), width,
                                                (float) ruler.getHeight() - 6.0f),
                        juce::Justification::centredLeft, false);
        }
        else
        {
            g.setColour (s[Skin::wave].withAlpha (0.3f));
            g.fillRect (x, (float) ruler.getBottom() - 3.0f, 1.0f, 3.0f);
        }
    }

    if (! marks.selection.isEmpty())
    {
        // The selection is cut to the ruler's ends, and a band narrower than 1 px is drawn 1 px
        // wide.
        const float a = (float) std::max<double> (ruler.getX(), xOf ((double) marks.selection.start.frames));
        const float b = (float) std::min<double> (ruler.getRight(), xOf ((double) marks.selection.end.frames));
        if (b > a)
        {
            g.setColour (s[Skin::cream].withAlpha (0.3f));
            g.fillRect (a, (float) ruler.getBottom() - 3.0f, std::max (1.0f, b - a), 3.0f);
        }
    }
    const float px = (float) xOf ((double) marks.playhead.frames);
    if (px >= ruler.getX() && px <= ruler.getRight())
    {
        juce::Path triangle;
        const float bottom = (float) ruler.getBottom();
        // Points down: 12 px wide at 8 px above the bottom, tip on the bottom edge; drawn only
        // when the playhead lies on the ruler.
        triangle.addTriangle (px - 6.0f, bottom - 8.0f, px + 6.0f, bottom - 8.0f, px, bottom);
        g.setColour (s[Skin::red]);
        g.fillPath (triangle);
    }
}

} // namespace lorikeet::ui
