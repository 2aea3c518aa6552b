// How the waveform view draws: the screen, the ruler, the take with its
// edits and handles, the dividers, the playhead and the tooltip.

#include <cmath>

#include "settings/Formatting.h"
#include "ui/look/CachedLayer.h"
#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/waveform/TimeRuler.h"
#include "ui/waveform/WaveformFacts.h"
#include "ui/waveform/WaveformTexts.h"

namespace lorikeet::ui
{

namespace
{
const juce::Colour dividerColour { 0xFF8FF0C8 };

// Read on each call, so a skin change shows at the next paint.
const Skin& skin()
{
    return SkinList::shared().current();
}

/** A song's name as the dividers show it. */
juce::String songName (const SongTags& tags)
{
    // Reads "Artist - Title", or the title alone when the artist is empty.
    return tags.artist.isNotEmpty() ? tags.artist + " - " + tags.title : tags.title;
}
} // namespace

void WaveformView::paint (juce::Graphics& g)
{
    // Lanes skip the ruler; a view without a take shows its prompt instead of the wave.
    const auto f = facts();
    paintBackground (g, f);
    if (! lane)
        paintRuler (g, f);
    if (f.hasTake)
        paintTake (g, f);
    else
        paintEmpty (g, f);
}

void WaveformView::paintBackground (juce::Graphics& g, const Facts& f) const
{
    const auto& s = skin();
    if (lane)
    {
        // A selected lane in advanced mode gets its own fixed ground colour; the 1 px black line
        // at the bottom separates stacked lanes.
        g.fillAll (f.mode == Session::Mode::advanced && f.selected ? juce::Colour (0xFF1D1914) : s[Skin::screen]);
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.fillRect (0, getHeight() - 1, getWidth(), 1);
        return;
    }
    // The recessed screen does not move: drawn once per skin and size.
    background.draw (g, getLocalBounds(), skinKey (s),
                     [this, &s] (juce::Graphics& layer)
                     {
                         const auto bounds = getLocalBounds().toFloat();
                         layer.setColour (juce::Colours::black.withAlpha (0.45f));
                         // A soft shadow 2 px lower, then the bezel's vertical gradient over it,
                         // so the shadow shows only along the bottom.
                         layer.fillRoundedRectangle (bounds.translated (0.0f, 2.0f).reduced (1.0f), 6.0f);
                         layer.setGradientFill ({ juce::Colour (0xFF0C0C0C), 0.0f, bounds.getY(),
                                                  juce::Colour (0xFF262626), 0.0f, bounds.getBottom(), false });
                         layer.fillRoundedRectangle (bounds.withTrimmedBottom (2.0f), 6.0f);

                         // The screen is inset 6 px, and a 10 px shade below the wave area's top
                         // edge makes it look sunk.
                         const auto content = getLocalBounds().reduced (6).toFloat();
                         layer.setGradientFill ({ juce::Colour (0xFF1A1611), 0.0f, content.getY(), s[Skin::screen],
                                                  0.0f, content.getBottom(), false });
                         layer.fillRect (content);
                         const auto wave = waveArea().toFloat();
                         layer.setGradientFill ({ juce::Colours::black.withAlpha (0.5f), 0.0f, wave.getY(),
                                                  juce::Colours::transparentBlack, 0.0f, wave.getY() + 10.0f, false });
                         layer.fillRect (wave.withHeight (10.0f));
                     });
}

void WaveformView::paintRuler (juce::Graphics& g, const Facts& f) const
{
    RulerMarks marks;
    marks.deckRate = f.deckRate;
    // Ticks and times appear only once there is sound or a recording.
    marks.withTimes = f.hasSound || f.recording;
    marks.selection = f.selection;
    marks.playhead = f.playhead;
    paintTimeRuler (g, rulerArea(), *range, waveArea().getX(), marks);
}

void WaveformView::paintTake (juce::Graphics& g, const Facts& f) const
{
    const auto wave = waveArea().toFloat();
    const auto& e = f.edits();
    // Everything up to restoreState is clipped to the wave area; the tooltip is drawn after that.
    g.saveState();
    g.reduceClipRegion (waveArea());

    // While this track records, only the wave, joints, selection, name tab and playhead are drawn:
    // no trim shading, gains, volume line, handles or dividers.
    if (! f.recordingThis)
    {
        // What is trimmed away: shaded and hatched.
        const float keptStart = (float) xOf (f.deckOf ((double) e.trimIn));
        const float keptEnd = (float) xOf (f.deckOf ((double) e.trimOut));
        const float wholeStart = (float) xOf (f.deckOf (0.0));
        const float wholeEnd = (float) xOf (f.deckOf ((double) e.totalLength()));
        // Two stretches, the take's start to trimIn and trimOut to its end, each cut to the wave
        // area and skipped when nothing is left.
        for (auto [a, b] : { std::pair { wholeStart, keptStart }, std::pair { keptEnd, wholeEnd } })
        {
            a = std::max (a, wave.getX());
            b = std::min (b, wave.getRight());
            if (b <= a)
                continue;
            const juce::Rectangle<float> shade (a, wave.getY(), b - a, wave.getHeight());
            g.setColour (juce::Colours::black.withAlpha (0.45f));
            g.fillRect (shade);
            g.saveState();
            g.reduceClipRegion (shade.getSmallestIntegerContainer());
            g.setColour (juce::Colours::white.withAlpha (0.035f));
            // Diagonals 9 px apart, each rising across one wave height; starting one height left
            // of a multiple of 9 covers the left corner and keeps the pattern still as the shade's
            // edge moves.
            for (float x = a - std::fmod (a, 9.0f) - wave.getHeight(); x < b; x += 9.0f)
                g.drawLine (x, wave.getBottom(), x + wave.getHeight(), wave.getY(), 1.0f);
            g.restoreState();
        }
    }

    // The wave goes over the trim shading, so trimmed bars show dimmed on a shaded ground.
    paintWave (g, f);

    // Where something was cut out.
    g.setColour (skin()[Skin::cream].withAlpha (0.35f));
    // Each join gets a dashed line of 4 px dashes every 8 px, the last one cut off at the bottom.
    for (const auto joint : e.joinPositions())
    {
        const float x = (float) xOf (f.deckOf ((double) joint));
        if (x < wave.getX() || x > wave.getRight())
            continue;
        for (float y = wave.getY(); y < wave.getBottom(); y += 8.0f)
            g.fillRect (x, y, 1.0f, std::min (4.0f, wave.getBottom() - y));
    }

    if (! f.recordingThis)
        paintGains (g, f);

    // Only the selected view shows the selection: a tinted band at least 1 px wide with 1 px edges
    // just inside both ends.
    if (! f.selection.isEmpty() && f.selected)
    {
        const float a = (float) xOf ((double) f.selection.start.frames);
        const float b = (float) xOf ((double) f.selection.end.frames);
        g.setColour (skin()[Skin::cream].withAlpha (0.16f));
        g.fillRect (a, wave.getY(), std::max (1.0f, b - a), wave.getHeight());
        g.setColour (skin()[Skin::cream].withAlpha (0.7f));
        g.fillRect (a, wave.getY(), 1.0f, wave.getHeight());
        g.fillRect (b - 1.0f, wave.getY(), 1.0f, wave.getHeight());
    }

    if (! f.recordingThis)
    {
        paintVolumeLine (g, f);
        if (f.editable && f.selected)
            paintHandles (g, f);
    }
    if (lane)
        paintNameTab (g, f);
    if (f.selected && ! f.recordingThis)
        paintDividers (g, f);
    // The playhead comes last, so it stays above everything else in the wave area.
    paintPlayhead (g, f);
    g.restoreState();
    paintTooltip (g);
}

void WaveformView::paintWave (juce::Graphics& g, const Facts& f) const
{
    const auto wave = waveArea().toFloat();
    const auto& e = f.edits();
    const auto& take = *f.track->take;
    const int channels = take.numChannels;
    const int64_t total = e.totalLength();
    // Columns are physical pixels: at scale 2 a 400 px wave has 800 columns of 0.5 px.
    const float scale = std::max (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const float column = 1.0f / scale;
    const int columns = (int) std::ceil (wave.getWidth() * scale);
    // halfHeight is the band one channel gets; half, below, is half of that band.
    const float halfHeight = wave.getHeight() / (float) channels;
    const float takeVolume = dbToGain (e.gain);
    // Far out, the summary alone draws the wave: no sample is read.
    const bool summaryOnly =
        std::abs (f.map->exactEdit (positionAt (wave.getX() + column)) - f.map->exactEdit (positionAt (wave.getX())))
        >= 1024.0;

    // Bars of one colour are gathered and filled together. Each is filled on
    // its own: a list filled at once leaves seams between neighbours at a
    // scale above 1.
    std::vector<juce::Rectangle<float>> kept, dim, clipped;
    kept.reserve ((size_t) columns * (size_t) channels);
    // Only the columns being repainted (a moving playhead repaints two narrow strips).
    const auto clip = g.getClipBounds().toFloat();
    // One column of margin on each side, so a bar only partly inside the clip is still drawn.
    const int firstColumn = std::max (0, (int) std::floor ((clip.getX() - wave.getX()) * scale) - 1);
    const int endColumn = std::min (columns, (int) std::ceil ((clip.getRight() - wave.getX()) * scale) + 1);
    for (int i = firstColumn; i < endColumn; ++i)
    {
        const double x0 = (double) wave.getX() + i * (double) column;
        // e0 and e1 are the edit positions under the column's left and right edges.
        const double e0 = f.map->exactEdit (positionAt (x0));
        const double e1 = f.map->exactEdit (positionAt (x0 + (double) column));
        // Columns wholly before the take or past its end draw nothing.
        if (e1 <= 0.0 || e0 >= (double) total)
            continue;
        auto a = (int64_t) std::floor (std::max (0.0, e0));
        auto b = std::min (total, (int64_t) std::ceil (e1));
        // Zoomed in, e0 = 10.2 and e1 = 10.45 give frames 10..11, widened to 9..11 so the bar
        // joins the one before.
        if (e1 - e0 < 1.0)
            a = std::max<int64_t> (0, a - 1); // joins a column of less than a frame to the one before
        // There is always at least one frame to read.
        if (b <= a)
            b = std::min (total, a + 1);
        // The column's middle frame decides whether it counts as kept or trimmed, and which gain
        // scales it.
        const auto middle = (int64_t) std::floor (0.5 * (e0 + e1));
        const bool inKept = e.trimIn <= middle && middle < e.trimOut;
        // A recording shows unscaled; a kept column takes the gain at its middle, a trimmed one
        // the take's own gain.
        const float gain = f.recordingThis ? 1.0f : inKept ? e.gainAt (middle) : takeVolume;

        for (int c = 0; c < channels; ++c)
        {
            auto [mn, mx] = editedMinMax (take, e, c, a, b, summaryOnly);
            mn *= gain;
            mx *= gain;
            const float centre = wave.getY() + halfHeight * ((float) c + 0.5f);
            const float half = halfHeight * 0.5f;
            // Peaks are clamped to the band, so a loud bar never spills into the next channel;
            // bars are at least one column tall.
            const float top = centre - juce::jlimit (-1.0f, 1.0f, mx) * half;
            const float bottom = centre - juce::jlimit (-1.0f, 1.0f, mn) * half;
            const juce::Rectangle<float> bar ((float) x0, top, column, std::max (column, bottom - top));
            (inKept || f.recordingThis ? kept : dim).push_back (bar);
            // Peaks beyond full scale after the gain get a 2.5 px mark at the band's top or bottom
            // edge.
            if (! f.recordingThis && mx > 1.0f)
                clipped.push_back ({ (float) x0, centre - half, column, 2.5f });
            if (! f.recordingThis && mn < -1.0f)
                clipped.push_back ({ (float) x0, centre + half - 2.5f, column, 2.5f });
        }
    }
    const auto& s = skin();
    const auto fill = [&g] (juce::Colour colour, const std::vector<juce::Rectangle<float>>& bars)
    {
        g.setColour (colour);
        for (const auto& bar : bars)
            g.fillRect (bar);
    };
    // Kept bars first, then dim ones, then the clip marks on top.
    fill (s[Skin::wave], kept);
    fill (s[Skin::waveDim], dim);
    fill (s[Skin::red], clipped);
    // Stereo gets a 1 px line between its two bands.
    if (channels == 2)
    {
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillRect (wave.getX(), std::floor (wave.getCentreY()), wave.getWidth(), 1.0f);
    }
}

void WaveformView::paintGains (juce::Graphics& g, const Facts& f) const
{
    const auto wave = waveArea().toFloat();
    g.setFont (Fonts::interface (10.0f, true));
    for (const auto& change : f.edits().gains)
    {
        // Each gain change runs from..to in edit frames; changes wholly outside the wave are
        // skipped.
        const float a = (float) xOf (f.deckOf ((double) change.from));
        const float b = (float) xOf (f.deckOf ((double) change.to));
        if (b < wave.getX() || a > wave.getRight())
            continue;
        // One tint for boosts and another for cuts and 0 dB, shown as a faint fill, a bottom line
        // and the dB text in an 80 x 13 px box.
        const auto tint = juce::Colour (change.db > 0.0f ? 0xFFFFC46B : 0xFF8AB8FF);
        g.setColour (tint.withAlpha (0.08f));
        g.fillRect (a, wave.getY(), b - a, wave.getHeight());
        g.setColour (tint.withAlpha (0.55f));
        g.fillRect (a, wave.getBottom() - 1.0f, b - a, 1.0f);
        g.drawText (waveformText::gain (change.db),
                    juce::Rectangle<float> (a + 3.0f, wave.getBottom() - 15.0f, 80.0f, 13.0f),
                    juce::Justification::bottomLeft, false);
    }
}

void WaveformView::paintVolumeLine (juce::Graphics& g, const Facts& f) const
{
    const auto wave = waveArea().toFloat();
    const auto& e = f.edits();
    // Widened by 3 px so a narrow repaint also redraws the line segments reaching into it.
    const auto clip = g.getClipBounds().toFloat().expanded (3.0f, 0.0f);
    // The line runs only where the kept part, the wave area and the repainted strip overlap.
    const float from = std::max ({ wave.getX(), clip.getX(), (float) xOf (f.deckOf ((double) e.trimIn)) });
    const float to = std::min ({ wave.getRight(), clip.getRight(), (float) xOf (f.deckOf ((double) e.trimOut)) });
    if (to <= from)
        return;
    const auto yAt = [&] (float x)
    {
        // Clamped to the kept frames, so the trim edges read kept gains.
        const double edit =
            juce::jlimit ((double) e.trimIn, (double) e.trimOut - 1.0, f.map->exactEdit (positionAt (x)));
        // Gain 1 sits at the top, 0 at the bottom and 0.5 halfway; gains above 1 stay at the top.
        return wave.getBottom() - std::min (e.gainAt ((int64_t) edit), 1.0f) * wave.getHeight();
    };
    juce::Path line;
    line.startNewSubPath (from, yAt (from));
    // Sampled every 1.5 px and ended exactly at to.
    for (float x = from + 1.5f; x < to; x += 1.5f)
        line.lineTo (x, yAt (x));
    line.lineTo (to, yAt (to));

    const auto cream = skin()[Skin::cream];
    // Under each fade, the area between the line and the bottom.
    const auto fill = [&] (double a, double b)
    {
        const float xa = std::max (from, (float) xOf (f.deckOf (a)));
        const float xb = std::min (to, (float) xOf (f.deckOf (b)));
        if (xb <= xa)
            return;
        juce::Path area;
        area.startNewSubPath (xa, wave.getBottom());
        for (float x = xa; x < xb; x += 1.5f)
            area.lineTo (x, yAt (x));
        area.lineTo (xb, yAt (xb));
        area.lineTo (xb, wave.getBottom());
        area.closeSubPath();
        g.setColour (cream.withAlpha (0.32f));
        g.fillPath (area);
    };
    // A fade-in covers trimIn to trimIn + fadeIn and a fade-out the fadeOut frames before trimOut;
    // a fade of zero frames draws nothing.
    if (e.fadeIn > 0)
        fill ((double) e.trimIn, (double) (e.trimIn + e.fadeIn));
    if (e.fadeOut > 0)
        fill ((double) (e.trimOut - e.fadeOut), (double) e.trimOut);

    // Dimmer on a lane that is not selected.
    g.setColour (cream.withAlpha (lane && ! f.selected ? 0.45f : 0.85f));
    g.strokePath (line, juce::PathStrokeType (1.4f));
}

void WaveformView::paintHandles (juce::Graphics& g, const Facts& f) const
{
    const auto& s = skin();
    // A handle is active while hovered or dragged; active handles grow and take the wave colour.
    const auto active = [this] (Target t) { return hoverTarget == t || dragTarget == t; };
    const auto wave = waveArea().toFloat();

    for (auto handle : { Target::fadeIn, Target::fadeOut, Target::volume })
    {
        const auto c = handleCentre (handle);
        // A handle that handleCentre gives no position for is skipped.
        if (! c)
            continue;
        const float side = active (handle) ? 13.0f : 10.0f;
        const auto box = juce::Rectangle<float> (side, side).withCentre (*c);
        g.setColour (juce::Colours::black.withAlpha (0.4f));
        g.fillRect (box.translated (0.0f, 1.5f).expanded (1.0f));
        g.setColour (active (handle) ? s[Skin::wave] : s[Skin::screen]);
        g.fillRect (box);
        g.setColour (s[Skin::cream]);
        g.drawRect (box, 1.5f);
    }

    // Trim brackets open toward the kept part with 7 px arms, at most 28 px tall or 40 % of the
    // wave.
    const float bracketHeight = std::min (0.4f * wave.getHeight(), 28.0f);
    for (auto handle : { Target::trimStart, Target::trimEnd })
    {
        const auto c = handleCentre (handle);
        if (! c)
            continue;
        const float dir = handle == Target::trimStart ? 1.0f : -1.0f; // into the kept part
        const float bottom = wave.getBottom() - 2.0f;
        juce::Path bracket;
        bracket.startNewSubPath (c->x + dir * 7.0f, bottom - bracketHeight);
        bracket.lineTo (c->x, bottom - bracketHeight);
        bracket.lineTo (c->x, bottom);
        bracket.lineTo (c->x + dir * 7.0f, bottom);
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        // A 4.5 px black stroke under the coloured one gives the bracket an outline.
        g.strokePath (bracket, juce::PathStrokeType (4.5f));
        g.setColour (active (handle) ? s[Skin::wave] : s[Skin::cream]);
        g.strokePath (bracket, juce::PathStrokeType (active (handle) ? 3.5f : 2.5f));
    }

    // The selection-gain handle is a disc with a dark plus sign, 14 px across or 17 px when
    // active.
    if (const auto c = handleCentre (Target::selectionGain))
    {
        const float side = active (Target::selectionGain) ? 17.0f : 14.0f;
        const auto disc = juce::Rectangle<float> (side, side).withCentre (*c);
        g.setColour (juce::Colours::black.withAlpha (0.4f));
        g.fillEllipse (disc.translated (0.0f, 1.5f).expanded (1.0f));
        g.setColour (active (Target::selectionGain) ? s[Skin::wave] : juce::Colour (0xFFF7D58F));
        g.fillEllipse (disc);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillRect (juce::Rectangle<float> (6.0f, 1.5f).withCentre (*c));
        g.fillRect (juce::Rectangle<float> (1.5f, 6.0f).withCentre (*c));
    }
}

void WaveformView::paintNameTab (juce::Graphics& g, const Facts& f) const
{
    const auto tab = nameTab (f);
    if (tab.isEmpty())
        return;
    // Lit while the take is hovered or dragged for sliding.
    const bool active = hoverTarget == Target::slideTake || dragTarget == Target::slideTake;
    g.setColour (active ? skin()[Skin::wave] : juce::Colour (f.selected ? Inks::nameTabSelected : Inks::nameTab));
    g.fillRoundedRectangle (tab, 3.0f);
    g.setColour (active ? juce::Colours::black : Inks::of (skin())[Inks::screenText]);
    for (int i = 0; i < 3; ++i)
        g.fillRect (tab.getX() + 5.0f, tab.getY() + 4.0f + 3.0f * (float) i, 7.0f, 1.0f);
    g.setFont (Fonts::interface (10.5f, true));
    // An empty take name reads "take"; the text starts 16 px in, past the grips.
    g.drawText (f.track->takeName.isNotEmpty() ? f.track->takeName : juce::String ("take"),
                tab.withTrimmedLeft (16.0f).withTrimmedRight (4.0f), juce::Justification::centredLeft, true);
}

void WaveformView::paintDividers (juce::Graphics& g, const Facts& f) const
{
    // With no dividers there is neither a song 1 label nor any flag.
    const auto& marks = session.album().dividers();
    if (marks.empty())
        return;
    const auto wave = waveArea().toFloat();
    const auto& tags = session.album().songTags();
    const auto kept = f.map->kept();
    // Strictly inside: a divider exactly on the kept start or end counts as outside the take.
    const auto inTake = [&kept] (DeckPosition d) { return kept.start < d && d < kept.end; };
    const auto nameOf = [&tags] (size_t song) { return song < tags.size() ? songName (tags[song]) : juce::String(); };
    g.setFont (Fonts::interface (10.0f, true));

    // The take's start is song 1.
    const float startX = (float) xOf ((double) kept.start.frames);
    // A 30 px margin keeps the label showing while its mark lies just left of the view.
    if (startX >= wave.getX() - 30.0f && startX <= wave.getRight())
    {
        g.setColour (dividerColour.withAlpha (0.7f));
        g.drawText ("1", juce::Rectangle<float> (startX + 4.0f, wave.getY() + 1.0f, 12.0f, 14.0f),
                    juce::Justification::centredLeft, false);
        // Song 1's name may run to the first divider inside the take, else to the wave's right; it
        // shows only with more than 40 px, at most 260 px wide.
        float room = wave.getRight() - (startX + 16.0f);
        for (auto d : marks)
            if (inTake (d))
            {
                room = (float) xOf ((double) d.frames) - (startX + 16.0f);
                break;
            }
        if (room > 40.0f)
            g.drawText (nameOf (0),
                        juce::Rectangle<float> (startX + 16.0f, wave.getY() + 1.0f, std::min (room, 260.0f), 14.0f),
                        juce::Justification::centredLeft, true);
    }

    // The number counts inside dividers before the visibility test, so off-screen ones still
    // advance it: with marks outside, inside, inside, the flags read 2 and 3.
    int number = 1;
    for (size_t i = 0; i < marks.size(); ++i)
    {
        const bool inside = inTake (marks[i]);
        if (inside)
            ++number;
        const float x = (float) xOf ((double) marks[i].frames);
        if (x < wave.getX() - 30.0f || x > wave.getRight())
            continue;
        const bool hot = hoverDivider == (int) i && (hoverTarget == Target::divider || dragTarget == Target::divider);
        // A divider outside the take is a faint 1 px line with no flag, number or name.
        if (! inside)
        {
            g.setColour (dividerColour.withAlpha (hot ? 0.6f : 0.25f));
            g.fillRect (x, wave.getY(), 1.0f, wave.getHeight());
            continue;
        }
        const auto colour = hot ? skin()[Skin::wave] : dividerColour.withAlpha (0.85f);
        g.setColour (colour);
        g.fillRect (x - 1.0f, wave.getY(), 2.0f, wave.getHeight());
        const juce::Rectangle<float> flag (x, wave.getY(), 24.0f, 15.0f);
        g.fillRoundedRectangle (flag, 3.0f);
        g.setColour (juce::Colours::black);
        g.drawText (juce::String (number), flag, juce::Justification::centred, false);

        // The name runs to the next divider inside the take, or to the wave's right.
        float next = wave.getRight();
        for (size_t j = i + 1; j < marks.size(); ++j)
            if (inTake (marks[j]))
            {
                next = (float) xOf ((double) marks[j].frames);
                break;
            }
        const float room = next - (flag.getRight() + 4.0f);
        if (room > 40.0f)
        {
            g.setColour (dividerColour.withAlpha (0.85f));
            // The tag index is the divider's place among all dividers plus one, while the flag's
            // number counts only dividers inside the take.
            g.drawText (nameOf (i + 1),
                        juce::Rectangle<float> (flag.getRight() + 4.0f, flag.getY(), std::min (room, 260.0f), 15.0f),
                        juce::Justification::centredLeft, true);
        }
    }
}

void WaveformView::paintPlayhead (juce::Graphics& g, const Facts& f) const
{
    const auto wave = waveArea().toFloat();
    const float x = (float) xOf ((double) f.playhead.frames);
    if (x < wave.getX() || x > wave.getRight())
        return;
    const auto red = skin()[Skin::red];
    g.setColour (red.withAlpha (0.25f));
    // A faint 4 px glow with a 1.5 px line, both centred on the playhead.
    g.fillRect (x - 2.0f, wave.getY(), 4.0f, wave.getHeight());
    g.setColour (red);
    g.fillRect (x - 0.75f, wave.getY(), 1.5f, wave.getHeight());
}

void WaveformView::paintTooltip (juce::Graphics& g) const
{
    const auto text = tooltipText();
    if (text.isEmpty())
        return;
    const auto wave = waveArea().toFloat().reduced (2.0f);
    const auto font = Fonts::interface (12.5f, true);
    // The text's width plus 16 px of padding, no wider than the wave.
    const float width = std::min (font.getStringWidthFloat (text) + 16.0f, wave.getWidth());
    const float height = std::min (20.0f, wave.getHeight());
    // Placed 14 px right of and 28 px above the mouse, then pushed back inside the wave area.
    auto box = juce::Rectangle<float> (lastMouse.x + 14.0f, lastMouse.y - 28.0f, width, height);
    box = box.constrainedWithin (wave);
    g.setColour (juce::Colour (0xE0201C17));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (skin()[Skin::wave].withAlpha (0.8f));
    g.drawRoundedRectangle (box, 3.0f, 1.0f);
    g.setColour (skin()[Skin::cream]);
    g.setFont (font);
    g.drawText (text, box, juce::Justification::centred, true);
}

void WaveformView::paintEmpty (juce::Graphics& g, const Facts& f) const
{
    const auto wave = waveArea().toFloat();
    const auto colour = skin()[Skin::wave];
    // A lane shows a faint centre line and a one-line hint: "Listening..." while it records, else
    // how to fill it.
    if (lane)
    {
        g.setColour (colour.withAlpha (0.12f));
        g.fillRect (wave.getX(), std::floor (wave.getCentreY()), wave.getWidth(), 1.0f);
        g.setColour (colour.withAlpha (0.35f));
        g.setFont (Fonts::interface (11.5f));
        g.drawText (f.recordingThis ? "Listening..." : "Empty - arm it (R) and press REC, or LOAD a sound onto it",
                    wave.withTrimmedLeft (12.0f), juce::Justification::centredLeft, true);
        return;
    }
    g.setColour (colour.withAlpha (0.75f));
    g.setFont (Fonts::interface (17.0f, true));
    const auto upper = wave.withHeight (wave.getHeight() * 0.82f);
    // An empty deck that records says whether it is waiting for sound; otherwise the prompt sits
    // in the upper 82 % with the file hint below it.
    if (f.recording)
    {
        g.drawText (f.waitingForSound ? "Waiting for sound..." : "Listening...", upper, juce::Justification::centred,
                    true);
        return;
    }
    g.drawText ("Press REC to record what your computer is playing", upper, juce::Justification::centred, true);
    g.setColour (colour.withAlpha (0.45f));
    g.setFont (Fonts::interface (13.0f));
    g.drawText ("or LOAD a sound file (WAV, MP3, FLAC, AIFF, Ogg) to edit it",
                wave.withTrimmedTop (wave.getHeight() * 0.3f), juce::Justification::centred, true);
}

} // namespace lorikeet::ui
