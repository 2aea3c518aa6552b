// A window for keyboard tests: a component on the desktop through a peer of
// the test's own, which holds the window's focus when the test says so. Keys
// and clicks sent to the peer travel the framework's real route (the focused
// component and its parents, Tab, modal boxes, mouse listeners) with no X
// server, so nothing another test does can take the focus away.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lorikeet::ui::widgettest
{

class FakePeer : public juce::ComponentPeer
{
public:
    FakePeer (juce::Component& c, int flags) : juce::ComponentPeer (c, flags)
    {
        // The framework sets the mouse cursor on the peer's native window: with
        // an X server, that is a real window of its own, never shown.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        {
            nativeStandIn.setSize (1, 1);
            nativeStandIn.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        }
    }

    bool focused = true;

    void* getNativeHandle() const override
    {
        return nativeStandIn.isOnDesktop() ? nativeStandIn.getWindowHandle() : nullptr;
    }
    void setVisible (bool) override {}
    void setTitle (const juce::String& t) override { title = t; }
    void setBounds (const juce::Rectangle<int>& b, bool) override { bounds = b; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return true; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return focused; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>&) override {}
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

    juce::Rectangle<int> bounds;
    juce::String title;

private:
    juce::Component nativeStandIn;
};

/** A top-level window holding `content` at its natural size. */
class FakeWindow : public juce::Component
{
public:
    explicit FakeWindow (juce::Component& content)
    {
        setWantsKeyboardFocus (true); // as a document window does
        addAndMakeVisible (content);
        setSize (content.getWidth(), content.getHeight());
        addToDesktop (0);
        setVisible (true);
    }
    ~FakeWindow() override { removeFromDesktop(); }

    FakePeer& peer() { return *static_cast<FakePeer*> (getPeer()); }

    /** A key as the window's peer hears it from the system. */
    bool press (const juce::KeyPress& key) { return peer().handleKeyPress (key); }
    bool press (int code, juce::ModifierKeys mods = {}, juce::juce_wchar text = 0)
    {
        return press (juce::KeyPress (code, mods, text));
    }
    /** A click (press and release) at a point of the window. */
    void click (juce::Point<int> at)
    {
        const auto time = juce::Time::currentTimeMillis();
        const auto p = at.toFloat();
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 juce::MouseInputSource::defaultPressure, 0.0f, time);
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys(),
                                 juce::MouseInputSource::defaultPressure, 0.0f, time + 20);
    }
    /** Where a component is, in the window's pixels. */
    juce::Rectangle<int> areaOf (juce::Component& c) { return getLocalArea (&c, c.getLocalBounds()); }

    /** Lets the framework's pending messages (focus callbacks, clicks) run. */
    static void settle (int ms = 20) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

private:
    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new FakePeer (*this, styleFlags); }
};

} // namespace lorikeet::ui::widgettest
