// Runs the tests inside a QApplication on the offscreen platform (no display
// needed), with a scratch home folder (no test touches the user's own files).
#include <QApplication>
#include <gtest/gtest.h>

#include "../support/TestHome.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const testsupport::ScratchHome home;
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
