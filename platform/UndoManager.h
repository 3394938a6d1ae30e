#pragma once
// An undo manager with the usual desktop semantics:
// - registerUndo() outside undo and redo pushes a step on the undo stack and
//   clears the redo stack;
// - while undo() runs a step, what that step registers becomes the redo step;
// - while redo() runs a step, what it registers becomes the undo step again
//   (the redo stack is kept);
// - at most levelsOfUndo() steps are kept on each stack (0: no limit); the
//   oldest go first.
// Steps registered between beginUndoGrouping() and endUndoGrouping() form one
// step (undone in reverse order of registration).

#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "Signal.h"

namespace mv {

class UndoManager {
 public:
  using Action = std::function<void()>;

  UndoManager() = default;
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  void registerUndo(Action action, const QString& actionName = {});

  bool canUndo() const { return !undoStack_.empty(); }
  bool canRedo() const { return !redoStack_.empty(); }
  // Both do nothing when there is nothing to undo or redo, or while a step runs.
  // They return true when a step ran and was kept (false also when the step
  // gave itself up, see abandonRunningStep()).
  bool undo();
  bool redo();
  // Called by a step while it runs, when it could not be carried out and
  // changed nothing: the step goes back on the stack it came from and what it
  // registered is dropped, so both stacks stay as they were. (For a grouped
  // step, the actions that ran before are not taken back.)
  void abandonRunningStep();

  bool isUndoing() const { return state_ == State::Undoing; }
  bool isRedoing() const { return state_ == State::Redoing; }

  void setLevelsOfUndo(std::size_t levels);
  std::size_t levelsOfUndo() const { return levels_; }
  std::size_t undoCount() const { return undoStack_.size(); }
  std::size_t redoCount() const { return redoStack_.size(); }
  QString undoActionName() const { return undoStack_.empty() ? QString() : undoStack_.back().name; }
  QString redoActionName() const { return redoStack_.empty() ? QString() : redoStack_.back().name; }

  void beginUndoGrouping();
  void endUndoGrouping();

  void removeAllActions();

  // Fired after every change of either stack.
  Signal<> changed;

 private:
  struct Step {
    std::vector<Action> actions;  // run last to first
    QString name;
  };
  enum class State { Idle, Undoing, Redoing };

  void push(std::deque<Step>& stack, Step step);
  bool run(std::deque<Step>& from, State state);

  std::deque<Step> undoStack_, redoStack_;
  std::size_t levels_ = 0;
  State state_ = State::Idle;
  int groupDepth_ = 0;
  Step group_;
  // While a step runs, what it registers is collected here.
  Step collecting_;
  bool abandoned_ = false;
};

}  // namespace mv
