/*
 * Keeps steps of callbacks on two stacks and builds the inverse of a step from whatever its
 * callbacks register while they run. run() takes a step off one stack, registerUndo() collects
 * into a separate step meanwhile, and that step lands on the opposite stack. Outside a run, an
 * action becomes a step of its own or joins the open group.
 */
#include "UndoManager.h"

namespace mv {

void UndoManager::push(std::deque<Step>& stack, Step step) {
  stack.push_back(std::move(step));
  if (levels_ > 0)
    while (stack.size() > levels_) stack.pop_front();
}

void UndoManager::registerUndo(Action action, const QString& actionName) {
  if (!action) return;
  // Tested before the group, so a running step's registrations go to its inverse even when a group
  // is open.
  if (state_ != State::Idle) {
    collecting_.actions.push_back(std::move(action));
    if (!actionName.isEmpty()) collecting_.name = actionName;
    return;
  }
  if (groupDepth_ > 0) {
    group_.actions.push_back(std::move(action));
    if (!actionName.isEmpty()) group_.name = actionName;
    return;
  }
  Step step;
  step.actions.push_back(std::move(action));
  step.name = actionName;
  push(undoStack_, std::move(step));
  redoStack_.clear();
  changed.fire();
}

bool UndoManager::run(std::deque<Step>& from, State state) {
  if (from.empty() || state_ != State::Idle) return false;
  // Moved into a local, so callbacks that change the stacks cannot destroy the actions being run.
  Step step = std::move(from.back());
  from.pop_back();
  state_ = state;
  abandoned_ = false;
  collecting_ = Step{};
  collecting_.name = step.name;
  for (auto it = step.actions.rbegin(); it != step.actions.rend() && !abandoned_; ++it) (*it)();
  state_ = State::Idle;
  Step inverse = std::move(collecting_);
  collecting_ = Step{};
  if (abandoned_) {
    // The step changed nothing: it stays where it was, and so does the other stack.
    abandoned_ = false;
    from.push_back(std::move(step));
    return false;
  }
  // Actions A, B undo as B, A and register B', A'; the redo runs these last to first, A' then B'.
  // A step that registers nothing leaves nothing to redo.
  if (!inverse.actions.empty()) {
    // The inverse of an undo is a redo step and vice versa; run() reverses, so
    // keep the registration order as it is.
    push(state == State::Undoing ? redoStack_ : undoStack_, std::move(inverse));
  }
  changed.fire();
  return true;
}

bool UndoManager::undo() { return run(undoStack_, State::Undoing); }
bool UndoManager::redo() { return run(redoStack_, State::Redoing); }

void UndoManager::abandonRunningStep() {
  if (state_ != State::Idle) abandoned_ = true;
}

void UndoManager::setLevelsOfUndo(std::size_t levels) {
  levels_ = levels;
  if (levels_ > 0) {
    while (undoStack_.size() > levels_) undoStack_.pop_front();
    while (redoStack_.size() > levels_) redoStack_.pop_front();
  }
  changed.fire();
}

void UndoManager::beginUndoGrouping() {
  if (groupDepth_++ == 0) group_ = Step{};
}

void UndoManager::endUndoGrouping() {
  if (groupDepth_ == 0) return;
  if (--groupDepth_ > 0) return;
  Step step = std::move(group_);
  group_ = Step{};
  // An empty group must not clear the redo stack.
  if (step.actions.empty()) return;
  push(undoStack_, std::move(step));
  redoStack_.clear();
  changed.fire();
}

void UndoManager::removeAllActions() {
  undoStack_.clear();
  redoStack_.clear();
  group_ = Step{};
  groupDepth_ = 0;
  changed.fire();
}

}  // namespace mv
