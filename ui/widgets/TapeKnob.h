#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui
{

/** A rotary knob turning over 270 degrees, from position 0 at the lower left
    to 1 at the lower right. Its value is in the knob's own units: the owner
    says how a position maps to a value and back, how a value reads, where the
    knob rests on a double-click and where its arc starts. The knob holds only
    what it shows; it reports gestures (drag-start, change, drag-end) and the
    owner applies them. Message thread only.

    Drawn in a square the size of the smaller side, centred: eleven ticks at
    its edge (the longest 7 px), the arc 8.5 px inside the edge, the skirt
    10.5 px inside it and the cap on top. */
class TapeKnob
    : public juce::Component
    , public juce::SettableTooltipClient
{
public:
    /** How the knob's positions relate to its values. */
    struct Scale
    {
        std::function<double (double)> toValue;         // position 0..1 -> value
        std::function<double (double)> toPosition;      // value -> position 0..1
        std::function<juce::String (double)> valueText; // value -> what the knob reads
        double defaultValue = 0.0;                      // where a double-click puts it
        double arcOrigin = 0.0;                         // 0.5 for knobs whose neutral value is in the middle
    };

    /** A knob whose value is its position, reading it with two decimals. */
    TapeKnob();
    explicit TapeKnob (Scale scale);

    /** What the knob sits on, which its ticks are inked for: a strip's or a
        panel's band (the default), or the deck's face. */
    enum class Ground
    {
        band,
        face
    };
    void setGround (Ground newGround);

    /** Changes the mapping (the value stays; the knob repaints). */
    void setScale (Scale newScale);
    const Scale& getScale() const noexcept { return scale; }

    /** Shows a value from outside: no callback. */
    void setValue (double newValue);
    double getValue() const noexcept { return value; }
    juce::String getValueText() const;

    /** The position of the current value. */
    double getPosition() const;
    /** Clamps to 0..1 and maps to a value; when the value changed, stores it,
        repaints and calls onChange. */
    void setPosition (double position);
    /** The same as one whole gesture: drag-start, the change, drag-end (or
        just the change inside a gesture already open). */
    void setPositionAsStep (double position);

    /** True between a press and its release: the owner leaves the value
        alone meanwhile. */
    bool isBeingDragged() const noexcept { return gestureOpen; }
    /** The arc shows when the position is more than 0.002 from its origin. */
    bool showsArc() const;
    /** How many times the knob asked to be repainted. */
    int getRepaintRequests() const noexcept { return repaintRequests; }

    std::function<void()> onDragStart, onDragEnd;
    std::function<void (double)> onChange;

    // Dragging the whole range takes this many pixels up (with Shift, the fine one).
    static constexpr double dragPixels = 220.0, fineDragPixels = 900.0;
    static constexpr double wheelStep = 0.025, fineWheelStep = 0.005;

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    /** With the keyboard focus, the arrows turn it a wheel step (Shift: a fine one), each an undo step. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** A slider whose value is the value text; a screen reader may set it. */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    void beginGesture();
    void endGesture();
    void changed();

    Scale scale;
    Ground ground = Ground::band;
    double value = 0.0;
    double dragStartPosition = 0.0;
    bool gestureOpen = false;
    int repaintRequests = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TapeKnob)
};

} // namespace lorikeet::ui
