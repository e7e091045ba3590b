// The installer's plan, checks and command lines. The lines are run by a
// real sh where that proves what they do without root (the folder check, the
// markers); the root test runs them all under sudo.

#include "install/InstallCommands.h"

#include "core/gOstrelleGlobals.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

namespace {

using InstallCommands::Placement;

// Has the form Plan asks of a SHA-256 in hex, 64 lower-case digits, but is not the digest of any
// file written here. The tests that compare file contents therefore compute their own.
const QByteArray kDigest(64, 'a');

InstallItem Item(const QString& name, InstallItem::Kind kind = InstallItem::Tool, QByteArray digest = kDigest) {
  return {name, kind, digest};
}

// Truncates what is there, and the bytes are on disk when it returns because f closes as it goes
// out of scope. A failed ASSERT leaves only this helper; the calling test goes on.
void Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Runs one queued line (sudo taken off) in bash; its output.
QByteArray RunLine(const QString& line) {
  // The line is handed over as one argument, so bash itself undoes the quoting and a wrong escape
  // shows up as a wrong result. Only standard output comes back, and the exit status is not
  // checked: a line that fails without printing gives an empty array.
  QProcess p;
  p.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), line});
  EXPECT_TRUE(p.waitForFinished(30000));
  return p.readAllStandardOutput();
}

TEST(InstallPlan, ToolsGoToTheSupportFolderCommandsToTheirsWithTheirModes) {
  // The folders are, in order, the copies', the support folder and the commands' folder. They end
  // in a slash here and have none in other tests; Plan joins both forms correctly.
  const auto plan = InstallCommands::Plan({Item("Extentor"), Item("disktool", InstallItem::Command)},
                                          "/opt/k/libexec/korvane/", "/usr/local/libexec/ostrelle/", "/usr/local/sbin/");
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->size(), 2);
  EXPECT_EQ((*plan)[0].source, "/opt/k/libexec/korvane/Extentor");
  EXPECT_EQ((*plan)[0].target, "/usr/local/libexec/ostrelle/Extentor");
  // The mode follows from the kind: a Tool gets 700, so only its owner can run it, and a Command
  // gets 755, so every user can.
  EXPECT_EQ((*plan)[0].mode, "700");
  EXPECT_EQ((*plan)[1].target, "/usr/local/sbin/disktool");
  EXPECT_EQ((*plan)[1].mode, "755");
}

TEST(InstallPlan, RefusesNamesThatAreNotPlainAndDigestsThatAreNotHex) {
  // Dots, hyphens, underscores and digits may stand inside a name. Refused are names that would
  // leave the folder (.. and a/b), be read as an option (-rf), or split or end a shell word. A
  // digest must have exactly 64 digits, so 63 fail, and upper-case A fails too. Each case plans a
  // single item, so has_value() answers for that item alone.
  struct Case {
    InstallItem item;
    bool planned;
  } cases[] = {
      {Item("newfs_hfs"), true},
      {Item("fsck.hfs-2"), true},
      {Item(""), false},
      {Item(".."), false},
      {Item("-rf"), false},
      {Item("a/b"), false},
      {Item("a b"), false},
      {Item("x;rm"), false},
      {Item("Extentor", InstallItem::Tool, QByteArray(63, 'a')), false},
      {Item("Extentor", InstallItem::Tool, QByteArray(64, 'A')), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(InstallCommands::Plan({c.item}, "/c", "/s", "/b").has_value(), c.planned) << c.item.name.toStdString();
  // A command needs a folder of the commands (Mac OS X has none).
  EXPECT_FALSE(InstallCommands::Plan({Item("disktool", InstallItem::Command)}, "/c", "/s", "").has_value());
}

TEST(InstallPlan, ACopyIsDamagedWhenMissingOrNotTheBuildsOne) {
  QTemporaryDir dir;
  Write(dir.filePath("Good"), "the build's bytes");
  Write(dir.filePath("Changed"), "the build's bytes, and then some");
  ASSERT_TRUE(QDir(dir.path()).mkdir("Folder"));
  const QByteArray digest = QCryptographicHash::hash("the build's bytes", QCryptographicHash::Sha256).toHex();
  // All four items carry the digest of Good's bytes. Changed has longer contents, Missing is never
  // written and Folder is a directory, so each of these three fails in its own way.
  const auto plan = InstallCommands::Plan(
      {Item("Good", InstallItem::Tool, digest), Item("Changed", InstallItem::Tool, digest),
       Item("Missing", InstallItem::Tool, digest), Item("Folder", InstallItem::Tool, digest)},
      dir.path(), "/s", "/b");
  ASSERT_TRUE(plan);
  // The names come back in the order of the plan, and comparing the lists depends on it.
  EXPECT_EQ(InstallCommands::DamagedCopies(*plan), (QStringList{"Changed", "Missing", "Folder"}));
  EXPECT_EQ(InstallCommands::FileDigest(dir.filePath("Good")), std::optional<QByteArray>(digest));
  // No copies folder at all: every copy is missing.
  const auto none = InstallCommands::Plan({Item("Good", InstallItem::Tool, digest)}, "", "/s", "/b");
  // Plan does not look at the disk: an empty copies folder still gives a plan, and it is
  // DamagedCopies that reports the absent file.
  ASSERT_TRUE(none);
  EXPECT_EQ(InstallCommands::DamagedCopies(*none), QStringList{"Good"});
}

TEST(InstallLines, PathsAreOneWordEachAndTheQueueHasItsOrder) {
  // A single quote, a dollar sign, double quotes, blanks and a non-ASCII letter: unescaped, the
  // first four would split the path, expand it or end the quoting around it.
  const QString home = QString::fromUtf8("/home/o'neil $HOME/\"Kor vane\"/é");
  const auto plan = InstallCommands::Plan({Item("Extentor"), Item("disktool", InstallItem::Command)}, home,
                                          "/usr/local/libexec/ostrelle/", "/usr/local/sbin/");
  ASSERT_TRUE(plan);
  // The line for the commands' folder is there only when the plan holds a command. Without one the
  // installs start at lines[1], which the tests further down count on.
  const QStringList lines =
      InstallCommands::InstallLines(*plan, "/usr/local/libexec/ostrelle/", "/usr/local/sbin/", "sudo ");
  // folder, commands' folder, two installs, folder check, two checks
  ASSERT_EQ(lines.size(), 7);
  for (const QString& line : lines) EXPECT_TRUE(line.startsWith("sudo /bin/sh -c '")) << line.toStdString();
  EXPECT_TRUE(lines[0].contains("install -d -o root -g root -m 0755 -- \"$d\""));
  // After sh -c 'script' the first word becomes $0, here sh, and the path arrives as $1. It also
  // loses its final slash.
  EXPECT_TRUE(lines[0].endsWith("' sh " + Stream_EscapeChars(QStringLiteral("/usr/local/libexec/ostrelle"))));
  // A commands' folder that already exists is left as it is, with its owner and mode, since other
  // programs may live there. The support folder is handled differently: its line can replace what
  // it finds.
  EXPECT_TRUE(lines[1].contains("[ -d \"$1\" ] || install -d -o root -g root -m 0755 -- \"$1\"'"));
  EXPECT_TRUE(lines[1].endsWith("' sh " + Stream_EscapeChars(QStringLiteral("/usr/local/sbin"))));
  // The script's arguments are the source, the target, the mode and the digest, in that order,
  // each escaped as one word.
  EXPECT_TRUE(lines[2].endsWith("' sh " + Stream_EscapeChars(home + "/Extentor") + ' ' +
                                Stream_EscapeChars(QStringLiteral("/usr/local/libexec/ostrelle/Extentor")) + ' ' +
                                Stream_EscapeChars(QStringLiteral("700")) + ' ' + Stream_EscapeChars(kDigest)))
      << lines[2].toStdString();
  EXPECT_TRUE(lines[3].contains(Stream_EscapeChars(QStringLiteral("/usr/local/sbin/disktool"))));
  EXPECT_TRUE(lines[3].contains(Stream_EscapeChars(QStringLiteral("755"))));
  // The home folder's quote, dollar and blanks never reach the line as such.
  for (const QString& line : lines) {
    EXPECT_FALSE(line.contains("o'neil"));
    EXPECT_FALSE(line.contains("$HOME"));
  }
  // As root the lines have no sudo.
  for (const QString& line : InstallCommands::InstallLines(*plan, "/s", "/b", ""))
    EXPECT_TRUE(line.startsWith("/bin/sh -c '"));
}

TEST(InstallLines, AChecksMarkerComesOnlyForWhatIsInPlaceAsItShouldBe) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the files checked must be root's";
  QTemporaryDir dir;
  const QString support = dir.filePath("support");
  ASSERT_TRUE(QDir().mkpath(support));
  // Set explicitly because mkpath leaves the mode to the umask, and the folder's own check, the
  // first of the six, expects 0755.
  ASSERT_TRUE(QFile::setPermissions(support, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                 QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::ExeOther));
  const QByteArray bytes = "#!/bin/sh\n";
  const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  const auto plan = InstallCommands::Plan({Item("Right", InstallItem::Tool, digest), Item("Mode", InstallItem::Tool, digest),
                                           Item("Content", InstallItem::Tool, digest),
                                           Item("Link", InstallItem::Tool, digest), Item("Gone", InstallItem::Tool, digest)},
                                          dir.path(), support, "/b");
  ASSERT_TRUE(plan);
  const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  Write(support + "/Right", bytes);
  QFile::setPermissions(support + "/Right", owner);
  // From here each file breaks one rule: Mode is 0704 instead of 0700, Content has one byte too
  // many, Link points to a correct file without being one, and Gone is never made.
  Write(support + "/Mode", bytes);
  QFile::setPermissions(support + "/Mode", owner | QFileDevice::ReadOther);
  Write(support + "/Content", bytes + "x");
  QFile::setPermissions(support + "/Content", owner);
  ASSERT_TRUE(QFile::link(support + "/Right", support + "/Link"));
  const QStringList lines = InstallCommands::InstallLines(*plan, support, "/b", "");
  // One check for the folder and one for each item: 1 + 5 = 6.
  const int checks = InstallCommands::VerifiedCount(*plan);
  ASSERT_EQ(checks, 6);
  QList<QByteArray> outputs;
  // The checks are the last lines of the queue. Only they are run; running the install lines as
  // well would alter the files prepared above.
  for (int i = 0; i < checks; ++i) outputs << RunLine(lines[lines.size() - checks + i]).trimmed();
  // Marker 0 belongs to the folder and marker n + 1 to item n, so Right, item 0, answers with
  // marker 1. A check that fails prints nothing.
  const QList<QByteArray> expected = {InstallCommands::VerifiedMarker(0), InstallCommands::VerifiedMarker(1), "", "",
                                      "", ""};
  EXPECT_EQ(outputs, expected);
}

TEST(InstallLines, TheFolderLineReplacesAFolderThatCannotBeTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: makes root's folders";
  QTemporaryDir dir;
  const QString elsewhere = dir.filePath("elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  Write(elsewhere + "/keep", "not to be touched");
  const auto rwx = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  // make puts something in the folder's place before the line runs. keepsContent says whether an
  // Extentor file is there afterwards, so it is also false where none was ever made.
  struct Case {
    const char* name;
    std::function<void(const QString&)> make;
    bool keepsContent;
  } cases[] = {
      {"absent", [](const QString&) {}, false},
      {"root-0700", [&](const QString& d) { QDir().mkpath(d); Write(d + "/Extentor", "x"); QFile::setPermissions(d, rwx); }, true},
      {"other-writable", [&](const QString& d) { QDir().mkpath(d); Write(d + "/Extentor", "x"); QFile::setPermissions(d, rwx | QFileDevice::WriteOther | QFileDevice::ExeOther); }, false},
      {"group-writable", [&](const QString& d) { QDir().mkpath(d); Write(d + "/Extentor", "x"); QFile::setPermissions(d, rwx | QFileDevice::WriteGroup | QFileDevice::ExeGroup); }, false},
      {"not-roots", [&](const QString& d) { QDir().mkpath(d); Write(d + "/Extentor", "x"); ASSERT_EQ(::chown(QFile::encodeName(d).constData(), 65534, 0), 0); }, false},
      {"a-link", [&](const QString& d) { QFile::link(elsewhere, d); }, false},
      {"a-file", [&](const QString& d) { Write(d, "x"); }, false},
  };
  for (const Case& c : cases) {
    // The blank in the name makes every case test the quoting as well.
    const QString folder = dir.filePath(QStringLiteral("Ostrelle ") + c.name);
    c.make(folder);
    // An empty plan leaves no installs, so lines[0] makes the folder and lines[1] is already its
    // check.
    const QStringList lines = InstallCommands::InstallLines({}, folder + '/', "/b", "");
    RunLine(lines[0]);
    const QFileInfo made(folder);
    // isDir() follows links, so a link to a folder would pass without the second condition.
    EXPECT_TRUE(made.isDir() && !made.isSymLink()) << c.name;
    EXPECT_EQ(made.ownerId(), 0u) << c.name;
    EXPECT_EQ(made.groupId(), 0u) << c.name;
    // The mask drops Qt's User bits (0x0700), which describe the current user's access. What
    // remains must be 0x7055, that is 0755, so the folder that began as 0700 is widened while
    // keeping its contents.
    EXPECT_EQ(made.permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther) << c.name;
    EXPECT_EQ(QFileInfo::exists(folder + "/Extentor"), c.keepsContent) << c.name;
    EXPECT_EQ(RunLine(lines[1]).trimmed(), InstallCommands::VerifiedMarker(0)) << c.name;
  }
  // In the a-link case the link itself must be replaced; had the removal gone through it, this
  // file would be lost.
  EXPECT_TRUE(QFileInfo::exists(elsewhere + "/keep"));
}

TEST(InstallLines, AProgramIsPutInPlaceOnlyWithTheRecordedDigest) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: installs root's files";
  QTemporaryDir dir;
  const QString copies = dir.filePath("copies"), support = dir.filePath("support"), elsewhere = dir.filePath("elsewhere");
  for (const QString& d : {copies, support, elsewhere}) ASSERT_TRUE(QDir().mkpath(d));
  const QByteArray bytes = "#!/bin/sh\necho new\n";
  const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
  Write(copies + "/Tool", bytes);
  Write(elsewhere + "/old", "old");
  struct Case {
    const char* name;
    QByteArray digest;
    std::function<void(const QString&)> before;
    bool installed;
  } cases[] = {
      {"fresh", digest, [](const QString&) {}, true},
      {"over-a-link", digest, [&](const QString& t) { QFile::link(elsewhere + "/old", t); }, true},
      {"over-a-folder", digest, [&](const QString& t) { QDir().mkpath(t + "/inside"); }, true},
      {"wrong-digest", QByteArray(64, 'b'), [&](const QString& t) { Write(t, "old"); }, false},
  };
  for (const Case& c : cases) {
    const QString target = support + "/Tool";
    // Each case leaves something at the target, and QFile::link does not overwrite an existing
    // file, so the place is emptied first.
    QProcess::execute("/bin/rm", {"-rf", "--", target});
    c.before(target);
    // The copy on disk is the same in every case. Only the digest in the plan changes, so
    // wrong-digest fails because of the record and not the file.
    const auto plan = InstallCommands::Plan({Item("Tool", InstallItem::Tool, c.digest)}, copies, support, "/b");
    ASSERT_TRUE(plan);
    const QStringList lines = InstallCommands::InstallLines(*plan, support, "/b", "");
    // With one tool and no command the queue is folder, install, folder check, tool check:
    // lines[1] installs and lines[3] checks.
    RunLine(lines[1]);
    // Nothing may be left under this name beside the target, whether the program was installed or
    // refused.
    EXPECT_FALSE(QFileInfo::exists(target + ".korvane-new")) << c.name;
    const QFileInfo t(target);
    if (c.installed) {
      EXPECT_TRUE(t.isFile() && !t.isSymLink()) << c.name;
      EXPECT_EQ(t.permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
          << c.name;
      EXPECT_EQ(InstallCommands::FileDigest(target), std::optional<QByteArray>(digest)) << c.name;
      EXPECT_EQ(RunLine(lines[3]).trimmed(), InstallCommands::VerifiedMarker(1)) << c.name;
    } else {
      // A refused program must leave the earlier one in place with its contents unchanged.
      QFile old(target);
      ASSERT_TRUE(old.open(QIODevice::ReadOnly));
      EXPECT_EQ(old.readAll(), "old") << c.name;
    }
  }
  // What a link pointed to is never written through.
  QFile old(elsewhere + "/old");
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), "old");
}

TEST(InstallLines, UninstallRemovesEachPlaceTheEmptyFolderAndEnds) {
  const auto plan = InstallCommands::Plan({Item("Extentor"), Item("disktool", InstallItem::Command)}, "/c",
                                          "/usr/local/libexec/ostrelle/", "/usr/local/sbin/");
  ASSERT_TRUE(plan);
  const QStringList lines =
      InstallCommands::UninstallLines(*plan, "/usr/local/libexec/ostrelle/", "sudo ", " ; sudo -k ; exit");
  // The order matters: rmdir removes only an empty folder, so it has to follow the removal of the
  // tools, and it leaves the folder alone if anything else is in it. No line removes the commands'
  // folder. The last argument is attached to the closing echo.
  const QStringList expected = {
      "sudo /bin/rm -rf -- " + Stream_EscapeChars(QStringLiteral("/usr/local/libexec/ostrelle/Extentor")),
      "sudo /bin/rm -rf -- " + Stream_EscapeChars(QStringLiteral("/usr/local/sbin/disktool")),
      "sudo /bin/rmdir -- " + Stream_EscapeChars(QStringLiteral("/usr/local/libexec/ostrelle")),
      "echo DONE ; sudo -k ; exit"};
  EXPECT_EQ(lines, expected);
}

TEST(InstallCheck, AProgramNeedsInstallingUnlessRootsAloneAndNotOlderThanTheCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: only root's files can stand";
  QTemporaryDir dir;
  const QString copies = dir.filePath("copies"), support = dir.filePath("support");
  ASSERT_TRUE(QDir().mkpath(copies));
  ASSERT_TRUE(QDir().mkpath(support));
  // A fixed time from which both files' times are set, so their difference is exact to the second
  // however long the test takes.
  const QDateTime then = QDateTime::fromSecsSinceEpoch(1700000000);
  auto put = [](const QString& path, const QDateTime& when, QFileDevice::Permissions perms) {
    Write(path, "x");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Set after the bytes are written, since writing would renew the modification time. Changing
    // the permissions afterwards does not touch it.
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    f.close();
    ASSERT_TRUE(QFile::setPermissions(path, perms));
  };
  const auto rwx = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
  struct Case {
    const char* name;
    bool installed;
    // The installed file is dated 1700000000. With 1 the copy is dated 1700000001 and the tool
    // counts as outdated; with 0 they are equal and with -60 the copy is older, and neither needs
    // installing.
    int copyNewerBy;  // seconds
    QFileDevice::Permissions perms;
    bool needs;
  } cases[] = {
      {"Current", true, 0, rwx, false},
      {"Newer", true, -60, rwx, false},
      {"Outdated", true, 1, rwx, true},
      {"Missing", false, 0, rwx, true},
      {"GroupWritable", true, 0, rwx | QFileDevice::WriteGroup, true},
      {"OtherWritable", true, 0, rwx | QFileDevice::WriteOther, true},
  };
  for (const Case& c : cases) {
    put(copies + '/' + c.name, then.addSecs(c.copyNewerBy), rwx);
    if (c.installed) put(support + '/' + c.name, then, c.perms);
    const auto plan = InstallCommands::Plan({Item(c.name)}, copies, support, "/b");
    ASSERT_TRUE(plan);
    // Current holds just "x" and carries the made-up digest, yet needs nothing: this check goes by
    // the file's kind, owner, mode and time, not its contents.
    EXPECT_EQ(InstallCommands::NeedsInstalling(plan->front()), c.needs) << c.name;
  }
  // A link to a current tool is never trusted; nor is a folder.
  ASSERT_TRUE(QFile::link(support + "/Current", support + "/Linked"));
  // The copy gets the same time as the file the link leads to, so age cannot be the reason for the
  // answer.
  put(copies + "/Linked", then, rwx);
  ASSERT_TRUE(QDir(support).mkdir("AFolder"));
  for (const char* name : {"Linked", "AFolder"}) {
    const auto plan = InstallCommands::Plan({Item(name)}, copies, support, "/b");
    EXPECT_TRUE(InstallCommands::NeedsInstalling(plan->front())) << name;
  }
  ASSERT_TRUE(QFile::setPermissions(support, rwx | QFileDevice::ReadOther | QFileDevice::ExeOther));
  EXPECT_TRUE(InstallCommands::FolderTrusted(support + '/'));
  ASSERT_TRUE(QFile::setPermissions(support, rwx | QFileDevice::WriteOther | QFileDevice::ExeOther));
  EXPECT_FALSE(InstallCommands::FolderTrusted(support));
  ASSERT_TRUE(QFile::link(support, dir.filePath("linked-support")));
  EXPECT_FALSE(InstallCommands::FolderTrusted(dir.filePath("linked-support")));
}

}  // namespace
