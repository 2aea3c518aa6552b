#pragma once

#include <functional>
#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "ui/look/CachedLayer.h"
#include "ui/waveform/ViewRange.h"

namespace lorikeet::ui
{

/** One take on the tape, and where the user edits it with the mouse: the
    selection, the playhead, the trim brackets, the fades, the volume, a
    selection's gain, the album dividers and (on a lane) the take's place on
    the tape. It never changes the tape itself: a gesture opens an undo step
    on the session at mouse-down, sends the changed edit list on every drag
    movement so it is heard at once, and closes the step at mouse-up. What it
    draws is read back from the session on every paint.

    The deck form shows track 1 with a time ruler, a scroll bar and its own
    ViewRange; the lane form shows one track of the multitrack deck, shares
    the lanes' ViewRange, hands the wheel to its parent, selects its track
    when clicked and carries a name tab to slide the take along the tape.
    Message thread only. */
class WaveformView
    : public juce::Component
    , private juce::ScrollBar::Listener
{
public:
    /** What lies under the mouse. */
    enum class Target
    {
        none = 0,
        ruler,
        wave,
        fadeIn,
        fadeOut,
        volume,
        trimStart,
        trimEnd,
        selectionGain,
        slideTake,
        divider
    };

    /** The deck form, on track 1. */
    explicit WaveformView (Session& session);
    /** A lane of the multitrack deck, on track `trackIndex`, with the lanes' shared range. */
    WaveformView (Session& session, int trackIndex, ViewRange& shared);
    ~WaveformView() override;

    /** Every tick: keeps the range moving with the tape and repaints what changed. */
    void refresh();
    /** Zooms by `factor` about the tape position under anchorX (negative: the
        playhead when it is on screen, else the middle of the wave area). */
    void zoomBy (double factor, double anchorX = -1.0);
    void zoomToFit();
    /** The right-click menu for a target, at the last mouse position. */
    void showContextMenu (Target target);
    /** The same menu, built for showing (and for reading in tests); its items run their own actions. */
    juce::PopupMenu buildContextMenu (Target target);

    //==============================================================================
    // Geometry, in component pixels
    bool isLane() const noexcept { return lane; }
    int trackIndex() const noexcept { return laneTrack; }
    juce::Rectangle<int> waveArea() const noexcept;
    /** The time ruler (empty on a lane). */
    juce::Rectangle<int> rulerArea() const noexcept;
    /** What is under a point, and the divider there (-1 for none). */
    Target targetAt (juce::Point<float> point) const;
    int dividerAt (juce::Point<float> point) const;
    /** The centre of a handle (none when the handle is not there now). */
    std::optional<juce::Point<float>> handleCentre (Target handle) const;
    /** The x of a deck position, and the deck position at an x. */
    double xOf (double deckPosition) const noexcept;
    double positionAt (double x) const noexcept;
    /** The length the view may scroll over, in deck frames. */
    double viewExtent() const;
    const ViewRange& viewRange() const noexcept { return *range; }
    juce::ScrollBar& getScrollBar() noexcept { return scrollBar; }

    Target hovered() const noexcept { return hoverTarget; }
    Target dragged() const noexcept { return dragTarget; }
    /** The tooltip the view draws now (empty when none). */
    juce::String tooltipText() const;

    /** The URI a dragged-out file is offered by: file:// with the path
        percent-encoded, as GTK programs want it. */
    static juce::String dragUri (const juce::File& file);
    /** Starts the platform's file drag; tests put their own. */
    std::function<void (const juce::File&)> startFileDrag;

    /** Areas repainted since the last call (for measuring partial repaints). */
    std::function<void (juce::Rectangle<int>)> onRepaintArea;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    /** With the keyboard focus, Shift+F10 opens the edit menu at the playhead
        (or the wave's middle); every other key is the deck's. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** A lane reached with Tab selects its track, as a click does. */
    void focusGained (FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** The shortest kept part, in seconds of the take. */
    static constexpr double shortestKept = 0.01;

private:
    struct Facts;
    Facts facts() const;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void updateScrollBar();
    void area (juce::Rectangle<int> r);
    bool fromEdit (const Facts& f, double edit, double& x) const;

    // Painting (WaveformPaint.cpp)
    void paintBackground (juce::Graphics& g, const Facts& f) const;
    void paintRuler (juce::Graphics& g, const Facts& f) const;
    void paintTake (juce::Graphics& g, const Facts& f) const;
    void paintWave (juce::Graphics& g, const Facts& f) const;
    void paintGains (juce::Graphics& g, const Facts& f) const;
    void paintVolumeLine (juce::Graphics& g, const Facts& f) const;
    void paintHandles (juce::Graphics& g, const Facts& f) const;
    void paintNameTab (juce::Graphics& g, const Facts& f) const;
    void paintDividers (juce::Graphics& g, const Facts& f) const;
    void paintPlayhead (juce::Graphics& g, const Facts& f) const;
    void paintTooltip (juce::Graphics& g) const;
    void paintEmpty (juce::Graphics& g, const Facts& f) const;
    juce::Rectangle<float> nameTab (const Facts& f) const;

    // Gestures
    void dragEdit (const juce::MouseEvent& e, const Facts& f);
    void dragSelection (const juce::MouseEvent& e, const Facts& f);
    void beginGesture (const Facts& f);
    void endGesture();
    bool gestureStillValid (const Facts& f) const;
    void setHover (Target target, int divider);

    Session& session;
    const bool lane;
    const int laneTrack;
    ViewRange ownRange;
    ViewRange* range;
    juce::ScrollBar scrollBar { false };
    mutable CachedLayer background;

    Target hoverTarget = Target::none, dragTarget = Target::none;
    int hoverDivider = -1, dragDivider = -1;
    juce::Point<float> lastMouse { -1.0f, -1.0f };
    bool mouseInside = false;

    // the gesture in progress
    int64_t anchor = 0;
    bool hasMoved = false, startedInsideSelection = false, dragOutStarted = false, gestureOpen = false;
    TakeEdits editsAtDown;
    float yAtDown = 0.0f, gainAtDown = 0.0f, xAtDown = 0.0f;
    int64_t offsetAtDown = 0;
    std::shared_ptr<Take> takeAtDown;
    int trackIdAtDown = 0;

    // what was drawn last, for refresh
    struct Drawn
    {
        int64_t playhead = -1, takeLength = -1, offset = 0;
        double start = 0.0, samplesPerPixel = 0.0;
        bool fitAll = false, selected = false;
        DeckRange selection;
        TakeEdits edits;
        Session::State state = Session::State::empty;
        float speed = 1.0f;
        const Take* take = nullptr;
        std::vector<DeckPosition> dividers;
        bool valid = false;
    } drawn;
    const Take* fittedTake = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformView)
};

} // namespace lorikeet::ui
