// The add and shift chain tests: one QApplication for the run, with the
// application's one menu bar built.

#include "core/MenuBar1.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  MenuBar1::Accessor();
  return RUN_ALL_TESTS();
}
