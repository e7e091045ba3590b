// The Debian package's removal as root on this machine: the package made
// from this build is installed, the installer's root step puts the tools and
// the commands in place (the same lines the installer window runs, as root),
// and removing the package takes them away again - each only while it is the
// file the installer wrote, so files of another origin under the same names,
// and the support folder holding one, stay.
//
// The test works in the real folders (the package's script names them), so
// it keeps what they held before: it moves it aside first and puts it back
// at the end, and it purges the package, whatever happened in between. It
// skips where Korvane's package is installed already.

#include "install/InstallCommands.h"
#include "install/InstallManifest.h"
#include "BoundedProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString kBuild = qEnvironmentVariable("KORVANE_BINARY_DIR");
const QString kSupport = QStringLiteral("/usr/local/libexec/ostrelle");
const QString kCommands = QStringLiteral("/usr/local/sbin");
const QString kCopies = QStringLiteral("/usr/libexec/korvane");

bool PackageInstalled() {
  const Outcome s = Execute(QStringLiteral("dpkg-query"), {"-W", "-f=${Status}", "korvane"}, 30000);
  return s.status == 0 && s.output.contains("installed") && !s.output.contains("not-installed");
}

QByteArray Content(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool Put(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

class PackageRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (it installs and removes the package)";
    for (const char* tool : {"dpkg", "dpkg-query", "cpack", "sha256sum"})
      if (Execute(QStringLiteral("/bin/sh"), {"-c", QStringLiteral("command -v %1").arg(QLatin1String(tool))}).status != 0)
        GTEST_SKIP() << tool << " is missing";
    if (PackageInstalled()) GTEST_SKIP() << "Korvane's package is installed on this machine; it is left alone";
    ASSERT_FALSE(kBuild.isEmpty());
    ASSERT_TRUE(scratch.isValid());
    ASSERT_FALSE(InstallManifest::Built().isEmpty());
    // What the folders held before: moved aside, put back in TearDown.
    saved = scratch.filePath(QStringLiteral("saved"));
    ASSERT_TRUE(QDir().mkpath(saved + "/sbin"));
    if (QFileInfo(kSupport).exists() || QFileInfo(kSupport).isSymLink()) {
      ASSERT_EQ(Execute(QStringLiteral("mv"), {"--", kSupport, saved + "/support"}).status, 0);
      movedSupport = true;
    }
    for (const InstallItem& item : InstallManifest::Built()) {
      if (item.kind != InstallItem::Command) continue;
      const QString path = kCommands + u'/' + item.name;
      if (QFileInfo(path).exists() || QFileInfo(path).isSymLink()) {
        ASSERT_EQ(Execute(QStringLiteral("mv"), {"--", path, saved + "/sbin/" + item.name}).status, 0);
        movedCommands << item.name;
      }
    }
    const QString out = scratch.filePath(QStringLiteral("deb"));
    const Outcome pack = Execute(QStringLiteral("cpack"), {"-G", "DEB", "-B", out, "--config", kBuild + "/CPackConfig.cmake"},
                             240000);
    ASSERT_EQ(pack.status, 0) << pack.output.toStdString();
    const QStringList debs = QDir(out).entryList({"korvane_*.deb"}, QDir::Files);
    ASSERT_EQ(debs.size(), 1) << pack.output.toStdString();
    deb = out + u'/' + debs[0];
  }

  void TearDown() override {
    if (::geteuid() != 0 || saved.isEmpty()) return;
    // Whatever happened: the package goes, the folders get their old content.
    if (PackageInstalled()) Execute(QStringLiteral("dpkg"), {"--purge", "korvane"});
    Execute(QStringLiteral("rm"), {"-rf", "--", kSupport});
    for (const InstallItem& item : InstallManifest::Built())
      if (item.kind == InstallItem::Command) Execute(QStringLiteral("rm"), {"-f", "--", kCommands + u'/' + item.name});
    if (movedSupport) Execute(QStringLiteral("mv"), {"--", saved + "/support", kSupport});
    for (const QString& name : movedCommands) Execute(QStringLiteral("mv"), {"--", saved + "/sbin/" + name, kCommands + u'/' + name});
  }

  // dpkg -i, then the installer's root step from the package's copies.
  void InstallAndRunTheInstaller() {
    // The test is about the maintainer scripts, not about the machine's
    // libraries: dependencies are not asked for.
    const Outcome install = Execute(QStringLiteral("dpkg"), {"-i", "--force-depends", deb});
    ASSERT_EQ(install.status, 0) << install.output.toStdString();
    ASSERT_TRUE(PackageInstalled());
    const auto plan = InstallCommands::Plan(InstallManifest::Built(), kCopies, kSupport, kCommands);
    ASSERT_TRUE(plan.has_value());
    ASSERT_TRUE(InstallCommands::DamagedCopies(*plan).isEmpty());
    QByteArray said;
    for (const QString& line : InstallCommands::InstallLines(*plan, kSupport, kCommands, QString()))
      said += Execute(QStringLiteral("/bin/bash"), {"-c", line}, 60000).output;
    for (int i = 0; i < InstallCommands::VerifiedCount(*plan); ++i)
      ASSERT_TRUE(said.contains(InstallCommands::VerifiedMarker(i) + '\n')) << i << "\n" << said.toStdString();
  }

  Outcome Remove() { return Execute(QStringLiteral("dpkg"), {"-r", "korvane"}); }

  QTemporaryDir scratch;
  QString saved, deb;
  bool movedSupport = false;
  QStringList movedCommands;
};

TEST_F(PackageRemoval, TakesAwayWhatTheInstallerPutThereAndNothingElse) {
  // Round one: two files of another origin under the installer's names (a
  // tool and a command) and one beside the tools.
  InstallAndRunTheInstaller();
  const QByteArray foreign = "#!/bin/sh\necho not Korvane's\n";
  const QString foreignTool = kSupport + "/Slabshift", foreignCommand = kCommands + "/newfs_msdos",
                notes = kSupport + "/notes.txt";
  ASSERT_TRUE(Put(foreignTool, foreign));
  ASSERT_TRUE(Put(foreignCommand, foreign));
  ASSERT_TRUE(Put(notes, "mine"));
  const Outcome removed = Remove();
  ASSERT_EQ(removed.status, 0) << removed.output.toStdString();
  EXPECT_FALSE(PackageInstalled());
  EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/usr/bin/korvane")));
  for (const InstallItem& item : InstallManifest::Built()) {
    const QString path = (item.kind == InstallItem::Tool ? kSupport : kCommands) + u'/' + item.name;
    if (path == foreignTool || path == foreignCommand) {
      EXPECT_EQ(Content(path), foreign) << path.toStdString();
    } else {
      EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    }
  }
  EXPECT_EQ(Content(notes), QByteArray("mine"));
  EXPECT_TRUE(removed.output.contains("not the file Korvane installed")) << removed.output.toStdString();

  // Round two: nothing of another origin; the support folder goes too.
  for (const QString& path : {foreignTool, foreignCommand, notes}) ASSERT_TRUE(QFile::remove(path));
  InstallAndRunTheInstaller();
  ASSERT_TRUE(QFileInfo(kSupport).isDir());
  const Outcome again = Remove();
  ASSERT_EQ(again.status, 0) << again.output.toStdString();
  EXPECT_FALSE(QFileInfo::exists(kSupport));
  for (const InstallItem& item : InstallManifest::Built()) {
    if (item.kind == InstallItem::Command) {
      EXPECT_FALSE(QFileInfo::exists(kCommands + u'/' + item.name)) << item.name.toStdString();
    }
  }
  EXPECT_TRUE(QFileInfo(kCommands).isDir());  // a folder of the system: it stays
}

}  // namespace
