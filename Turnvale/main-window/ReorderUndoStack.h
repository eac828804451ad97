#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace turnvale {

// The window's undo stack for track reordering: a small stand-in for
// QUndoStack, which lives in QtGui and would pull it into the QtCore model.
// An undone action becomes redoable; a new action drops the redo side; an
// action that reports it could not apply (its session has gone) is dropped.
// Main thread.
class ReorderUndoStack {
public:
    // Each returns whether it applied.
    using Step = std::function<bool()>;

    void push(std::string actionName, Step undo, Step redo);
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    // The action names for the Edit menu ("Reorder Tracks"); none when empty.
    std::optional<std::string> undoActionName() const;
    std::optional<std::string> redoActionName() const;
    void undo();
    void redo();
    // Run when another session opens.
    void clear();

    // Told after every change, so a menu can refresh its items.
    std::function<void()> onChanged;

private:
    struct Entry {
        std::string name;
        Step undo;
        Step redo;
    };
    void changed();
    std::vector<Entry> undo_;
    std::vector<Entry> redo_;
};

} // namespace turnvale
