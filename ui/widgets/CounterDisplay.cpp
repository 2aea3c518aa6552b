/*
 * Turns a Reading into the texts and lamp flags of Shown, and paints them on a glass laid out in
 * 660 x 110 design units, which faceTransform scales uniformly and centres in the component.
 * setReading compares the new Shown with the one held and repaints, and tells a screen reader,
 * only when it differs. Painting goes through two cached layers: the glass, the unlit segments and
 * the captions, keyed on the skin and the shape of the figures; then the lit figures, keyed on
 * everything shown. Every figure is placed in fixed cells by arrange, so each lit digit lands
 * exactly over its unlit 8.
 */
#include "ui/widgets/CounterDisplay.h"

#include <cmath>

#include "settings/Formatting.h"
#include "ui/look/CachedLayer.h"
#include "ui/look/Fonts.h"
#include "ui/look/Inks.h"
#include "ui/look/Skin.h"
#include "ui/widgets/ReadOnlyValue.h"

namespace lorikeet::ui
{

namespace
{
// The layout, in design units (660 x 110).
constexpr float lampHeight = 16.0f, lampBaseline = 30.0f;
constexpr float recX = 24.0f, playX = 84.0f, pauseX = 152.0f, jobX = 232.0f;
constexpr float positionHeight = 70.0f, positionRight = 412.0f, positionBaseline = 100.0f;
constexpr float dividerX = 428.0f;
constexpr float captionHeight = 14.0f, captionX = 442.0f;
constexpr float smallHeight = 30.0f, smallRight = 640.0f;
constexpr float durBaseline = 44.0f, selBaseline = 90.0f;

// The cell a character takes, as a share of the figure's height: 0.76 for a digit or letter, less
// for ':' and '.'. At height 30, "1:23.4" is 4 x 22.8 + 9.6 + 7.2 = 108 wide.
float cellWidth (juce::juce_wchar c, float height)
{
    if (c == ':')
        return 0.32f * height;
    if (c == '.')
        return 0.24f * height;
    return 0.76f * height;
}

/** The unlit segments behind a time: every digit an 8. */
juce::String ghostOf (const juce::String& text)
{
    // Only digits become 8s, and ':', '.' and letters stay, so the ghost takes exactly the cells
    // of its text: "12:05" gives "88:88".
    juce::String ghost;
    for (auto c : text)
        ghost += juce::CharacterFunctions::isDigit (c) ? (juce::juce_wchar) '8' : c;
    return ghost;
}

// Glyphs are laid out in design units and then mapped to pixels, so the same text at the same
// design place covers the same pixels in both layers.
juce::Path outline (const juce::String& text, float height, float left, float baseline,
                    const juce::AffineTransform& toComponent)
{
    juce::Path path;
    CounterDisplay::arrange (text, height, left, baseline).createPath (path);
    path.applyTransform (toComponent);
    return path;
}

/** A lit figure with its soft glow. */
void fillLit (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float glowWidth)
{
    // The glow is a wide translucent stroke round the outline, drawn before the fill so the solid
    // figure sits on top of it.
    g.setColour (colour.withMultipliedAlpha (0.2f));
    g.strokePath (path, juce::PathStrokeType (glowWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (colour);
    g.fillPath (path);
}
} // namespace

// setReading skips the repaint when this is true, so a field left out of the comparison would
// change on screen only with some other field.
bool CounterDisplay::Shown::operator== (const Shown& other) const
{
    return position == other.position && length == other.length && selection == other.selection
           && selectionDim == other.selectionDim && rec == other.rec && play == other.play && pause == other.pause
           && job == other.job && jobLit == other.jobLit;
}

// shown starts as what a default reading shows, matching the default last, so a first setReading
// with a default reading asks for no repaint.
CounterDisplay::CounterDisplay() : shown (shownFor ({}))
{
    setTitle ("Tape counter");
}

CounterDisplay::Shown CounterDisplay::shownFor (const Reading& reading)
{
    Shown s;
    s.position = formatTapeTime (reading.position, true);
    s.length = formatTapeTime (reading.length, true);
    // Without a selection the figure still shows, as zero, and is dimmed rather than blanked, so
    // the glass keeps its ghost digits.
    s.selection = formatTapeTime (reading.selection.value_or (0.0), true);
    s.selectionDim = ! reading.selection.has_value();
    // Paused in recording, REC follows blink, so the lamp flashes as the face flips blink;
    // recording without a pause keeps it lit.
    s.rec = reading.recording && (! reading.paused || reading.blink);
    s.play = reading.playing;
    s.pause = reading.paused;
    // Loading wins over a save's progress. With neither, job keeps its default "SAVE" unlit, so
    // that lamp's ghost still shows.
    if (reading.loading)
    {
        s.job = "LOAD";
        s.jobLit = true;
    }
    else if (reading.jobPercent.has_value())
    {
        // A NaN or infinite percent shows as 0; the rest is clamped, then floored: 99.7 shows
        // "SAVE 99%", 140 shows "SAVE 100%".
        const double percent = std::isfinite (*reading.jobPercent) ? *reading.jobPercent : 0.0;
        s.job = "SAVE " + juce::String ((int) std::floor (juce::jlimit (0.0, 100.0, percent))) + "%";
        s.jobLit = true;
    }
    return s;
}

void CounterDisplay::setReading (const Reading& reading)
{
    // last is kept even when nothing shown changes, since valueText and the accessible value read
    // the state and position from it.
    last = reading;
    auto next = shownFor (reading);
    // Equal Shown values mean identical pixels, so a position that moved by less than its text
    // shows costs neither a repaint nor a screen reader event.
    if (next == shown)
        return;
    shown = std::move (next);
    ++repaints;
    repaint();
    // The event goes out only when a handler has been created.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

juce::Font CounterDisplay::digitFont (float height)
{
    return Fonts::mono (height, true);
}

float CounterDisplay::textWidth (const juce::String& text, float height)
{
    float width = 0.0f;
    for (auto c : text)
        width += cellWidth (c, height);
    return width;
}

// Each character is added on its own and centred in its cell by half the gap between the cell and
// the glyph's own width, so placement depends only on cellWidth and matches textWidth whatever the
// font's metrics.
juce::GlyphArrangement CounterDisplay::arrange (const juce::String& text, float height, float left, float baseline)
{
    const auto font = digitFont (height);
    juce::GlyphArrangement glyphs;
    float x = left;
    for (auto c : text)
    {
        const auto character = juce::String::charToString (c);
        const float cell = cellWidth (c, height);
        glyphs.addLineOfText (font, character, x + (cell - font.getStringWidthFloat (character)) * 0.5f, baseline);
        x += cell;
    }
    return glyphs;
}

juce::AffineTransform CounterDisplay::faceTransform() const
{
    // The smaller scale keeps the aspect: a 330 x 110 component gives scale 0.5, a face 330 x 55
    // and a top offset of 27.5.
    const float scale = std::min ((float) getWidth() / designWidth, (float) getHeight() / designHeight);
    return juce::AffineTransform::scale (scale).translated (((float) getWidth() - designWidth * scale) * 0.5f,
                                                            ((float) getHeight() - designHeight * scale) * 0.5f);
}

void CounterDisplay::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    const auto toComponent = faceTransform();
    // The square root of the determinant recovers the uniform scale, which sizes the corner radii,
    // edges and glows in pixels.
    const float scale = std::sqrt (std::abs (toComponent.getDeterminant()));
    const auto lit = Inks::of (skin)[Inks::counterLit], ghost = skin[Skin::vfdGhost];

    // Times are right-aligned: the left edge is the right edge less the text's width in cells.
    const auto timeLeft = [] (const juce::String& text, float height, float right)
    { return right - textWidth (text, height); };

    // The glass, the unlit segments and the captions change only with the
    // skin, the size and how many digits the figures have: drawn once.
    const auto ghosts =
        ghostOf (shown.position) + "|" + ghostOf (shown.length) + "|" + ghostOf (shown.selection) + "|" + shown.job;
    // The key combines the skin's key with a hash of the ghost strings and the job word, so
    // "01:23" and "45:59" (both "88:88") share the layer, while an extra digit or a new job word
    // redraws it.
    glass.draw (
        g, getLocalBounds(), skinKey (skin) ^ (juce::uint64) ghosts.hashCode64(),
        [&] (juce::Graphics& layer)
        {
            const auto box = juce::Rectangle<float> (designWidth, designHeight).transformedBy (toComponent);
            layer.setColour (skin[Skin::vfdGlass]);
            layer.fillRoundedRectangle (box, 8.0f * scale);
            // A faint white sheen on the glass, fading out by its vertical centre.
            layer.setGradientFill ({ juce::Colours::white.withAlpha (0.07f), 0.0f, box.getY(),
                                     juce::Colours::white.withAlpha (0.0f), 0.0f, box.getCentreY(), false });
            layer.fillRoundedRectangle (box.reduced (2.0f * scale), 6.0f * scale);
            layer.setColour (juce::Colours::black.withAlpha (0.5f));
            layer.drawRoundedRectangle (box.reduced (0.75f * scale), 8.0f * scale, 1.5f * scale);

            layer.setColour (ghost);
            // The lamps' words are drawn unlit here, the job word as it is now, so a lit lamp
            // later covers its own ghost.
            for (const auto& [text, x] : { std::pair<juce::String, float> { "REC", recX },
                                           { "PLAY", playX },
                                           { "PAUSE", pauseX },
                                           { shown.job, jobX } })
                layer.fillPath (outline (text, lampHeight, x, lampBaseline, toComponent));
            layer.fillPath (outline (ghostOf (shown.position), positionHeight,
                                     timeLeft (shown.position, positionHeight, positionRight), positionBaseline,
                                     toComponent));
            layer.fillPath (outline (ghostOf (shown.length), smallHeight,
                                     timeLeft (shown.length, smallHeight, smallRight), durBaseline, toComponent));
            layer.fillPath (outline (ghostOf (shown.selection), smallHeight,
                                     timeLeft (shown.selection, smallHeight, smallRight), selBaseline, toComponent));

            // The divider and the DUR caption never change with the reading, so they live in the
            // glass; SEL dims with the selection and is drawn with the lit figures.
            layer.setColour (lit.withMultipliedAlpha (0.15f));
            layer.fillRect (
                juce::Rectangle<float> (dividerX, 12.0f, 1.0f, designHeight - 24.0f).transformedBy (toComponent));
            fillLit (layer, outline ("DUR", captionHeight, captionX, durBaseline, toComponent), lit,
                     0.1f * captionHeight * scale);
        });

    // What is lit changes ten times a second at most: drawn into its own
    // layer when it does, so other repaints only copy it.
    const auto litKey =
        skinKey (skin)
        ^ (juce::uint64) (shown.position + "|" + shown.length + "|" + shown.selection + "|" + shown.job
                          + (shown.selectionDim ? "d" : "") + (shown.rec ? "r" : "") + (shown.play ? "p" : "")
                          + (shown.pause ? "z" : "") + (shown.jobLit ? "j" : ""))
              .hashCode64();
    // The key holds every Shown field, with one letter for each flag that is set, so the layer is
    // redrawn whenever shown changes.
    litFigures.draw (
        g, getLocalBounds(), litKey,
        [&] (juce::Graphics& layer)
        {
            // What is lit now, over its unlit segments.
            const auto time =
                [&] (const juce::String& text, float height, float right, float baseline, juce::Colour colour)
            {
                // The glow of a time is 8% of its height wide, in pixels.
                fillLit (layer, outline (text, height, timeLeft (text, height, right), baseline, toComponent), colour,
                         0.08f * height * scale);
            };
            const auto word = [&] (const juce::String& text, float height, float left, float baseline, bool on)
            {
                if (on)
                    fillLit (layer, outline (text, height, left, baseline, toComponent), lit, 0.1f * height * scale);
            };

            // A lamp that is off draws nothing, leaving its ghost from the glass.
            word ("REC", lampHeight, recX, lampBaseline, shown.rec);
            word ("PLAY", lampHeight, playX, lampBaseline, shown.play);
            word ("PAUSE", lampHeight, pauseX, lampBaseline, shown.pause);
            word (shown.job, lampHeight, jobX, lampBaseline, shown.jobLit);
            time (shown.position, positionHeight, positionRight, positionBaseline, lit);
            time (shown.length, smallHeight, smallRight, durBaseline, lit);
            // Without a selection, SEL and its zero time are drawn at 30% of the lit colour.
            const auto selection = shown.selectionDim ? lit.withMultipliedAlpha (0.3f) : lit;
            fillLit (layer, outline ("SEL", captionHeight, captionX, selBaseline, toComponent), selection,
                     0.1f * captionHeight * scale);
            time (shown.selection, smallHeight, smallRight, selBaseline, selection);
        });
}

// Reads the transport state from last rather than from the lamps, so a paused recording is read as
// "recording paused" whatever phase the blinking REC lamp is in.
juce::String CounterDisplay::valueText() const
{
    juce::StringArray parts { shown.position, "length " + shown.length,
                              shown.selectionDim ? juce::String ("no selection") : "selection " + shown.selection };
    if (last.recording)
        parts.add (last.paused ? "recording paused" : "recording");
    else if (last.playing)
        parts.add (last.paused ? "playing paused" : "playing");
    else if (last.paused)
        parts.add ("paused");
    // jobLit is set only while loading or saving; "SAVE 40%" is cut after its first space, giving
    // "saving 40%".
    if (shown.jobLit)
        parts.add (last.loading ? juce::String ("loading")
                                : "saving " + shown.job.fromFirstOccurrenceOf (" ", false, false));
    return parts.joinIntoString (", ");
}

std::unique_ptr<juce::AccessibilityHandler> CounterDisplay::createAccessibilityHandler()
{
    // The value reads last.position and valueText at each query, so it follows the latest reading
    // without the handler being rebuilt.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::staticText, juce::AccessibilityActions {},
        juce::AccessibilityHandler::Interfaces {
            std::make_unique<ReadOnlyValue> ([this] { return last.position; }, [this] { return valueText(); }) });
}

} // namespace lorikeet::ui
