#pragma once

#include "ui/waveform/WaveformView.h"

namespace lorikeet::ui
{

/** What the view reads from the session for one paint or one mouse event,
    read once so that every part of it agrees. */
struct WaveformView::Facts
{
    TapePtr tape; // keeps the track alive while it is looked at
    const Track* track = nullptr;
    std::optional<TrackTimeMap> map;
    Session::Mode mode = Session::Mode::simple;
    Session::State state = Session::State::empty;

    bool hasTake = false;   // the track holds a take with at least one frame
    bool hasSound = false;  // the deck has sound to play
    bool recording = false; // a recording runs (or waits)
    bool waitingForSound = false;
    bool recordingThis = false; // this view's track is the one being recorded
    bool selected = true;       // the deck, or the selected lane
    bool editable = false;      // the take may be edited here now
    bool playing = false;

    double deckRate = 48000.0;
    double takeRate = 48000.0;
    DeckRange selection;
    DeckPosition playhead;
    double extent = 48000.0;

    const TakeEdits& edits() const { return track->edits; }
    /** The deck position of an edit position. */
    double deckOf (double edit) const { return map->exactDeck (edit); }
};

} // namespace lorikeet::ui
