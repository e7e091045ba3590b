#include "WindowKitTestSupport.h"

#include "core/KorvaneServices.h"
#include "core/MenuBar1.h"
#include "core/gOstrelleLanguageStrings.h"
#include "core/gOstrelleGlobals.h"
#include "platform/Platform.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gDialogWindow.h"
#include "windowkit/WindowKitWiring.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gResources.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QKeyEvent>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::SetOpener([this](bool isUrl, const QString& target) {
      if (isUrl) opened << target;
    });
  }
  void TearDown() override {
    gDialogTesting::SetDialogObserver({});
    platform::testing::SetOpener({});
  }

  // Shows the dialog through the one call and answers it with `answer`,
  // run inside the dialog's own loop. Returns the call's result.
  bool Ask(bool canCancel, std::function<void(gDialogWindow*)> answer, const QString& help = QString()) {
    gDialogTesting::SetDialogObserver([answer = std::move(answer)](gDialogWindow* d) {
      ASSERT_TRUE(d->isVisible());
      ASSERT_TRUE(d->isModal());
      answer(d);
    });
    return Global_Dialog(iconquestion(), iconquestionmask(), QStringLiteral("Proceed ?"), canCancel, help, nullptr);
  }

  static void Key(gDialogWindow* d, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(d, &press);
  }
  static void ClickButton(gDialogWindow* d, int index) {
    QTest::mouseClick(d->buttons[index], Qt::LeftButton, {}, QPoint(24, 24));
  }

  QStringList opened;
};

TEST_F(Dialog, EveryWayOfClosingGivesItsResult) {
  const struct {
    const char* how;
    bool canCancel;
    std::function<void(gDialogWindow*)> close;
    bool result;
  } cases[] = {
      {"OK button", true, [](gDialogWindow* d) { ClickButton(d, 0); }, true},
      {"OK button on a notice", false, [](gDialogWindow* d) { ClickButton(d, 0); }, true},
      {"Return", true, [](gDialogWindow* d) { Key(d, Qt::Key_Return, QString(QChar(13))); }, true},
      {"Enter", false, [](gDialogWindow* d) { Key(d, Qt::Key_Enter, QString(QChar(3))); }, true},
      {"Cancel button", true, [](gDialogWindow* d) { ClickButton(d, 1); }, false},
      {"Escape with Cancel", true, [](gDialogWindow* d) { Key(d, Qt::Key_Escape, QString(QChar(27))); }, false},
      {"Escape without Cancel", false, [](gDialogWindow* d) { Key(d, Qt::Key_Escape, QString(QChar(27))); }, false},
      {"close box", true, [](gDialogWindow* d) { d->close(); }, false},
      {"File > Close", true,
       [](gDialogWindow* d) {
         d->activateWindow();
         ASSERT_TRUE(QTest::qWaitForWindowActive(d));
         MenuBar1::Accessor()->Item(QStringLiteral("FileClose"))->trigger();
       },
       false},
      {"the File > Close handler", true,
       [](gDialogWindow* d) { d->_FileClose_Action(); }, false},
  };
  for (const auto& c : cases) {
    bool closedByCase = false;
    const bool result = Ask(c.canCancel, [&](gDialogWindow* d) {
      c.close(d);
      closedByCase = !d->isVisible();
      if (d->isVisible()) d->buttons_Action(0);  // not closed: end the call anyway
    });
    EXPECT_TRUE(closedByCase) << c.how;
    EXPECT_EQ(result, c.result) << c.how;
  }
}

TEST_F(Dialog, NoticeShowsCancelDisabledAndIgnoresItsClick) {
  bool stayedOpen = false, cancelEnabled = true, captionEnabled = true;
  const bool result = Ask(false, [&](gDialogWindow* d) {
    cancelEnabled = d->buttons[1]->flag_enabled;
    captionEnabled = d->caption[1]->isEnabled();
    ClickButton(d, 1);
    stayedOpen = d->isVisible();
    Key(d, Qt::Key_Return, QString(QChar(13)));
  });
  EXPECT_FALSE(cancelEnabled);
  EXPECT_FALSE(captionEnabled);
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(result);
}

TEST_F(Dialog, HelpOpensThisCallsHelpNameAndLeavesTheDialogOpen) {
  myurl = QStringLiteral("http://the-shared-global.invalid/");
  bool open = false;
  const bool result = Ask(
      true,
      [&](gDialogWindow* d) {
        ClickButton(d, 2);
        Key(d, Qt::Key_Question, QStringLiteral("?"));
        open = d->isVisible() && !d->result;
        ClickButton(d, 0);
      },
      QStringLiteral("HTTP://help.example.invalid/dialog"));
  EXPECT_TRUE(open);
  EXPECT_TRUE(result);
  EXPECT_EQ(opened, (QStringList{QStringLiteral("HTTP://help.example.invalid/dialog"),
                                 QStringLiteral("HTTP://help.example.invalid/dialog")}));
  myurl.clear();
}

TEST_F(Dialog, OtherKeysDoNothing) {
  bool open = false;
  Ask(true, [&](gDialogWindow* d) {
    for (const char* k : {"a", " ", "q"}) Key(d, 0, QString::fromLatin1(k));
    Key(d, Qt::Key_Tab, QStringLiteral("\t"));
    open = d->isVisible();
    ClickButton(d, 1);
  });
  EXPECT_TRUE(open);
}

TEST_F(Dialog, IconStaysCentredAndControlsKeepTheirEdges) {
  gDialogWindow d;
  d.Prepare(iconaction(), iconactionmask(), QStringLiteral("m"), false, QString());
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  const int extra = d.height() - d.form->height();   // the menu bar, where the window carries one
  auto formAt = [&](QWidget* w) { return QRect(w->mapTo(d.form, QPoint(0, 0)), w->size()); };
  for (const auto& [width, left] : {std::pair{450, 161}, std::pair{452, 162}, std::pair{650, 261}}) {
    d.resize(width, 400 + extra);
    QCoreApplication::processEvents();
    ASSERT_EQ(d.form->width(), width);
    EXPECT_EQ(formAt(d.Canvas1), QRect(left, 9, 128, 128)) << width;
  }
  d.resize(100, 100);   // below the minimum
  QCoreApplication::processEvents();
  EXPECT_EQ(d.form->size(), QSize(350, 300));
  EXPECT_EQ(formAt(d.StaticText1).size(), QSize(330, 40));
  for (const auto& [width, height] : {std::pair{350, 300}, std::pair{450, 400}, std::pair{700, 520}}) {
    d.resize(width, height + extra);
    QCoreApplication::processEvents();
    const QRect ok = formAt(d.buttons[0]), cancel = formAt(d.buttons[1]), help = formAt(d.buttons[2]);
    EXPECT_EQ(width - ok.right() - 1, 36) << width;
    EXPECT_EQ(width - cancel.right() - 1, 156) << width;
    EXPECT_EQ(help.left(), 36) << width;
    for (const QRect& r : {ok, cancel, help}) EXPECT_EQ(height - r.bottom() - 1, 39) << width;
    // Each label stays centred under its button.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(formAt(d.caption[i]).center().x(), formAt(d.buttons[i]).center().x()) << width << " " << i;
  }
}

TEST_F(Dialog, IconIsDrawnAt128ThroughItsScaledMask) {
  gDialogWindow d;
  QImage icon(32, 16, QImage::Format_RGB32);   // not square: the aspect ratio is not kept
  icon.fill(QColor(10, 200, 10));
  QImage mask(32, 16, QImage::Format_RGB32);
  mask.fill(Qt::white);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) mask.setPixel(x, y, qRgb(0, 0, 0));
  d.Prepare(icon, mask, QString(), false, QString());
  const QImage shown = d.IconPicture();
  ASSERT_EQ(shown.size(), QSize(128, 128));
  EXPECT_EQ(shown.pixel(20, 100), qRgb(10, 200, 10));
  EXPECT_EQ(qAlpha(shown.pixel(110, 20)), 0);
  d.Prepare(icon, QImage(), QString(), false, QString());
  EXPECT_EQ(qAlpha(d.IconPicture().pixel(110, 20)), 255) << "without a mask the whole square is opaque";
  d.Prepare(QImage(), QImage(), QString(), false, QString());
  EXPECT_TRUE(d.IconPicture().isNull());
}

TEST_F(Dialog, MessageWrapsBreaksAtCarriageReturnsAndDoesNotScroll) {
  gDialogWindow d;
  const QString longText = QString(QStringLiteral("word ")).repeated(400);
  d.Prepare(iconaction(), iconactionmask(), longText, false, QString());
  EXPECT_TRUE(d.StaticText1->wordWrap());
  EXPECT_EQ(d.StaticText1->text(), longText);
  // Carriage returns break the lines as they are shown.
  d.Prepare(iconaction(), iconactionmask(), QStringLiteral("This cannot be undone.\rSure ?\r\rYes."), false, QString());
  EXPECT_EQ(d.StaticText1->text(), QStringLiteral("This cannot be undone.\nSure ?\n\nYes."));
  d.Prepare(iconaction(), iconactionmask(), QString(), false, QString());
  EXPECT_TRUE(d.StaticText1->text().isEmpty());
  EXPECT_EQ(d.StaticText1->textInteractionFlags(), Qt::NoTextInteraction);
}

TEST_F(Dialog, CalledFromAWorkerItRunsOnTheGuiThread) {
  std::atomic<bool> done{false};
  bool answer = false;
  QThread* dialogThread = nullptr;
  gDialogTesting::SetDialogObserver([&](gDialogWindow* d) {
    dialogThread = QThread::currentThread();
    EXPECT_EQ(d->thread(), qApp->thread());
    d->buttons_Action(0);
  });
  std::thread worker([&] {
    answer = Global_Dialog(gResources::Picture(174), gResources::Picture(177), QStringLiteral("No devices."), false,
                           QString(), nullptr);
    done = true;
  });
  EXPECT_TRUE(SpinUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(answer);
  EXPECT_EQ(dialogThread, qApp->thread());
}

TEST_F(Dialog, AWorkerAskedToStopGivesUpWaitingAndNoDialogAppears) {
  bool shown = false;
  gDialogTesting::SetDialogObserver([&](gDialogWindow* d) {
    shown = true;
    d->buttons_Action(0);
  });
  std::atomic<bool> asking{false};
  bool answer = true;
  QThread* worker = QThread::create([&] {
    asking = true;
    answer = Global_Dialog(iconaction(), iconactionmask(), QStringLiteral("m"), false, QString(), nullptr);
  });
  worker->start();
  while (!asking) QThread::yieldCurrentThread();
  // The GUI thread stops its worker and waits for it without turning its
  // event loop, as a window closing down does.
  worker->requestInterruption();
  EXPECT_TRUE(worker->wait(QDeadlineTimer(30000)));
  delete worker;
  EXPECT_FALSE(answer);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown);
}

TEST_F(Dialog, WithAParentItIsModalWithinIt) {
  QWidget parent;
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  Qt::WindowModality modality = Qt::NonModal;
  QWidget* seenParent = nullptr;
  gDialogTesting::SetDialogObserver([&](gDialogWindow* d) {
    modality = d->windowModality();
    seenParent = d->parentWidget();
    d->buttons_Action(1);
  });
  EXPECT_FALSE(Global_Dialog(iconaction(), iconactionmask(), QStringLiteral("m"), true, QString(), &parent));
  EXPECT_EQ(modality, Qt::WindowModal);
  EXPECT_EQ(seenParent, &parent);
  gDialogTesting::SetDialogObserver([&](gDialogWindow* d) {
    modality = d->windowModality();
    d->buttons_Action(0);
  });
  EXPECT_TRUE(Global_Dialog(iconaction(), iconactionmask(), QStringLiteral("m"), false, QString(), nullptr));
  EXPECT_EQ(modality, Qt::ApplicationModal);
}

}  // namespace

// Show Help where no program takes the document (no desktop launcher): the
// user is told where the document is; where it opens, or while quitting,
// nothing is said.
TEST(ShowHelp, ADocumentNothingCanOpenIsToldWithItsPlace) {
  QTemporaryDir resources;
  ASSERT_TRUE(resources.isValid());
  ASSERT_TRUE(QDir(resources.path()).mkpath(QStringLiteral("HelpFiles")));
  const QString document = resources.filePath(QStringLiteral("HelpFiles/Korvane Help.html"));
  QFile file(document);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  platform::testing::SetResourcesFolder(resources.path());
  QStringList opened, messages;
  platform::testing::SetOpener([&opened](bool, const QString& target) { opened << target; });
  KorvaneServices::Hooks& hooks = KorvaneServices::hooks();
  WindowKitWiring(hooks);
  gDialogTesting::SetDialogObserver([&messages](gDialogWindow* d) {
    messages << d->StaticText1->text();
    // Its own help button offers nothing more: no second message.
    QTest::mouseClick(d->buttons[2], Qt::LeftButton, {}, QPoint(24, 24));
    QTest::keyClick(d, Qt::Key_Return);
  });
  const struct {
    bool opens;
    bool quitting;
    int messages;
  } cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opens);
    messages.clear();
    opened.clear();
    platform::testing::SetOpenerAnswer(c.opens);
    gDoQuit = c.quitting;
    FS_ShowHelp(QStringLiteral("Korvane Help.html"));
    EXPECT_EQ(opened.size(), c.quitting ? 0 : 1);
    ASSERT_EQ(messages.size(), c.messages);
    if (c.messages) {
      EXPECT_TRUE(messages.at(0).startsWith(WindowKit_kText_HelpNotOpened()));
      EXPECT_TRUE(messages.at(0).endsWith(QStringLiteral("\n") + QDir::toNativeSeparators(document)))
          << messages.at(0).toStdString();
    }
  }
  gDoQuit = false;
  gDialogTesting::SetDialogObserver({});
  platform::testing::SetOpenerAnswer(std::nullopt);
  platform::testing::SetOpener({});
  platform::testing::SetResourcesFolder(std::nullopt);
  KorvaneServices::ResetForTesting();
}
