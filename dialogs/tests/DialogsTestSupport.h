#pragma once
// Shared by the partition dialogs' tests: a scratch Resources folder (with
// the help document, so that help can be seen opening), the opener, and the
// message dialog answered.

#include "core/gOstrelleGlobals.h"
#include "platform/Platform.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gDialogWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(resources.isValid());
    QDir(resources.path()).mkpath(QStringLiteral("HelpFiles"));
    QFile help(resources.path() + QStringLiteral("/HelpFiles/Korvane Help.pdf"));
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
    help.close();
    platform::testing::SetResourcesFolder(resources.path());
    platform::testing::SetOpener([this](bool, const QString& target) { opened << target; });
    myurl = QStringLiteral("Korvane Help.pdf");
    gCDBuild = false;
  }
  void TearDown() override {
    gDialogTesting::SetDialogObserver({});
    platform::testing::SetOpener({});
    platform::testing::SetResourcesFolder(std::nullopt);
    gCDBuild = false;
  }

 public:
  // Every message dialog asked meanwhile is answered `answer` (true: OK);
  // the messages are kept in `asked`.
  void AnswerDialogs(bool answer) {
    gDialogTesting::SetDialogObserver([this, answer](gDialogWindow* d) {
      asked << d->StaticText1->text();
      d->result = answer;
      d->close();
    });
  }

  static void Click(gCanvasButton* button) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(24, 24)); }
  static void Key(QWidget* w, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
  }

  QTemporaryDir resources;
  QStringList opened;
  QStringList asked;
};
