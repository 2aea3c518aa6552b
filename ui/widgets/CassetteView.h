#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/CachedLayer.h"

namespace lorikeet::ui
{

/** The cassette on the deck, whose reels turn with the tape. The face feeds
    it the play position and the tape's speed on its timer; the reels turn so
    that the tape runs at one linear speed, the nearly empty reel fastest, and
    only the window they turn behind is repainted. The label carries the
    tape's name (or "blank tape" while the tape holds no sound). */
class CassetteView : public juce::Component
{
public:
    CassetteView();

    /** `position`: how far through the tape (0..1, clamped); `speed`: 1 while
        playing or recording, 0 when stopped, the signed speed while winding;
        `elapsed`: seconds since the last update. Does nothing while stopped
        unless the position moved by minimumMove or more. */
    void update (double position, double speed, double elapsed);

    /** The tape's name and whether it holds any sound; the label repaints when
        what it shows changes. */
    void setTape (const juce::String& name, bool hasSound);

    double getPosition() const noexcept { return position; }
    /** The reels' angles in radians, 0..2 pi; they fall as the tape plays. */
    double getLeftAngle() const noexcept { return leftAngle; }
    double getRightAngle() const noexcept { return rightAngle; }

    /** The radius of the tape pack on a reel holding `share` (0..1) of the
        tape, in widths of the shell: the hub's 0.056 when empty, 0.17 full. */
    static double packRadius (double share);

    /** The label's three texts: the tape's name or "blank tape", the printed
        line, and the maker's name on the shell. */
    juce::String labelTitle() const;
    static juce::String printedLine() { return "TYPE I  NORMAL BIAS  C-90"; }
    static juce::String brand() { return "Lorikeet"; }

    /** The shell, 1.58 : 1, centred in the component less 32 px across and
        28 px down. */
    juce::Rectangle<float> shellBounds() const;
    /** The window the reels turn behind: what a turning reel repaints. */
    juce::Rectangle<int> windowArea() const;
    /** The label's handwritten line. */
    juce::Rectangle<int> titleArea() const;

    /** How many repaints update() and setTape() asked for, and the last area. */
    int getRepaintRequests() const noexcept { return repaintRequests; }
    juce::Rectangle<int> getLastRepaintArea() const noexcept { return lastRepaintArea; }

    static constexpr double minimumMove = 0.0001, tapeSpeed = 0.3456, shellAspect = 1.58;

    void paint (juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    CachedLayer shellLayer; // the shell and its label
    void repaintArea (juce::Rectangle<int> area);
    void paintReel (juce::Graphics& g, juce::Point<float> centre, float width, double share, double angle) const;

    double position = 0.0, leftAngle = 0.0, rightAngle = 0.0;
    juce::String tapeName;
    bool tapeHasSound = false;
    int repaintRequests = 0;
    juce::Rectangle<int> lastRepaintArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CassetteView)
};

} // namespace lorikeet::ui
