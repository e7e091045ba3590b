#include "CoreTestSupport.h"

#include "core/KorvaneApp.h"
#include "core/KorvaneGlobals.h"
#include "core/MenuBar1.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QTimer>

namespace {

// Start-up against scratch folders (preferences, the application's copies
// of the tools, the installed ones) with stand-ins for what it shows.
class Startup : public StartupFixture {
 protected:
  void SetUp() override {
    StartupFixture::SetUp();
    if (HasFatalFailure()) return;
    platform::testing::SetOpener([this](bool, const QString& t) { opened << t; });
    KorvaneServices::Hooks& h = KorvaneServices::hooks();
    h.ShowMainWindow = [this] { ++mainWindows; };
    h.RunInstaller = [this] {
      ++installers;
      return installerSucceeds;
    };
    h.StartWebCheck = [this]() -> QObject* {
      ++webChecks;
      return &webCheck;
    };
    h.ShowSplash = [this] {
      ++splashes;
      aboutDuringSplash = AppleAbout()->text();
      versionDuringSplash = gPrefs_LastVersion;
      sudoDuringSplash = gSudo;
    };
    h.ShowUninstaller = [this] { ++uninstallers; };
    FileWebCheck()->setText(QStringLiteral("Disable Web Check"));
    AppleAbout()->setText(QString());
  }
  // Raises Open inside the event loop. When start-up did not quit, the Quit
  // item ends the loop, as the user would. Returns the loop's status.
  int RunOpen() {
    QTimer::singleShot(0, App(), [this] {
      App()->Open();
      quitByStartup = !gDoneStartup;
      if (!quitByStartup) MenuBar1::Accessor()->Item(QStringLiteral("FileQuit"))->trigger();
    });
    return App()->exec();
  }


 public:
  QStringList opened;
  QObject webCheck;
  int mainWindows = 0, installers = 0, webChecks = 0, splashes = 0, uninstallers = 0;
  bool installerSucceeds = true;
  bool quitByStartup = false;
  QString aboutDuringSplash, versionDuringSplash, sudoDuringSplash;
};

TEST_F(Startup, ToolsCurrentShowsMainWindowAndQuitsFromQuitItem) {
  EXPECT_EQ(RunOpen(), 0);
  EXPECT_FALSE(quitByStartup);
  EXPECT_EQ(mainWindows, 1);
  EXPECT_EQ(installers, 0);
  EXPECT_EQ(splashes, 1);
  // Prefixes, the About item and the preferences are ready before the splash.
  EXPECT_EQ(aboutDuringSplash, QStringLiteral("About Korvane"));
  EXPECT_EQ(versionDuringSplash, QStringLiteral("1.5"));
  EXPECT_EQ(sudoDuringSplash, QStringLiteral("sudo "));
  EXPECT_EQ(webChecks, 1);
  EXPECT_EQ(ETPhoneHomeCaller, &webCheck);
  EXPECT_TRUE(gDoneStartup);
  EXPECT_EQ(gInstallCLI, (QStringList{QStringLiteral("Extentor"), QStringLiteral("Slabshift"),
                                      QStringLiteral("Mapwright"), QStringLiteral("Tablewright")}));
  // The help document start-up names is one the application ships.
  EXPECT_EQ(myurl, KorvaneGlobals::kApplication_HelpDocument());
  EXPECT_TRUE(QFileInfo::exists(QString::fromLocal8Bit(qgetenv("KORVANE_SOURCE_DIR")) +
                                QStringLiteral("/resources/HelpFiles/") + myurl));
  EXPECT_EQ(gSudo, QStringLiteral("sudo "));
  EXPECT_EQ(gSudoKill, QStringLiteral(" ; sudo -k ; exit"));
  EXPECT_EQ(gCLIRoot, QStringLiteral("nice -n -10 ") + platform::SupportFolderShellPrefix());
  EXPECT_EQ(AppleAbout()->text(), QStringLiteral("About Korvane"));
  EXPECT_EQ(FileWebCheck()->text(), QStringLiteral("Disable Web Check"));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Korvane Prefs"))));
}

TEST_F(Startup, MissingOrOlderToolOpensTheInstallerOnce) {
  const struct {
    const char* what;
    std::function<void(Startup&)> change;
    int installers;
  } cases[] = {
      {"one tool missing", [](Startup& s) { QFile::remove(s.support + QStringLiteral("Mapwright")); }, 1},
      {"installed copy one second older",
       [](Startup& s) { PutTool(s.support + QStringLiteral("Extentor"), s.stamp.addSecs(-1)); }, 1},
      {"installed copy newer", [](Startup& s) { PutTool(s.support + QStringLiteral("Slabshift"), s.stamp.addSecs(60)); },
       0},
      {"all missing",
       [](Startup& s) {
         for (const char* t : kTools) QFile::remove(s.support + QString::fromLatin1(t));
       },
       1},
  };
  for (const auto& c : cases) {
    for (const char* tool : kTools) PutTool(support + QString::fromLatin1(tool), stamp);
    ResetCoreGlobals();
    installers = 0;
    mainWindows = 0;
    c.change(*this);
    RunOpen();
    EXPECT_EQ(installers, c.installers) << c.what;
    EXPECT_EQ(mainWindows, 1) << c.what;
  }
}

TEST_F(Startup, DeclinedInstallerQuitsButStillChecksAndWritesPrefs) {
  QFile::remove(support + QStringLiteral("Tablewright"));
  installerSucceeds = false;
  EXPECT_EQ(RunOpen(), 0);
  EXPECT_TRUE(quitByStartup);
  EXPECT_TRUE(gDoQuit);
  EXPECT_FALSE(gDoneStartup);
  EXPECT_EQ(mainWindows, 0);
  EXPECT_EQ(installers, 1);
  EXPECT_EQ(webChecks, 1);
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Korvane Prefs"))));
}

TEST_F(Startup, RootNeverOffersTheInstaller) {
  platform::testing::SetRunningAsRoot(true);
  for (const char* t : kTools) QFile::remove(support + QString::fromLatin1(t));
  RunOpen();
  EXPECT_EQ(installers, 0);
  EXPECT_EQ(mainWindows, 1);
  EXPECT_TRUE(gCDBuild);
  EXPECT_EQ(gSudo, QString());
  EXPECT_EQ(gSudoKill, QStringLiteral(" ; exit"));
  EXPECT_EQ(gCLIRoot, platform::SupportFolderShellPrefix());
}

TEST_F(Startup, WebCheckSwitchedOffInPreferences) {
  gPrefsDisableFutureVersionChecks = true;
  Global_DefaultPrefs();
  Global_WritePrefs();
  ResetCoreGlobals();
  RunOpen();
  EXPECT_TRUE(gPrefsDisableFutureVersionChecks);
  EXPECT_EQ(webChecks, 0);
  EXPECT_EQ(ETPhoneHomeCaller, nullptr);
  EXPECT_EQ(FileWebCheck()->text(), QStringLiteral("Enable Web Check"));
}

TEST_F(Startup, ToolThatCannotBeDatedEndsTheSequenceQuietly) {
  QFile::remove(resources + QStringLiteral("/Slabshift"));  // installed copy stays
  RunOpen();
  EXPECT_EQ(webChecks, 0);
  EXPECT_FALSE(gDoQuit);
  EXPECT_EQ(mainWindows, 1);
}

TEST_F(Startup, MenuActions) {
  // Uninstall quits once the uninstaller has closed.
  QTimer::singleShot(0, App(), [] { MenuBar1::Accessor()->Item(QStringLiteral("ApplekCaptionInstall"))->trigger(); });
  EXPECT_EQ(App()->exec(), 0);
  EXPECT_EQ(uninstallers, 1);

  int abouts = 0;
  KorvaneServices::hooks().ShowAbout = [&abouts] { ++abouts; };
  MenuBar1::Accessor()->Item(QStringLiteral("AppleAbout"))->trigger();
  EXPECT_EQ(abouts, 1);

  ASSERT_TRUE(QDir().mkpath(resources + QStringLiteral("/HelpFiles")));
  QFile doc(resources + QStringLiteral("/HelpFiles/Korvane Help.pdf"));
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  doc.close();
  myurl = QStringLiteral("Korvane Help.pdf");
  MenuBar1::Accessor()->Item(QStringLiteral("HelpMenu"))->trigger();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], QFileInfo(doc).absoluteFilePath());
}

TEST_F(Startup, ActivateAndDeactivateFollowTheFrontFlag) {
  App()->Deactivate();
  EXPECT_FALSE(gApplication_IsFront);
  App()->Activate();
  EXPECT_TRUE(gApplication_IsFront);
  App()->Deactivate();
  EXPECT_FALSE(gApplication_IsFront);
}

}  // namespace
