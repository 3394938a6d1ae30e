// A step that gives itself up while it runs leaves both stacks as they were.
#include <gtest/gtest.h>

#include "UndoManager.h"

namespace {

TEST(UndoManagerAbandon, AnAbandonedStepStaysAndWhatItRegisteredIsDropped) {
  mv::UndoManager um;
  int value = 0;
  um.registerUndo([&] { value = 1; });   // a good step underneath
  bool fail = true;
  int runs = 0;
  um.registerUndo([&] {
    ++runs;
    um.registerUndo([&] { value = 3; });  // its inverse, registered before it fails
    if (fail) {
      um.abandonRunningStep();
      return;
    }
    value = 2;
  });
  int changes = 0;
  const mv::Connection c = um.changed.connect([&] { ++changes; });

  EXPECT_FALSE(um.undo());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(um.undoCount(), 2u);
  EXPECT_EQ(um.redoCount(), 0u);
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(um.isUndoing());

  // The same step runs again next time; kept now, its inverse becomes the redo step.
  fail = false;
  EXPECT_TRUE(um.undo());
  EXPECT_EQ(value, 2);
  EXPECT_EQ(um.undoCount(), 1u);
  EXPECT_EQ(um.redoCount(), 1u);
  EXPECT_TRUE(um.redo());
  EXPECT_EQ(value, 3);
}

TEST(UndoManagerAbandon, AnAbandonedRedoStepStaysOnTheRedoStack) {
  mv::UndoManager um;
  bool fail = false;
  um.registerUndo([&] {
    um.registerUndo([&] {
      if (fail) um.abandonRunningStep();
    });
  });
  ASSERT_TRUE(um.undo());
  ASSERT_EQ(um.redoCount(), 1u);
  fail = true;
  EXPECT_FALSE(um.redo());
  EXPECT_EQ(um.undoCount(), 0u);
  EXPECT_EQ(um.redoCount(), 1u);
  EXPECT_TRUE(um.canRedo());
}

TEST(UndoManagerAbandon, OutsideAStepItDoesNothing) {
  mv::UndoManager um;
  int value = 0;
  um.abandonRunningStep();
  um.registerUndo([&] { value = 1; });
  EXPECT_TRUE(um.undo());
  EXPECT_EQ(value, 1);
  EXPECT_EQ(um.undoCount(), 0u);
  EXPECT_FALSE(um.undo());  // nothing left
}

}  // namespace
