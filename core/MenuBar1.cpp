#include "core/MenuBar1.h"

#include "core/gOstrelleLanguageStrings.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QApplication>
#include <QLineEdit>

namespace {

enum class Kind { Plain, Quit, ApplicationMenu };

struct ItemSpec {
  const char* name;
  Kind kind;
  const QString& (*caption)();  // nullptr: a separator ("-") or an empty text
  bool separator;
  QKeySequence shortcut;
  bool autoEnable;
};

const QString& Empty() {
  static const QString e;
  return e;
}

}  // namespace

MenuBar1::MenuBar1() : QMenuBar(nullptr) {
  setObjectName(QStringLiteral("MenuBar1"));
  Build();
}

MenuBar1* MenuBar1::Accessor() {
  static QPointer<MenuBar1> bar;
  if (!bar) bar = new MenuBar1;
  return bar;
}

void MenuBar1::Build() {
  namespace S = gOstrelleLanguageStrings;
  using K = QKeySequence;
  struct MenuSpec {
    const char* name;
    const QString& (*caption)();
    std::vector<ItemSpec> items;
  };
  const std::vector<MenuSpec> table = {
      {"FileMenu",
       &S::kCaption_File,
       {{"kCaptionFilekCaptionRescan", Kind::Plain, &S::kCaption_Rescan, false, K(Qt::CTRL | Qt::Key_R), true},
        {"FileWebCheck", Kind::Plain, &S::kCaption_DisableWebCheck, false, K(), true},
        {"UntitledMenu1", Kind::Plain, nullptr, true, K(), true},
        {"FileClose", Kind::Plain, &S::kCaption_Close, false, K(Qt::CTRL | Qt::Key_W), true},
        {"FileQuit", Kind::Quit, &S::kCaption_Quit, false, K(Qt::CTRL | Qt::Key_Q), true}}},
      {"EditMenu",
       &S::kCaption_Edit,
       {{"EditUndo", Kind::Plain, &S::kCaption_Undo, false, K(Qt::CTRL | Qt::Key_Z), true},
        {"UntitledMenu0", Kind::Plain, nullptr, true, K(), true},
        {"EditCut", Kind::Plain, &S::kCaption_Cut, false, K(Qt::CTRL | Qt::Key_X), true},
        {"EditCopy", Kind::Plain, &S::kCaption_Copy, false, K(Qt::CTRL | Qt::Key_C), true},
        {"EditPaste", Kind::Plain, &S::kCaption_Paste, false, K(Qt::CTRL | Qt::Key_V), true},
        {"EditClear", Kind::Plain, &S::kCaption_Clear, false, K(), true}}},
      {"HelMenu",
       &S::kCaption_Help,
       {{"HelpMenu", Kind::Plain, &S::kCaption_ShowHelp, false, K(Qt::CTRL | Qt::Key_Question), true},
        // Its text is set at start-up ("About Korvane").
        {"AppleAbout", Kind::ApplicationMenu, &Empty, false, K(), true},
        {"UntitledMenu4", Kind::ApplicationMenu, nullptr, true, K(), true},
        {"ApplekCaptionInstall", Kind::ApplicationMenu, &S::kCaption_UnInstall, false, K(), true},
        {"UntitledMenu3", Kind::ApplicationMenu, nullptr, true, K(), false}}},
  };

  for (const MenuSpec& m : table) {
    auto* menu = new QMenu(m.caption(), this);
    menu->setObjectName(QString::fromLatin1(m.name));
    for (const ItemSpec& it : m.items) {
      auto* action = new QAction(menu);
      action->setObjectName(QString::fromLatin1(it.name));
      if (it.separator) {
        action->setSeparator(true);  // no text: some styles would draw it
      } else {
        action->setText(it.caption());
      }
      action->setShortcut(it.shortcut);
      action->setProperty("autoEnable", it.autoEnable);
      switch (it.kind) {
        case Kind::Plain:
          action->setMenuRole(QAction::NoRole);
          break;
        case Kind::Quit:
          action->setMenuRole(QAction::QuitRole);
          break;
        case Kind::ApplicationMenu:
          action->setMenuRole(QAction::ApplicationSpecificRole);
          break;
      }
      menu->addAction(action);
    }
    addMenu(menu);
    menus_.append(menu);
  }

  // The framework's quit; it also ends any modal window's loop.
  connect(Item(QStringLiteral("FileQuit")), &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  BindEditItems();
}

namespace {

// The text field that has the focus, if it edits a single line (the only
// kind of editable text the application's windows have).
QLineEdit* FocusedLineEdit() {
  return qobject_cast<QLineEdit*>(QApplication::focusWidget());
}

}  // namespace

void MenuBar1::BindEditItems() {
  struct Binding {
    const char* name;
    void (*run)(QLineEdit*);
  };
  const Binding bindings[] = {{"EditUndo", [](QLineEdit* e) { e->undo(); }},
                              {"EditCut", [](QLineEdit* e) { e->cut(); }},
                              {"EditCopy", [](QLineEdit* e) { e->copy(); }},
                              {"EditPaste", [](QLineEdit* e) { e->paste(); }},
                              {"EditClear", [](QLineEdit* e) { e->del(); }}};
  for (const Binding& b : bindings) {
    QAction* action = Item(QString::fromLatin1(b.name));
    if (!action) continue;
    const auto run = b.run;
    connect(action, &QAction::triggered, this, [run] {
      if (QLineEdit* edit = FocusedLineEdit()) run(edit);
    });
  }
  if (QMenu* edit = Menu(QStringLiteral("EditMenu")))
    connect(edit, &QMenu::aboutToShow, this, &MenuBar1::UpdateEditItems);
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
    connect(app, &QApplication::focusChanged, this, [this] { UpdateEditItems(); });
  UpdateEditItems();
}

void MenuBar1::UpdateEditItems() {
  QLineEdit* edit = FocusedLineEdit();
  const bool writable = edit && !edit->isReadOnly();
  const bool selected = edit && edit->hasSelectedText();
  // A password field never gives its text to the clipboard.
  const bool revealing = edit && edit->echoMode() == QLineEdit::Normal;
  const struct {
    const char* name;
    bool enabled;
  } states[] = {{"EditUndo", writable && edit->isUndoAvailable()},
                {"EditCut", writable && selected && revealing},
                {"EditCopy", selected && revealing},
                {"EditPaste", writable},
                {"EditClear", writable && selected}};
  for (const auto& st : states)
    if (QAction* action = Item(QString::fromLatin1(st.name))) action->setEnabled(st.enabled);
}

QAction* MenuBar1::Item(const QString& name) const {
  for (QMenu* menu : menus_)
    for (QAction* action : menu->actions())
      if (action->objectName() == name) return action;
  return nullptr;
}

QMenu* MenuBar1::Menu(const QString& name) const {
  for (QMenu* menu : menus_)
    if (menu->objectName() == name) return menu;
  return nullptr;
}

void MenuBar1::AttachTo(QMainWindow* window) {
#ifdef Q_OS_MACOS
  Q_UNUSED(window);  // the global menu bar serves every window
#else
  if (!window) return;
  auto* view = new QMenuBar(window);
  for (QMenu* menu : menus_) view->addMenu(menu);
  window->setMenuBar(view);
#endif
}

QMenuBar* MenuBar1::CreateViewFor(QWidget* parent) {
  auto* view = new QMenuBar(parent);
  for (QMenu* menu : menus_) view->addMenu(menu);
  return view;
}

void MenuBar1::BindToWindow(QWidget* window, const QString& itemName, std::function<void()> action) {
  QAction* item = Item(itemName);
  if (!item || !window) return;
  connect(item, &QAction::triggered, window, [window, action = std::move(action)] {
    if (window->isActiveWindow()) action();
  });
}

QAction* AppleAbout() { return MenuBar1::Accessor()->Item(QStringLiteral("AppleAbout")); }

QAction* FileWebCheck() { return MenuBar1::Accessor()->Item(QStringLiteral("FileWebCheck")); }
