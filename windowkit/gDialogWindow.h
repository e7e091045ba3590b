#pragma once
// The one message and question dialog of the application: a large icon at the
// top, the message under it and three picture buttons (OK, Cancel, Show Help)
// at the bottom. It has no title. Cancel is offered only when the caller says
// so; OK, Return and Enter accept; Cancel, Escape (also while Cancel is
// disabled), File > Close and the close box do not. Nothing but
// Global_Dialog creates it (windowkit/Global_Dialog.h).
//
// The form is 450 by 400 at its design size, resizable down to 350 by 300;
// the icon stays centred over the window's width at every size and every
// other control keeps to the window edges it is held at.

#include "windowkit/gCanvas.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gFormLayout.h"

#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>

class gDialogWindow : public QDialog {
  Q_OBJECT
 public:
  explicit gDialogWindow(QWidget* parent = nullptr);
  ~gDialogWindow() override;

  // Stores the arguments, sets the buttons up and shows the dialog: modally
  // within `parent` when given, else modally to the whole application.
  // Returns when the dialog has closed; then read `result`.
  void Constructor(const QImage& icon, const QImage& mask, const QString& message, bool canCancel,
                   const QString& helpName, QWidget* parent);

  // Everything Constructor does up to showing the dialog (tests show it
  // themselves).
  void Prepare(const QImage& icon, const QImage& mask, const QString& message, bool canCancel,
               const QString& helpName);

  // The dialog's own properties.
  QImage theicon;
  bool result = false;
  QString myurl;   // the help name of this call, not the shared module's
  QImage theiconmask;
  bool cancancel = false;

  // The form's controls.
  QWidget* form = nullptr;         // the window's content, below any menu bar
  QGroupBox* GroupBox1 = nullptr;
  QLabel* StaticText1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  gCanvasButton* buttons[3] = {};  // 0 OK, 1 Cancel, 2 Show Help
  QLabel* caption[3] = {};
  gCanvas* Canvas1 = nullptr;

  // The icon as Canvas1 draws it: 128 by 128, transparent where the mask is
  // white; a null image when there is no icon.
  QImage IconPicture() const;

  void buttons_Open(int index);
  void buttons_Action(int index);
  void _FileClose_Action();

  static constexpr int kDesignWidth = 450;
  static constexpr int kDesignHeight = 400;
  static constexpr int kMinimumWidth = 350;
  static constexpr int kMinimumHeight = 300;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceIcon();
  gFormLayout layout_{QSize(kDesignWidth, kDesignHeight)};
};
