// One Qt application object for the whole test binary: tests of sockets and queued calls need an
// event loop to run in, tests of widgets (the menu bar) a widget application. No display is needed:
// widgets are made off screen.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
