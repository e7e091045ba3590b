/*
 * Builds a throwaway installation in a temporary folder before each test and points the platform's
 * folder lookups, the manifest, the document opener and the quit call at it. SetUp writes the
 * small programs and takes the manifest's digests from the same bytes, so an untouched copy
 * matches until a test changes it. Opened documents and quit requests end up in opened and quits
 * instead of taking effect. A derived fixture runs this SetUp before its own and this TearDown
 * after its own.
 */
#pragma once
// Shared by the installer's window tests: scratch folders for the
// application's copies, the support folder, the commands' folder and the
// preferences, a manifest of small programs of known digests, and the
// process-wide state reset around each test.

#include "core/KorvaneServices.h"
#include "core/gOstrelleGlobals.h"
#include "install/InstallManifest.h"
#include "install/gToolWindow.h"
#include "platform/Platform.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    copies = dir.filePath(QStringLiteral("copies"));
    // These two paths end in a slash, so a test can append a program's name directly; copies and
    // prefs have none.
    support = dir.filePath(QStringLiteral("libexec/ostrelle")) + u'/';
    commands = dir.filePath(QStringLiteral("sbin")) + u'/';
    prefs = dir.filePath(QStringLiteral("prefs"));
    // The support and commands folders are left unmade, so a test can tell from their absence that
    // nothing was installed.
    for (const QString& d : {copies, prefs}) ASSERT_TRUE(QDir().mkpath(d));
    QList<InstallItem> items;
    for (const char* name : {"Extentor", "Slabshift", "disktool"}) {
      const QByteArray bytes = QByteArray("#!/bin/sh\necho ") + name + '\n';
      QFile f(copies + u'/' + QString::fromLatin1(name));
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(bytes);
      items.push_back({QString::fromLatin1(name), name[0] == 'd' ? InstallItem::Command : InstallItem::Tool,
                       QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()});
    }
    InstallManifest::testing::SetItems(items);
    platform::testing::SetResourcesFolder(copies);
    platform::testing::SetSupportFolder(support);
    platform::testing::SetCommandFolder(commands);
    platform::testing::SetPreferencesFolder(prefs);
    // The lambda holds this fixture, so TearDown has to replace it before the fixture goes away.
    platform::testing::SetOpener([this](bool, const QString& t) { opened << t; });
    gToolWindow::SetQuitForTesting([this] { ++quits; });
    gRootPass = kNoPasswordGiven;
    gDoQuit = false;
    myurl = QStringLiteral("Korvane Help.pdf");
    gInstallCLI = {QStringLiteral("Extentor"), QStringLiteral("Slabshift")};
    Global_SetCommandPrefixes(false);
  }
  void TearDown() override {
    gToolWindow::SetQuitForTesting({});
    gToolWindow::SetShellFactoryForTesting({});
    gToolWindow::SetOpenedHookForTesting({});
    InstallManifest::testing::SetItems(std::nullopt);
    platform::testing::SetResourcesFolder(std::nullopt);
    platform::testing::SetSupportFolder(std::nullopt);
    platform::testing::SetCommandFolder(std::nullopt);
    platform::testing::SetPreferencesFolder(std::nullopt);
    platform::testing::SetOpener({});
    gRootPass = kNoPasswordGiven;
    gDoQuit = false;
    gInstallCLI.clear();
    KorvaneServices::ResetForTesting();
  }
  QTemporaryDir dir;
  QString copies, support, commands, prefs;
  QStringList opened;
  int quits = 0;
};
