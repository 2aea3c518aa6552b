/*
 * Lays out the lanes: one TrackHeader and one WaveformView per track, up to maxRows, inside a
 * content component scrolled vertically by offset, with the time ruler and track count above.
 * Every lane shares one range that holds the horizontal zoom and scroll; the ruler, the horizontal
 * bar, the wheel and the zoom calls change it, and each change is followed by updating the bar and
 * repainting lanes and ruler. refresh() runs every tick: it adds or drops rows to match the tape,
 * lets the range follow the transport, updates each row, and repaints only small ruler strips when
 * the playhead alone moved.
 */
#include "ui/lanes/TrackLanes.h"

#include <algorithm>
#include <cmath>

#include "ui/look/Fonts.h"
#include "ui/look/Skin.h"
#include "ui/waveform/TimeRuler.h"

namespace lorikeet::ui
{

namespace
{
/** The room under the last row: the gap, "+ ADD TRACK" and a little more. */
constexpr int roomBelowRows = 30;
// Width in pixels of the ruler strip repainted around an old and a new playhead.
constexpr int playheadStrip = 17;
const juce::Colour rowsBackground { 0xFF12100D }, cornerBackground { 0xFF0D0B09 };
} // namespace

TrackLanes::TrackLanes (Session& s) : session (s)
{
    setTitle ("Tracks");
    content.setInterceptsMouseClicks (false, true);
    addAndMakeVisible (content);

    addTrack.setTooltip ("Add an empty track (up to 16)");
    addTrack.onClick = [this]
    {
        // The new row is built and laid out now rather than at the next tick.
        session.tracks().add();
        if (syncRows())
        {
            layOutRows();
            repaint(); // the track count in the corner
        }
    };
    content.addAndMakeVisible (addTrack);

    for (auto* bar : { &horizontal, &vertical })
    {
        // Visibility is set by this code alone; addChildComponent starts both bars hidden.
        bar->setAutoHide (false);
        bar->addListener (this);
        addChildComponent (*bar);
    }
    horizontal.setTitle ("Scroll the lanes along the tape");
    vertical.setTitle ("Scroll the tracks");

    syncRows();
}

TrackLanes::~TrackLanes()
{
    horizontal.removeListener (this);
    vertical.removeListener (this);
}

//==============================================================================
// Geometry

juce::Rectangle<int> TrackLanes::rowsArea() const noexcept
{
    // Below the ruler and inside the margins, leaving a strip at the bottom for the horizontal
    // bar; both sizes are clamped at zero for a small component.
    return { margin, lanesTop, std::max (0, getWidth() - 2 * margin),
             std::max (0, getHeight() - lanesTop - margin - scrollBarThickness) };
}

int TrackLanes::laneWidth() const noexcept
{
    // The vertical bar takes its width from the lanes when shown, so laneWidth changes when the
    // bar appears or goes.
    return std::max (0, getWidth() - 2 * margin - headerWidth - (showsVertical ? scrollBarThickness : 0));
}

juce::Rectangle<int> TrackLanes::rulerArea() const noexcept
{
    return { waveLeft(), margin, laneWidth(), rulerHeight };
}

double TrackLanes::viewExtent() const
{
    if (! rows.empty())
        return rows.front().lane->viewExtent();
    // With no rows, 30 seconds at the tape's rate: 1,440,000 at a rate of 48000.
    return 30.0 * session.document().tape()->rate;
}

juce::String TrackLanes::trackCountText() const
{
    const int count = (int) session.document().tape()->tracks.size();
    // "1 TRACK", but "0 TRACKS" and "3 TRACKS".
    return juce::String (count) + (count == 1 ? " TRACK" : " TRACKS");
}

bool TrackLanes::tapeHasSound() const
{
    return session.document().deckHasAudio();
}

DeckPosition TrackLanes::positionAt (float x) const
{
    // Rounded to the nearest frame and clamped at zero, so x left of the waves gives frame 0.
    return DeckPosition (std::max<int64_t> (0, (int64_t) std::llround (range.positionAt (x, waveLeft()))));
}

//==============================================================================
// The rows

bool TrackLanes::syncRows()
{
    // Tracks beyond maxRows get no row.
    const size_t count = std::min (session.document().tape()->tracks.size(), (size_t) maxRows);
    // Returns false when the count is unchanged, so callers lay out only after a change; a moved
    // track needs no new row, since rows show whatever stands at their index.
    if (rows.size() == count)
        return false;
    // Rows go from the end, and those left still match their indices.
    while (rows.size() > count)
        rows.pop_back();
    while (rows.size() < count)
    {
        const int index = (int) rows.size();
        Row row;
        row.header = std::make_unique<TrackHeader> (session, index);
        row.lane = std::make_unique<WaveformView> (session, index, range);
        content.addAndMakeVisible (*row.header);
        content.addAndMakeVisible (*row.lane);
        rows.push_back (std::move (row));
    }
    return true;
}

void TrackLanes::layOutRows()
{
    const auto area = rowsArea();
    const int total = (int) rows.size() * rowHeight + roomBelowRows;
    const bool needsBar = total > area.getHeight();
    // A bar appearing or vanishing changes the lane width, so the fitted zoom is redone below.
    const bool widthChanged = needsBar != showsVertical;
    showsVertical = needsBar;

    const auto inside = area.withTrimmedRight (showsVertical ? scrollBarThickness : 0);
    content.setBounds (inside);
    // Keeps the content from scrolling past its end: total 400 in a 300 area allows 0 to 100.
    offset = juce::jlimit (0, std::max (0, total - area.getHeight()), offset);

    const int width = laneWidth();
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const int y = (int) i * rowHeight - offset;
        // Rows wholly above or below the visible content are hidden.
        const bool shown = y + rowHeight > 0 && y < inside.getHeight();
        auto& row = rows[i];
        row.header->setBounds (0, y, headerWidth, rowHeight);
        row.lane->setBounds (headerWidth, y, width, rowHeight);
        row.header->setVisible (shown);
        row.lane->setVisible (shown);
    }
    // The add button sits just under the last row and scrolls with it.
    addTrack.setBounds (10, (int) rows.size() * rowHeight + 4 - offset, 120, 22);

    vertical.setVisible (showsVertical);
    vertical.setBounds (area.getRight() - scrollBarThickness, area.getY(), scrollBarThickness, area.getHeight());
    // The vertical bar counts in pixels: the whole content height, and the visible part starting
    // at offset.
    vertical.setRangeLimits (0.0, (double) total, juce::dontSendNotification);
    vertical.setCurrentRange ((double) offset, (double) area.getHeight(), juce::dontSendNotification);
    horizontal.setBounds (waveLeft(), area.getBottom(), width, scrollBarThickness);

    if (widthChanged && range.fitAll)
        range.zoomToFit (viewExtent(), width);
    updateHorizontalBar();
}

void TrackLanes::setScrollOffset (int pixels)
{
    const int total = (int) rows.size() * rowHeight + roomBelowRows;
    // Clamped the same way as layOutRows; an unchanged offset returns before laying out again.
    pixels = juce::jlimit (0, std::max (0, total - rowsArea().getHeight()), pixels);
    if (pixels == offset)
        return;
    offset = pixels;
    layOutRows();
}

void TrackLanes::resized()
{
    layOutRows();
    if (range.fitAll)
        range.zoomToFit (viewExtent(), laneWidth());
    updateHorizontalBar();
    // Makes the next refresh repaint the whole ruler.
    drawn.valid = false;
}

//==============================================================================
// Every tick

void TrackLanes::refresh (double elapsedSeconds)
{
    if (syncRows())
    {
        layOutRows();
        repaint();
    }

    const auto& doc = session.document();
    const auto tape = doc.tape();
    const bool anyTake =
        std::any_of (tape->tracks.begin(), tape->tracks.end(), [] (const Track& t) { return t.hasTake(); });
    // When the tape gains its first take or loses its last, the view goes back to fitting the
    // whole tape.
    if (anyTake != hadTake)
    {
        hadTake = anyTake;
        range.fitAll = true;
    }

    const bool recording = session.recording().isRecording();
    const auto state = session.getState();
    const auto playhead = session.currentPosition();
    range.follow (recording, state == Session::State::playing, (double) playhead.frames, (double) doc.deckLength(),
                  doc.deckRate(), viewExtent(), laneWidth());

    for (auto& row : rows)
    {
        row.lane->refresh();
        row.header->update (elapsedSeconds);
    }

    Drawn now;
    now.valid = true;
    now.playhead = playhead.frames;
    now.start = range.startSample;
    now.samplesPerPixel = range.samplesPerPixel;
    now.selection = doc.selection();
    now.state = state;
    // When start, zoom, selection and state match the last tick, at most the playhead strips need
    // repainting.
    if (drawn.valid && now.start == drawn.start && now.samplesPerPixel == drawn.samplesPerPixel
        && now.selection == drawn.selection && now.state == drawn.state)
    {
        if (now.playhead != drawn.playhead)
        {
            // Only the playhead moved: the strips about where it was and where it is.
            const auto ruler = rulerArea();
            // Each strip is centred on that frame's x: at x 200 it runs from floor(191.5) = 191,
            // 17 pixels wide.
            for (auto p : { drawn.playhead, now.playhead })
                rulerRepaint ({ (int) std::floor (range.xOf ((double) p, waveLeft()) - playheadStrip / 2.0),
                                ruler.getY(), playheadStrip, ruler.getHeight() });
        }
    }
    else
        rulerRepaint (rulerArea());
    drawn = now;

    updateHorizontalBar();
    // Enabled only below maxRows, when not recording and when the session allows adding.
    addTrack.setEnabled ((int) tape->tracks.size() < maxRows && ! recording
                         && session.availability (Command::addTrack).enabled);
}

void TrackLanes::rulerRepaint (juce::Rectangle<int> area)
{
    // Clipped to the ruler, so a strip past either end shrinks or vanishes; onRulerRepaint hears
    // the clipped area.
    area = area.getIntersection (rulerArea());
    if (area.isEmpty())
        return;
    if (onRulerRepaint)
        onRulerRepaint (area);
    repaint (area);
}

void TrackLanes::updateHorizontalBar()
{
    // At least one pixel, so a collapsed lane still gives shownLength a width.
    const double width = std::max (1, laneWidth());
    const double extent = viewExtent();
    // Shown only with sound, not while recording, and when under 99.9% of the extent is in view,
    // so rounding in a fitted view does not bring the bar up.
    const bool show =
        tapeHasSound() && range.shownLength (width) < 0.999 * extent && ! session.recording().isRecording();
    horizontal.setVisible (show);
    if (show)
    {
        horizontal.setRangeLimits (0.0, extent, juce::dontSendNotification);
        // The horizontal bar counts in frames, from startSample over the length shown.
        horizontal.setCurrentRange (range.startSample, range.shownLength (width), juce::dontSendNotification);
    }
}

void TrackLanes::repaintLanes()
{
    for (auto& row : rows)
        row.lane->repaint();
    rulerRepaint (rulerArea());
}

void TrackLanes::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    if (bar == &vertical)
    {
        // The vertical bar's value is pixels, rounded to a whole offset.
        setScrollOffset (juce::roundToInt (newRangeStart));
        return;
    }
    range.startSample = newRangeStart;
    // Scrolling by hand ends the fit, so resizes stop refitting the whole tape.
    range.fitAll = false;
    range.clamp (viewExtent(), laneWidth());
    repaintLanes();
}

//==============================================================================
// Zoom

void TrackLanes::zoomBy (double factor)
{
    const double left = waveLeft(), width = laneWidth();
    const double playheadX = range.xOf ((double) session.currentPosition().frames, left);
    // Zooms about the playhead when it is on screen, else the lane's middle: left 120, width 600
    // and the playhead at 900 anchor at 420.
    const double anchor = playheadX >= left && playheadX <= left + width ? playheadX : left + width / 2.0;
    range.zoomBy (factor, anchor, left, viewExtent(), width);
    updateHorizontalBar();
    repaintLanes();
}

void TrackLanes::zoomToFit()
{
    range.zoomToFit (viewExtent(), laneWidth());
    updateHorizontalBar();
    repaintLanes();
}

//==============================================================================
// Drawing

void TrackLanes::paint (juce::Graphics& g)
{
    const auto& skin = SkinList::shared().current();
    g.setColour (rowsBackground);
    g.fillRect (rowsArea());

    const auto corner = juce::Rectangle<int> (margin, margin, headerWidth, rulerHeight);
    g.setColour (cornerBackground);
    g.fillRect (corner);
    g.setColour (skin[Skin::wave].withAlpha (0.75f));
    g.setFont (Fonts::interface (10.5f, true));
    g.drawText (trackCountText(), corner.withTrimmedLeft (10), juce::Justification::centredLeft, false);

    RulerMarks marks;
    marks.deckRate = session.document().deckRate();
    // Times appear once there is sound or a recording is running.
    marks.withTimes = tapeHasSound() || session.recording().isRecording();
    marks.selection = session.document().selection();
    marks.playhead = session.currentPosition();
    // The last label stops at the strip's end, short of the scroll bar.
    juce::Graphics::ScopedSaveState clip (g);
    g.reduceClipRegion (rulerArea());
    paintTimeRuler (g, rulerArea(), range, waveLeft(), marks);
}

//==============================================================================
// The mouse: the ruler strip places the playhead, the wheel zooms and scrolls

void TrackLanes::mouseDown (const juce::MouseEvent& e)
{
    rulerPressed = false;
    // Only ruler presses move the playhead, and none without sound or while recording.
    if (! rulerArea().toFloat().contains (e.position) || ! tapeHasSound() || session.recording().isRecording())
        return;
    rulerPressed = true;
    // The selection is cleared before the playhead is placed.
    session.edits().select ({});
    session.setPlayhead (positionAt (e.position.x));
}

void TrackLanes::mouseDrag (const juce::MouseEvent& e)
{
    // Follows only a press that began on the ruler, and stops if a recording starts mid-drag.
    if (rulerPressed && ! session.recording().isRecording())
        session.setPlayhead (positionAt (e.position.x));
}

void TrackLanes::mouseUp (const juce::MouseEvent&)
{
    rulerPressed = false;
}

void TrackLanes::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    float dx = wheel.deltaX, dy = wheel.deltaY;
    // Reversed wheels are flipped, so the code below sees one direction.
    if (wheel.isReversed)
    {
        dx = -dx;
        dy = -dy;
    }

    // Alt+wheel, or the plain wheel over the headers, scrolls the rows (when they do not all fit).
    const bool overHeaders = e.position.x < (float) waveLeft();
    if (showsVertical && (e.mods.isAltDown() || overHeaders) && dy != 0.0f)
    {
        // Wheel up moves toward the top: dy 0.5 lowers offset by half of wheelRowPixels, clamped
        // by setScrollOffset.
        setScrollOffset (offset - juce::roundToInt (dy * wheelRowPixels));
        return;
    }
    if (! tapeHasSound() || session.recording().isRecording())
        return;

    const double extent = viewExtent(), width = laneWidth();
    // Mostly sideways motion, or any motion with Shift, scrolls along the tape by the larger of
    // the two deltas.
    if (std::abs (dx) > std::abs (dy) || e.mods.isShiftDown())
        range.scrollBy (std::abs (dx) > std::abs (dy) ? dx : dy, extent, width);
    else
    {
        if (dy == 0.0f)
            return;
        // The zoom anchor is kept no further left than the waves, so over the headers it zooms
        // about the waves' left edge.
        const double x = std::max ((double) e.position.x, (double) waveLeft());
        // The two factors are reciprocals (0.8 × 1.25 = 1), so one notch each way returns to the
        // same zoom.
        range.zoomBy (dy > 0.0f ? 0.8 : 1.25, x, waveLeft(), extent, width);
    }
    updateHorizontalBar();
    repaintLanes();
}

} // namespace lorikeet::ui
