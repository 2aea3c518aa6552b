/*
 * Holds the tape as an immutable shared value and the view state around it: mode, selection,
 * selected and armed track, unsaved flags and undo history. Every new tape goes through apply,
 * replace, growTrack, stepHistory or setMode; each swaps `current` for a fresh shared pointer, so
 * a snapshot taken earlier keeps the old tape. Each of these except growTrack's quiet path
 * re-clamps the track indices against the new track count and then calls changed, which tells
 * every listener. The reading methods branch on the mode: the one-take deck looks only at track 1,
 * the multitrack deck at every track or the tape's extent.
 */
#include "session/TapeDocument.h"

#include <algorithm>

namespace lorikeet
{

// deckMode starts as simple, so the fresh tape gets exactly one track.
TapeDocument::TapeDocument()
{
    TapeState fresh;
    ensureTracks (fresh);
    current = std::make_shared<const TapeState> (std::move (fresh));
}

//==============================================================================
// Reading

int TapeDocument::currentTrack() const noexcept
{
    // The one-take deck always edits track 1.
    if (deckMode == Mode::simple || current->tracks.empty())
        return 0;
    // selectedIndex is clamped here too, so a value out of range still gives a real track.
    return juce::jlimit (0, (int) current->tracks.size() - 1, selectedIndex);
}

const Track* TapeDocument::currentTrackPtr() const noexcept
{
    const int index = currentTrack();
    // Catches the empty tape, where currentTrack returns 0 but there is no track 0.
    if (index < 0 || index >= (int) current->tracks.size())
        return nullptr;
    return &current->tracks[(size_t) index];
}

TrackTimeMap TapeDocument::deckMap() const noexcept
{
    if (const auto* t = currentTrackPtr())
        return mapOf (*t);
    // With no track, a default Track gives an empty map instead of a null.
    return mapOf (Track());
}

double TapeDocument::deckRate() const noexcept
{
    // The one-take deck counts at its take's own rate; with no take it falls back to the tape's
    // rate.
    if (deckMode == Mode::simple && ! current->tracks.empty() && current->tracks[0].hasTake())
        return current->tracks[0].take->sampleRate;
    return current->rate;
}

bool TapeDocument::deckHasAudio() const noexcept
{
    if (deckMode == Mode::simple)
        return ! current->tracks.empty() && current->tracks[0].hasTake() && current->tracks[0].take->length() > 0;
    for (auto& t : current->tracks)
        if (t.hasTake() && t.take->length() > 0)
            return true;
    return false;
}

int64_t TapeDocument::deckLength() const noexcept
{
    if (deckMode == Mode::simple)
    {
        if (current->tracks.empty() || ! current->tracks[0].hasTake())
            return 0;
        // wholeEnd includes trimmed parts, so the deck can show and reach them.
        return mapOf (current->tracks[0]).wholeEnd().frames;
    }
    int64_t longest = 0;
    for (auto& t : current->tracks)
        if (t.hasTake())
            longest = std::max (longest, mapOf (t).wholeEnd().frames);
    return longest;
}

DeckPosition TapeDocument::selectionLimit() const noexcept
{
    int64_t limit = deckLength();
    // The multitrack deck may also reach the tape's extent, even past the longest take.
    if (deckMode == Mode::advanced)
        limit = std::max (limit, current->extent().end);
    return DeckPosition (limit);
}

DeckPosition TapeDocument::takeStartOnDeck() const noexcept
{
    auto* t = currentTrackPtr();
    if (t == nullptr || ! t->hasTake())
        return {};
    return mapOf (*t).kept().start;
}

DeckPosition TapeDocument::keptEndOnDeck() const noexcept
{
    auto* t = currentTrackPtr();
    if (t == nullptr || ! t->hasTake())
        return {};
    return mapOf (*t).kept().end;
}

DeckPosition TapeDocument::takeEndOnDeck() const noexcept
{
    auto* t = currentTrackPtr();
    if (t == nullptr || ! t->hasTake())
        return {};
    // The ring-out counts at the deck's rate (track 1's take in the one-take deck).
    return keptEndOnDeck() + t->reverbTail (deckRate());
}

DeckRange TapeDocument::playContent() const noexcept
{
    if (deckMode == Mode::advanced)
        return DeckRange::of (current->extent());
    if (current->tracks.empty() || ! current->tracks[0].hasTake())
        return {};
    // Only the kept part plus the ring-out, not trimmed parts.
    return mapOf (current->tracks[0]).keptWithTail();
}

EditRange TapeDocument::selectionAsEditRange() const noexcept
{
    auto* t = currentTrackPtr();
    if (t == nullptr)
        return {};
    // The deck selection turned into the current track's edit time; with no track the range is
    // empty.
    return mapOf (*t).toEdit (selected);
}

bool TapeDocument::hasUnsavedTake() const noexcept
{
    // A take of length 0 never counts as unsaved work.
    return takeUnsaved && ! current->tracks.empty() && current->tracks[0].hasTake()
           && current->tracks[0].take->length() > 0;
}

juce::String TapeDocument::displayName (bool recording) const
{
    // The multitrack deck shows the tape's name, "New tape" once it has audio or is recording,
    // else nothing; the simple deck shows track 1's take name.
    if (deckMode == Mode::advanced)
    {
        if (name.isNotEmpty())
            return name;
        if (current->hasAudio() || recording)
            return "New tape";
        return {};
    }
    if (current->tracks.empty())
        return {};
    return current->tracks[0].takeName;
}

bool TapeDocument::wouldLoseWork() const noexcept
{
    // Nothing to lose when neither the deck nor any track holds audio.
    if (! deckHasAudio() && ! current->hasAudio())
        return false;
    // The multitrack deck only checks the tape flag.
    if (deckMode == Mode::advanced)
        return deckHasAudio() && tapeUnsaved;
    if (deckHasAudio() && takeUnsaved)
        return true;
    // Tracks 2-16 keep their audio while the one-take deck shows track 1.
    if (tapeUnsaved)
        for (size_t i = 1; i < current->tracks.size(); ++i)
            if (current->tracks[i].hasTake() && current->tracks[i].take->length() > 0)
                return true;
    return false;
}

//==============================================================================
// The one writer

void TapeDocument::apply (TapeState next, Change change)
{
    apply (std::make_shared<const TapeState> (std::move (next)), change);
}

void TapeDocument::apply (TapePtr next, Change change)
{
    jassert (next != nullptr);
    // Pushing and then dropping the same state leaves no step, but the push still ends any redo.
    if (change.undo == Undo::stepIfChanged && *next == *current)
    {
        // Nothing changed: the step is pushed and dropped, as a gesture that
        // changed nothing (this still ends any redo).
        undoHistory.push (*current);
        undoHistory.dropIfUnchanged (*current);
        return;
    }
    // The step keeps the tape before the change, so undo returns to it.
    if (change.undo != Undo::none)
        undoHistory.push (*current);

    current = std::move (next);
    // takeAndTape sets both flags; none leaves both as they were.
    if (change.unsaved == Unsaved::takeAndTape)
        takeUnsaved = tapeUnsaved = true;
    else if (change.unsaved == Unsaved::tape)
        tapeUnsaved = true;
    // The new tape may have fewer tracks, so the indices are pulled back inside it.
    clampTrackIndices();
    changed (change.announce);
}

void TapeDocument::growTrack (int index, bool announce)
{
    if (index < 0 || index >= (int) current->tracks.size())
        return;
    const auto& track = current->tracks[(size_t) index];
    if (! track.hasTake())
        return;
    const auto length = track.take->length();
    // Returns early when the edit list already covers the take: trimOut reaches at least the
    // take's length and the total equals it.
    if (length <= track.edits.trimOut && track.edits.totalLength() == length)
        return;
    TapeState copy = *current;
    // The edit list is rebuilt for the whole new length, not extended.
    copy.tracks[(size_t) index].edits = TakeEdits::forLength (length);
    // No undo step and nothing marked unsaved; announce only decides whether listeners treat it as
    // quiet.
    apply (std::move (copy), { Unsaved::none, Undo::none, announce });
}

void TapeDocument::replace (TapeState next, Mode newMode, bool unsaved)
{
    // Set before ensureTracks, which reads deckMode to pick 1 or 3 tracks.
    deckMode = newMode;
    ensureTracks (next);
    current = std::make_shared<const TapeState> (std::move (next));
    undoHistory.clear();
    // Tells holders of track bindings that the whole tape changed.
    ++generation;
    takeUnsaved = tapeUnsaved = unsaved;
    selected = {};
    clampTrackIndices();
    changed (true);
}

bool TapeDocument::stepHistory (bool forward)
{
    // UndoHistory returns the state to go to, or nothing when there is no step in that direction.
    auto step = forward ? undoHistory.redo (*current) : undoHistory.undo (*current);
    if (! step)
        return false;
    current = std::make_shared<const TapeState> (std::move (*step));
    // Both flags are set, even if the step lands on the state last saved.
    takeUnsaved = tapeUnsaved = true;
    clampTrackIndices();
    selected = {};
    changed (true);
    return true;
}

//==============================================================================
// The view of the tape

void TapeDocument::setMode (Mode newMode)
{
    // Set first so ensureTracks adds up to 3 tracks for the advanced deck; going back to simple
    // removes none.
    deckMode = newMode;
    TapeState copy = *current;
    ensureTracks (copy);
    // A new pointer is published even when no track was added, so listeners always see a fresh
    // tape after a mode change.
    current = std::make_shared<const TapeState> (std::move (copy));
    clampTrackIndices();
    selected = {};
    changed (true);
}

void TapeDocument::setSelection (DeckRange range)
{
    // The limit is at least 0, so clamping never gets a negative upper bound.
    const auto limit = DeckPosition::max ({}, selectionLimit());
    const auto start = DeckPosition::clamp (range.start, {}, limit);
    // The end never comes before the start: {500, 200} with limit 1000 gives {500, 500}.
    const auto end = DeckPosition::max (start, DeckPosition::clamp (range.end, {}, limit));
    if (start == selected.start && end == selected.end)
        return;
    selected = { start, end };
    changed (true);
}

void TapeDocument::selectTrack (int index)
{
    // An empty tape clamps to 0; a selection that stays the same sends no message.
    const int clamped = juce::jlimit (0, std::max (0, (int) current->tracks.size() - 1), index);
    if (clamped == selectedIndex)
        return;
    selectedIndex = clamped;
    changed (true);
}

void TapeDocument::armTrack (int index)
{
    // Unlike selectTrack, this announces even when the armed track stays the same.
    armedIndex = juce::jlimit (0, std::max (0, (int) current->tracks.size() - 1), index);
    changed (true);
}

void TapeDocument::setTrackIndices (int selectedTrack, int armedTrack)
{
    // Sets both without telling listeners; the change that moved the tracks announces.
    selectedIndex = selectedTrack;
    armedIndex = armedTrack;
    clampTrackIndices();
}

void TapeDocument::markSaved (bool take, bool tapeToo)
{
    // Each flag is only ever cleared here, never set.
    if (take)
        takeUnsaved = false;
    if (tapeToo)
        tapeUnsaved = false;
}

void TapeDocument::ensureTracks (TapeState& t) const
{
    // Only adds tracks; a tape with more tracks keeps them.
    const size_t wanted = deckMode == Mode::advanced ? 3 : 1;
    while (t.tracks.size() < wanted)
        t.addTrack();
}

void TapeDocument::clampTrackIndices() noexcept
{
    // With no tracks, last is 0 and both indices become 0.
    const int last = std::max (0, (int) current->tracks.size() - 1);
    selectedIndex = juce::jlimit (0, last, selectedIndex);
    armedIndex = juce::jlimit (0, last, armedIndex);
}

// The framework's list keeps a pointer to the iterator of a call only while
// that call runs; GCC 12 takes it for a dangling pointer once it inlines the call.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
void TapeDocument::changed (bool announced)
{
    // `announced` is passed on as is; every listener is called, quiet growth included.
    listeners.call ([announced] (Listener& l) { l.documentChanged (announced); });
}
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace lorikeet
