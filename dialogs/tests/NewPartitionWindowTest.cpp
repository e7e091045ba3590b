// The new partition dialog: the size limits and commits, the formats by
// scheme, the results at closing, the icon browser over the Icons folder,
// boot-disc mode, and the name rules that keep the dialog open.
#include "DialogsTestSupport.h"

#include "core/gOstrelleGlobals.h"
#include "dialogs/gDriveNewPartitionWindow.h"
#include "dialogs/gPartitionLanguageStrings.h"
#include "dialogs/gIconFamily.h"
#include "names/tests/RefusedNames.h"

#include <QColor>
#include <QPainter>

#include <memory>

namespace {

constexpr double kMB = 1024.0 * 1024.0;

// Runs the real dialog modally and operates it from inside its own event loop. A test passes Run a
// function that looks, types and clicks, then checks the result fields of the returned dialog once
// it has closed.
class NewPartitionDialog : public DialogFixture {
 protected:
  void TearDown() override {
    // The hook is static and outlives the test. Left set, it would call a function whose captured
    // local variables are gone as soon as another dialog opens.
    gDriveNewPartitionWindow::SetOpenedHookForTesting({});
    DialogFixture::TearDown();
  }
  // Runs a fresh dialog; `drive` acts inside its loop and must close it.
  std::unique_ptr<gDriveNewPartitionWindow> Run(const QString& scheme, double freeBytes,
                                                std::function<void(gDriveNewPartitionWindow*)> drive) {
    gDriveNewPartitionWindow::SetOpenedHookForTesting([drive](gDriveNewPartitionWindow* w) {
      EXPECT_TRUE(w->isModal());
      drive(w);
      // A way out for a drive that fails to close the dialog: without it Constructor would not
      // return and the test run would hang. The timer belongs to w, so it is dropped when the
      // dialog is destroyed earlier.
      QTimer::singleShot(5000, w, [w] { w->close(); });
    });
    auto dialog = std::make_unique<gDriveNewPartitionWindow>();
    // Blocks until the dialog has closed, so drive has finished and the results are final when Run
    // returns.
    dialog->Constructor(scheme, freeBytes);
    return dialog;
  }
  static void Type(QLineEdit* field, const QString& text) {
    // Sends real key presses over the selected text, because setText would not emit textEdited and
    // the handling of each keystroke would go untested.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
  }
  // An Icons folder of `count` icon families, item i a solid picture of colour i.
  QStringList MakeIcons(int count) {
    QDir(resources.path()).mkpath(QStringLiteral("Icons"));
    QStringList names;
    // Items count from 1 while the returned list counts from 0, so item i is names[i - 1]. The
    // counts used here have one digit; "Icon 10" would sort before "Icon 2".
    for (int i = 1; i <= count; ++i) {
      QImage picture(128, 128, QImage::Format_ARGB32);
      picture.fill(Colour(i));
      QFile f(resources.path() + QStringLiteral("/Icons/Icon %1.icns").arg(i));
      EXPECT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(gIconFamily::FromPictures({picture}));
      names << f.fileName();
    }
    return names;
  }
  // The hue steps by 47 degrees: items 1 to 5 get 47, 94, 141, 188 and 235. Going through rgb()
  // matters because QColor's comparison also looks at the colour model, and an HSV colour would
  // not equal one read from a pixel.
  static QColor Colour(int i) { return QColor(QColor::fromHsv((i * 47) % 360, 200, 200).rgb()); }
  // The colour the preview shows at its centre.
  static QColor Shown(gDriveNewPartitionWindow* w) {
    QImage shot(128, 128, QImage::Format_ARGB32);
    // Black stands for "nothing painted": no item colour is black, so an empty preview can be told
    // from any icon.
    shot.fill(Qt::black);
    QPainter p(&shot);
    w->Canvas1_Paint(p);
    p.end();
    return QColor(shot.pixel(64, 64));
  }
};

// The size offered is rounded down to whole megabytes, so it cannot exceed the free space:
// 1073741823 bytes, one short of 1024 MB, offers 1023. Start then returns that size in bytes.
TEST_F(NewPartitionDialog, OffersTheFreeSpaceInWholeMegabytes) {
  const struct {
    double freeBytes;
    double max;
  } cases[] = {{1073741824.0, 1024}, {1073741823.0, 1023}, {40.5 * kMB, 40}};
  for (const auto& c : cases) {
    auto d = Run(QStringLiteral("GUID_partition_scheme"), c.freeBytes, [&](gDriveNewPartitionWindow* w) {
      EXPECT_EQ(w->Value_Max, c.max);
      EXPECT_EQ(w->Size_Slider->minimum(), 32);
      EXPECT_EQ(w->Size_Slider->maximum(), int(c.max));
      EXPECT_EQ(w->Size_Slider->value(), int(c.max));
      EXPECT_EQ(w->Size_EditField->text(), QString::number(c.max));
      EXPECT_EQ(w->EditField1->text(), QStringLiteral("Untitled"));
      Click(w->buttons[3]);
    });
    EXPECT_TRUE(d->success);
    EXPECT_EQ(d->Value_Size, c.max * kMB);
    EXPECT_LE(d->Value_Size, c.freeBytes);
    EXPECT_EQ(d->Value_Format, 0);
    EXPECT_EQ(d->Value_Name, QStringLiteral("Untitled"));
  }
}

TEST_F(NewPartitionDialog, TypedSizesAreHeldToTheLimitsWhenCommitted) {
  // 5000 becomes the largest size at once; the size itself only at the commit.
  auto d = Run(QStringLiteral("GUID_partition_scheme"), 1024 * kMB, [&](gDriveNewPartitionWindow* w) {
    // Typed digit by digit, 5, 50 and 500 are below the largest size; only the last 0 goes above
    // 1024 and makes the field change.
    Type(w->Size_EditField, QStringLiteral("5000"));
    EXPECT_EQ(w->Size_EditField->text(), QStringLiteral("1024"));
    Type(w->Size_EditField, QStringLiteral("10"));
    // A value that is too small is left alone while typing, since 10 may be the start of 100. The
    // size stays 1024 until the commit raises the 10 to 32.
    EXPECT_EQ(w->Value_Size, 1024);
    w->Size_EditField_LostFocus();
    EXPECT_EQ(w->Size_EditField->text(), QStringLiteral("32"));
    EXPECT_EQ(w->Size_Slider->value(), 32);
    EXPECT_EQ(w->Value_Size, 32);
    Type(w->Size_EditField, QStringLiteral("abc"));
    w->Size_EditField_LostFocus();
    // 32 is both the smallest size and the one committed before, so text that is no number leaves
    // the dialog with a usable size.
    EXPECT_EQ(w->Size_EditField->text(), QStringLiteral("32"));
    // The slider leaves its value in the size and the field.
    w->Size_Slider->setValue(500);
    EXPECT_EQ(w->Value_Size, 500);
    EXPECT_EQ(w->Size_EditField->text(), QStringLiteral("500"));
    // A fraction typed and confirmed with Return, without leaving the field.
    Type(w->Size_EditField, QStringLiteral("100.5"));
    QTest::keyClick(w->Size_EditField, Qt::Key_Return);
  });
  EXPECT_TRUE(d->success);
  // 100.5 * 1048576 bytes: the size keeps the fraction, while the slider holds whole numbers and
  // shows 100.
  EXPECT_EQ(d->Value_Size, 105381888.0);
  EXPECT_EQ(d->Size_Slider->value(), 100);

  auto typed = Run(QStringLiteral("GUID_partition_scheme"), 1024 * kMB, [&](gDriveNewPartitionWindow* w) {
    Type(w->Size_EditField, QStringLiteral("64"));
    Click(w->buttons[3]);   // Start commits the typed size first
  });
  EXPECT_EQ(typed->Value_Size, 64 * kMB);
}

// The scheme's name is matched without regard to case, and any scheme other than the GUID one, the
// empty one included, offers Apple HFS alone.
TEST_F(NewPartitionDialog, MsdosIsOfferedOnlyOnGuidMaps) {
  const struct {
    const char* scheme;
    int formats;
  } cases[] = {{"GUID_partition_scheme", 2}, {"guid_PARTITION_scheme", 2}, {"Apple_partition_scheme", 1},
               {"Apple_partition_map", 1}, {"", 1}};
  for (const auto& c : cases) {
    auto d = Run(QString::fromLatin1(c.scheme), 100 * kMB, [&](gDriveNewPartitionWindow* w) {
      EXPECT_EQ(w->PopupMenu1->count(), c.formats) << c.scheme;
      EXPECT_EQ(w->PopupMenu1->itemText(0), QStringLiteral("Apple HFS"));
      // Picks the last format offered, so Value_Format should be 1 on a GUID map and 0 elsewhere.
      // "DATA" is a valid name in both formats.
      w->PopupMenu1->setCurrentIndex(c.formats - 1);
      w->EditField1->setText(QStringLiteral("DATA"));
      Key(w, Qt::Key_Enter, QString(QChar(3)));
    });
    EXPECT_TRUE(d->success);
    EXPECT_EQ(d->Value_Format, c.formats - 1) << c.scheme;
    EXPECT_EQ(d->Value_Name, QStringLiteral("DATA"));
  }
}

// Value_Size is in megabytes while the dialog is open and in bytes once it has closed, whichever
// way it closes. Here 200 becomes 209715200.
TEST_F(NewPartitionDialog, CancellingStillConvertsTheSizeToBytes) {
  for (bool escape : {true, false}) {
    auto d = Run(QStringLiteral("GUID_partition_scheme"), 200 * kMB, [&](gDriveNewPartitionWindow* w) {
      if (escape)
        Key(w, Qt::Key_Escape, QString(QChar(27)));
      else
        Click(w->buttons[4]);
    });
    EXPECT_FALSE(d->success);
    EXPECT_EQ(d->Value_Size, 200 * kMB);
    // A commit after the close changes nothing.
    d->Size_EditField->setText(QStringLiteral("50"));
    // A late focus loss must not commit: 50 would replace the byte count with a number of
    // megabytes.
    d->Size_EditField_LostFocus();
    EXPECT_EQ(d->Value_Size, 200 * kMB);
  }
}

// With 20 MB free the smallest size of 32 does not fit. A click, Return and a direct call of the
// action are each tried, since the disabled button alone would stop only the first.
TEST_F(NewPartitionDialog, LessThanTheSmallestSizeCannotBeConfirmed) {
  bool openAfterStart = false;
  auto d = Run(QStringLiteral("GUID_partition_scheme"), 20 * kMB, [&](gDriveNewPartitionWindow* w) {
    EXPECT_FALSE(w->buttons[3]->flag_enabled);
    Click(w->buttons[3]);
    Key(w, Qt::Key_Return, QString(QChar(13)));
    w->buttons_Action(3);
    // Lets a close that was posted, not carried out at once, take effect before the dialog's state
    // is noted.
    QCoreApplication::processEvents();
    openAfterStart = w->isVisible();
    Key(w, Qt::Key_Escape, QString(QChar(27)));
  });
  EXPECT_TRUE(openAfterStart);
  EXPECT_FALSE(d->success);
  EXPECT_LE(d->Value_Size, 20 * kMB);
}

// The first item of the folder is passed over, at opening and when Next or Previous wraps around.
// In the built Icons folder that place is taken by About.txt, which is no icon.
TEST_F(NewPartitionDialog, BrowsesTheIconsFolderFromItsSecondItem) {
  const QStringList icons = MakeIcons(5);
  std::vector<QColor> seen;
  std::vector<QString> chosen;
  auto d = Run(QStringLiteral("GUID_partition_scheme"), 100 * kMB, [&](gDriveNewPartitionWindow* w) {
    auto look = [&] {
      seen.push_back(Shown(w));
      chosen.push_back(w->Value_Icon ? w->Value_Icon->absoluteFilePath() : QString());
    };
    look();
    for (int i = 0; i < 4; ++i) {
      Click(w->buttons[1]);
      look();
    }
    Click(w->buttons[0]);
    look();
    Click(w->buttons[3]);
  });
  // 2, then Next: 3, 4, 5, 2; Previous from 2: 5.
  const int expected[] = {2, 3, 4, 5, 2, 5};
  // One look at opening, four after Next and one after Previous; the assertion also guards the
  // indexing below.
  ASSERT_EQ(seen.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(seen[i], Colour(expected[i])) << i;
    EXPECT_EQ(chosen[i], QFileInfo(icons[expected[i] - 1]).absoluteFilePath()) << i;
  }
  ASSERT_TRUE(d->Value_Icon);
  EXPECT_EQ(d->Value_Icon->absoluteFilePath(), QFileInfo(icons[4]).absoluteFilePath());
}

// With a single item there is no second one to open on, so the preview starts empty and only
// Previous reaches the item. Next empties the preview again but leaves Value_Icon as it was, so
// Start still returns the icon.
TEST_F(NewPartitionDialog, AFolderOfOneItemShowsItOnlyAfterPrevious) {
  const QStringList icons = MakeIcons(1);
  auto d = Run(QStringLiteral("GUID_partition_scheme"), 100 * kMB, [&](gDriveNewPartitionWindow* w) {
    EXPECT_EQ(Shown(w), QColor(Qt::black));
    EXPECT_FALSE(w->Value_Icon);
    Click(w->buttons[0]);
    EXPECT_EQ(Shown(w), Colour(1));
    Click(w->buttons[1]);
    EXPECT_EQ(Shown(w), QColor(Qt::black));
    Click(w->buttons[3]);
  });
  ASSERT_TRUE(d->Value_Icon);
  EXPECT_EQ(d->Value_Icon->absoluteFilePath(), QFileInfo(icons[0]).absoluteFilePath());
}

TEST_F(NewPartitionDialog, BootDiscModeHidesTheIconAndTheName) {
  // Icons are present on purpose: the empty Value_Icon below then comes from the mode and not from
  // an empty folder.
  MakeIcons(3);
  gCDBuild = true;
  auto d = Run(QStringLiteral("GUID_partition_scheme"), 100 * kMB, [&](gDriveNewPartitionWindow* w) {
    EXPECT_FALSE(w->Canvas1->isVisible());
    EXPECT_FALSE(w->StaticText14->isVisible());
    EXPECT_FALSE(w->EditField1->isVisible());
    EXPECT_FALSE(w->buttons[0]->flag_enabled);
    EXPECT_FALSE(w->buttons[1]->flag_enabled);
    EXPECT_TRUE(w->buttons[0]->isVisible());
    Click(w->buttons[3]);
  });
  EXPECT_TRUE(d->success);
  EXPECT_FALSE(d->Value_Icon);
  EXPECT_EQ(d->Value_Name, QStringLiteral("Untitled"));
}

// NameProblem returns the explanation, or an empty string for a name it accepts, and needs no
// dialog. The 128 emoji are 256 UTF-16 units and are refused, so the limit of 255 does not count
// visible characters. For MSDOS the 11 characters of "ELEVEN CHAR" pass and the 12 of "TWELVE
// CHARS" do not.
TEST_F(NewPartitionDialog, NamesAreCheckedAgainstTheFormatsRules) {
  const QString hfsLimit(255, u'x');
  const struct {
    qint32 format;
    QString name;
    bool ok;
  } cases[] = {
      {0, QStringLiteral("Untitled"), true},
      {0, QStringLiteral("-n"), true},
      {0, QStringLiteral("caf\u00e9 \u65e5\u672c"), true},
      {0, hfsLimit, true},
      {0, hfsLimit + u'x', false},
      {0, QString(128, QChar(0xD83D)).replace(QChar(0xD83D), QStringLiteral("\U0001F600")).left(256), false},
      {0, QStringLiteral("a:b"), false},
      {0, QString(), false},
      {1, QStringLiteral("UNTITLED"), true},
      {1, QStringLiteral("lower case"), true},
      {1, QStringLiteral("-X"), true},
      {1, QStringLiteral("ELEVEN CHAR"), true},
      {1, QStringLiteral("TWELVE CHARS"), false},
      {1, QStringLiteral("A*B"), false},
      {1, QStringLiteral("a.b"), false},
      {1, QStringLiteral("caf\u00e9"), false},
      {1, QString(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gDriveNewPartitionWindow::NameProblem(c.format, c.name).isEmpty(), c.ok)
        << c.format << " " << c.name.left(20).toStdString() << " (" << c.name.size() << ")";
}

TEST_F(NewPartitionDialog, ANameTheFormatRefusesKeepsTheDialogOpen) {
  // The message is itself a dialog waiting for an answer; unanswered, it would hold up the click
  // on Start.
  AnswerDialogs(true);
  bool openAfterRefusal = false;
  auto d = Run(QStringLiteral("GUID_partition_scheme"), 100 * kMB, [&](gDriveNewPartitionWindow* w) {
    w->PopupMenu1->setCurrentIndex(1);
    w->EditField1->setText(QStringLiteral("TOO LONG A NAME"));
    Click(w->buttons[3]);
    QCoreApplication::processEvents();
    openAfterRefusal = w->isVisible();
    EXPECT_FALSE(w->success);
    w->EditField1->setText(QStringLiteral("SHORT"));
    Click(w->buttons[3]);
  });
  EXPECT_TRUE(openAfterRefusal);
  // Exactly one message: the 15-character name was refused, and "SHORT" went through without a
  // question.
  ASSERT_EQ(asked.size(), 1);
  EXPECT_TRUE(asked[0].startsWith(QStringLiteral("An MSDOS volume name must be 1 to 11 characters long")));
  EXPECT_TRUE(d->success);
  EXPECT_EQ(d->Value_Name, QStringLiteral("SHORT"));
}

// Every row of the volume-name rule, in either format, is explained and
// keeps the dialog open: nothing is returned to run.
TEST_F(NewPartitionDialog, EveryRowOfTheNameRuleIsRefusedWithAMessage) {
  AnswerDialogs(true);
  const auto rows = korvane::names::testing::refusedVolumeNames();
  for (qint32 format : {0, 1}) {
    // The list belongs to the fixture and would carry the first format's messages into the count
    // for the second.
    asked.clear();
    int refusedOpen = 0;
    auto d = Run(QStringLiteral("GUID_partition_scheme"), 100 * kMB, [&](gDriveNewPartitionWindow* w) {
      w->PopupMenu1->setCurrentIndex(format);
      for (const auto& row : rows) {
        w->EditField1->setText(QString::fromStdString(row.name));
        Click(w->buttons[3]);
        QCoreApplication::processEvents();
        // A row counts only if the dialog is still visible and success is still false, so a name
        // wrongly accepted leaves the total below the number of rows.
        refusedOpen += w->isVisible() && !w->success ? 1 : 0;
      }
      Click(w->buttons[4]);
    });
    EXPECT_EQ(refusedOpen, int(rows.size())) << format;
    ASSERT_EQ(asked.size(), rows.size()) << format;
    for (const QString& message : asked)
      EXPECT_EQ(message, format == 0 ? gPartitionLanguageStrings::kText_NameRulesHFS()
                                     : gPartitionLanguageStrings::kText_NameRulesMSDOS());
    EXPECT_FALSE(d->success);
  }
}

TEST_F(NewPartitionDialog, HelpOpensAndTheDialogStays) {
  bool open = false;
  auto d = Run(QStringLiteral("GUID_partition_scheme"), 100 * kMB, [&](gDriveNewPartitionWindow* w) {
    Click(w->buttons[2]);
    Key(w, Qt::Key_Question, QStringLiteral("?"));
    QCoreApplication::processEvents();
    open = w->isVisible();
    Click(w->buttons[4]);
  });
  EXPECT_TRUE(open);
  // One opening from the help button and one from the "?" key, both caught by the fixture's
  // opener.
  EXPECT_EQ(opened.size(), 2);
  EXPECT_FALSE(d->success);
}

}  // namespace
