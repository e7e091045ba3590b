// The start-up tests' main: the application object itself (its Open event
// not raised, the tests raise it) with its menu handlers bound, for the run.

#include "core/KorvaneApp.h"
#include "core/MenuBar1.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  KorvaneApp* app = _NewAppInstance(argc, argv, false);
  _ApplicationAddMenuHandlers();
  const int status = RUN_ALL_TESTS();
  delete MenuBar1::Accessor();
  delete app;
  return status;
}
