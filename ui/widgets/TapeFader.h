#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui
{

/** A vertical fader whose value is a level in dB (-60..+12, in steps of
    0.1 dB). Positions 0..0.3 cover -60..-20 dB, 0.3..0.75 cover -20..0 dB and
    0.75..1 cover 0..+12 dB. It reports gestures (drag-start, change,
    drag-end); the owner applies them. Message thread only.

    Layout: the cap's middle travels from 14 px below the top (position 1) to
    14 px above the bottom (position 0); the slot runs 8 px right of the
    middle, and the scale's marks stand 17 to 23 px either side of it, their
    values printed at the left. */
class TapeFader
    : public juce::Component
    , public juce::SettableTooltipClient
{
public:
    TapeFader();

    static constexpr double minDb = -60.0, maxDb = 12.0;

    /** The level at a position (clamped to 0..1), not yet rounded. */
    static double positionToDb (double position);
    /** The position of a level (clamped to -60..+12 dB). */
    static double dbToPosition (double db);
    /** How a level reads: "+3.0 dB", "0.0 dB", "-6.0 dB". */
    static juce::String levelText (double db);

    /** Shows a level from outside (clamped, rounded to 0.1 dB): no callback. */
    void setLevel (double db);
    double getLevel() const noexcept { return level; }
    double getPosition() const { return dbToPosition (level); }
    /** Clamps to 0..1 and maps to a level rounded to 0.1 dB; when the level
        changed, stores it, repaints the cap and calls onChange. */
    void setPosition (double position);
    /** The same as one whole gesture: drag-start, the change, drag-end (or
        just the change inside a gesture already open). */
    void setPositionAsStep (double position);

    bool isBeingDragged() const noexcept { return gestureOpen; }
    /** Where the cap is drawn at a level. */
    juce::Rectangle<float> capBounds (double db) const;
    int getRepaintRequests() const noexcept { return repaintRequests; }

    std::function<void()> onDragStart, onDragEnd;
    std::function<void (double)> onChange;

    static constexpr double wheelStep = 0.02, fineWheelStep = 0.004;
    /** Shift makes dragging this many times finer. */
    static constexpr double fineDragFactor = 4.0;

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    /** With the keyboard focus, the arrows turn it a wheel step (Shift: a fine one), each an undo step. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** A slider in dB (-60..+12); a screen reader may set it. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void beginGesture();
    void endGesture();
    void moveCap (double oldLevel);
    double travel() const { return juce::jmax (1.0, (double) getHeight() - 28.0); }

    double level = 0.0;
    double dragStartPosition = 0.0;
    bool gestureOpen = false;
    int repaintRequests = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeFader)
};

} // namespace lorikeet::ui
