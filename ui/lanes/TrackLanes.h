#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "ui/lanes/TrackHeader.h"
#include "ui/waveform/ViewRange.h"
#include "ui/waveform/WaveformView.h"
#include "ui/widgets/SmallKey.h"

namespace lorikeet::ui
{

/** The tape as tracks, on the multitrack face: one row per track, a
    TrackHeader at the left and the track's lane (a WaveformView) filling the
    rest, all lanes on one time ruler, one zoom and one horizontal scroll.
    Rows scroll up and down when they do not fit; "+ ADD TRACK" sits under
    the last one. The rows follow the tape's tracks on every tick. Message
    thread only. */
class TrackLanes
    : public juce::Component
    , private juce::ScrollBar::Listener
{
public:
    explicit TrackLanes (Session& session);
    ~TrackLanes() override;

    /** Every tick of the deck: the rows follow the tracks, the view follows
        the tape, the lanes and headers update (`elapsedSeconds` since the
        last tick) and the ruler repaints what changed. */
    void refresh (double elapsedSeconds);
    /** Zooms all lanes about the playhead when it is on screen, else about their middle. */
    void zoomBy (double factor);
    void zoomToFit();

    ViewRange& viewRange() noexcept { return range; }
    int rowCount() const noexcept { return (int) rows.size(); }
    TrackHeader& header (int row) { return *rows.at ((size_t) row).header; }
    WaveformView& lane (int row) { return *rows.at ((size_t) row).lane; }
    SmallKey& addTrackKey() noexcept { return addTrack; }

    //==============================================================================
    // Geometry, in this component's pixels
    static constexpr int rowHeight = 92, headerWidth = 170, margin = 6, rulerHeight = 22, scrollBarThickness = 12;
    /** The top of the rows' area: below the margin and the ruler strip. */
    static constexpr int lanesTop = margin + rulerHeight;
    /** The tape positions' strip above the lanes (right of the corner with the track count). */
    juce::Rectangle<int> rulerArea() const noexcept;
    /** Where the rows show (they scroll inside it). */
    juce::Rectangle<int> rowsArea() const noexcept;
    /** The x where every lane's wave starts, and the lanes' width. */
    int waveLeft() const noexcept { return margin + headerWidth; }
    int laneWidth() const noexcept;
    /** The length the lanes may scroll over, in tape frames. */
    double viewExtent() const;

    /** How far the rows are scrolled, in pixels. */
    int scrollOffset() const noexcept { return offset; }
    void setScrollOffset (int pixels);
    juce::ScrollBar& verticalScrollBar() noexcept { return vertical; }
    juce::ScrollBar& horizontalScrollBar() noexcept { return horizontal; }
    /** The corner's text: the track count. */
    juce::String trackCountText() const;

    /** Areas of the ruler strip repainted by refresh (for measuring partial repaints). */
    std::function<void (juce::Rectangle<int>)> onRulerRepaint;

    static constexpr int maxRows = TapeState::maxTracks;
    /** How far one wheel unit scrolls the rows. */
    static constexpr float wheelRowPixels = 200.0f;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

private:
    struct Row
    {
        std::unique_ptr<TrackHeader> header;
        std::unique_ptr<WaveformView> lane;
    };

    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;
    /** As many rows as tracks; true when the count changed. */
    bool syncRows();
    void layOutRows();
    void updateHorizontalBar();
    void repaintLanes();
    void rulerRepaint (juce::Rectangle<int> area);
    bool tapeHasSound() const;
    /** The tape position under x (in this component), never below 0. */
    DeckPosition positionAt (float x) const;

    Session& session;
    ViewRange range;
    juce::Component content;
    SmallKey addTrack { "+ ADD TRACK" };
    juce::ScrollBar horizontal { false }, vertical { true };
    std::vector<Row> rows;
    int offset = 0;
    bool showsVertical = false;
    bool hadTake = false;
    bool rulerPressed = false;

    // the ruler as it was drawn last
    struct Drawn
    {
        int64_t playhead = -1;
        double start = 0.0, samplesPerPixel = 0.0;
        DeckRange selection;
        Session::State state = Session::State::empty;
        bool valid = false;
    } drawn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackLanes)
};

} // namespace lorikeet::ui
