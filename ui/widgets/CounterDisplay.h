#pragma once

#include <optional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/look/CachedLayer.h"

namespace lorikeet::ui
{

/** The tape counter: the position in large digits, the tape's length ("DUR")
    and the selection's ("SEL"), and the lamps REC, PLAY, PAUSE and SAVE or
    LOAD, on a display glass. Drawn in a box of 660 x 110 units, scaled
    uniformly to the component and centred. The face feeds it a reading on
    every tick; it repaints only when what it shows changed. Message thread
    only. */
class CounterDisplay : public juce::Component
{
public:
    CounterDisplay();

    /** What the counter is given. */
    struct Reading
    {
        double position = 0.0;           // seconds
        double length = 0.0;             // seconds: the tape's length
        std::optional<double> selection; // seconds: the selection's length, none without one
        bool recording = false;          // recording, or paused in recording
        bool playing = false;
        bool paused = false;              // paused, or waiting for sound
        bool blink = true;                // the phase of the REC lamp's blinking while paused in recording
        std::optional<double> jobPercent; // a save job's progress, 0..100, while one runs
        bool loading = false;
    };

    /** What the counter shows for a reading. */
    struct Shown
    {
        juce::String position, length, selection;
        bool selectionDim = true;
        bool rec = false, play = false, pause = false;
        juce::String job = "SAVE"; // "SAVE", "SAVE nn%" or "LOAD"
        bool jobLit = false;

        bool operator== (const Shown& other) const;
        bool operator!= (const Shown& other) const { return ! (*this == other); }
    };

    /** Takes the face's reading; repaints when what is shown changed. */
    void setReading (const Reading& reading);
    static Shown shownFor (const Reading& reading);
    const Shown& getShown() const noexcept { return shown; }

    /** How many repaints setReading() asked for so far. */
    int getRepaints() const noexcept { return repaints; }

    static constexpr float designWidth = 660.0f, designHeight = 110.0f;

    /** The counter's figures, every character as wide as the next. */
    static juce::Font digitFont (float height);
    /** How wide a string of figures is laid out: 0.76 x height a digit (or
        letter), 0.32 x height a ":", 0.24 x height a ".". */
    static float textWidth (const juce::String& text, float height);
    /** The characters of `text` in the counter's font, each centred in its
        cell (see textWidth()), the string starting at `left` on `baseline`. */
    static juce::GlyphArrangement arrange (const juce::String& text, float height, float left, float baseline);

    void paint (juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** What a screen reader reads. */
    juce::String valueText() const;

private:
    juce::AffineTransform faceTransform() const;

    Reading last;
    Shown shown;
    int repaints = 0;
    CachedLayer glass;      // the glass, the unlit segments and the captions
    CachedLayer litFigures; // what is lit now
};

} // namespace lorikeet::ui
