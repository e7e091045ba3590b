#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Read(const QString& p) {
  QFile f(p);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(PlatformSupportFolder, OnePlainPathAndItsShellForm) {
  const QString plain = platform::SupportFolder();
  ASSERT_TRUE(plain.startsWith(u'/'));
  ASSERT_TRUE(plain.endsWith(u'/'));
  // bash reads the prefix followed by a tool's name as the plain path.
  QProcess bash;
  bash.start(QStringLiteral("timeout"), {QStringLiteral("10"), QStringLiteral("bash"), QStringLiteral("-c"),
                                         QStringLiteral("printf %s ") + platform::SupportFolderShellPrefix() +
                                             QStringLiteral("Extentor")});
  ASSERT_TRUE(bash.waitForFinished(15000));
  EXPECT_EQ(QString::fromUtf8(bash.readAllStandardOutput()), plain + QStringLiteral("Extentor"));
}

TEST(PlatformRunningAsRoot, EffectiveUserIdAndSeam) {
  EXPECT_EQ(platform::RunningAsRoot(), ::geteuid() == 0);
  platform::testing::SetRunningAsRoot(true);
  EXPECT_TRUE(platform::RunningAsRoot());
  platform::testing::SetRunningAsRoot(false);
  EXPECT_FALSE(platform::RunningAsRoot());
  platform::testing::SetRunningAsRoot(std::nullopt);
  EXPECT_EQ(platform::RunningAsRoot(), ::geteuid() == 0);
}

TEST(PlatformFolders, PreferencesFolderFollowsTheEnvironmentAndSeam) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cfg"))));
  EXPECT_EQ(platform::PreferencesFolder(), dir.filePath(QStringLiteral("cfg")));
  EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("cfg"))).isDir());
  if (oldXdg.isNull()) qunsetenv("XDG_CONFIG_HOME");
  else qputenv("XDG_CONFIG_HOME", oldXdg);
  platform::testing::SetPreferencesFolder(QStringLiteral("/somewhere"));
  EXPECT_EQ(platform::PreferencesFolder(), QStringLiteral("/somewhere"));
  platform::testing::SetPreferencesFolder(std::nullopt);
}

class AtomicWrite : public ::testing::Test {
 protected:
  void TearDown() override { platform::testing::SetWriteFunction({}); }
  QTemporaryDir dir;
  QString Path() const { return dir.filePath(QStringLiteral("file")); }
  QStringList Entries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
};

TEST_F(AtomicWrite, ReplacesTheFileWhole) {
  EXPECT_EQ(platform::WriteFileAtomically(Path(), QByteArray("first")), platform::WriteResult::Ok);
  EXPECT_EQ(Read(Path()), QByteArray("first"));
  const QByteArray big(1 << 20, 'b');
  EXPECT_EQ(platform::WriteFileAtomically(Path(), big), platform::WriteResult::Ok);
  EXPECT_EQ(Read(Path()), big);
  EXPECT_EQ(platform::WriteFileAtomically(Path(), QByteArray()), platform::WriteResult::Ok);
  EXPECT_EQ(Read(Path()), QByteArray());
  EXPECT_EQ(Entries(), QStringList{QStringLiteral("file")});
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWrite, FailuresLeaveTheOldFile) {
  ASSERT_EQ(platform::WriteFileAtomically(Path(), QByteArray("old contents")), platform::WriteResult::Ok);
  const struct {
    const char* what;
    int error;  // 0: the write stores nothing
    platform::WriteResult expected;
  } cases[] = {
      {"disk full", ENOSPC, platform::WriteResult::DiskFull},
      {"quota", EDQUOT, platform::WriteResult::DiskFull},
      {"zero-byte write", 0, platform::WriteResult::DiskFull},
      {"I/O error", EIO, platform::WriteResult::Failed},
  };
  for (const auto& c : cases) {
    int calls = 0;
    platform::testing::SetWriteFunction([&calls, &c](int fd, const char* data, unsigned long size) -> long {
      if (++calls == 1) return static_cast<long>(::write(fd, data, std::min<unsigned long>(size, 3)));
      if (c.error == 0) return 0;
      errno = c.error;
      return -1;
    });
    EXPECT_EQ(platform::WriteFileAtomically(Path(), QByteArray("new contents, longer")), c.expected) << c.what;
    EXPECT_EQ(Read(Path()), QByteArray("old contents")) << c.what;
    EXPECT_EQ(Entries(), QStringList{QStringLiteral("file")}) << c.what;
  }
}

TEST_F(AtomicWrite, InterruptedWritesAreRetried) {
  int calls = 0;
  platform::testing::SetWriteFunction([&calls](int fd, const char* data, unsigned long size) -> long {
    if (++calls % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    return static_cast<long>(::write(fd, data, std::min<unsigned long>(size, 4)));
  });
  EXPECT_EQ(platform::WriteFileAtomically(Path(), QByteArray("0123456789")), platform::WriteResult::Ok);
  EXPECT_EQ(Read(Path()), QByteArray("0123456789"));
}

TEST_F(AtomicWrite, MissingFolderFails) {
  EXPECT_EQ(platform::WriteFileAtomically(dir.filePath(QStringLiteral("no/such/file")), QByteArray("x")),
            platform::WriteResult::Failed);
  EXPECT_EQ(platform::WriteFileAtomically(QString(), QByteArray("x")), platform::WriteResult::Failed);
}

}  // namespace
