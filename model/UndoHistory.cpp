/*
 * Keeps two deques of whole tape snapshots, newest at the back: push records a state, undo and
 * redo swap the caller's current state with the newest entry of one stack, and restoreDepth rolls
 * a push back, re-inserting the step it evicted.
 */
#include "model/UndoHistory.h"

namespace lorikeet
{

std::optional<TapeState> UndoHistory::push (const TapeState& tape)
{
    std::optional<TapeState> evicted;
    undoStack.push_back (tape);
    if (undoStack.size() > maxSteps)
    {
        // Returning the evicted oldest step lets restoreDepth take this push back exactly.
        evicted = std::move (undoStack.front());
        undoStack.pop_front();
    }
    redoStack.clear();
    return evicted;
}

bool UndoHistory::dropIfUnchanged (const TapeState& tape)
{
    if (! undoStack.empty() && undoStack.back() == tape)
    {
        undoStack.pop_back();
        return true;
    }
    return false;
}

std::optional<TapeState> UndoHistory::undo (const TapeState& current)
{
    if (undoStack.empty())
        return std::nullopt;
    redoStack.push_back (current);
    auto step = std::move (undoStack.back());
    undoStack.pop_back();
    return step;
}

std::optional<TapeState> UndoHistory::redo (const TapeState& current)
{
    if (redoStack.empty())
        return std::nullopt;
    // Redo only gives back steps that undo took, so this cannot pass the bound.
    undoStack.push_back (current);
    auto step = std::move (redoStack.back());
    redoStack.pop_back();
    return step;
}

void UndoHistory::restoreDepth (size_t depth, std::optional<TapeState> evicted)
{
    // From depth 300 after an evicting push, trimming to 299 drops the new step and the evicted
    // one goes back underneath, restoring the original 300.
    if (evicted.has_value() && depth > 0)
    {
        // The step the bound pushed out sat below everything now on the stack.
        while (undoStack.size() > depth - 1)
            undoStack.pop_back();
        undoStack.push_front (std::move (*evicted));
    }
    while (undoStack.size() > depth)
        undoStack.pop_back();
    redoStack.clear();
}

void UndoHistory::clear()
{
    undoStack.clear();
    redoStack.clear();
}

} // namespace lorikeet
