/*
 * Asks for the format, name, size and icon of a new partition and leaves the answers in the Value_
 * fields. The constructor builds and connects the controls; Constructor then fills them through
 * Prepare and blocks in exec. While the dialog is open Value_Size counts megabytes, and the slider
 * and the size field are kept in step with it. Confirm and Cancel set success and close the
 * window, and CloseHandling then turns the size into bytes and copies the format and name.
 * Value_Icon is recorded while the icon picture is painted.
 */
#include "dialogs/gDriveNewPartitionWindow.h"

#include "commands/disktool/FatLabel.h"
#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "dialogs/gIconFamily.h"
#include "dialogs/gPartitionLanguageStrings.h"
#include "drives/gDriveFunctions.h"
#include "hfsplus/VolumeRename.h"
#include "names/VolumeName.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gFonts.h"
#include "windowkit/gResources.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QTimer>

#include <cmath>

namespace S = gOstrelleLanguageStrings;

namespace {

// Going through an integer keeps large sizes in plain digits: QString::number on the double
// 2097152 would give 2.09715e+06.
QString Digits(double value) { return QString::number(qint64(std::floor(value))); }

QFont EditFont() {
  QFont f = gFonts::SmallSystem();
  f.setPointSize(12);
  return f;
}

std::optional<QDir> IconsFolder() {
  const auto resources = FS_GetResourcesFolder();
  if (!resources) return std::nullopt;
  QDir folder(resources->absoluteFilePath() + QStringLiteral("/Icons"));
  if (!folder.exists()) return std::nullopt;
  return folder;
}

// The folder is read again on each call. Sorting by name without regard to case keeps a position
// pointing at the same entry between calls as long as the folder does not change. A missing folder
// gives an empty list.
QFileInfoList IconFolderItems() {
  const auto folder = IconsFolder();
  if (!folder) return {};
  return folder->entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

}  // namespace

gDriveNewPartitionWindow::gDriveNewPartitionWindow(QWidget* parent) : QDialog(parent) {
  // The sheet frame of the partition dialogs: no title, no close, minimise
  // or zoom box; a fixed size.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint);
  setWindowTitle(QString());
  setFixedSize(370, 390);

  GroupBox1[1] = new QGroupBox(this);
  GroupBox1[1]->setGeometry(5, 5, 360, 275);
  GroupBox1[0] = new QGroupBox(this);
  GroupBox1[0]->setGeometry(5, 285, 360, 100);

  // Controls are placed in dialog coordinates; inside a group box they are
  // its children at the matching place.
  auto in = [](QGroupBox* box, QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(left - box->x(), top - box->y(), width, height);
  };

  Canvas1 = new gCanvas(GroupBox1[1]);
  Canvas1->setFocusPolicy(Qt::NoFocus);
  // The box stands at 5,5, so the dialog position 121,10 becomes 116,5 inside it.
  in(GroupBox1[1], Canvas1, 121, 10, 128, 128);
  Canvas1->PaintHandler = [this](QPainter& g) { Canvas1_Paint(g); };

  const QRect buttonRects[5] = {QRect(70, 54, 48, 48), QRect(252, 54, 48, 48), QRect(41, 297, 48, 48),
                                QRect(281, 297, 48, 48), QRect(157, 297, 48, 48)};
  for (int i = 0; i < 5; ++i) {
    QGroupBox* box = i < 2 ? GroupBox1[1] : GroupBox1[0];
    buttons[i] = new gCanvasButton(box);
    buttons[i]->setObjectName(QStringLiteral("buttons%1").arg(i));
    in(box, buttons[i], buttonRects[i].x(), buttonRects[i].y(), 48, 48);
  }
  const QRect captionRects[5] = {QRect(), QRect(), QRect(5, 350, 120, 20), QRect(245, 350, 120, 20),
                                 QRect(121, 350, 120, 20)};
  const QString captionTexts[5] = {QString(), QString(), S::kCaption_ShowHelp(), S::kCaption_Start(),
                                   S::kCaption_Cancel()};
  // The first two buttons get no label, and buttons_Open passes nullptr for them. The other labels
  // must exist before buttons_Open hands them on.
  for (int i = 2; i < 5; ++i) {
    caption[i] = new QLabel(captionTexts[i], GroupBox1[0]);
    caption[i]->setObjectName(QStringLiteral("caption%1").arg(i));
    caption[i]->setFont(gFonts::SmallSystem());
    caption[i]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    in(GroupBox1[0], caption[i], captionRects[i].x(), captionRects[i].y(), 120, 20);
  }

  PopupMenu1 = new QComboBox(GroupBox1[1]);
  PopupMenu1->setFont(gFonts::SmallSystem());
  in(GroupBox1[1], PopupMenu1, 15, 160, 340, 20);

  Size_Slider = new QSlider(Qt::Horizontal, GroupBox1[1]);
  Size_Slider->setMinimum(int(kMinimumMB));
  Size_Slider->setSingleStep(1);
  Size_Slider->setPageStep(20);
  Size_Slider->setTracking(false);   // the change is reported when the user lets go
  in(GroupBox1[1], Size_Slider, 15, 195, 340, 16);

  StaticText13 = new QLabel(S::kCaption_Size(), GroupBox1[1]);
  StaticText13->setFont(gFonts::SmallSystem());
  StaticText13->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  in(GroupBox1[1], StaticText13, 5, 220, 120, 20);
  Size_EditField = new QLineEdit(GroupBox1[1]);
  Size_EditField->setFont(EditFont());
  in(GroupBox1[1], Size_EditField, 130, 220, 110, 22);
  StaticText3 = new QLabel(S::kCaption_MB(), GroupBox1[1]);
  StaticText3->setFont(gFonts::SmallSystem());
  StaticText3->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  in(GroupBox1[1], StaticText3, 245, 220, 120, 20);

  StaticText14 = new QLabel(S::kCaption_Name(), GroupBox1[1]);
  StaticText14->setFont(gFonts::SmallSystem());
  StaticText14->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  in(GroupBox1[1], StaticText14, 5, 250, 120, 20);
  EditField1 = new QLineEdit(S::kCaption_Untitled(), GroupBox1[1]);
  EditField1->setFont(EditFont());
  in(GroupBox1[1], EditField1, 130, 249, 225, 22);

  // The controls' Open events, in the form's order.
  Canvas1_Open();
  for (int i = 0; i < 5; ++i) buttons_Open(i);
  StaticText14_Open();
  EditField1_Open();

  gJobWindow::Connect(this, buttons, 5, [this](int i) { buttons_Action(i); });
  gJobWindow::BindFileClose(this, [this] { Cancel(); });
  connect(Size_Slider, &QSlider::valueChanged, this, [this] { Size_Slider_ValueChanged(); });
  connect(Size_EditField, &QLineEdit::textChanged, this, [this] { Size_EditField_TextChange(); });
  // The field's loss of focus is seen through eventFilter, which commits the typed size.
  Size_EditField->installEventFilter(this);
}

gDriveNewPartitionWindow::~gDriveNewPartitionWindow() = default;

void gDriveNewPartitionWindow::Prepare(const QString& scheme, double freeBytes) {
  // The order of the items fixes the format number: 0 is the HFS entry and 1 the MS-DOS entry,
  // which is offered for the GUID scheme alone. NameProblem and Value_Format rely on this order.
  PopupMenu1->addItem(S::kCaption_AppleHFS());
  if (scheme.compare(QStringLiteral("GUID_partition_scheme"), Qt::CaseInsensitive) == 0)
    PopupMenu1->addItem(S::kCaption_MSDOS());
  if (gCDBuild) Canvas1->setVisible(false);
  PopupMenu1->setCurrentIndex(0);
  // Icon positions count from 1, and the choice starts at the second entry of the folder; the
  // arrow buttons wrap back to 2 as well.
  theiconindex = 2;
  // This must be set before the controls are filled, because their signals are already connected
  // and Size_EditField_TextChange cuts the text to Value_Max. For example, 1500000000 bytes are
  // about 1430.5 MB and give 1430; negative free space counts as 0.
  Value_Max = std::floor(std::max(0.0, freeBytes) / 1024 / 1024);
  Value_Size = Value_Max;
  // A free space under the smallest size offers nothing to confirm.
  if (Value_Max < kMinimumMB) {
    // With the minimum brought down to Value_Max, the slider has a single position.
    Size_Slider->setMinimum(int(Value_Max));
    buttons[3]->Disable(true);
  }
  Size_Slider->setMaximum(int(Value_Max));
  Size_Slider->setValue(int(Value_Max));
  // The slider reports nothing if it already stands at Value_Max, so the field is filled here as
  // well.
  Size_EditField->setText(Digits(Value_Max));
}

void gDriveNewPartitionWindow::Constructor(const QString& scheme, double freeBytes) {
  try {
    Prepare(scheme, freeBytes);
    setWindowModality(Qt::ApplicationModal);
    // Over the frontmost window, as a sheet over its parent would be.
    QWidget* over = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
    if (over && over != this)
      move(over->frameGeometry().center() - QPoint(width() / 2, height() / 2));
    // Once the window has been closed and exec returns, CloseHandling has run and Value_Size holds
    // bytes.
    exec();
  } catch (...) {
    Application_BetaError(QStringLiteral("DNPW/M/C"));
  }
}

void gDriveNewPartitionWindow::Size_Slider_ValueChanged() {
  try {
    // Size_EditField_LostFocus moves the slider to the rounded-down size with autoaction set.
    // Without this return the rounded value would come back and replace both Value_Size and the
    // text.
    if (autoaction) return;
    Value_Size = Size_Slider->value();
    Size_EditField->setText(Digits(Value_Size));
  } catch (...) {
    Application_BetaError(QStringLiteral("DNPW/SS/VC"));
  }
}

void gDriveNewPartitionWindow::Canvas1_Paint(QPainter& g) {
  try {
    const auto item = IconFolderItem(theiconindex);
    if (!item) return;
    const QImage icon = gIconFamily::FileIcon(*item, 128);
    if (icon.isNull()) return;
    // The choice is recorded after its image has loaded, so an entry that gives no image leaves
    // the item painted before it in Value_Icon.
    Value_Icon = *item;
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    g.drawImage(QRect(0, 0, 128, 128), icon);
  } catch (...) {
    Application_BetaError(QStringLiteral("DNPW/C1/P"));
  }
}

void gDriveNewPartitionWindow::Canvas1_Open() { Canvas1->setVisible(!gCDBuild); }

// While the user types, just the upper limit is applied; the lower one waits for the loss of
// focus, since typing 500 passes through 5. Setting the text calls this method again, but the new
// text equals Value_Max and the second call changes nothing.
void gDriveNewPartitionWindow::Size_EditField_TextChange() {
  try {
    if (gDrive_Val(Size_EditField->text()) > Value_Max) Size_EditField->setText(Digits(Value_Max));
  } catch (...) {
    Application_BetaError(QStringLiteral("DNPW/SEF/TC"));
  }
}

void gDriveNewPartitionWindow::Size_EditField_LostFocus() {
  try {
    // After closing, Value_Size is in bytes, and a late loss of focus would overwrite it with
    // megabytes.
    if (autoaction || closed_) return;
    autoaction = true;
    // If the free space is under kMinimumMB, the text set here exceeds Value_Max and
    // Size_EditField_TextChange cuts it down again at once.
    if (gDrive_Val(Size_EditField->text()) < kMinimumMB) Size_EditField->setText(Digits(kMinimumMB));
    // Never more than the free space, whatever the field holds.
    Value_Size = std::min(gDrive_Val(Size_EditField->text()), Value_Max);
    Size_Slider->setValue(int(std::floor(Value_Size)));
    autoaction = false;
  } catch (...) {
    // If the flag stayed set after a failure, later slider moves and field edits would be ignored.
    autoaction = false;
    Application_BetaError(QStringLiteral("DNPW/SEF/LF"));
  }
}

void gDriveNewPartitionWindow::buttons_Open(int index) {
  try {
    namespace J = gJobWindow;
    switch (index) {
      case 0:
        J::Open(buttons[0], {buttonleft(), buttonleftmask(), QString(), QString()}, nullptr, nullptr, !gCDBuild);
        break;
      case 1:
        J::Open(buttons[1], {buttonright(), buttonrightmask(), QString(), QString()}, nullptr, nullptr, !gCDBuild);
        break;
      case 2: J::Open(buttons[2], J::Help(), caption[2], nullptr, true); break;
      case 3: J::Open(buttons[3], J::Go(S::kCaption_Start(), S::kText_ButtonStart()), caption[3], nullptr, true); break;
      case 4:
        J::Open(buttons[4], J::Close(S::kCaption_Close(), S::kText_ButtonCancel()), caption[4], nullptr, true);
        break;
      default: break;
    }
  } catch (...) {
    Global_DoNothing();
  }
}

void gDriveNewPartitionWindow::buttons_Action(int index) {
  try {
    // The button takes the focus first, so a size typed into the field is
    // committed before the button acts.
    if (Size_EditField->hasFocus()) Size_EditField_LostFocus();
    // Moving the focus can send the field its own FocusOut and commit the size a second time; the
    // text is already corrected by then, so the result is the same.
    buttons[index]->setFocus();
    switch (index) {
      case 0:
        // The arrows go round the positions from 2 to the folder's count: with 10 entries, back
        // from 2 leads to 10 and forward from 10 leads to 2.
        theiconindex -= 1;
        if (theiconindex < 2) theiconindex = IconFolderCount();
        // repaint draws at once instead of queueing an update, so Value_Icon follows the new
        // position before the action returns.
        Canvas1->repaint();
        break;
      case 1:
        theiconindex += 1;
        if (IconFolderCount() < theiconindex) theiconindex = 2;
        Canvas1->repaint();
        break;
      case 2:
        FS_ShowHelp(myurl);
        break;
      case 3:
        Confirm();
        break;
      case 4:
        Cancel();
        break;
      default:
        break;
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("DNPW/B/A"));
  }
}

void gDriveNewPartitionWindow::StaticText14_Open() { StaticText14->setVisible(!gCDBuild); }

void gDriveNewPartitionWindow::EditField1_Open() { EditField1->setVisible(!gCDBuild); }

void gDriveNewPartitionWindow::Confirm() {
  // Return can arrive while the size field still has the focus, so the typed size is committed
  // first.
  Size_EditField_LostFocus();
  // The Return key gets here without passing through the button, so the button's state has to be
  // tested here too.
  if (!buttons[3]->flag_enabled) return;   // too little free space: nothing to confirm
  const QString problem = NameProblem(PopupMenu1->currentIndex(), EditField1->text());
  if (!problem.isEmpty()) {
    Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(), problem, false, myurl,
                  this);
    return;
  }
  // A refused name returns above with the window still open, so success becomes true just for a
  // name that passed.
  success = true;
  close();
}

void gDriveNewPartitionWindow::Cancel() {
  success = false;
  close();
}

// Both closeEvent and done call this, because closing a QDialog can pass through either or both.
// closed_ keeps the conversion from running twice: 100 MB must become 104857600 bytes once, not be
// multiplied again.
void gDriveNewPartitionWindow::CloseHandling() {
  if (closed_) return;
  Value_Size = Value_Size * 1024 * 1024;
  Value_Format = PopupMenu1->currentIndex();
  Value_Name = EditField1->text();
  closed_ = true;
}

// Returns an empty string for an acceptable name, otherwise the rules to show. Format 0 is checked
// as HFS+, and other formats must meet both the volume-name rule and the FAT label's.
QString gDriveNewPartitionWindow::NameProblem(qint32 format, const QString& name) {
  // The checks receive views into this array, so it has to live until the last of them has
  // returned.
  const QByteArray utf8 = name.toUtf8();
  // The one volume-name rule first (the HFS+ check is that rule), then what
  // a FAT label allows besides.
  const bool ruleKept = korvane::names::volumeNameProblem(std::string_view(utf8.constData(), size_t(utf8.size())))
                        == korvane::names::VolumeNameProblem::None;
  if (format != 0 && !ruleKept) return gPartitionLanguageStrings::kText_NameRulesMSDOS();
  if (format == 0) {
    if (!korvane::hfsplus::VolumeRename::checkName(std::string_view(utf8.constData(), size_t(utf8.size()))))
      return gPartitionLanguageStrings::kText_NameRulesHFS();
    return QString();
  }
  // FatLabel::field needs somewhere to write its result; here just its success or failure counts.
  std::string field;
  if (!korvane::commands::FatLabel::field(std::string_view(utf8.constData(), size_t(utf8.size())), &field))
    return gPartitionLanguageStrings::kText_NameRulesMSDOS();
  return QString();
}

// Positions count from 1, so position 2 is items.at(1). A position outside the list gives nothing,
// and Canvas1_Paint then draws nothing.
std::optional<QFileInfo> gDriveNewPartitionWindow::IconFolderItem(qint32 position) {
  const QFileInfoList items = IconFolderItems();
  if (position < 1 || position > items.size()) return std::nullopt;
  return items.at(position - 1);
}

qint32 gDriveNewPartitionWindow::IconFolderCount() { return qint32(IconFolderItems().size()); }

// Keys come here when the focused control lets them pass, so a question mark typed into the name
// field stays text. QDialog's own key handling is not called: Return does not press a default
// button, and Escape goes through Cancel, which clears success first.
void gDriveNewPartitionWindow::keyPressEvent(QKeyEvent* event) {
  try {
    const QString key = event->text();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || key == QChar(13) || key == QChar(3))
      Confirm();
    else if (event->key() == Qt::Key_Escape || key == QChar(27))
      Cancel();
    else if (key == QStringLiteral("?"))
      FS_ShowHelp(myurl);
  } catch (...) {
    Global_DoNothing();
  }
  event->ignore();
}

void gDriveNewPartitionWindow::closeEvent(QCloseEvent* event) {
  try {
    // The controls are read before QDialog handles the event, and a failure here does not stop the
    // window from closing.
    CloseHandling();
  } catch (...) {
    Global_DoNothing();
  }
  QDialog::closeEvent(event);
}

void gDriveNewPartitionWindow::done(int r) {
  try {
    CloseHandling();
  } catch (...) {
    Global_DoNothing();
  }
  QDialog::done(r);
}

void gDriveNewPartitionWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // hooked_ lets Shown be scheduled once, however often the window is shown again.
  if (hooked_ || !Opened()) return;
  hooked_ = true;
  // The zero timer delays Shown until the event loop runs again, after this show event has
  // finished. Passing this as the context drops the call if the window is destroyed first.
  QTimer::singleShot(0, this, [this] { Shown(this); });
}

bool gDriveNewPartitionWindow::eventFilter(QObject* watched, QEvent* event) {
  // The event is not consumed here, so the field still does its own work on losing the focus.
  if (watched == Size_EditField && event->type() == QEvent::FocusOut) Size_EditField_LostFocus();
  return QDialog::eventFilter(watched, event);
}
