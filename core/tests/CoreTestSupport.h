#pragma once
// Shared by the core's tests (and the window kit's start-up tests): a
// scratch preferences folder and a reset of the process-wide state between
// tests, and the folders start-up looks at.

#include "core/KorvaneServices.h"
#include "core/gOstrelleGlobals.h"
#include "platform/Platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

inline void ResetCoreGlobals() {
  gSudo.clear();
  gSudoKill.clear();
  gCLIRoot.clear();
  gCDBuild = false;
  gRootPass = kNoPasswordGiven;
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
    KorvaneServices::ResetForTesting();
    platform::testing::SetPreferencesFolder(dir.path());
  }
  void TearDown() override {
    platform::testing::SetPreferencesFolder(std::nullopt);
    platform::testing::SetResourcesFolder(std::nullopt);
    platform::testing::SetRunningAsRoot(std::nullopt);
    platform::testing::SetOpener({});
    platform::testing::SetWriteFunction({});
    Korvane_SetPrefsRandomForTesting({});
    KorvaneServices::ResetForTesting();
    ResetCoreGlobals();
  }
  QTemporaryDir dir;
};

// Start-up against scratch folders as well: the Resources folder with the
// application's copies of the tools and the support folder with the
// installed ones, all of the same date; not running as root.
class StartupFixture : public CoreFixture {
 public:
  static constexpr const char* kTools[] = {"Extentor", "Slabshift", "Mapwright", "Tablewright"};

  void SetUp() override {
    CoreFixture::SetUp();
    resources = dir.filePath(QStringLiteral("Resources"));
    support = dir.filePath(QStringLiteral("support")) + u'/';
    ASSERT_TRUE(QDir().mkpath(resources));
    ASSERT_TRUE(QDir().mkpath(support));
    platform::testing::SetResourcesFolder(resources);
    platform::testing::SetSupportFolder(support);
    platform::testing::SetRunningAsRoot(false);
    for (const char* tool : kTools) {
      PutTool(resources + u'/' + QString::fromLatin1(tool), stamp);
      PutTool(support + QString::fromLatin1(tool), stamp);
    }
  }
  void TearDown() override {
    platform::testing::SetSupportFolder(std::nullopt);
    CoreFixture::TearDown();
  }

  // A tool file with the given modification date.
  static void PutTool(const QString& path, const QDateTime& modified) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("#!/bin/sh\n");
    f.close();
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
  }

  const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1700000000);
  QString resources, support;
};
