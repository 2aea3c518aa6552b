#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/Skin.h"

namespace lorikeet::ui
{

/** A transport key drawn as a piano key: a top above the face that carries
    the key's glyph, over a front lip. The glyph is chosen by the key's place
    in the transport row. A pressed key sinks, and so does a lit one (the face
    lights REC, PLAY and PAUSE); a key that has been lit once reads as a
    toggle to a screen reader, its lit state as its value. Clicks go to
    onClick; the key never changes its own state. */
class PianoKey : public juce::Button
{
public:
    /** The keys of the transport row, in order. */
    enum Index
    {
        rec = 0,
        play,
        pause,
        stop,
        rewind,
        fastForward,
        start,
        end,
        eject,
        load,
        save,
        numKeys
    };

    /** Its name as printed above it: "REC", "PLAY", ... "SAVE". */
    static juce::String nameOf (int index);

    /** A key of the row (clamped to 0..numKeys - 1), named after it. */
    explicit PianoKey (int index);

    int getIndex() const noexcept { return index; }

    /** Lit keys sink like pressed ones. Repaints only when it changes. */
    void setLit (bool shouldBeLit);
    bool isLit() const noexcept { return getToggleState(); }

    /** How far the key's parts stand, in pixels: a raised key shows its top
        (topHeight high) over a lip of raisedLip; a pressed or lit one sinks by
        sinkDepth and shows a lip of sunkLip. */
    static constexpr float topHeight = 13.0f, raisedLip = 5.0f, sinkDepth = 7.0f, sunkLip = 7.0f;

    /** Where the parts of a key of this size lie, raised or sunk. */
    struct Parts
    {
        juce::Rectangle<float> top, face, front;
    };
    static Parts partsOf (juce::Rectangle<float> bounds, bool sunk);

    /** The colours a key is drawn in. */
    struct Colours
    {
        juce::Colour top, face, front, glyph;
    };
    /** For the key at `index` in `skin`: pressed (or lit), under the mouse, enabled. */
    static Colours coloursOf (const Skin& skin, int index, bool sunk, bool over, bool enabled);

    /** The glyph of the key at `index`, fitted into `box`. */
    static juce::Path glyphOf (int index, juce::Rectangle<float> box);
    /** The box the glyph fills on a face. */
    static juce::Rectangle<float> glyphBox (juce::Rectangle<float> face);

    /** Space or Return presses the key when it has the keyboard focus. */
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

protected:
    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    int index;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoKey)
};

} // namespace lorikeet::ui
