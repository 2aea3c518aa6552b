// What the widget tests share: mouse events made by hand, a record of the
// gestures a widget reports, and pixels of a widget painted without a window.
#pragma once

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui::widgettest
{

inline juce::ModifierKeys pressed (bool shift = false)
{
    return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier
                               | (shift ? juce::ModifierKeys::shiftModifier : 0));
}

/** A mouse event at `at` on the component, for a press that began at `downAt`. */
inline juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> at, juce::Point<float> downAt,
                                    juce::ModifierKeys mods, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, downAt, now, clicks, at != downAt);
}

/** A press at `from`, drags to each point in turn, and the release at the last. */
template <typename Widget>
void drag (Widget& widget, juce::Point<float> from, std::initializer_list<juce::Point<float>> through,
           bool shift = false)
{
    widget.mouseDown (mouseEvent (widget, from, from, pressed (shift)));
    auto last = from;
    for (auto point : through)
    {
        widget.mouseDrag (mouseEvent (widget, point, from, pressed (shift)));
        last = point;
    }
    widget.mouseUp (
        mouseEvent (widget, last, from, juce::ModifierKeys (shift ? juce::ModifierKeys::shiftModifier : 0)));
}

/** What the mouse does for a double-click: press, release, press, the
    double-click, release. */
template <typename Widget>
void doubleClick (Widget& widget, juce::Point<float> at)
{
    widget.mouseDown (mouseEvent (widget, at, at, pressed()));
    widget.mouseUp (mouseEvent (widget, at, at, {}));
    widget.mouseDown (mouseEvent (widget, at, at, pressed(), 2));
    widget.mouseDoubleClick (mouseEvent (widget, at, at, pressed(), 2));
    widget.mouseUp (mouseEvent (widget, at, at, {}, 2));
}

template <typename Widget>
void wheel (Widget& widget, float deltaY, bool shift = false, bool reversed = false)
{
    const auto at = widget.getLocalBounds().toFloat().getCentre();
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    details.isReversed = reversed;
    widget.mouseWheelMove (
        mouseEvent (widget, at, at, juce::ModifierKeys (shift ? juce::ModifierKeys::shiftModifier : 0)), details);
}

/** The gestures a knob or fader reported, in order. */
struct Gestures
{
    enum Kind
    {
        start,
        change,
        end
    };
    struct Event
    {
        Kind kind;
        double value;
    };
    std::vector<Event> events;

    template <typename Widget>
    void listenTo (Widget& widget)
    {
        widget.onDragStart = [this] { events.push_back ({ start, 0.0 }); };
        widget.onDragEnd = [this] { events.push_back ({ end, 0.0 }); };
        widget.onChange = [this] (double v) { events.push_back ({ change, v }); };
    }

    int count (Kind kind) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }

    /** Every change inside one open gesture, gestures never nested, all of
        them closed: each gesture is one undo step. */
    void expectWellFramed() const
    {
        int depth = 0;
        for (const auto& e : events)
        {
            if (e.kind == start)
                ++depth;
            else if (e.kind == end)
                --depth;
            else
                EXPECT_EQ (depth, 1) << "a change outside a gesture";
            EXPECT_GE (depth, 0);
            EXPECT_LE (depth, 1);
        }
        EXPECT_EQ (depth, 0);
    }

    std::vector<double> changes() const
    {
        std::vector<double> values;
        for (const auto& e : events)
            if (e.kind == change)
                values.push_back (e.value);
        return values;
    }
};

/** The pixel under the point `at` (in the component's own coordinates) of
    the component painted at `scale`. */
inline juce::Colour pixel (juce::Component& component, juce::Point<float> at, float scale)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, scale);
    return image.getPixelAt ((int) std::floor (at.x * scale), (int) std::floor (at.y * scale));
}

inline void expectValues (const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1.0e-9) << "value " << i;
}

inline void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), tolerance) << actual.toDisplayString (true);
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toDisplayString (true);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toDisplayString (true);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toDisplayString (true);
}

} // namespace lorikeet::ui::widgettest
