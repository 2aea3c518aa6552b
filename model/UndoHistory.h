#pragma once

#include <deque>
#include <optional>

#include "model/Tape.h"

namespace lorikeet
{

/** Undo and redo as two stacks of whole tapes. A tape copy shares its takes,
    so a step costs track values and edit lists, never audio. */
class UndoHistory
{
public:
    static constexpr size_t maxSteps = 300;

    /** Appends a step and clears the redo stack. Returns the oldest step when
        the bound pushed it out, so a caller can put it back. */
    std::optional<TapeState> push (const TapeState& tape);

    /** Drops the newest step when it equals the tape (a gesture that changed
        nothing). Returns true when a step was dropped. */
    bool dropIfUnchanged (const TapeState& tape);

    /** Takes the newest undo step, putting `current` on the redo stack. */
    [[nodiscard]] std::optional<TapeState> undo (const TapeState& current);
    /** Takes the newest redo step, putting `current` on the undo stack. */
    [[nodiscard]] std::optional<TapeState> redo (const TapeState& current);

    /** Cuts the undo stack back to `depth` steps, puts back a step that was
        pushed out meanwhile (at the bottom) and clears the redo stack. */
    void restoreDepth (size_t depth, std::optional<TapeState> evicted);

    void clear();

    size_t undoDepth() const noexcept { return undoStack.size(); }
    size_t redoDepth() const noexcept { return redoStack.size(); }
    bool canUndo() const noexcept { return ! undoStack.empty(); }
    bool canRedo() const noexcept { return ! redoStack.empty(); }
    const TapeState* newestUndo() const noexcept { return undoStack.empty() ? nullptr : &undoStack.back(); }

private:
    std::deque<TapeState> undoStack; // oldest first
    std::deque<TapeState> redoStack; // oldest first
};

} // namespace lorikeet
