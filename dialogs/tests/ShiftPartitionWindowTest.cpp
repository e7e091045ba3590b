// The shift dialog: which directions it offers, the confirmation before a
// direction is taken, and its keys.
#include "DialogsTestSupport.h"

#include "dialogs/gDriveShiftPartitionWindow.h"

#include <QWidget>

namespace {

class ShiftDialog : public DialogFixture {
 protected:
  void TearDown() override {
    gDriveShiftPartitionWindow::SetOpenedHookForTesting({});
    DialogFixture::TearDown();
  }
  // Runs a fresh sheet over a parent window; `drive` acts inside its loop
  // and must close it (a guard closes it after a while).
  gDriveShiftPartitionWindow* Run(bool up, bool down, std::function<void(gDriveShiftPartitionWindow*)> drive) {
    gDriveShiftPartitionWindow::SetOpenedHookForTesting([drive](gDriveShiftPartitionWindow* w) {
      EXPECT_TRUE(w->isVisible());
      EXPECT_TRUE(w->isModal());
      drive(w);
      QTimer::singleShot(5000, w, [w] { w->close(); });
    });
    auto* sheet = new gDriveShiftPartitionWindow();
    sheet->setAttribute(Qt::WA_DeleteOnClose, false);
    sheet->Constructor(up, down, &parent);
    return sheet;
  }
  QWidget parent;
};

TEST_F(ShiftDialog, OffersOnlyTheAllowedDirections) {
  for (const auto& [up, down] : {std::pair{true, false}, std::pair{false, true}, std::pair{false, false}}) {
    bool stillOpen = false;
    std::unique_ptr<gDriveShiftPartitionWindow> sheet(Run(up, down, [&](gDriveShiftPartitionWindow* w) {
      EXPECT_EQ(w->buttons[0]->flag_enabled, up);
      EXPECT_EQ(w->buttons[1]->flag_enabled, down);
      EXPECT_EQ(w->caption[0]->isEnabled(), up);
      EXPECT_EQ(w->caption[1]->isEnabled(), down);
      EXPECT_TRUE(w->buttons[2]->flag_enabled);
      EXPECT_EQ(w->buttons[0]->toolTip(), QStringLiteral("This process cannot be interrupted, are you sure you wish to continue ?"));
      // A click on a disabled direction does nothing: no question, still open.
      Click(w->buttons[up ? 1 : 0]);
      if (!down && !up) Click(w->buttons[1]);
      QCoreApplication::processEvents();
      stillOpen = w->isVisible();
      Click(w->buttons[2]);
    }));
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_FALSE(sheet->success);
  }
}

TEST_F(ShiftDialog, ADirectionIsTakenOnlyAfterTheQuestionIsAnsweredOK) {
  const struct {
    const char* what;
    std::function<void(ShiftDialog*, gDriveShiftPartitionWindow*)> drive;
    bool success;
    qint32 direction;
  } cases[] = {
      {"Up, OK", [](ShiftDialog* t, gDriveShiftPartitionWindow* w) { t->AnswerDialogs(true); Click(w->buttons[0]); },
       true, 0},
      {"Down, OK", [](ShiftDialog* t, gDriveShiftPartitionWindow* w) { t->AnswerDialogs(true); Click(w->buttons[1]); },
       true, 1},
      {"Up, Cancel, then Cancel",
       [](ShiftDialog* t, gDriveShiftPartitionWindow* w) {
         t->AnswerDialogs(false);
         Click(w->buttons[0]);
         EXPECT_TRUE(w->isVisible());
         Click(w->buttons[2]);
       },
       false, 0},
      {"Up cancelled, then Down confirmed",
       [](ShiftDialog* t, gDriveShiftPartitionWindow* w) {
         t->AnswerDialogs(false);
         Click(w->buttons[0]);
         t->AnswerDialogs(true);
         Click(w->buttons[1]);
       },
       true, 1},
      {"Escape", [](ShiftDialog*, gDriveShiftPartitionWindow* w) { Key(w, Qt::Key_Escape, QString(QChar(27))); },
       false, 0},
  };
  for (const auto& c : cases) {
    asked.clear();
    std::unique_ptr<gDriveShiftPartitionWindow> sheet(
        Run(true, true, [this, &c](gDriveShiftPartitionWindow* w) { c.drive(this, w); }));
    EXPECT_EQ(sheet->success, c.success) << c.what;
    EXPECT_EQ(sheet->Value_Direction, c.direction) << c.what;
    for (const QString& q : asked)
      EXPECT_EQ(q, QStringLiteral("This process cannot be interrupted, are you sure you wish to continue ?"));
  }
}

TEST_F(ShiftDialog, HelpOpensAndReturnIsNoShortcut) {
  bool openAfterKeys = false;
  std::unique_ptr<gDriveShiftPartitionWindow> sheet(Run(true, true, [&](gDriveShiftPartitionWindow* w) {
    AnswerDialogs(true);   // a question asked by mistake would close the sheet
    Key(w, Qt::Key_Return, QString(QChar(13)));
    Key(w, Qt::Key_Enter, QString(QChar(3)));
    Key(w, Qt::Key_Question, QStringLiteral("?"));
    Click(w->buttons[3]);
    QCoreApplication::processEvents();
    openAfterKeys = w->isVisible();
    Click(w->buttons[2]);
  }));
  EXPECT_TRUE(openAfterKeys);
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_EQ(opened.size(), 2);
  EXPECT_FALSE(sheet->success);
}

}  // namespace
