#include <gtest/gtest.h>

#include <vector>

#include "UndoManager.h"

namespace {

// A document with one integer whose every change registers its inverse, the
// way a window controller registers a snapshot of the state it replaces.
struct Document {
  mv::UndoManager& undo;
  int value = 0;
  void set(int v) {
    const int old = value;
    undo.registerUndo([this, old] { set(old); });
    value = v;
  }
};

TEST(UndoManager, UndoAndRedoWalkThroughTheSteps) {
  mv::UndoManager um;
  Document doc{um};
  doc.set(1);
  doc.set(2);
  EXPECT_TRUE(um.canUndo());
  EXPECT_FALSE(um.canRedo());
  um.undo();
  EXPECT_EQ(doc.value, 1);
  EXPECT_TRUE(um.canRedo());  // registering while undoing filled the redo stack
  um.undo();
  EXPECT_EQ(doc.value, 0);
  EXPECT_FALSE(um.canUndo());
  um.redo();
  EXPECT_EQ(doc.value, 1);
  EXPECT_TRUE(um.canUndo());  // registering while redoing is an undo step again
  EXPECT_TRUE(um.canRedo());  // and keeps the rest of the redo stack
  um.redo();
  EXPECT_EQ(doc.value, 2);
  EXPECT_FALSE(um.canRedo());
  um.undo();
  EXPECT_EQ(doc.value, 1);
}

TEST(UndoManager, NewRegistrationClearsRedo) {
  mv::UndoManager um;
  Document doc{um};
  doc.set(1);
  doc.set(2);
  um.undo();
  ASSERT_TRUE(um.canRedo());
  doc.set(5);
  EXPECT_FALSE(um.canRedo());
  um.redo();  // nothing to redo: nothing happens
  EXPECT_EQ(doc.value, 5);
}

TEST(UndoManager, LevelLimitDropsTheOldestSteps) {
  mv::UndoManager um;
  um.setLevelsOfUndo(10);
  Document doc{um};
  for (int i = 1; i <= 11; ++i) doc.set(i);
  EXPECT_EQ(um.undoCount(), 10u);
  while (um.canUndo()) um.undo();
  EXPECT_EQ(doc.value, 1);  // the step back to 0 was the oldest and is gone
  EXPECT_EQ(um.redoCount(), 10u);
}

TEST(UndoManager, EmptyHistoryDoesNothing) {
  mv::UndoManager um;
  int changes = 0;
  auto c = um.changed.connect([&] { ++changes; });
  um.undo();
  um.redo();
  EXPECT_EQ(changes, 0);
}

TEST(UndoManager, RemoveAllActionsEmptiesBothStacks) {
  mv::UndoManager um;
  Document doc{um};
  doc.set(1);
  doc.set(2);
  um.undo();
  um.removeAllActions();
  EXPECT_FALSE(um.canUndo());
  EXPECT_FALSE(um.canRedo());
}

TEST(UndoManager, GroupIsOneStepUndoneInReverseOrder) {
  mv::UndoManager um;
  std::vector<int> log;
  um.beginUndoGrouping();
  um.registerUndo([&] { log.push_back(1); });
  um.registerUndo([&] { log.push_back(2); });
  um.endUndoGrouping();
  EXPECT_EQ(um.undoCount(), 1u);
  um.undo();
  EXPECT_EQ(log, (std::vector<int>{2, 1}));
}

}  // namespace
