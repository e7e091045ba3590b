// Start-up with the window kit's real pieces: the masks applied by the Open
// event and the real splash, which start-up waits for. The installer, the web
// check and the main window are the test's stand-ins.

#include "WindowKitTestSupport.h"

#include "core/KorvaneApp.h"
#include "core/MenuBar1.h"
#include "core/tests/CoreTestSupport.h"
#include "windowkit/WindowKitWiring.h"
#include "windowkit/gKeyboard.h"
#include "windowkit/gResources.h"
#include "windowkit/gStartupWindow.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class StartupSequence : public StartupFixture {
 public:
  void SetUp() override {
    StartupFixture::SetUp();
    if (HasFatalFailure()) return;
    QFile::remove(dir.filePath(QStringLiteral("Korvane Prefs")));   // each case starts without one
    events.clear();
    installerSucceeds = true;
    duringInstaller = {};
    gResources::testing::SetPictureReader({});   // fresh, unmasked pictures
    gKeyboard::SetStateForTesting(gKeyboard::State{});
    KorvaneServices::Hooks& h = KorvaneServices::hooks();
    WindowKitWiring(h);
    h.ShowMainWindow = [this] { events << QStringLiteral("main window"); };
    h.RunInstaller = [this] {
      events << QStringLiteral("installer");
      if (duringInstaller) duringInstaller();
      return installerSucceeds;
    };
    h.StartWebCheck = [this]() -> QObject* {
      events << QStringLiteral("web check");
      return nullptr;
    };
  }
  void TearDown() override {
    gKeyboard::SetStateForTesting(std::nullopt);
    gResources::testing::SetPictureReader({});
    StartupFixture::TearDown();
  }

  // Raises Open inside the event loop; while the splash is up, records what
  // start-up had done by then and closes the splash with a key, as a user
  // might. Ends the loop when start-up has not quit.
  void RunOpen() {
    QPointer<gStartupWindow> seen;
    std::function<void()> watch = [this, &seen, &watch] {
      if (auto* splash = qobject_cast<gStartupWindow*>(QApplication::activeModalWidget())) {
        seen = splash;
        events << QStringLiteral("splash");
        aboutTextDuringSplash = AppleAbout()->text();
        prefsWrittenBeforeSplash = QFileInfo::exists(dir.filePath(QStringLiteral("Korvane Prefs")));
        QImage corner(1, 1, QImage::Format_RGB32);
        corner.fill(Qt::red);
        QPainter(&corner).drawImage(0, 0, buttonicon());
        iconMaskedBeforeSplash = corner.pixel(0, 0) == qRgb(255, 0, 0);
        QTest::keyClick(splash, Qt::Key_Space);
        return;
      }
      if (!seen) QTimer::singleShot(5, qApp, watch);
    };
    QTimer::singleShot(0, App(), [this, &watch] {
      QTimer::singleShot(0, qApp, watch);
      App()->Open();
      quitByStartup = !gDoneStartup;
      if (!quitByStartup) MenuBar1::Accessor()->Item(QStringLiteral("FileQuit"))->trigger();
    });
    App()->exec();
  }

  QStringList events;
  bool installerSucceeds = true;
  std::function<void()> duringInstaller;
  bool quitByStartup = false;
  QString aboutTextDuringSplash;
  bool prefsWrittenBeforeSplash = false, iconMaskedBeforeSplash = false;
};

TEST_F(StartupSequence, SplashComesBetweenThePreferencesAndTheToolCheck) {
  const struct {
    const char* what;
    std::function<void(StartupSequence&)> arrange;
    QStringList events;
    bool quits;
  } cases[] = {
      {"tools current", [](StartupSequence&) {}, {"splash", "web check", "main window"}, false},
      {"a tool missing", [](StartupSequence& s) { QFile::remove(s.support + QStringLiteral("Tablewright")); },
       {"splash", "installer", "web check", "main window"}, false},
      {"a tool older than the application's copy",
       [](StartupSequence& s) { PutTool(s.support + QStringLiteral("Extentor"), s.stamp.addSecs(-1)); },
       {"splash", "installer", "web check", "main window"}, false},
      {"installer declined",
       [](StartupSequence& s) {
         QFile::remove(s.support + QStringLiteral("Extentor"));
         s.installerSucceeds = false;
       },
       {"splash", "installer", "web check"}, true},
      {"running as root",
       [](StartupSequence& s) {
         platform::testing::SetRunningAsRoot(true);
         for (const char* t : kTools) QFile::remove(s.support + QString::fromLatin1(t));
       },
       {"splash", "web check", "main window"}, false},
      {"web check switched off",
       [](StartupSequence&) {
         gPrefsDisableFutureVersionChecks = true;
         Global_DefaultPrefs();
         Global_WritePrefs();
         ResetCoreGlobals();
       },
       {"splash", "main window"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    c.arrange(*this);
    RunOpen();
    EXPECT_EQ(events.join(QStringLiteral(", ")).toStdString(), c.events.join(QStringLiteral(", ")).toStdString());
    EXPECT_EQ(quitByStartup, c.quits);
    EXPECT_EQ(gDoneStartup, !c.quits);
    EXPECT_EQ(aboutTextDuringSplash, QStringLiteral("About Korvane"));
    EXPECT_TRUE(prefsWrittenBeforeSplash);
    EXPECT_TRUE(iconMaskedBeforeSplash);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("Korvane Prefs"))));
  }
}

TEST_F(StartupSequence, AboutOpenedDuringTheInstallerClosesItselfAfterStartupIsDoneItStays) {
  QFile::remove(support + QStringLiteral("Mapwright"));
  QPointer<gStartupWindow> about;
  bool closedItself = false;
  duringInstaller = [&] {
    MenuBar1::Accessor()->Item(QStringLiteral("AppleAbout"))->trigger();
    about = gStartupWindow::Accessor();
    ASSERT_TRUE(about->isVisible());
    about->Timer1_Action();   // its 3 s are up; start-up is still running
    closedItself = SpinUntil([&] { return about.isNull(); });
  };
  RunOpen();
  EXPECT_TRUE(closedItself);
  ASSERT_TRUE(gDoneStartup);
  MenuBar1::Accessor()->Item(QStringLiteral("AppleAbout"))->trigger();
  QPointer<gStartupWindow> later = gStartupWindow::Accessor();
  later->Timer1_Action();
  QCoreApplication::processEvents();
  ASSERT_FALSE(later.isNull());
  EXPECT_TRUE(later->isVisible());
  delete later.data();
}

}  // namespace
