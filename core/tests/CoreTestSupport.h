#pragma once
// Shared by the core's tests: a scratch preferences folder and a reset of
// the process-wide state between tests.

#include "core/KorvaneServices.h"
#include "core/gOstrelleGlobals.h"
#include "platform/Platform.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

inline void ResetCoreGlobals() {
  gSudo.clear();
  gSudoKill.clear();
  gCLIRoot.clear();
  gCDBuild = false;
  gRootPass = kNoPasswordPlaceholder;
  gDoQuit = false;
  gDoneStartup = false;
  gApplication_IsFront = false;
  myurl.clear();
  gInstallCLI.clear();
  gFirstRun = false;
  gPrefs_LastVersion.clear();
  gPrefsDisableFutureVersionChecks = false;
  ETPhoneHomeCaller = nullptr;
  logfilestream.reset();
}

// Every test of the fixture runs with its own empty preferences folder and
// the real write(2), and leaves the seams cleared.
class CoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ResetCoreGlobals();
    KorvaneServices::ResetToPlaceholders();
    platform::testing::SetPreferencesFolder(dir.path());
  }
  void TearDown() override {
    platform::testing::SetPreferencesFolder(std::nullopt);
    platform::testing::SetResourcesFolder(std::nullopt);
    platform::testing::SetRunningAsRoot(std::nullopt);
    platform::testing::SetOpener({});
    platform::testing::SetWriteFunction({});
    Korvane_SetPrefsRandomForTesting({});
    KorvaneServices::ResetToPlaceholders();
    ResetCoreGlobals();
  }
  QTemporaryDir dir;
};
