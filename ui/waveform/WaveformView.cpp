/*
 * Shows a take's waveform either as the main view, with a ruler, a scroll bar and its own
 * ViewRange, or as one track's lane that shares a ViewRange with the other lanes. Every decision
 * starts from facts(), which rebuilds a snapshot of the session on each call, so no session state
 * is cached between events. refresh() compares a Drawn snapshot with the last one, so it can
 * repaint only the playhead strips or a recording's growing end. A press is classified by
 * targetAt. A handle press opens an edit gesture on session.edits(), each drag step rebuilds the
 * edits from those saved at the press, and the release closes the gesture. Context-menu choices
 * run later through a safe pointer and re-read the session when they fire.
 */
#include "ui/waveform/WaveformView.h"

#include <cmath>

#include "settings/Formatting.h"
#include "ui/look/Fonts.h"
#include "ui/look/Skin.h"
#include "ui/waveform/WaveformFacts.h"
#include "ui/waveform/WaveformTexts.h"
#include "ui/widgets/KeyboardUse.h"
#include "ui/widgets/ReadOnlyValue.h"

namespace lorikeet::ui
{

namespace
{
// Height of the time ruler strip above the wave in the main view; lanes have no ruler.
constexpr int rulerHeight = 22;
constexpr int scrollBarThickness = 12;
// Pixel thresholds. The first is how far a press inside the selection must travel before it
// becomes a file drag. The second is how far sideways a press on the wave must move before it
// starts a selection instead of placing the playhead.
constexpr float dragOutDistance = 8.0f, selectionDistance = 3.0f;
// Dragging a gain handle changes it by this many dB per pixel moved vertically, and Shift switches
// either handle to the fine rate. For example, 10 px up on the volume handle adds 2 dB, or 0.3 dB
// with Shift.
constexpr float volumeDbPerPixel = 0.2f, selectionDbPerPixel = 0.15f, fineDbPerPixel = 0.03f;

// Keeps every dragged gain within the dB range that TakeEdits allows.
float clampDb (float db)
{
    return juce::jlimit (TakeEdits::minDb, TakeEdits::maxDb, db);
}

// These are the targets whose press opens an edit gesture in mouseDown, so mouseUp closes the
// gesture only for these. Ruler, wave and divider drags never open one.
bool isHandle (WaveformView::Target t)
{
    using T = WaveformView::Target;
    return t == T::fadeIn || t == T::fadeOut || t == T::volume || t == T::trimStart || t == T::trimEnd
           || t == T::selectionGain || t == T::slideTake;
}
} // namespace

// The main view owns its range (ownRange) and shows the scroll bar, listening to it so it can
// scroll. With laneTrack 0, it reads track 0 of the tape.
WaveformView::WaveformView (Session& s) : session (s), lane (false), laneTrack (0), range (&ownRange)
{
    addChildComponent (scrollBar);
    scrollBar.setAutoHide (false);
    scrollBar.addListener (this);
    keyboard::makeReachable (*this);
    setTitle ("Waveform");
    setDescription ("The take: drag across it to select, click to place the playhead");
    // A selection dragged out of the view is handed to the system as an external drop of the
    // written file's URL.
    startFileDrag = [this] (const juce::File& file)
    { juce::DragAndDropContainer::performExternalDragDropOfFiles ({ dragUri (file) }, false, this); };
}

// A lane for one track shares the ViewRange with the other lanes and never shows the scroll bar,
// so its zoom and scroll come from whoever drives that shared range.
WaveformView::WaveformView (Session& s, int trackIndex, ViewRange& shared)
    : session (s),
      lane (true),
      laneTrack (trackIndex),
      range (&shared)
{
    keyboard::makeReachable (*this);
    // Track numbers are shown counting from 1.
    setTitle ("Track " + juce::String (trackIndex + 1) + " waveform");
    setDescription ("The track's take: drag across it to select, drag its name tab to slide it along the tape");
    startFileDrag = [this] (const juce::File& file)
    { juce::DragAndDropContainer::performExternalDragDropOfFiles ({ dragUri (file) }, false, this); };
}

WaveformView::~WaveformView()
{
    // Without this, a handle drag still open when the view is destroyed would leave the session's
    // edit gesture unended.
    if (gestureOpen)
        session.edits().endGesture();
    scrollBar.removeListener (this);
}

//==============================================================================
// What the view reads

WaveformView::Facts WaveformView::facts() const
{
    // Rebuilt on every call from the document, the recorder and the session, so each event sees
    // the current state.
    Facts f;
    const auto& doc = session.document();
    f.tape = doc.tape();
    f.mode = session.getMode();
    f.state = session.getState();
    f.deckRate = doc.deckRate();
    // A laneTrack past the tape's tracks leaves track null and map empty, so hasTake and editable
    // both stay false.
    if (laneTrack < (int) f.tape->tracks.size())
    {
        f.track = &f.tape->tracks[(size_t) laneTrack];
        f.map.emplace (doc.mapOf (*f.track));
        if (f.track->take != nullptr)
            f.takeRate = f.track->take->sampleRate;
    }
    // A take counts only if its audio and its edited length are both non-empty, so a take trimmed
    // away entirely reads as none.
    f.hasTake = f.track != nullptr && f.track->take != nullptr && f.track->take->length() > 0
                && f.track->edits.totalLength() > 0;
    f.hasSound = doc.deckHasAudio();

    auto& recording = session.recording();
    f.recording = recording.isRecording();
    // In the main view, any recording counts as this view's. A lane counts one only when the
    // recorder writes to its track.
    f.recordingThis = f.recording && (! lane || recording.trackIndex() == laneTrack);
    f.waitingForSound = f.recording && recording.recorder().status().waitingForSound;

    // The main view always counts as selected; a lane counts only for the document's selected
    // track.
    f.selected = ! lane || doc.selectedTrack() == laneTrack;
    f.editable = f.hasTake && f.selected && ! f.recording && session.canEditTake();
    f.playing = f.state == Session::State::playing;
    f.selection = doc.selection();
    f.playhead = session.currentPosition();
    f.extent = viewExtent();
    return f;
}

double WaveformView::viewExtent() const
{
    // The span in frames the view can scroll over. Single-track, it is the deck length but at
    // least deckRate frames (one second). Multitrack, it is the largest of 5% past the deck
    // length, 5% past the tape's end, and thirty seconds at tape.rate. For example, a tape ending
    // at 2,880,000 frames gives 3,024,000 unless the deck is longer.
    const auto& doc = session.document();
    const double length = (double) doc.deckLength();
    if (! doc.multitrack())
        return std::max (doc.deckRate(), length);
    const auto& tape = *doc.tape();
    return std::max ({ 1.05 * length, 1.05 * (double) tape.extent().end, 30.0 * tape.rate });
}

//==============================================================================
// Geometry

juce::Rectangle<int> WaveformView::waveArea() const noexcept
{
    // Lanes keep 2 px top and bottom. The main view insets 6 px, then leaves the ruler above and a
    // 15 px strip below, where resized puts the 12 px scroll bar.
    if (lane)
        return getLocalBounds().withTrimmedTop (2).withTrimmedBottom (2);
    return getLocalBounds().reduced (6).withTrimmedTop (rulerHeight).withTrimmedBottom (15);
}

juce::Rectangle<int> WaveformView::rulerArea() const noexcept
{
    if (lane)
        return {};
    return getLocalBounds().reduced (6).withHeight (rulerHeight);
}

double WaveformView::xOf (double deckPosition) const noexcept
{
    // Maps a deck frame to an x pixel through the shared range, with the wave's left edge as the
    // origin. positionAt below is the inverse.
    return range->xOf (deckPosition, waveArea().getX());
}

double WaveformView::positionAt (double x) const noexcept
{
    return range->positionAt (x, waveArea().getX());
}

std::optional<juce::Point<float>> WaveformView::handleCentre (Target handle) const
{
    // Where each handle is drawn. targetAt also uses this for hit-testing. Edit positions go
    // through f.deckOf to deck frames, then through xOf to pixels.
    const auto f = facts();
    if (! f.hasTake)
        return std::nullopt;
    const auto wave = waveArea().toFloat();
    const auto& e = f.edits();
    // The fade handles sit 7 px below the wave top. In lanes they sit 14 px lower, clear of the 15
    // px name tab.
    const float row = wave.getY() + 7.0f + (lane ? 14.0f : 0.0f);
    const auto at = [this, &f] (double edit) { return (float) xOf (f.deckOf (edit)); };

    switch (handle)
    {
        case Target::fadeIn: return juce::Point<float> { at ((double) (e.trimIn + e.fadeIn)), row };
        case Target::fadeOut: return juce::Point<float> { at ((double) (e.trimOut - e.fadeOut)), row };
        case Target::volume:
        {
            // Gains at or above unity all put the handle at the top. Lower gains sit
            // proportionally lower in the wave.
            const float gain = std::min (dbToGain (e.gain), 1.0f);
            float y = wave.getBottom() - gain * wave.getHeight();
            // Keeps the handle 7 px inside the wave. The max guards a wave under 14 px tall, where
            // the lower bound would otherwise exceed the upper.
            y = juce::jlimit (wave.getY() + 7.0f, std::max (wave.getY() + 7.0f, wave.getBottom() - 7.0f), y);
            // Centred between the two trims, and never higher than the fade row, so it cannot sit
            // above the fade handles.
            return juce::Point<float> { 0.5f * (at ((double) e.trimIn) + at ((double) e.trimOut)), std::max (y, row) };
        }
        case Target::trimStart: return juce::Point<float> { at ((double) e.trimIn), wave.getBottom() - 14.0f };
        case Target::trimEnd: return juce::Point<float> { at ((double) e.trimOut), wave.getBottom() - 14.0f };
        case Target::selectionGain:
            // The selection-gain handle exists only with a selection, centred on the selection's
            // midpoint in deck frames.
            if (f.selection.isEmpty())
                return std::nullopt;
            return juce::Point<float> { (float) xOf (0.5
                                                     * (double) (f.selection.start.frames + f.selection.end.frames)),
                                        wave.getY() + (lane ? 34.0f : 26.0f) };
        case Target::none:
        case Target::ruler:
        case Target::wave:
        // slideTake is hit through the name-tab rectangle and dividers through dividerAt, so
        // neither has a centre here.
        case Target::slideTake:
        case Target::divider: break;
    }
    return std::nullopt;
}

int WaveformView::dividerAt (juce::Point<float> p) const
{
    const auto wave = waveArea().toFloat();
    // Dividers are grabbed only in the top 22 px of the wave.
    if (! wave.contains (p) || p.y >= wave.getY() + 22.0f)
        return -1;
    const auto& marks = session.album().dividers();
    for (size_t i = 0; i < marks.size(); ++i)
    {
        const double x = xOf ((double) marks[i].frames);
        // The hit zone runs from 4 px left of the mark to 26 px right of it. Where zones overlap,
        // the divider earlier in the list wins.
        if ((double) p.x >= x - 4.0 && (double) p.x <= x + 26.0)
            return (int) i;
    }
    return -1;
}

WaveformView::Target WaveformView::targetAt (juce::Point<float> p) const
{
    // The order of the checks sets priority. It goes ruler, then outside, then (only when
    // editable) name tab, dividers, selection gain, fade and volume handles, and trims. Anything
    // else on the wave selects.
    if (! lane && rulerArea().toFloat().contains (p))
        return Target::ruler;
    const auto wave = waveArea().toFloat();
    if (! wave.contains (p))
        return Target::none;
    const auto f = facts();
    // Without an editable take, every point on the wave is plain wave, so no handle or divider can
    // be grabbed.
    if (! f.hasTake || ! f.editable)
        return Target::wave;
    if (lane && nameTab (f).contains (p))
        return Target::slideTake;
    if (dividerAt (p) >= 0)
        return Target::divider;

    const auto inBox = [this, p] (Target handle, float side)
    {
        const auto c = handleCentre (handle);
        return c.has_value() && juce::Rectangle<float> (side, side).withCentre (*c).contains (p);
    };
    // The selection-gain box (20 px) is checked before the fade and volume boxes (18 px), so it
    // wins where they overlap.
    if (! f.selection.isEmpty() && inBox (Target::selectionGain, 20.0f))
        return Target::selectionGain;
    for (auto handle : { Target::fadeIn, Target::fadeOut, Target::volume })
        if (inBox (handle, 18.0f))
            return handle;
    // Trim edges respond only in the lower 45% of the wave, within 7 px of the trim's x, which
    // keeps them apart from the fade handles near the top.
    if (p.y > wave.getY() + 0.55f * wave.getHeight())
    {
        const auto& e = f.edits();
        if (std::abs ((double) p.x - xOf (f.deckOf ((double) e.trimIn))) < 7.0)
            return Target::trimStart;
        if (std::abs ((double) p.x - xOf (f.deckOf ((double) e.trimOut))) < 7.0)
            return Target::trimEnd;
    }
    return Target::wave;
}

juce::Rectangle<float> WaveformView::nameTab (const Facts& f) const
{
    if (! lane || ! f.hasTake)
        return {};
    const auto wave = waveArea().toFloat();
    // An unnamed take shows as "take".
    const auto name = f.track->takeName.isNotEmpty() ? f.track->takeName : juce::String ("take");
    const auto font = Fonts::interface (10.5f, true);
    // The width fits the name plus 22 px padding, clamped to 40–220 px.
    const float width = juce::jlimit (40.0f, 220.0f, font.getStringWidthFloat (name) + 22.0f);
    // The tab follows the start of the take's kept part but never goes left of the wave, so a take
    // scrolled off to the left keeps its tab in view.
    const float x = std::max (wave.getX(), (float) xOf ((double) f.map->kept().start.frames));
    return { x, wave.getY(), width, 15.0f };
}

//==============================================================================
// Following the tape

void WaveformView::resized()
{
    const auto content = getLocalBounds().reduced (6);
    // Sits in the 15 px strip that waveArea leaves below the main view's wave.
    scrollBar.setBounds (content.getX() + 2, content.getBottom() - 13, content.getWidth() - 4, scrollBarThickness);
    // While fitAll is set, the main view refits on every resize. Lanes never refit the shared
    // range.
    if (range->fitAll && ! lane)
        range->zoomToFit (viewExtent(), waveArea().getWidth());
    updateScrollBar();
}

void WaveformView::zoomToFit()
{
    range->zoomToFit (viewExtent(), waveArea().getWidth());
    updateScrollBar();
    repaint();
}

void WaveformView::zoomBy (double factor, double anchorX)
{
    const auto wave = waveArea();
    // A negative anchorX means no mouse position. The zoom then anchors on the playhead if it is
    // on screen, or else on the wave's centre.
    if (anchorX < 0.0)
    {
        const double playheadX = xOf ((double) session.currentPosition().frames);
        anchorX = playheadX >= wave.getX() && playheadX <= wave.getRight() ? playheadX : wave.toDouble().getCentreX();
    }
    range->zoomBy (factor, anchorX, wave.getX(), viewExtent(), wave.getWidth());
    updateScrollBar();
    repaint();
}

void WaveformView::updateScrollBar()
{
    // Lanes have no scroll bar.
    if (lane)
        return;
    const auto& doc = session.document();
    const double width = std::max (1, waveArea().getWidth());
    const double extent = viewExtent();
    // Shown only with audio on the deck, when less than 99.9% of the extent fits, and while
    // nothing records.
    const bool show =
        doc.deckHasAudio() && range->shownLength (width) < 0.999 * extent && ! session.recording().isRecording();
    scrollBar.setVisible (show);
    if (show)
    {
        // dontSendNotification keeps these programmatic updates from calling scrollBarMoved back.
        scrollBar.setRangeLimits (0.0, extent, juce::dontSendNotification);
        scrollBar.setCurrentRange (range->startSample, range->shownLength (width), juce::dontSendNotification);
    }
}

void WaveformView::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    range->startSample = newRangeStart;
    // Scrolling by hand ends fit-all, so later resizes and refreshes no longer snap back to the
    // whole take. The range is then clamped to the extent.
    range->fitAll = false;
    range->clamp (viewExtent(), waveArea().getWidth());
    repaint();
}

void WaveformView::area (juce::Rectangle<int> r)
{
    // Only the part inside the view is used, and an empty intersection is dropped. The rectangle
    // also goes to onRepaintArea, if set, before the view repaints it.
    r = r.getIntersection (getLocalBounds());
    if (r.isEmpty())
        return;
    if (onRepaintArea)
        onRepaintArea (r);
    repaint (r);
}

void WaveformView::refresh()
{
    // Builds a Drawn snapshot of what the picture depends on and repaints as little as the change
    // needs.
    const auto f = facts();
    const auto* take = f.track != nullptr ? f.track->take.get() : nullptr;
    const double width = waveArea().getWidth();

    // A new recording or a loaded file shows whole.
    if (! lane && take != fittedTake)
    {
        // Compared by pointer, so any new take object triggers a refit, even one of the same
        // length.
        fittedTake = take;
        range->fitAll = true;
    }
    // Only the main view moves the range to follow playback or recording. Lanes just read the
    // range they share.
    if (! lane)
        range->follow (f.recording, f.playing, (double) f.playhead.frames, (double) session.document().deckLength(),
                       f.deckRate, f.extent, width);

    Drawn now;
    now.valid = true;
    now.playhead = f.playhead.frames;
    now.takeLength = take != nullptr ? take->length() : -1;
    now.start = range->startSample;
    now.samplesPerPixel = range->samplesPerPixel;
    now.fitAll = range->fitAll;
    now.selected = f.selected;
    // A lane that is not selected stores an empty selection, so selection changes on other tracks
    // do not make it repaint.
    now.selection = f.selected ? f.selection : DeckRange {};
    now.state = f.state;
    now.take = take;
    if (f.track != nullptr)
    {
        now.edits = f.track->edits;
        now.offset = f.track->offset;
        now.speed = f.track->mix.speed;
    }
    now.dividers = session.album().dividers();

    // The first refresh has nothing to compare against and repaints everything.
    if (drawn.valid)
    {
        const auto sameExceptPlayhead = [&] (const Drawn& a, const Drawn& b)
        {
            return a.start == b.start && a.samplesPerPixel == b.samplesPerPixel && a.fitAll == b.fitAll
                   && a.selected == b.selected && a.selection == b.selection && a.state == b.state && a.take == b.take
                   && a.offset == b.offset && a.speed == b.speed && a.dividers == b.dividers;
        };
        // A change in anything other than the playhead, the edits and the take length falls
        // through to a full repaint.
        const bool others = sameExceptPlayhead (now, drawn);
        if (others && now.edits == drawn.edits && now.takeLength == drawn.takeLength)
        {
            if (now.playhead != drawn.playhead)
            {
                // Two strips, 17 px wide, about the old and the new playhead.
                for (auto p : { drawn.playhead, now.playhead })
                    area ({ (int) std::floor (xOf ((double) p) - 8.5), 0, 17, getHeight() });
            }
        }
        else if (others && lane && f.recordingThis && now.takeLength > drawn.takeLength
                 && now.playhead == drawn.playhead)
        {
            // The lane being recorded grew: only its new end.
            const double oldEnd = xOf (f.deckOf ((double) drawn.edits.totalLength()));
            const double newEnd = xOf (f.deckOf ((double) now.edits.totalLength()));
            // The strip runs from 2 px before the old end to 14 px past the new one. Only the
            // frames recorded since the last refresh are redrawn.
            area ({ (int) std::floor (oldEnd - 2.0), 0, (int) std::ceil (newEnd - oldEnd) + 14, getHeight() });
        }
        else
            area (getLocalBounds());
    }
    else
        area (getLocalBounds());

    // Stored after the comparison, so the next refresh compares against what was just scheduled.
    drawn = std::move (now);
    updateScrollBar();
}

//==============================================================================
// The mouse

void WaveformView::setHover (Target target, int divider)
{
    // Repaints only when the hovered target or divider actually changes.
    if (target == hoverTarget && divider == hoverDivider)
        return;
    hoverTarget = target;
    hoverDivider = divider;
    repaint();
}

void WaveformView::mouseMove (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    mouseInside = true;
    const auto target = targetAt (e.position);
    using MC = juce::MouseCursor;
    switch (target)
    {
        case Target::none: setMouseCursor (MC::NormalCursor); break;
        case Target::ruler: setMouseCursor (MC::PointingHandCursor); break;
        case Target::wave: setMouseCursor (MC::IBeamCursor); break;
        case Target::volume:
        case Target::selectionGain: setMouseCursor (MC::UpDownResizeCursor); break;
        case Target::slideTake: setMouseCursor (MC::DraggingHandCursor); break;
        case Target::fadeIn:
        case Target::fadeOut:
        case Target::trimStart:
        case Target::trimEnd:
        case Target::divider: setMouseCursor (MC::LeftRightResizeCursor); break;
    }
    // During a drag the hovered divider stays pinned. Otherwise the divider under the mouse is
    // looked up only when the target is a divider.
    const int divider = dragTarget != Target::none  ? hoverDivider
                        : target == Target::divider ? dividerAt (e.position)
                                                    : -1;
    setHover (target, divider);
}

void WaveformView::mouseExit (const juce::MouseEvent&)
{
    // Clears the hover so no handle stays highlighted and no tooltip text remains.
    mouseInside = false;
    hoverTarget = Target::none;
    hoverDivider = -1;
    repaint();
}

void WaveformView::beginGesture (const Facts& f)
{
    // Saves the edits, take pointer and track id at the press. Each drag step rebuilds from
    // editsAtDown, so steps never compound, and gestureStillValid compares against the saved take
    // and id. This needs f.track to be non-null, which holds because handles are hit only with an
    // editable take.
    editsAtDown = f.edits();
    takeAtDown = f.track->take;
    trackIdAtDown = f.track->id;
    session.edits().beginGesture();
    gestureOpen = true;
}

void WaveformView::endGesture()
{
    // Can be called twice: the second call does nothing to the session.
    if (gestureOpen)
        session.edits().endGesture();
    gestureOpen = false;
    takeAtDown = nullptr;
}

bool WaveformView::gestureStillValid (const Facts& f) const
{
    // A hot key, the timer or a finished job may have changed the track under the gesture.
    return f.editable && f.track != nullptr && f.track->id == trackIdAtDown && f.track->take == takeAtDown;
}

void WaveformView::mouseDown (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    auto f = facts();
    // In advanced mode, a press on an unselected lane selects its track first. The facts are then
    // re-read so that editable reflects the new selection.
    if (lane && f.mode == Session::Mode::advanced && ! f.selected)
    {
        session.tracks().select (laneTrack);
        f = facts();
    }

    const auto target = targetAt (e.position);
    // The popup check comes before the recording check. showContextMenu itself refuses when
    // nothing is editable.
    if (e.mods.isPopupMenu())
    {
        showContextMenu (target);
        return;
    }
    // Nothing can be dragged while recording, nor in the main view without audio.
    if (f.recording || (! lane && ! f.hasSound))
        return;

    // Resets all per-press drag state, since the previous press may have ended without its release
    // reaching this view.
    dragTarget = Target::none;
    dragDivider = -1;
    hasMoved = false;
    dragOutStarted = false;
    startedInsideSelection = false;
    yAtDown = e.position.y;
    xAtDown = e.position.x;

    switch (target)
    {
        case Target::ruler:
            dragTarget = target;
            // A ruler press clears the selection and moves the playhead, with positions left of
            // frame 0 clamped to 0.
            session.edits().select ({});
            session.setPlayhead (
                DeckPosition (std::max<int64_t> (0, (int64_t) std::llround (positionAt (e.position.x)))));
            break;
        case Target::wave:
            if (! f.hasSound)
                break;
            dragTarget = target;
            // The selection anchor in deck frames. A press inside the selection of an editable
            // take leads to a file drag instead of a new selection.
            anchor = std::max<int64_t> (0, (int64_t) std::llround (positionAt (e.position.x)));
            startedInsideSelection =
                ! f.selection.isEmpty() && f.selection.contains (DeckPosition (anchor)) && f.editable;
            break;
        case Target::selectionGain:
        {
            dragTarget = target;
            beginGesture (f);
            const auto r = f.map->toEdit (f.selection);
            // The gain the selection's edit range has at the press. selectionGain drags are
            // measured relative to this.
            gainAtDown = editsAtDown.gainFor (r.start.frames, r.end.frames);
            break;
        }
        case Target::slideTake:
            dragTarget = target;
            beginGesture (f);
            offsetAtDown = f.track->offset;
            break;
        case Target::divider:
            dragTarget = target;
            dragDivider = dividerAt (e.position);
            // Hover is pinned to the dragged divider so that its tooltip follows it.
            hoverDivider = dragDivider;
            break;
        case Target::fadeIn:
        case Target::fadeOut:
        case Target::volume:
        case Target::trimStart:
        case Target::trimEnd:
            dragTarget = target;
            beginGesture (f);
            // gainAtDown is read only by the volume drag among these handles.
            gainAtDown = editsAtDown.gain;
            break;
        case Target::none: break;
    }
    repaint();
}

void WaveformView::mouseDrag (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    if (dragTarget == Target::none)
        return;
    const auto f = facts();

    if (dragTarget == Target::ruler)
    {
        // Ruler drags scrub the playhead, except once a recording has started mid-drag.
        if (! f.recording)
            session.setPlayhead (
                DeckPosition (std::max<int64_t> (0, (int64_t) std::llround (positionAt (e.position.x)))));
        repaint();
        return;
    }
    if (dragTarget == Target::wave)
    {
        dragSelection (e, f);
        return;
    }
    if (dragTarget == Target::divider)
    {
        if (f.recording || dragDivider < 0)
            return;
        // Divider moves go straight to the album without an edit gesture.
        session.album().moveDivider (
            dragDivider, DeckPosition (std::max<int64_t> (0, (int64_t) std::llround (positionAt (e.position.x)))));
        repaint();
        return;
    }
    // Handle drags need the gesture opened at the press. One ended early stays ended for the rest
    // of the drag.
    if (! gestureOpen)
        return;
    if (! gestureStillValid (f))
    {
        // The take is no longer this gesture's to edit: end it here and let the rest of the drag go.
        endGesture();
        dragTarget = Target::none;
        repaint();
        return;
    }
    // Each drag step recomputes the edits from the state saved at the press.
    dragEdit (e, f);
    repaint();
}

void WaveformView::dragSelection (const juce::MouseEvent& e, const Facts& f)
{
    if (f.recording)
        return;
    // A press inside the selection never reselects. After 8 px it writes the selection to a file
    // once, and starts an external drag only if writing reported no error.
    if (startedInsideSelection)
    {
        if (! dragOutStarted && e.position.getDistanceFrom ({ xAtDown, yAtDown }) >= dragOutDistance)
        {
            dragOutStarted = true; // once per press, whatever the outcome
            const auto dragged = session.writeSelectionForDrag();
            if (dragged.error.isEmpty() && startFileDrag)
                startFileDrag (dragged.file);
        }
        return;
    }
    // Until the mouse has moved 3 px sideways, the press still counts as a click. After that,
    // hasMoved stays set until the release.
    if (! hasMoved && std::abs (e.position.x - xAtDown) < selectionDistance)
        return;
    hasMoved = true;

    const auto wave = waveArea();
    if (! lane && ! range->fitAll)
    {
        // Past an edge the view scrolls along with the selection.
        const double x = e.position.x;
        // past is how many pixels the mouse is beyond the wave's edge. For example, 10 px left of
        // it at 100 samples per pixel moves the start back 400 frames per drag event.
        const double past = x < wave.getX() ? x - wave.getX() : x > wave.getRight() ? x - wave.getRight() : 0.0;
        if (past != 0.0)
        {
            range->startSample += past * range->samplesPerPixel * 0.4;
            range->clamp (f.extent, wave.getWidth());
            updateScrollBar();
        }
    }
    const auto here = std::max<int64_t> (0, (int64_t) std::llround (positionAt (e.position.x)));
    // Ordered, so dragging left of the anchor still gives start ≤ end.
    session.edits().select ({ std::min (anchor, here), std::max (anchor, here) });
    repaint();
}

void WaveformView::dragEdit (const juce::MouseEvent& e, const Facts& f)
{
    // Always starts from editsAtDown, so each event replaces the previous preview rather than
    // adding to it. The result goes to setLive at the end.
    TakeEdits next = editsAtDown;
    const int64_t total = next.totalLength();
    const auto mouseDeck = DeckPosition ((int64_t) std::llround (positionAt (e.position.x)));
    // The mouse mapped into edit frames and clamped to the take's edited length.
    const int64_t m = juce::jlimit<int64_t> (0, total, f.map->toEdit (mouseDeck).frames);
    // The shortest kept length in frames: shortestKept seconds at the take's rate, or at 48000 if
    // there is no take.
    const auto shortest = (int64_t) std::llround ((f.track->take != nullptr ? f.takeRate : 48000.0) * shortestKept);
    const float dy = e.position.y - yAtDown;
    const bool fine = e.mods.isShiftDown();

    switch (dragTarget)
    {
        case Target::fadeIn:
            // The fade in runs from trimIn to the mouse, capped so it never overlaps the fade out.
            // For example, trims at 0 and 1000 with a 300-frame fade out allow up to 700.
            next.fadeIn = juce::jlimit<int64_t> (0, std::max<int64_t> (0, next.trimOut - next.trimIn - next.fadeOut),
                                                 m - next.trimIn);
            break;
        case Target::fadeOut:
            // Mirrors the fade in: it runs from the mouse to trimOut, capped by the space the fade
            // in leaves.
            next.fadeOut = juce::jlimit<int64_t> (0, std::max<int64_t> (0, next.trimOut - next.trimIn - next.fadeIn),
                                                  next.trimOut - m);
            break;
        // Dragging up gives a negative dy and raises the gain. For example, 10 px up at 0.2 dB per
        // pixel adds 2 dB to gainAtDown.
        case Target::volume: next.gain = clampDb (gainAtDown - dy * (fine ? fineDbPerPixel : volumeDbPerPixel)); break;
        case Target::trimStart:
            // The start may move no closer than the shortest kept length to the trim end, and
            // never below 0.
            next.trimIn = juce::jlimit<int64_t> (0, std::max<int64_t> (0, next.trimOut - shortest), m);
            break;
        case Target::trimEnd:
            // The end stays at least the shortest kept length after trimIn. The min keeps the
            // lower bound from passing total.
            next.trimOut = juce::jlimit<int64_t> (std::min (total, next.trimIn + shortest), total, m);
            break;
        case Target::selectionGain:
        {
            const float target = clampDb (gainAtDown - dy * (fine ? fineDbPerPixel : selectionDbPerPixel));
            const auto r = f.map->toEdit (f.selection);
            if (r.isEmpty())
                return;
            // Adds the difference between the target and the press-time gain over the selection's
            // edit range, so the selection lands on the target gain.
            next.addGain (r.start.frames, r.end.frames, target - editsAtDown.gainFor (r.start.frames, r.end.frames));
            break;
        }
        case Target::slideTake:
            // Sliding sets the track offset directly to the press offset plus the pixels moved
            // times samples per pixel, and skips setLive.
            session.tracks().setOffset (
                laneTrack,
                offsetAtDown + (int64_t) std::llround ((double) (e.position.x - xAtDown) * range->samplesPerPixel));
            return;
        case Target::none:
        case Target::ruler:
        case Target::wave:
        case Target::divider: return;
    }
    session.edits().setLive (next);
}

void WaveformView::mouseUp (const juce::MouseEvent& e)
{
    lastMouse = e.position;
    // dragTarget is cleared first, so the hover update and tooltip below see no drag.
    const auto target = dragTarget;
    dragTarget = Target::none;
    dragDivider = -1;

    if (target == Target::wave)
    {
        const auto f = facts();
        // The release of a double-click's second press is no click of its own.
        if (! dragOutStarted && ! f.recording && e.getNumberOfClicks() < 2)
        {
            if (! hasMoved)
            {
                // A click (or a drag of a pixel or two) places the playhead.
                session.edits().select ({});
                session.setPlayhead (DeckPosition (anchor));
            }
            else if (! f.playing)
                session.setPlayhead (session.document().selection().start);
        }
        startedInsideSelection = false;
    }
    else if (isHandle (target))
        endGesture();

    hasMoved = false;
    dragOutStarted = false;
    // Re-evaluates the hover at the release point, since the handle may have moved away from the
    // mouse.
    setHover (targetAt (e.position), hoverDivider);
    repaint();
}

void WaveformView::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The release of this double-click's second press skips placing the playhead, so the selection
    // made here stays.
    if (waveArea().toFloat().contains (e.position) && facts().editable)
        session.edits().selectAll();
}

void WaveformView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (lane)
    {
        Component::mouseWheelMove (e, wheel); // the lanes scroll and zoom together
        return;
    }
    const auto f = facts();
    if (! f.hasSound || f.recording)
        return;

    const auto wave = waveArea();
    float dx = wheel.deltaX, dy = wheel.deltaY;
    // Reversed wheels are flipped so that both scrolling and zooming keep one direction.
    if (wheel.isReversed)
    {
        dx = -dx;
        dy = -dy;
    }
    // A mostly horizontal wheel, or Shift, scrolls along whichever axis moved more. Otherwise a
    // vertical wheel zooms by 0.8 for positive dy and 1.25 for negative.
    if (std::abs (dx) > std::abs (dy) || e.mods.isShiftDown())
    {
        const float d = std::abs (dx) > std::abs (dy) ? dx : dy;
        range->scrollBy (d, f.extent, wave.getWidth());
    }
    else
    {
        if (dy == 0.0f)
            return;
        // A negative mouse x makes zoomBy anchor on the playhead or the wave centre.
        const double x = e.position.x >= 0.0f ? (double) e.position.x : -1.0;
        zoomBy (dy > 0.0f ? 0.8 : 1.25, x);
        return;
    }
    updateScrollBar();
    repaint();
}

//==============================================================================
// The tooltip

juce::String WaveformView::tooltipText() const
{
    // During a drag the tooltip describes the dragged target, so it stays right even if the mouse
    // leaves the handle.
    const auto target = dragTarget != Target::none ? dragTarget : hoverTarget;
    if (target == Target::none || target == Target::wave || target == Target::ruler)
        return {};
    const auto f = facts();
    if (! f.hasTake)
        return {};
    const auto& e = f.edits();
    // Take edits are in take frames, so the take's rate turns them into seconds within the take.
    const double takeRate = f.takeRate;
    switch (target)
    {
        case Target::fadeIn: return waveformText::fadeIn ((double) e.fadeIn / takeRate, e.fadeInShape);
        case Target::fadeOut: return waveformText::fadeOut ((double) e.fadeOut / takeRate, e.fadeOutShape);
        case Target::volume: return waveformText::volume (e.gain);
        case Target::trimStart: return waveformText::trimStart ((double) e.trimIn / takeRate);
        case Target::trimEnd: return waveformText::trimEnd ((double) e.trimOut / takeRate);
        case Target::selectionGain:
        {
            const auto r = f.map->toEdit (f.selection);
            return waveformText::selectionGain (e.gainFor (r.start.frames, r.end.frames));
        }
        // The slide tooltip is in deck frames, so it uses the deck rate.
        case Target::slideTake: return waveformText::slideTake ((double) f.map->kept().start.frames / f.deckRate);
        case Target::divider:
        {
            const int index = dragDivider >= 0 ? dragDivider : hoverDivider;
            const auto& marks = session.album().dividers();
            if (index < 0 || index >= (int) marks.size())
                return {};
            const auto kept = f.map->kept();
            const auto at = marks[(size_t) index];
            // A divider counts only strictly inside the kept part of the take.
            if (! (kept.start < at && at < kept.end))
                return waveformText::dividerOutsideTheTake();
            // Starts at 1 and counts each divider up to and including this one inside the kept
            // range. The first inside divider is therefore track 2, and the part before it is
            // track 1.
            int number = 1;
            for (int i = 0; i <= index; ++i)
                if (kept.start < marks[(size_t) i] && marks[(size_t) i] < kept.end)
                    ++number;
            const auto& tags = session.album().songTags();
            juce::String name;
            // The divider at index i takes its name from songTags[i + 1], shown as "artist -
            // title" or the title alone. A missing tag leaves the name empty.
            if ((size_t) index + 1 < tags.size())
            {
                const auto& song = tags[(size_t) index + 1];
                name = song.artist.isNotEmpty() ? song.artist + " - " + song.title : song.title;
            }
            return waveformText::divider (number, name, (double) at.frames / f.deckRate);
        }
        case Target::none:
        case Target::ruler:
        case Target::wave: break;
    }
    return {};
}

//==============================================================================
// The menus

bool WaveformView::keyPressed (const juce::KeyPress& key)
{
    // Only keys that open a menu are handled here; every other key passes on to other handlers.
    if (! keyboard::opensMenu (key))
        return false;
    const auto wave = waveArea().toFloat();
    const auto playheadX = (float) xOf ((double) session.currentPosition().frames);
    // The menu opens at the playhead, or at the wave's centre, and lastMouse also serves as the
    // click position for items such as adding a divider.
    lastMouse = { playheadX >= wave.getX() && playheadX <= wave.getRight() ? playheadX : wave.getCentreX(),
                  wave.getCentreY() };
    showContextMenu (Target::wave);
    return true;
}

void WaveformView::focusGained (FocusChangeType cause)
{
    // Tabbing into an unselected lane selects its track, just as clicking it would.
    if (lane && cause == focusChangedByTabKey && ! facts().selected)
        session.tracks().select (laneTrack);
}

void WaveformView::showContextMenu (Target target)
{
    if (! facts().editable)
        return;
    auto menu = buildContextMenu (target);
    // Shown asynchronously at lastMouse, converted to screen coordinates as a 1×1 target area.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (
        juce::Rectangle<int> (1, 1).withPosition (localPointToGlobal (lastMouse.roundToInt()))));
}

juce::PopupMenu WaveformView::buildContextMenu (Target target)
{
    juce::PopupMenu menu;
    const auto f = facts();
    if (! f.editable)
        return menu;

    const auto& edits = f.edits();
    // The click position in deck frames, and in edit frames as c, for deciding whether the click
    // falls inside a fade.
    const auto clickDeck = DeckPosition ((int64_t) std::llround (positionAt (lastMouse.x)));
    const int64_t c = f.map->toEdit (clickDeck).frames;
    const int divider = target == Target::divider ? dividerAt (lastMouse) : -1;
    juce::Component::SafePointer<WaveformView> self (this);

    // Every choice runs later, through a safe pointer: the view may be gone by then.
    const auto run = [self] (std::function<void (WaveformView&)> action)
    {
        return [self, action]
        {
            if (auto* view = self.getComponent())
            {
                action (*view);
                view->repaint();
            }
        };
    };
    // When the item runs, it re-reads the current track's edits rather than those from when the
    // menu was built, then applies a changed copy.
    const auto change = [run] (std::function<void (TakeEdits&)> edit)
    {
        return run (
            [edit] (WaveformView& view)
            {
                const auto* track = view.session.document().currentTrackPtr();
                if (track == nullptr)
                    return;
                TakeEdits next = track->edits;
                edit (next);
                view.session.edits().apply (next);
            });
    };
    // IDs start at 1 because JUCE treats item ID 0 as no item.
    int id = 1;
    const auto add = [&menu, &id] (const juce::String& text, const juce::String& shortcut, bool enabled,
                                   std::function<void()> action, bool ticked = false)
    {
        juce::PopupMenu::Item item (text);
        item.itemID = id++;
        item.shortcutKeyDescription = shortcut;
        item.isEnabled = enabled;
        item.isTicked = ticked;
        item.action = std::move (action);
        menu.addItem (std::move (item));
    };

    // Half-open ranges: the fade in covers [trimIn, trimIn + fadeIn) and the fade out covers
    // [trimOut − fadeOut, trimOut).
    const bool inFadeIn = edits.fadeIn > 0 && edits.trimIn <= c && c < edits.trimIn + edits.fadeIn;
    const bool inFadeOut = edits.fadeOut > 0 && edits.trimOut - edits.fadeOut <= c && c < edits.trimOut;
    const bool fadeInMenu = target == Target::fadeIn || (target == Target::wave && inFadeIn);
    // Where both fades cover the click, the fade-in menu wins.
    const bool fadeOutMenu = ! fadeInMenu && (target == Target::fadeOut || (target == Target::wave && inFadeOut));
    // A click on a fade gets only the fade's own menu, and the general items below are left out.
    if (fadeInMenu || fadeOutMenu)
    {
        menu.addSectionHeader (fadeInMenu ? "Fade in" : "Fade out");
        const int current = fadeInMenu ? edits.fadeInShape : edits.fadeOutShape;
        // Lists the four shapes, with the fade's current shape ticked.
        for (int shape : { fadeLinear, fadeSCurve, fadeLogEqualPower, fadeExponential })
            add (fadeShapeName (shape), {}, true,
                 change (
                     [shape, fadeInMenu] (TakeEdits& e)
                     {
                         if (fadeInMenu)
                             e.fadeInShape = shape;
                         else
                             e.fadeOutShape = shape;
                     }),
                 shape == current);
        menu.addSeparator();
        add (fadeInMenu ? "No fade in" : "No fade out", {}, true,
             change (
                 [fadeInMenu] (TakeEdits& e)
                 {
                     if (fadeInMenu)
                         e.fadeIn = 0;
                     else
                         e.fadeOut = 0;
                 }));
        return menu;
    }

    const bool selection = ! f.selection.isEmpty();
    const auto selected = f.map->toEdit (f.selection);
    // The selection's gain at the time the menu is built. The reset item subtracts exactly this
    // value later.
    const float selectionDb = selection ? edits.gainFor (selected.start.frames, selected.end.frames) : 0.0f;
    add ("Cut the selection", "Del", selection, run ([] (WaveformView& v) { v.session.edits().cut(); }));
    add ("Keep only the selection", "K", selection, run ([] (WaveformView& v) { v.session.edits().keep(); }));
    add ("Turn the selection up 1 dB", "Up", selection,
         run ([] (WaveformView& v) { v.session.edits().changeVolume (1.0f); }));
    add ("Turn the selection down 1 dB", "Down", selection,
         run ([] (WaveformView& v) { v.session.edits().changeVolume (-1.0f); }));
    // Enabled only when the selection is more than 0.01 dB away from 0 dB.
    add ("The selection back to 0 dB", {}, selection && std::abs (selectionDb) > 0.01f,
         run ([selectionDb] (WaveformView& v) { v.session.edits().changeVolume (-selectionDb); }));
    // Reversing is offered only in advanced mode.
    if (f.mode == Session::Mode::advanced)
        add ("Reverse the selection", "V", selection, run ([] (WaveformView& v) { v.session.edits().reverse(); }));
    menu.addSeparator();
    add ("Select all", "Ctrl+A", true, run ([] (WaveformView& v) { v.session.edits().selectAll(); }));
    add ("Normalize to -1 dBFS", "N", true, run ([] (WaveformView& v) { v.session.edits().normalizePeak(); }));
    add ("Volume back to 0 dB", {}, edits.gain != 0.0f, change ([] (TakeEdits& e) { e.gain = 0.0f; }));
    add ("Remove the fades", {}, edits.fadeIn > 0 || edits.fadeOut > 0,
         change ([] (TakeEdits& e) { e.fadeIn = e.fadeOut = 0; }));
    add ("Remove every volume change in selections", {}, ! edits.gains.empty(),
         change ([] (TakeEdits& e) { e.gains.clear(); }));
    menu.addSeparator();
    const auto& history = session.document().history();
    add ("Undo", "Ctrl+Z", history.canUndo(), run ([] (WaveformView& v) { v.session.edits().undo(); }));
    add ("Redo", "Ctrl+Y", history.canRedo(), run ([] (WaveformView& v) { v.session.edits().redo(); }));
    menu.addSeparator();
    // A click on a divider offers its removal. Anywhere else, the menu offers a new divider at the
    // clicked deck position.
    if (divider >= 0)
        add ("Remove this album divider", {}, true,
             run ([divider] (WaveformView& v) { v.session.album().removeDivider (divider); }));
    else
        add ("Add an album divider here", {}, true,
             run ([clickDeck] (WaveformView& v) { v.session.album().addDivider (clickDeck); }));
    menu.addSeparator();
    add ("Zoom to fit", "F", true, run ([] (WaveformView& v) { v.zoomToFit(); }));
    return menu;
}

//==============================================================================

juce::String WaveformView::dragUri (const juce::File& file)
{
    // Passing false leaves any URL parameters out of the string.
    return juce::URL (file).toString (false);
}

std::unique_ptr<juce::AccessibilityHandler> WaveformView::createAccessibilityHandler()
{
    // Describes the playhead and selection in tape time for screen readers, or says the view is
    // empty.
    const auto describe = [this]
    {
        const auto f = facts();
        if (! f.hasTake)
            return juce::String (lane ? "Empty track" : "No take");
        juce::String text = "Playhead at " + formatTapeTime ((double) f.playhead.frames / f.deckRate, true);
        if (! f.selection.isEmpty())
            text << ", selection from " << formatTapeTime ((double) f.selection.start.frames / f.deckRate, true)
                 << " to " << formatTapeTime ((double) f.selection.end.frames / f.deckRate, true);
        return text;
    };
    // A group role whose showMenu action opens the same menu as the keyboard does. Its read-only
    // value is the playhead in seconds, with deckRate floored at 1 so that a zero rate cannot
    // divide by zero.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::group,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::showMenu,
                                                [this] { showContextMenu (Target::wave); }),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOnlyValue> (
            [this]
            { return (double) session.currentPosition().frames / std::max (1.0, session.document().deckRate()); },
            describe) });
}

} // namespace lorikeet::ui
