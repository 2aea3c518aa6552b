#pragma once

#include <juce_graphics/juce_graphics.h>

#include "model/TimeBases.h"
#include "ui/waveform/ViewRange.h"

namespace lorikeet::ui
{

/** What a time ruler marks besides its ticks. */
struct RulerMarks
{
    double deckRate = 48000.0;
    bool withTimes = false; // the tape has sound or a recording runs: ticks and times
    DeckRange selection;
    DeckPosition playhead;
};

/** Draws the time ruler into `area`: a dark strip with a baseline, labelled
    major ticks at a step that keeps the labels apart, minor ticks, the
    selection as a band along the bottom and the playhead as a small
    triangle. Times lie where `range` puts them, counted from `waveLeft`.
    The deck's waveform and the lanes draw the same ruler. */
void paintTimeRuler (juce::Graphics& g, juce::Rectangle<int> area, const ViewRange& range, double waveLeft,
                     const RulerMarks& marks);

} // namespace lorikeet::ui
