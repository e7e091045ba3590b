#include "CoreTestSupport.h"

#include "core/OstrelCypher.h"
#include "core/gOstrelleGlobals.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <unistd.h>

namespace {

QByteArray Record(const char* name, const char* value) { return Prefs_MakeLine(QByteArray(name), QByteArray(value)); }

const QByteArray kDefaultBody = QByteArray("\0\0\0\x12gPrefs_LastVersion\0\0\0\x03" "1.5"
                                           "\0\0\0\x20gPrefsDisableFutureVersionChecks\0\0\0\x05" "false",
                                           74);

class PrefsFile : public CoreFixture {
 protected:
  QString PrefsPath() const { return dir.filePath(QStringLiteral("Korvane Prefs")); }

  QByteArray ReadRaw() const {
    QFile f(PrefsPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  void WriteRaw(const QByteArray& bytes) const {
    QFile f(PrefsPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  // A file as the writer makes it, with a chosen per-write key.
  static QByteArray MakeFile(const QByteArray& body, const QByteArray& key = QByteArrayLiteral("KORVANETESTKEYAB")) {
    return OstrelCypherEncode(key, OstrelCypherFixedKey()) + OstrelCypherEncode(body, key);
  }

  QByteArray Key(const QByteArray& file) const { return OstrelCypherDecode(file.left(16), OstrelCypherFixedKey()); }
  QByteArray Body(const QByteArray& file) const { return OstrelCypherDecode(file.mid(16), Key(file)); }

  QStringList FolderEntries() const { return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
};

TEST_F(PrefsFile, NoFileWritesTheDefaults) {
  Korvane_SetPrefsRandomForTesting([] { return 0.0; });
  Global_CheckPrefs();
  const QByteArray file = ReadRaw();
  ASSERT_EQ(file.size(), 90);
  EXPECT_EQ(Key(file), QByteArrayLiteral("@@@@@@@@@@@@@@@@"));
  EXPECT_EQ(file.left(16), OstrelCypherEncode(QByteArrayLiteral("@@@@@@@@@@@@@@@@"), OstrelCypherFixedKey()));
  EXPECT_EQ(Body(file), kDefaultBody);
  EXPECT_EQ(gPrefs_LastVersion, QStringLiteral("1.5"));
  EXPECT_FALSE(gPrefsDisableFutureVersionChecks);
  EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("Korvane Prefs")});
}

TEST_F(PrefsFile, PerWriteKeyCharactersFollowTheRandomNumbers) {
  int i = 0;
  Korvane_SetPrefsRandomForTesting([&i] {
    const double values[] = {0.0, 0.5, 0.999999, 1.5 / 26.0};
    return values[i++ % 4];
  });
  Global_WritePrefs();
  EXPECT_EQ(Key(ReadRaw()), QByteArrayLiteral("@MYA@MYA@MYA@MYA"));
}

TEST_F(PrefsFile, EveryWriteDrawsANewKey) {
  Global_WritePrefs();
  const QByteArray first = ReadRaw();
  Global_WritePrefs();
  const QByteArray second = ReadRaw();
  ASSERT_EQ(first.size(), 90);
  ASSERT_EQ(second.size(), 90);
  EXPECT_NE(Key(first), Key(second));
  EXPECT_EQ(Body(first), Body(second));
  for (char c : Key(first)) EXPECT_TRUE(c >= '@' && c <= 'Z') << int(c);
}

TEST_F(PrefsFile, RoundTrip) {
  gPrefsDisableFutureVersionChecks = true;
  Global_WritePrefs();
  ResetCoreGlobals();
  const QByteArray before = ReadRaw();
  Global_CheckPrefs();
  EXPECT_TRUE(gPrefsDisableFutureVersionChecks);
  EXPECT_EQ(gPrefs_LastVersion, QStringLiteral("1.5"));
  EXPECT_EQ(ReadRaw(), before);  // a current file is not rewritten while reading
}

TEST_F(PrefsFile, RecordNamesAndBooleansIgnoreCase) {
  WriteRaw(MakeFile(Record("GPREFS_LASTVERSION", "1.5") + Record("gprefsdisablefutureversionchecks", "TRUE")));
  const QByteArray before = ReadRaw();
  Global_CheckPrefs();
  EXPECT_TRUE(gPrefsDisableFutureVersionChecks);
  EXPECT_EQ(ReadRaw(), before);
}

TEST_F(PrefsFile, LaterRecordOverridesEarlier) {
  WriteRaw(MakeFile(Record("gPrefsDisableFutureVersionChecks", "true") + Record("gPrefs_LastVersion", "1.5") +
                    Record("gPrefsDisableFutureVersionChecks", "false")));
  Global_CheckPrefs();
  EXPECT_FALSE(gPrefsDisableFutureVersionChecks);
}

TEST_F(PrefsFile, OtherOrMissingVersionIsUpgradedAndRewritten) {
  const QByteArray bodies[] = {
      Record("gPrefs_LastVersion", "1.4") + Record("gPrefsDisableFutureVersionChecks", "true"),
      Record("gPrefsDisableFutureVersionChecks", "true"),
  };
  for (const QByteArray& body : bodies) {
    WriteRaw(MakeFile(body));
    gPrefs_LastVersion.clear();
    Global_CheckPrefs();
    EXPECT_EQ(gPrefs_LastVersion, QStringLiteral("1.5"));
    const QByteArray file = ReadRaw();
    EXPECT_NE(Key(file), QByteArrayLiteral("KORVANETESTKEYAB"));  // written anew
    EXPECT_EQ(Body(file), Record("gPrefs_LastVersion", "1.5") + Record("gPrefsDisableFutureVersionChecks", "true"));
  }
}

TEST_F(PrefsFile, StoredPasswordIsIgnoredAndDropped) {
  WriteRaw(MakeFile(Record("gPrefs_LastVersion", "1.5") + Record("gRootPass", "hunter2") +
                    Record("SomethingElse", "x") + Record("gPrefsDisableFutureVersionChecks", "false")));
  Global_CheckPrefs();
  EXPECT_EQ(gRootPass, kNoPasswordGiven);
  Global_WritePrefs();
  const QByteArray body = Body(ReadRaw());
  EXPECT_EQ(body, kDefaultBody);
  EXPECT_FALSE(body.contains("gRootPass"));
  EXPECT_FALSE(body.contains("SomethingElse"));
}

TEST_F(PrefsFile, PasswordInMemoryNeverReachesTheFile) {
  gRootPass = QStringLiteral("s3cret-Passw0rd");
  Global_WritePrefs();
  const QByteArray file = ReadRaw();
  EXPECT_FALSE(file.contains("s3cret"));
  EXPECT_FALSE(Body(file).contains("s3cret"));
  EXPECT_EQ(Body(file), kDefaultBody);
}

// Damaged files: cut short, deciphered to garbage, lengths that lie. Reading
// ends, keeps the defaults it can and leaves a sound file behind.
TEST_F(PrefsFile, TruncatedFiles) {
  Global_WritePrefs();
  const QByteArray whole = ReadRaw();
  ASSERT_EQ(whole.size(), 90);
  for (int length : {0, 1, 15, 16, 17, 20, 44, 45, 60, 89}) {
    WriteRaw(whole.left(length));
    ResetCoreGlobals();
    gPrefsDisableFutureVersionChecks = true;  // not in the cut file: stays as it was
    Global_CheckPrefs();
    EXPECT_EQ(gPrefs_LastVersion, QStringLiteral("1.5")) << length;
    const QByteArray after = ReadRaw();
    if (length >= 45) {
      // The version record (16 + 29 bytes) survived: nothing is rewritten
      // while reading.
      EXPECT_EQ(after, whole.left(length)) << length;
    } else {
      ASSERT_EQ(after.size(), 89) << length;
      EXPECT_NE(Key(after), Key(whole)) << length;
      EXPECT_EQ(Body(after), Record("gPrefs_LastVersion", "1.5") + Record("gPrefsDisableFutureVersionChecks", "true"))
          << length;
    }
  }
}

TEST_F(PrefsFile, GarbageDecipheringEnds) {
  QRandomGenerator rng(77);
  for (int length : {17, 18, 40, 90, 500, 5000}) {
    QByteArray junk(length, '\0');
    for (auto& b : junk) b = static_cast<char>(rng.bounded(256));
    WriteRaw(junk);
    ResetCoreGlobals();
    Global_CheckPrefs();
    EXPECT_EQ(gPrefs_LastVersion, QStringLiteral("1.5")) << length;
    EXPECT_EQ(ReadRaw().size(), 90) << length;
  }
}

TEST_F(PrefsFile, LyingLengthsEndTheWalk) {
  const QByteArray bodies[] = {
      // A negative name length counts as 0 and the walk moves on.
      Stream_MakeLong(-1) + Stream_MakeLong(-1) + Record("gPrefsDisableFutureVersionChecks", "true") +
          Record("gPrefs_LastVersion", "1.5"),
      // The last value claims more than remains: it is the rest of the body.
      Record("gPrefs_LastVersion", "1.5") + Stream_MakeLong(32) + "gPrefsDisableFutureVersionChecks" +
          Stream_MakeLong(0x7fffffff) + "true",
  };
  for (const QByteArray& body : bodies) {
    WriteRaw(MakeFile(body));
    ResetCoreGlobals();
    const QByteArray before = ReadRaw();
    Global_CheckPrefs();
    EXPECT_TRUE(gPrefsDisableFutureVersionChecks);
    EXPECT_EQ(gPrefs_LastVersion, QStringLiteral("1.5"));
    EXPECT_EQ(ReadRaw(), before);
  }
}

TEST_F(PrefsFile, UnopenableFileEndsInTheVersionStep) {
  // A folder where the file should be: it exists but cannot be read, and
  // the rewrite cannot replace it either. Nothing is reported.
  ASSERT_TRUE(QDir().mkpath(PrefsPath()));
  int notices = 0;
  KorvaneServices::hooks().ShowDiskFull = [&notices] { ++notices; };
  Global_CheckPrefs();
  EXPECT_EQ(gPrefs_LastVersion, QStringLiteral("1.5"));
  EXPECT_TRUE(QFileInfo(PrefsPath()).isDir());
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("Korvane Prefs")});
}

TEST_F(PrefsFile, NoPreferencesFolder) {
  platform::testing::SetPreferencesFolder(QString());
  int notices = 0;
  KorvaneServices::hooks().ShowDiskFull = [&notices] { ++notices; };
  Global_CheckPrefs();
  Global_WritePrefs();
  EXPECT_EQ(gPrefs_LastVersion, QStringLiteral("1.5"));
  EXPECT_FALSE(Global_GetPrefsFile().has_value());
  EXPECT_EQ(notices, 0);
}

// A full disk, simulated beneath the writer: the old file stays whole, no
// temporary file is left and the user is told once.
TEST_F(PrefsFile, FullDiskKeepsTheOldFileAndSaysSoOnce) {
  gPrefsDisableFutureVersionChecks = true;
  Global_WritePrefs();
  const QByteArray old = ReadRaw();
  ASSERT_EQ(old.size(), 89);

  const struct {
    const char* what;
    long allowed;  // bytes accepted before the disk is full
    int error;
    bool toldFull;
  } cases[] = {
      {"full at once", 0, ENOSPC, true},
      {"full after a short write", 30, ENOSPC, true},
      {"quota", 10, EDQUOT, true},
      {"write stores nothing", 20, 0, true},
      {"other write error", 5, EIO, false},
  };
  for (const auto& c : cases) {
    long budget = c.allowed;
    platform::testing::SetWriteFunction([&budget, &c](int fd, const char* data, unsigned long size) -> long {
      if (budget <= 0) {
        if (c.error == 0) return 0;
        errno = c.error;
        return -1;
      }
      const long n = static_cast<long>(std::min<unsigned long>(size, static_cast<unsigned long>(budget)));
      budget -= n;
      return static_cast<long>(::write(fd, data, static_cast<size_t>(n)));
    });
    int notices = 0;
    KorvaneServices::hooks().ShowDiskFull = [&notices] { ++notices; };
    gPrefsDisableFutureVersionChecks = false;
    Global_WritePrefs();
    EXPECT_EQ(ReadRaw(), old) << c.what;
    EXPECT_EQ(notices, c.toldFull ? 1 : 0) << c.what;
    EXPECT_EQ(FolderEntries(), QStringList{QStringLiteral("Korvane Prefs")}) << c.what;
  }
  platform::testing::SetWriteFunction({});
  Global_WritePrefs();
  EXPECT_EQ(Body(ReadRaw()), kDefaultBody);
}

}  // namespace
