// cmake --install and cpack -G DEB from the build tree (no second build):
// the Linux layout, the programs' copies byte for byte the build's (the
// digests korvane carries), the application finding its folders once
// installed, and the Debian package's contents and dependencies.

#include "install/InstallCommands.h"
#include "install/InstallManifest.h"
#include "BoundedProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

const QString kBuild = qEnvironmentVariable("KORVANE_BINARY_DIR");

// Every program of the manifest under folder, with the build's digest.
void ExpectPrograms(const QString& folder) {
  ASSERT_FALSE(InstallManifest::Built().isEmpty());
  for (const InstallItem& item : InstallManifest::Built()) {
    const QFileInfo file(folder + u'/' + item.name);
    EXPECT_TRUE(file.isFile() && file.isExecutable()) << file.filePath().toStdString();
    EXPECT_EQ(InstallCommands::FileDigest(file.filePath()), std::optional<QByteArray>(item.sha256))
        << item.name.toStdString();
  }
}

class Packaging : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(kBuild.isEmpty());
    ASSERT_TRUE(dir.isValid());
  }
  QTemporaryDir dir;
};

TEST_F(Packaging, InstallPutsTheLinuxLayoutAndTheApplicationFindsItsFolders) {
  const QString prefix = dir.filePath(QStringLiteral("prefix with blank"));
  const Outcome install = Execute(QStringLiteral("cmake"), {"--install", kBuild, "--prefix", prefix});
  ASSERT_EQ(install.status, 0) << install.output.toStdString();
  EXPECT_TRUE(QFileInfo(prefix + "/bin/korvane").isExecutable());
  ExpectPrograms(prefix + "/libexec/korvane");
  EXPECT_TRUE(QFileInfo::exists(prefix + "/share/korvane/HelpFiles"));
  EXPECT_TRUE(QFileInfo::exists(prefix + "/share/applications/korvane.desktop"));
  EXPECT_TRUE(QFileInfo::exists(prefix + "/share/icons/hicolor/scalable/apps/korvane.svg"));

  // A program beside the installed korvane finds what korvane finds.
  const QString probe = prefix + "/bin/korvane_folder_probe";
  ASSERT_TRUE(QFile::copy(kBuild + "/install/tests/korvane_folder_probe", probe));
  const Outcome found = Execute(probe, {});
  ASSERT_EQ(found.status, 0) << found.output.toStdString();
  EXPECT_EQ(found.output, ("resources=" + prefix + "/share/korvane\ncopies=" + prefix + "/libexec/korvane\n").toUtf8());
  // In the build tree, the Resources folder beside it holds both.
  ASSERT_TRUE(QDir().mkpath(prefix + "/bin/Resources"));
  EXPECT_EQ(Execute(probe, {}).output,
            ("resources=" + prefix + "/bin/Resources\ncopies=" + prefix + "/bin/Resources\n").toUtf8());
  ASSERT_TRUE(QDir(prefix + "/bin/Resources").removeRecursively());

  // The installed application starts, offscreen, and keeps running.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", dir.path());
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  QProcess app;
  app.setProcessChannelMode(QProcess::MergedChannels);
  app.setProcessEnvironment(env);
  app.start(prefix + "/bin/korvane", {});
  ASSERT_TRUE(app.waitForStarted(10000));
  EXPECT_FALSE(app.waitForFinished(3000)) << "korvane ended: " << app.readAll().toStdString();
  app.terminate();
  if (!app.waitForFinished(10000)) {
    app.kill();
    app.waitForFinished();
  }
  // It wrote its preferences where it was told: start-up ran to its end.
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("config/Korvane Prefs")));
}

TEST_F(Packaging, TheDebianPackageHoldsTheLayoutAndNamesItsDependencies) {
  const QString out = dir.filePath(QStringLiteral("deb"));
  const Outcome pack = Execute(QStringLiteral("cpack"),
                           {"-G", "DEB", "-B", out, "--config", kBuild + "/CPackConfig.cmake"}, 240000);
  ASSERT_EQ(pack.status, 0) << pack.output.toStdString();
  const QStringList debs = QDir(out).entryList({"korvane_*.deb"}, QDir::Files);
  ASSERT_EQ(debs.size(), 1) << pack.output.toStdString();
  const QString deb = out + u'/' + debs[0];
  const Outcome depends = Execute(QStringLiteral("dpkg-deb"), {"-f", deb, "Depends"});
  ASSERT_EQ(depends.status, 0);
  for (const char* needed : {"sudo", "libqt6widgets6", "libqt6core6", "qt6-qpa-plugins", "libc6"})
    EXPECT_TRUE(depends.output.contains(needed)) << needed << " in " << depends.output.toStdString();
  const QString root = dir.filePath(QStringLiteral("unpacked"));
  ASSERT_EQ(Execute(QStringLiteral("dpkg-deb"), {"-x", deb, root}).status, 0);
  EXPECT_TRUE(QFileInfo(root + "/usr/bin/korvane").isExecutable());
  ExpectPrograms(root + "/usr/libexec/korvane");
  EXPECT_TRUE(QFileInfo::exists(root + "/usr/share/korvane/HelpFiles"));
  EXPECT_TRUE(QFileInfo::exists(root + "/usr/share/applications/korvane.desktop"));
}

}  // namespace
