#pragma once

#include <optional>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "model/Tape.h"
#include "model/TrackTimeMap.h"
#include "model/UndoHistory.h"

namespace lorikeet
{

/** The tape being worked on and everything that describes the user's view of
    it: the tape value, its undo history, the selection, the selected and armed
    tracks, the unsaved flags and the tape's file and name.

    The tape is a value. `apply` is the only way a new tape gets in: it keeps
    the undo step, marks what is unsaved and tells the listeners, who publish
    it to the player and repaint. Message thread only. */
class TapeDocument
{
public:
    enum class Mode
    {
        simple,
        advanced
    };

    /** What a change leaves unsaved. */
    enum class Unsaved
    {
        none,
        tape,       // the tape file (track names, order, the mix)
        takeAndTape // the take on the deck and the tape
    };

    /** How a change enters the undo history. */
    enum class Undo
    {
        none,         // no step of its own (live changes inside a gesture, growth while recording)
        step,         // the tape before the change becomes one step
        stepIfChanged // one step, dropped again when nothing changed
    };

    struct Change
    {
        Unsaved unsaved = Unsaved::takeAndTape;
        Undo undo = Undo::none;
        bool announce = true; // false: published quietly (a take growing while it records or loads)
    };

    struct Listener
    {
        virtual ~Listener() = default;
        /** A new tape, mode or selection is in place. `announced` is false for
            quiet growth, which needs publishing but no repaint message. */
        virtual void documentChanged (bool announced) = 0;
    };

    TapeDocument();

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    //==============================================================================
    // Reading
    const TapePtr& tape() const noexcept { return current; }
    Mode mode() const noexcept { return deckMode; }
    bool multitrack() const noexcept { return deckMode == Mode::advanced; }
    DeckRange selection() const noexcept { return selected; }
    int selectedTrack() const noexcept { return selectedIndex; }
    int armedTrack() const noexcept { return armedIndex; }
    bool isTakeUnsaved() const noexcept { return takeUnsaved; }
    bool isTapeUnsaved() const noexcept { return tapeUnsaved; }
    const juce::File& tapeFile() const noexcept { return file; }
    const juce::String& tapeName() const noexcept { return name; }
    const UndoHistory& history() const noexcept { return undoHistory; }
    /** Counts the whole tapes put in place (opened, replaced): what was
        bound to a track of the tape before is bound to nothing now. */
    uint64_t tapeGeneration() const noexcept { return generation; }

    /** The track the deck edits: track 1 in the one-take deck, else the selected one. */
    int currentTrack() const noexcept;
    const Track* currentTrackPtr() const noexcept;
    /** The current track's edit time on the deck. */
    TrackTimeMap deckMap() const noexcept;
    /** The deck's map of any track. */
    TrackTimeMap mapOf (const Track& track) const noexcept { return TrackTimeMap (track, multitrack(), current->rate); }

    /** The rate deck time counts at: the take's rate in the one-take deck, the tape's in the multitrack deck. */
    double deckRate() const noexcept;
    /** The deck has sound to play: track 1's take (one-take deck) or any take. */
    bool deckHasAudio() const noexcept;
    /** The end of the longest edit list on the deck (trimmed parts included). */
    int64_t deckLength() const noexcept;
    /** How far a selection or the playhead may reach. */
    DeckPosition selectionLimit() const noexcept;
    /** The current take's start and kept end on the deck; its end with the reverb's ring-out. */
    DeckPosition takeStartOnDeck() const noexcept;
    DeckPosition keptEndOnDeck() const noexcept;
    DeckPosition takeEndOnDeck() const noexcept;
    /** What PLAY plays with no selection: the tape's extent, or the kept take with its ring-out. */
    DeckRange playContent() const noexcept;
    /** The selection as an edit range of the current track. */
    EditRange selectionAsEditRange() const noexcept;
    /** Track 1's take holds sound that no file has yet. */
    bool hasUnsavedTake() const noexcept;
    /** The name the deck shows: the tape's (or "New tape"), or the take's. */
    juce::String displayName (bool recording) const;
    /** Whether quitting (or replacing the tape) now would lose unsaved work. */
    bool wouldLoseWork() const noexcept;

    //==============================================================================
    // The one writer
    void apply (TapeState next, Change change);
    /** The same for a tape that is already shared (putting back one kept from before). */
    void apply (TapePtr next, Change change);
    /** A track's edit list follows its take as it grows (recording, loading):
        published quietly unless `announce`; no undo step, nothing unsaved. */
    void growTrack (int index, bool announce);
    /** Puts a whole tape in place with a fresh history (an opened tape, a snapshot). */
    void replace (TapeState next, Mode newMode, bool unsaved);

    /** A gesture (drag, knob turn) is one undo step: begin keeps the tape as it
        is; end drops the step when nothing changed. */
    void beginGesture() { undoHistory.push (*current); }
    void endGesture() { undoHistory.dropIfUnchanged (*current); }
    /** Keeps the tape as an undo step now (returns a step the bound pushed out). */
    std::optional<TapeState> pushUndoStep() { return undoHistory.push (*current); }
    /** Cuts the history back to what it was before pushUndoStep. */
    void restoreHistory (size_t depth, std::optional<TapeState> evicted)
    {
        undoHistory.restoreDepth (depth, std::move (evicted));
    }
    /** Undo (forward false) or redo; false when there was no step. */
    bool stepHistory (bool forward);

    //==============================================================================
    // The view of the tape
    void setMode (Mode newMode);
    void setSelection (DeckRange range);
    void clearSelection() { setSelection ({}); }
    void selectTrack (int index);
    void armTrack (int index);
    /** Moves the selected and armed tracks as a track is removed or moved. */
    void setTrackIndices (int selectedTrack, int armedTrack);
    void markSaved (bool take, bool tapeToo);
    void setTakeUnsaved (bool unsaved) { takeUnsaved = unsaved; }
    void setTapeFile (const juce::File& f, const juce::String& tapeName)
    {
        file = f;
        name = tapeName;
    }

    /** Tracks a deck of this mode needs: 1 simple, 3 advanced. */
    void ensureTracks (TapeState& t) const;

private:
    void clampTrackIndices() noexcept;
    void changed (bool announced);

    Mode deckMode = Mode::simple;
    TapePtr current;
    UndoHistory undoHistory;
    DeckRange selected;
    uint64_t generation = 0;
    int selectedIndex = 0, armedIndex = 0;
    bool takeUnsaved = false, tapeUnsaved = false;
    juce::File file;
    juce::String name;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (TapeDocument)
};

} // namespace lorikeet
