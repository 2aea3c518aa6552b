#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "session/Session.h"
#include "ui/widgets/MeterBar.h"
#include "ui/widgets/ToggleKey.h"

namespace lorikeet::ui
{

/** The DRAG grip of a track header: drawn as a box with "DRAG" and found by
    a screen reader as a button. Its header takes the mouse, since the drag
    belongs to the whole press. */
class DragGrip : public juce::Component
{
public:
    explicit DragGrip (const juce::String& title);
    void paint (juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

/** The head of one row of the track lanes: the track's name (double-click
    to rename), "R" to arm it, "M" and "S" for mute and solo, its level, the
    DRAG grip that drags the whole track out as a WAV file, and the track
    menu on a right-click. It shows whatever track stands at its index now:
    every update reads the track there afresh, so a row stays right when
    tracks are added, removed or moved. Message thread only. */
class TrackHeader : public juce::Component
{
public:
    TrackHeader (Session& session, int trackIndex);
    ~TrackHeader() override;

    int trackIndex() const noexcept { return index; }

    /** The track menu, at the mouse (or below the header, from the keyboard). */
    void showMenu (bool atMouse = true);
    /** What showMenu shows; its items run their own actions. */
    juce::PopupMenu makeMenu();

    /** Every tick: the name, the keys, the meter (`elapsed` seconds since
        the last update), and a repaint when what the header draws changed. */
    void update (double elapsed);
    /** The track's peak read at the last update (reading resets the player's). */
    float lastPeak() const noexcept { return peak; }

    /** Starts the platform's file drag of a written track; tests put their own. */
    std::function<void (const juce::File&)> startFileDrag;

    /** The word under the keys: "RECORDING" while a recording runs onto this
        track, "ARMED" on the armed track, else empty. */
    juce::String statusText() const;
    /** Whether the row is drawn as the selected track. */
    bool isShownSelected() const noexcept { return drawn.selected; }

    // The parts, for the deck and for tests
    juce::Label& nameLabel() noexcept { return name; }
    ToggleKey& armKey() noexcept { return arm; }
    ToggleKey& muteKey() noexcept { return mute; }
    ToggleKey& soloKey() noexcept { return solo; }
    MeterBar& meter() noexcept { return level; }
    DragGrip& dragGrip() noexcept { return grip; }
    /** The DRAG grip, in the header's coordinates. */
    static juce::Rectangle<int> gripArea() noexcept { return { 100, 46, 50, 22 }; }
    /** How far the mouse moves from a press on the grip before the drag starts. */
    static constexpr float dragDistance = 5.0f;

    static constexpr juce::uint32 armLamp = 0xFFE0463F, muteLamp = 0xFFF2B04A, soloLamp = 0xFF6FE08A;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    /** While one of its keys has the keyboard focus: Shift+F10 opens the
        track menu, F2 renames the track. */
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    /** The name, which tells the header of every press on it. */
    struct NameLabel : public juce::Label
    {
        std::function<void (const juce::MouseEvent&)> onPress;
        void mouseDown (const juce::MouseEvent& e) override
        {
            juce::Label::mouseDown (e);
            if (onPress)
                onPress (e);
        }
    };

    /** The track at this header's index now (null when there is none). */
    const Track* track() const;
    /** The index of the track with this id now (-1 when it is gone). */
    int indexOfId (int id) const;
    void toggleMix (bool soloKey);
    /** The name's colours, from the skin in use. */
    void colourName();
    void startEditing();
    void commitName();

    Session& session;
    const int index;
    NameLabel name;
    ToggleKey arm { "R", juce::Colour (armLamp) };
    ToggleKey mute { "M", juce::Colour (muteLamp) };
    ToggleKey solo { "S", juce::Colour (soloLamp) };
    MeterBar level;
    float peak = 0.0f;
    DragGrip grip;

    bool pressOnGrip = false, dragStarted = false;
    int editingId = -1;                   // the track whose name is being edited
    juce::Colour nameText, nameHighlight; // the skin's colours the name was given

    // what was drawn last
    struct Drawn
    {
        bool selected = false, hasTake = false;
        juce::String takeName, status;
        bool valid = false;
    } drawn;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackHeader)
};

} // namespace lorikeet::ui
