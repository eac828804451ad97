/*
 * Keeps two stacks of named step pairs: running one side of an entry moves it to the other stack
 * if the step succeeds, and drops it otherwise.
 */
#include "Turnvale/main-window/ReorderUndoStack.h"

namespace turnvale {

void ReorderUndoStack::push(std::string actionName, Step undo, Step redo)
{
    undo_.push_back({std::move(actionName), std::move(undo), std::move(redo)});
    // Redo entries assume the state before this action, so they cannot follow it.
    redo_.clear();
    changed();
}

std::optional<std::string> ReorderUndoStack::undoActionName() const
{
    if (undo_.empty())
        return std::nullopt;
    return undo_.back().name;
}

std::optional<std::string> ReorderUndoStack::redoActionName() const
{
    if (redo_.empty())
        return std::nullopt;
    return redo_.back().name;
}

void ReorderUndoStack::undo()
{
    if (undo_.empty())
        return;
    // Taken off the stack before its step runs, so a step that touches the stack cannot invalidate
    // it.
    Entry entry = std::move(undo_.back());
    undo_.pop_back();
    if (entry.undo && entry.undo())
        redo_.push_back(std::move(entry));
    changed();
}

void ReorderUndoStack::redo()
{
    if (redo_.empty())
        return;
    Entry entry = std::move(redo_.back());
    redo_.pop_back();
    if (entry.redo && entry.redo())
        undo_.push_back(std::move(entry));
    changed();
}

void ReorderUndoStack::clear()
{
    if (undo_.empty() && redo_.empty())
        return;
    undo_.clear();
    redo_.clear();
    changed();
}

void ReorderUndoStack::changed()
{
    if (onChanged)
        onChanged();
}

} // namespace turnvale
