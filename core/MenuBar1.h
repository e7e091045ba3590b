#pragma once
// The application's one menu bar: File, Edit and Help, every item named as
// the rest of the program addresses it ("FileClose", "HelpMenu", ...), its
// caption from gOstrelleLanguageStrings, read once when the bar is built.
//
// One instance exists for the run (Accessor()). On Mac OS X it is the global
// menu bar. Elsewhere each window shows the same menus and items in a bar of
// its own (AttachTo / CreateViewFor): the QActions are shared, so a caption
// set once shows in every window.

#include <QMenuBar>
#include <QString>

#include <functional>

class QMainWindow;
class QMenu;

class MenuBar1 : public QMenuBar {
  Q_OBJECT
 public:
  // The shared bar, built on the first call.
  static MenuBar1* Accessor();

  // The item or menu of that name; nullptr when there is none.
  QAction* Item(const QString& name) const;
  QMenu* Menu(const QString& name) const;

  // Gives a window the shared menus.
  void AttachTo(QMainWindow* window);
  // A bar of the shared menus for a window that places it itself (a
  // QDialog's layout->setMenuBar(...)). Owned by parent.
  QMenuBar* CreateViewFor(QWidget* parent);

  // Runs action when the item is chosen while `window` is the active window
  // (FileClose closing the front window). The binding ends with the window.
  void BindToWindow(QWidget* window, const QString& itemName, std::function<void()> action);

  // Enables the Edit items for what the focused text field can do (nothing
  // focused that edits text: all disabled). Runs whenever the focus moves
  // and whenever the Edit menu opens.
  void UpdateEditItems();

 private:
  MenuBar1();
  void Build();
  void BindEditItems();
  QList<QMenu*> menus_;
};

// The items that start-up changes.
QAction* AppleAbout();
QAction* FileWebCheck();
