#include "WindowKitTestSupport.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gKeyboard.h"
#include "windowkit/gStartupWindow.h"

#include <QAction>
#include <QDate>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <QFontMetrics>

namespace {

class StartupWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    gDoneStartup = false;
    logfilestream.reset();
    gKeyboard::SetStateForTesting(gKeyboard::State{});
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* s = qobject_cast<gStartupWindow*>(w)) delete s;
    gKeyboard::SetStateForTesting(std::nullopt);
    gStartupWindow::SetSaveDialogForTesting({});
    gDoneStartup = false;
    logfilestream.reset();
    gRootPass = kNoPasswordGiven;
  }
  static int OpenWindows() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<gStartupWindow*>(w) && w->isVisible()) ++n;
    return n;
  }
  // True once the window has gone (closed and deleted).
  static bool Gone(const QPointer<gStartupWindow>& w) {
    return SpinUntil([&] { return w.isNull(); });
  }
};

TEST_F(StartupWindow, ShowsTheProductsIdentity) {
  QPointer<gStartupWindow> w = gStartupWindow::Accessor();
  EXPECT_EQ(w->size(), QSize(600, 250));
  EXPECT_EQ(w->StaticText1->text(), QStringLiteral("Korvane"));
  EXPECT_TRUE(w->StaticText1->font().bold());
  EXPECT_EQ(w->StaticText2->text(), QStringLiteral("1.5"));
  // The version line starts below the name's text, with a gap.
  const int nameBottom = w->StaticText1->y() + (w->StaticText1->height() + QFontMetrics(w->StaticText1->font()).height()) / 2;
  const int versionTop = w->StaticText2->y() + (w->StaticText2->height() - QFontMetrics(w->StaticText2->font()).height()) / 2;
  EXPECT_GE(versionTop, nameBottom + 2);
  EXPECT_FALSE(w->StaticText3->text().isEmpty());
  EXPECT_EQ(w->Canvas1->geometry(), QRect(236, 36, 128, 128));
  EXPECT_EQ(w->Canvas2->geometry(), QRect(10, 36, 95, 128));
  EXPECT_EQ(w->Canvas3->geometry(), QRect(496, 36, 95, 128));
}

TEST_F(StartupWindow, SelfCloseAfterThreeSecondsOnlyBeforeStartupIsDone) {
  for (bool doneStartup : {false, true}) {
    gDoneStartup = doneStartup;
    QPointer<gStartupWindow> w = gStartupWindow::Accessor();
    w->ShowAbout();
    EXPECT_TRUE(w->Timer1->isActive());
    EXPECT_TRUE(w->Timer1->isSingleShot());
    EXPECT_EQ(w->Timer1->interval(), 3000);
    w->Timer1_Action();   // what the timer does when it fires
    if (doneStartup) {
      QCoreApplication::processEvents();
      ASSERT_FALSE(w.isNull());
      EXPECT_TRUE(w->isVisible()) << "the About window stays";
      w->close();
      EXPECT_TRUE(Gone(w));
    } else {
      EXPECT_TRUE(Gone(w)) << "the splash closes itself";
    }
  }
}

TEST_F(StartupWindow, SplashReturnsWhenItsTimerCloses) {
  bool wasModal = false, sawSplash = false;
  Soon([&] {
    auto* w = qobject_cast<gStartupWindow*>(QApplication::activeModalWidget());
    sawSplash = w != nullptr;
    if (!w) return;
    wasModal = w->isModal();
    w->Timer1_Action();
  });
  gBrandingGeneric::gSplashScreen();
  EXPECT_TRUE(sawSplash);
  EXPECT_TRUE(wasModal);
  EXPECT_EQ(OpenWindows(), 0);
}

TEST_F(StartupWindow, KeyClickOrFileCloseClosesItAtOnce) {
  gDoneStartup = true;
  const struct {
    const char* how;
    std::function<void(gStartupWindow*)> close;
  } cases[] = {
      {"a key", [](gStartupWindow* w) { QTest::keyClick(w, Qt::Key_A); }},
      {"a click", [](gStartupWindow* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(300, 120)); }},
      {"a click on the icon", [](gStartupWindow* w) { QTest::mouseClick(w->Canvas1, Qt::LeftButton, {}, QPoint(5, 5)); }},
      {"File > Close",
       [](gStartupWindow* w) {
         w->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(w));
         MenuBar1::Accessor()->Item(QStringLiteral("FileClose"))->trigger();
       }},
  };
  for (const auto& c : cases) {
    QPointer<gStartupWindow> w = gStartupWindow::Accessor();
    w->ShowAbout();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    c.close(w);
    EXPECT_TRUE(Gone(w)) << c.how;
  }
}

TEST_F(StartupWindow, AboutReusesTheOneOpenWindow) {
  gDoneStartup = true;
  QPointer<gStartupWindow> first = gStartupWindow::Accessor();
  first->ShowAbout();
  QTimer* timer = first->Timer1;
  const int remaining = timer->remainingTime();
  // The chord held now would arm the chooser of a new window; not of this one.
  gKeyboard::SetStateForTesting(gKeyboard::State{true, true, true, true, {}});
  gStartupWindow* again = gStartupWindow::Accessor();
  again->ShowAbout();
  EXPECT_EQ(again, first.data());
  EXPECT_EQ(again->Timer1, timer);
  EXPECT_LE(timer->remainingTime(), remaining) << "no new 3-second timer";
  EXPECT_FALSE(again->Timer2->isActive());
  EXPECT_EQ(OpenWindows(), 1);
  first->close();
  ASSERT_TRUE(Gone(first));
  QPointer<gStartupWindow> fresh = gStartupWindow::Accessor();
  EXPECT_TRUE(fresh->Timer2->isActive()) << "a new window tests the chord again";
}

TEST_F(StartupWindow, TheFourModifiersWithoutLeftArrowArmTheChooser) {
  const struct {
    gKeyboard::State keys;
    bool armed;
  } cases[] = {
      {{true, true, true, true, {}}, true},
      {{true, true, true, true, {124}}, true},   // Right Arrow does not matter
      {{true, true, true, true, {123}}, false},  // Left Arrow held as well
      {{false, true, true, true, {}}, false},
      {{true, false, true, true, {}}, false},
      {{true, true, false, true, {}}, false},
      {{true, true, true, false, {}}, false},
      {{false, false, false, false, {}}, false},
  };
  for (const auto& c : cases) {
    gKeyboard::SetStateForTesting(c.keys);
    QPointer<gStartupWindow> w = gStartupWindow::Accessor();
    EXPECT_EQ(w->Timer2->isActive(), c.armed) << c.keys.command << c.keys.control << c.keys.option << c.keys.shift;
    if (c.armed) {
      EXPECT_TRUE(w->Timer2->isSingleShot());
      EXPECT_EQ(w->Timer2->interval(), 1000);
    }
    delete w.data();
  }
}

TEST_F(StartupWindow, ChosenLogFileReceivesLinesAndCancelTurnsLoggingOff) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Korvane Logs"));
  QString seenFolder, seenName;
  gStartupWindow::SetSaveDialogForTesting([&](const QString& folder, const QString& name) -> std::optional<QString> {
    seenFolder = folder;
    seenName = name;
    return path;
  });
  QPointer<gStartupWindow> w = gStartupWindow::Accessor();
  bool selfCloseHeld = false;
  gStartupWindow::SetSaveDialogForTesting([&](const QString& folder, const QString& name) -> std::optional<QString> {
    seenFolder = folder;
    seenName = name;
    selfCloseHeld = !w->Timer1->isActive();
    return path;
  });
  w->Timer2_Action();
  EXPECT_TRUE(selfCloseHeld) << "the splash may not close under the open chooser";
  EXPECT_TRUE(w->Timer1->isActive()) << "and its time runs on afterwards";
  EXPECT_LE(w->Timer1->interval(), 3000);
  EXPECT_EQ(seenName, QStringLiteral("Korvane Logs"));
  EXPECT_EQ(seenFolder, gStartupWindow::LogFolder());
  ASSERT_TRUE(logfilestream.has_value());
  EXPECT_EQ(*logfilestream, path);
  EXPECT_FALSE(QFile::exists(path)) << "the chooser neither creates nor opens the file";

  Application_Log(QStringLiteral("first line"));
  Application_Log(QStringLiteral("second line"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
  const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  const QString today = QLocale().toString(QDate::currentDate(), QLocale::LongFormat);
  for (int i = 0; i < 2; ++i) {
    const QString& line = lines[i];
    EXPECT_TRUE(line.startsWith(today + u' ')) << line.toStdString();
    EXPECT_TRUE(line.endsWith(i == 0 ? QStringLiteral(" - first line") : QStringLiteral(" - second line")))
        << line.toStdString();
  }

  // Cancelling the chooser turns logging off again.
  gStartupWindow::SetSaveDialogForTesting([](const QString&, const QString&) { return std::optional<QString>(); });
  w->Timer2_Action();
  EXPECT_FALSE(logfilestream.has_value());
  Application_Log(QStringLiteral("not written"));
  f.seek(0);
  EXPECT_FALSE(QString::fromUtf8(f.readAll()).contains(QStringLiteral("not written")));
}

TEST_F(StartupWindow, TheLogNeverReceivesThePasswordInAnyForm) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Korvane Logs"));
  gStartupWindow::SetSaveDialogForTesting([&](const QString&, const QString&) { return std::optional<QString>(path); });
  QPointer<gStartupWindow> w = gStartupWindow::Accessor();
  w->Timer2_Action();
  ASSERT_TRUE(logfilestream.has_value());
  const QString password = QStringLiteral("c0rrect h0rse");
  gRootPass = password;
  Application_Log(QStringLiteral("### Password: ") + password);
  Application_Log(QStringLiteral("echo ") + Stream_EscapeChars(password) + QStringLiteral(" | sudo -S true"));
  Application_Log(QStringLiteral("Password sent"));
  gRootPass = kNoPasswordGiven;
  Application_Log(QStringLiteral("### ") + kNoPasswordGiven);   // the placeholder is no secret
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray log = f.readAll();
  EXPECT_FALSE(log.contains("c0rrect")) << log.toStdString();
  EXPECT_FALSE(log.contains(Stream_EscapeChars(password).toUtf8())) << log.toStdString();
  EXPECT_FALSE(log.contains("h0rse"));
  const QStringList lines = QString::fromUtf8(log).split(u'\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4) << "every call still writes its line";
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" - Password sent")));
  EXPECT_TRUE(lines[3].endsWith(kNoPasswordGiven));
}

}  // namespace
