// The installer and uninstaller for real: the application's start-up run by
// a test user under real sudo (a copy of this program, as the privileged
// shell's tests do it), installing into a scratch install root, with every
// result checked by root afterwards: owners, modes, digests.
//
// The parent (root) makes the user, the install root and the user's copies
// of the programs, runs the scenarios in order in the user's copy and checks
// the install root between them.

#include "SudoTestUser.h"

#include "core/KorvaneApp.h"
#include "core/KorvaneServices.h"
#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "install/InstallCommands.h"
#include "install/InstallManifest.h"
#include "install/InstallWiring.h"
#include "install/gToolWindow.h"
#include "platform/Platform.h"
#include "shell/gAuthenticateWindow.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gDialogWindow.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLimitMs = 60000;  // bound of one start; never a measure

// ------------------------------------------------------- the user's part

bool InChild() { return qEnvironmentVariableIsSet("KORVANE_INSTALL_CHILD"); }
QString Env(const char* name) { return qEnvironmentVariable(name); }

// One start of the application as the user: the real start-up, installer,
// uninstaller and privileged shell; the test plays the user at the windows.
class AsUser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InChild()) GTEST_SKIP() << "runs only inside the test user's copy (see InstallAsRoot)";
    password = Env("KORVANE_INSTALL_CHILD");
    const QString root = Env("KORVANE_INSTALL_ROOT");
    platform::testing::SetSupportFolder(root + QStringLiteral("/libexec/ostrelle/"));
    platform::testing::SetCommandFolder(root + QStringLiteral("/sbin/"));
    platform::testing::SetResourcesFolder(Env("KORVANE_INSTALL_COPIES"));
    platform::testing::SetPreferencesFolder(Env("KORVANE_INSTALL_PREFS"));
    logfilestream = Env("KORVANE_INSTALL_PREFS") + QStringLiteral("/Korvane Logs");
    KorvaneServices::Hooks& hooks = KorvaneServices::hooks();
    InstallWiring(hooks);
    hooks.ShowMainWindow = [this] { ++mainWindows; };
    gToolWindow::SetOpenedHookForTesting([this](gToolWindow* w) {
      ++toolWindows;
      // The user presses Return; where the window stays (refused) they close it.
      QTimer::singleShot(0, w, [w] { QTest::keyClick(w, Qt::Key_Return); });
      auto* closer = new QTimer(w);
      QObject::connect(closer, &QTimer::timeout, w, [this, w] {
        if (!messages.isEmpty() && !w->buttons[0]->flag_enabled) w->close();
      });
      closer->start(50);
    });
    gAuthenticateWindow::SetOpenedHookForTesting([this](gAuthenticateWindow* w) {
      ++passwordWindows;
      auto* typist = new QTimer(w);
      QObject::connect(typist, &QTimer::timeout, w, [this, w] {
        if (!w->PushButton1->isEnabled()) return;
        w->EditField2->setText(password);
        w->PushButton1->click();
      });
      typist->start(20);
    });
    gDialogTesting::SetDialogObserver([this](gDialogWindow* d) {
      messages << d->StaticText1->text();
      d->buttons_Action(0);
    });
  }
  void TearDown() override {
    if (HasFailure()) {
      QFile log(Env("KORVANE_INSTALL_PREFS") + QStringLiteral("/Korvane Logs"));
      if (log.open(QIODevice::ReadOnly)) std::cout << "The log:\n" << log.readAll().toStdString() << std::endl;
    }
  }
  // Raises Open in the event loop; `then` runs after start-up when it did
  // not quit (the application then quits). Returns when the loop has ended.
  void Start(std::function<void()> then = {}) {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
      ADD_FAILURE() << "the run did not end";
      QCoreApplication::exit(1);
    });
    guard.start(kLimitMs);
    QTimer::singleShot(0, App(), [then] {
      App()->Open();
      if (gDoneStartup && then) then();
      QCoreApplication::exit(0);
    });
    App()->exec();
  }
  QString password;
  QStringList messages;
  int mainWindows = 0, toolWindows = 0, passwordWindows = 0;
};

TEST_F(AsUser, TamperedCopy) {
  Start();
  EXPECT_EQ(toolWindows, 1);
  EXPECT_EQ(mainWindows, 0);
  EXPECT_EQ(passwordWindows, 0);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("copy of Slabshift"))) << messages[0].toStdString();
}

TEST_F(AsUser, Install) {
  Start();
  EXPECT_EQ(toolWindows, 1);
  EXPECT_EQ(passwordWindows, 1);
  EXPECT_EQ(mainWindows, 1);
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

TEST_F(AsUser, StartWithEverythingInPlace) {
  Start();
  EXPECT_EQ(toolWindows, 0);
  EXPECT_EQ(passwordWindows, 0);
  EXPECT_EQ(mainWindows, 1);
}

TEST_F(AsUser, Uninstall) {
  Start([] { App()->_ApplekCaptionInstall_Action(); });
  EXPECT_EQ(mainWindows, 1);
  EXPECT_EQ(toolWindows, 1);
  // No password was held: the shell asked for it, so the removals ran.
  EXPECT_EQ(passwordWindows, 1);
}

// ------------------------------------------------------------ the parent

class InstallAsRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (InChild()) GTEST_SKIP() << "the parent's part";
    QString why;
    user = SudoTestUser::Make(QStringLiteral("korvin"), &why);
    if (!user) GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(work.isValid());
    const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(work.path(), open));
    root = work.filePath(QStringLiteral("install root"));
    copies = work.filePath(QStringLiteral("copies"));
    prefs = work.filePath(QStringLiteral("prefs"));
    for (const QString& d : {root, copies, prefs}) {
      ASSERT_TRUE(QDir().mkpath(d));
      ASSERT_TRUE(QFile::setPermissions(d, open));
    }
    ASSERT_EQ(::chown(QFile::encodeName(prefs).constData(), user->uid, user->gid), 0);
    // The user's copies of the programs: the build's files.
    const QString built = qEnvironmentVariable("KORVANE_BINARY_DIR") + QStringLiteral("/app/Resources/");
    for (const InstallItem& item : InstallManifest::Built()) {
      ASSERT_TRUE(QFile::copy(built + item.name, copies + u'/' + item.name)) << item.name.toStdString();
      ASSERT_TRUE(QFile::setPermissions(copies + u'/' + item.name, open));
    }
  }
  SudoTestUser::Outcome Scenario(const QString& name) {
    QProcessEnvironment env;
    env.insert(QStringLiteral("KORVANE_INSTALL_CHILD"), user->password);
    env.insert(QStringLiteral("KORVANE_INSTALL_ROOT"), root);
    env.insert(QStringLiteral("KORVANE_INSTALL_COPIES"), copies);
    env.insert(QStringLiteral("KORVANE_INSTALL_PREFS"), prefs);
    env.insert(QStringLiteral("HOME"), prefs);
    SudoTestUser::Outcome out = user->RunAs({QStringLiteral("--gtest_filter=AsUser.") + name}, env, 180000);
    EXPECT_TRUE(out.finished) << name.toStdString() << ":\n" << out.output.toStdString();
    EXPECT_EQ(out.status, 0) << name.toStdString() << ":\n" << out.output.toStdString();
    EXPECT_TRUE(out.output.contains("[  PASSED  ] 1 test")) << name.toStdString() << ":\n" << out.output.toStdString();
    EXPECT_FALSE(out.output.contains(user->password.toUtf8()));
    return out;
  }
  // Everything in place: the folder root:root 0755, the tools root:root
  // 0700, the commands root:root 0755, each with the build's digest.
  void ExpectInstalled() {
    struct stat st {};
    const QString support = root + QStringLiteral("/libexec/ostrelle");
    ASSERT_EQ(::lstat(QFile::encodeName(support).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    for (const InstallItem& item : InstallManifest::Built()) {
      const bool tool = item.kind == InstallItem::Tool;
      const QString path = (tool ? support : root + QStringLiteral("/sbin")) + u'/' + item.name;
      ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
      EXPECT_TRUE(S_ISREG(st.st_mode)) << path.toStdString();
      EXPECT_EQ(st.st_uid, 0u) << path.toStdString();
      EXPECT_EQ(st.st_gid, 0u) << path.toStdString();
      EXPECT_EQ(st.st_mode & 07777, tool ? 0700u : 0755u) << path.toStdString();
      EXPECT_EQ(InstallCommands::FileDigest(path), std::optional<QByteArray>(item.sha256)) << path.toStdString();
    }
    EXPECT_TRUE(QDir(support).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size() ==
                InstallManifest::Built().size() - QDir(root + QStringLiteral("/sbin")).entryList(QDir::Files).size())
        << "something besides the tools in the support folder";
  }
  QStringList Everything() const {
    QStringList found;
    for (const QString& d : {QStringLiteral("/libexec/ostrelle"), QStringLiteral("/sbin")})
      for (const QString& e : QDir(root + d).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        found << d + u'/' + e;
    return found;
  }
  std::unique_ptr<SudoTestUser> user;
  QTemporaryDir work{QStringLiteral("/tmp/korvane-install-XXXXXX")};
  QString root, copies, prefs;
};

TEST_F(InstallAsRoot, InstallStartAgainNewerCopyAndUninstall) {
  ASSERT_FALSE(InstallManifest::Built().isEmpty());
  const QString slabshift = copies + QStringLiteral("/Slabshift");
  {
    // A copy that is not the build's is refused; nothing is installed.
    QFile original(slabshift);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    original.close();
    QFile tampered(slabshift);
    ASSERT_TRUE(tampered.open(QIODevice::WriteOnly | QIODevice::Append));
    tampered.write("\n#tampered\n");
    tampered.close();
    Scenario(QStringLiteral("TamperedCopy"));
    EXPECT_TRUE(Everything().isEmpty()) << Everything().join(' ').toStdString();
    ASSERT_TRUE(tampered.open(QIODevice::WriteOnly | QIODevice::Truncate));
    tampered.write(bytes);
  }
  // A first start without the tools installs them all.
  Scenario(QStringLiteral("Install"));
  ExpectInstalled();
  // The next start goes straight to the main window.
  Scenario(QStringLiteral("StartWithEverythingInPlace"));
  // A copy newer than the installed tool (a newer build) brings the
  // installer back, and it installs again.
  {
    QFile copy(slabshift);
    ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
    ASSERT_TRUE(copy.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
  }
  Scenario(QStringLiteral("Install"));
  ExpectInstalled();
  // A tool that is not root's alone is not trusted: the installer again.
  ASSERT_EQ(::chmod(QFile::encodeName(root + QStringLiteral("/libexec/ostrelle/Extentor")).constData(), 0722), 0);
  Scenario(QStringLiteral("Install"));
  ExpectInstalled();
  // Uninstall removes everything it installed and the preferences file.
  ASSERT_TRUE(QFileInfo::exists(prefs + QStringLiteral("/Korvane Prefs")));
  Scenario(QStringLiteral("Uninstall"));
  EXPECT_TRUE(Everything().isEmpty()) << Everything().join(' ').toStdString();
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/libexec/ostrelle")));
  EXPECT_FALSE(QFileInfo::exists(prefs + QStringLiteral("/Korvane Prefs")));
}

}  // namespace
