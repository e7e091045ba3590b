#include "core/MenuBar1.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

namespace {

struct ExpectedItem {
  const char* name;
  const char* caption;
  const char* shortcut;  // PortableText; Ctrl is Command on Mac OS X
  QAction::MenuRole role;
  bool separator;
  bool autoEnable;
};

struct ExpectedMenu {
  const char* name;
  const char* caption;
  std::vector<ExpectedItem> items;
};

const QAction::MenuRole Plain = QAction::NoRole;
const QAction::MenuRole AppMenu = QAction::ApplicationSpecificRole;

const std::vector<ExpectedMenu> kMenus = {
    {"FileMenu",
     "File",
     {{"kCaptionFilekCaptionRescan", "Rescan", "Ctrl+R", Plain, false, true},
      {"FileWebCheck", "Disable Web Check", "", Plain, false, true},
      {"UntitledMenu1", "", "", Plain, true, true},
      {"FileClose", "Close", "Ctrl+W", Plain, false, true},
      {"FileQuit", "Quit", "Ctrl+Q", QAction::QuitRole, false, true}}},
    {"EditMenu",
     "Edit",
     {{"EditUndo", "Undo", "Ctrl+Z", Plain, false, true},
      {"UntitledMenu0", "", "", Plain, true, true},
      {"EditCut", "Cut", "Ctrl+X", Plain, false, true},
      {"EditCopy", "Copy", "Ctrl+C", Plain, false, true},
      {"EditPaste", "Paste", "Ctrl+V", Plain, false, true},
      {"EditClear", "Clear", "", Plain, false, true}}},
    {"HelMenu",
     "Help",
     {{"HelpMenu", "Show Help", "Ctrl+?", Plain, false, true},
      {"AppleAbout", "", "", AppMenu, false, true},
      {"UntitledMenu4", "", "", AppMenu, true, true},
      {"ApplekCaptionInstall", "Uninstall", "", AppMenu, false, true},
      {"UntitledMenu3", "", "", AppMenu, true, false}}},
};

TEST(MenuBar1, MenusItemsCaptionsShortcutsInOrder) {
  MenuBar1* bar = MenuBar1::Accessor();
  const QList<QAction*> top = bar->actions();
  ASSERT_EQ(top.size(), static_cast<qsizetype>(kMenus.size()));
  for (size_t m = 0; m < kMenus.size(); ++m) {
    QMenu* menu = top[static_cast<qsizetype>(m)]->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QString::fromLatin1(kMenus[m].name));
    EXPECT_EQ(menu->title(), QString::fromLatin1(kMenus[m].caption));
    EXPECT_EQ(bar->Menu(QString::fromLatin1(kMenus[m].name)), menu);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(kMenus[m].items.size())) << kMenus[m].name;
    for (size_t i = 0; i < kMenus[m].items.size(); ++i) {
      const ExpectedItem& e = kMenus[m].items[i];
      QAction* a = items[static_cast<qsizetype>(i)];
      EXPECT_EQ(a->objectName(), QString::fromLatin1(e.name));
      EXPECT_EQ(a->text(), QString::fromLatin1(e.caption)) << e.name;
      EXPECT_EQ(a->shortcut().toString(QKeySequence::PortableText), QString::fromLatin1(e.shortcut)) << e.name;
      EXPECT_EQ(a->menuRole(), e.role) << e.name;
      EXPECT_EQ(a->isSeparator(), e.separator) << e.name;
      EXPECT_EQ(a->property("autoEnable").toBool(), e.autoEnable) << e.name;
      EXPECT_EQ(bar->Item(QString::fromLatin1(e.name)), a);
    }
  }
  EXPECT_EQ(bar->Item(QStringLiteral("NoSuchItem")), nullptr);
}

TEST(MenuBar1, EditItemsFollowTheFocusedTextField) {
  MenuBar1* bar = MenuBar1::Accessor();
  auto enabled = [bar](const char* name) { return bar->Item(QString::fromLatin1(name))->isEnabled(); };
  QWidget window;
  auto* edit = new QLineEdit(&window);
  auto* button = new QPushButton(QStringLiteral("OK"), &window);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  button->setFocus();
  bar->UpdateEditItems();
  for (const char* name : {"EditUndo", "EditCut", "EditCopy", "EditPaste", "EditClear"})
    EXPECT_FALSE(enabled(name)) << name << " with no text field focused";

  edit->setFocus();
  edit->setText(QStringLiteral("Macintosh HD"));
  edit->deselect();
  bar->UpdateEditItems();
  EXPECT_TRUE(enabled("EditPaste"));
  EXPECT_FALSE(enabled("EditCopy"));
  EXPECT_FALSE(enabled("EditCut"));

  edit->selectAll();
  bar->UpdateEditItems();
  EXPECT_TRUE(enabled("EditCopy"));
  EXPECT_TRUE(enabled("EditCut"));
  bar->Item(QStringLiteral("EditClear"))->trigger();
  EXPECT_EQ(edit->text(), QString());
  bar->UpdateEditItems();
  EXPECT_TRUE(enabled("EditUndo"));
  bar->Item(QStringLiteral("EditUndo"))->trigger();
  EXPECT_EQ(edit->text(), QStringLiteral("Macintosh HD"));

  // The password field's text never reaches the clipboard.
  edit->setEchoMode(QLineEdit::Password);
  edit->selectAll();
  bar->UpdateEditItems();
  EXPECT_FALSE(enabled("EditCopy"));
  EXPECT_FALSE(enabled("EditCut"));
}

TEST(MenuBar1, OneSharedBarBuiltOnce) {
  MenuBar1* first = MenuBar1::Accessor();
  EXPECT_EQ(MenuBar1::Accessor(), first);
  EXPECT_EQ(first->findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 3);
  EXPECT_EQ(AppleAbout(), first->Item(QStringLiteral("AppleAbout")));
  EXPECT_EQ(FileWebCheck(), first->Item(QStringLiteral("FileWebCheck")));
}

TEST(MenuBar1, WindowsShowTheSameItems) {
  QMainWindow a;
  QMainWindow b;
  MenuBar1::Accessor()->AttachTo(&a);
  MenuBar1::Accessor()->AttachTo(&b);
#ifndef Q_OS_MACOS
  ASSERT_EQ(a.menuBar()->actions().size(), 3);
  EXPECT_EQ(a.menuBar()->actions()[0]->menu(), MenuBar1::Accessor()->Menu(QStringLiteral("FileMenu")));
  EXPECT_EQ(b.menuBar()->actions()[2]->menu(), MenuBar1::Accessor()->Menu(QStringLiteral("HelMenu")));
#endif
  FileWebCheck()->setText(QStringLiteral("Enable Web Check"));
  EXPECT_EQ(a.menuBar()->actions()[0]->menu()->actions()[1]->text(), QStringLiteral("Enable Web Check"));
  FileWebCheck()->setText(QStringLiteral("Disable Web Check"));
}

TEST(MenuBar1, FileCloseClosesOnlyTheActiveWindow) {
  QMainWindow a;
  QMainWindow b;
  int closedA = 0;
  int closedB = 0;
  MenuBar1::Accessor()->BindToWindow(&a, QStringLiteral("FileClose"), [&closedA] { ++closedA; });
  MenuBar1::Accessor()->BindToWindow(&b, QStringLiteral("FileClose"), [&closedB] { ++closedB; });
  a.show();
  b.show();
  b.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&b));
  MenuBar1::Accessor()->Item(QStringLiteral("FileClose"))->trigger();
  EXPECT_EQ(closedA, 0);
  EXPECT_EQ(closedB, 1);
}

}  // namespace
