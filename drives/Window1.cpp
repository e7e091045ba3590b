#include "drives/Window1.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "drives/ListBox1.h"
#include "drives/gDriveArbiter.h"
#include "drives/gDriveBuildDriveListClass.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"
#include "platform/DriveQueries.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gCanvas.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gFonts.h"
#include "windowkit/gFormLayout.h"
#include "windowkit/gResources.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>

namespace S = gOstrelleLanguageStrings;

namespace {

constexpr QSize kDesignSize(600, 550);

bool IsListedScheme(const QString& content) {
  for (const char* scheme : {"GUID_partition_scheme", "Apple_partition_map", "Apple_partition_scheme"})
    if (content.compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// "disk0" for the startup volume disk0s2 (or the startup disk disk0 itself).
QString StartupDiskName() {
  const QString device = platform::TheDriveQueries().startupVolumeDevice();
  return gDrive_NamePieces(device) >= 2 ? gDrive_WholeDiskName(device) : QString();
}

QLabel* MakeLabel(QWidget* parent, const QString& text, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

std::function<void(const QString&)>& Window1::RepartitionWindowHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

// The message for disks that are there but cannot be read by this user, or
// "" when there are none.
static QString UnreadableDisksText(bool brief) {
  static const KorvaneText full{
      "Window1.kText_DisksNotReadable",
      "#kApplication_Name cannot read these disks as your user, so it cannot show their partition maps: #1.\r"
      "To use them, add your user to the group that owns them (usually \"disk\") and log in again, or start "
      "#kApplication_Name as the administrator."};
  static const KorvaneText shortly{"Window1.kText_SomeDisksNotReadable",
                                   "Your user cannot read #1. Show Help tells how to give it access."};
  const QStringList unreadable = platform::TheDriveQueries().unreadableDisks();
  if (unreadable.isEmpty()) return {};
  QString text = (brief ? shortly : full).Get();
  Global_Localise(text, QStringLiteral("#1"), unreadable.join(QStringLiteral(", ")));
  Global_Localise(text, QStringLiteral("#kApplication_Name"), QStringLiteral("Korvane"));
  return text;
}

std::function<void(const QString&, int)>& Window1::CheckWindowHook() {
  static std::function<void(const QString&, int)> hook;
  return hook;
}

std::function<void()>& Window1::NoDevicesHook() {
  static std::function<void()> hook = [] {
    // Disks that cannot be read are named, with what to do about it,
    // rather than reported as not there.
    const QString unreadable = UnreadableDisksText(false);
    Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                  unreadable.isEmpty() ? S::kText_NoDevicesAvailable() : unreadable, false, myurl, nullptr);
  };
  return hook;
}

Window1* Window1::Accessor() {
  static QPointer<Window1> instance;
  if (!instance) instance = new Window1;
  return instance;
}

Window1::Window1(QWidget* parent) : QMainWindow(parent), layout_(std::make_unique<gFormLayout>(kDesignSize)) {
  setObjectName(QStringLiteral("Window1"));
  setWindowTitle(QStringLiteral("Korvane"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* form = new QWidget(this);
  form->setMinimumSize(kDesignSize);
  form->setMaximumSize(32000, 32000);
  setCentralWidget(form);
  MenuBar1::Accessor()->AttachTo(this);
  if (menuBar()) {
    // The selected disk's volumes, listed afresh each time the menu opens.
    VolumeMenu = menuBar()->addMenu(S::kCaption_Volume());
    VolumeMenu->setObjectName(QStringLiteral("VolumeMenu"));
    // Verify (0) and Repair (1) open the check window, Defragment (2) the
    // defragment window.
    QMenu* modes[3] = {VolumeMenu->addMenu(S::kCaption_Verify()), VolumeMenu->addMenu(S::kCaption_Repair()),
                       VolumeMenu->addMenu(S::kCaption_Defragment())};
    connect(VolumeMenu, &QMenu::aboutToShow, this, [this, modes] {
      try {
        const QStringList volumes = SelectedVolumes();
        for (int mode = 0; mode < 3; ++mode) {
          modes[mode]->clear();
          for (const QString& volume : volumes) {
            const gDriveTypeValueClassRef record = gDrive_GetDriveRecord(volume);
            QString shown = record ? record->GetProperty(QStringLiteral("DisplayName")) : QString();
            if (shown.isEmpty()) shown = gDrive_VolumeName(volume);
            QAction* item = modes[mode]->addAction(shown.isEmpty() ? volume : shown + QStringLiteral(" (") + volume +
                                                                                 QLatin1Char(')'));
            connect(item, &QAction::triggered, this, [this, volume, mode] {
              if (mode == 2)
                DefragmentVolume(volume);
              else
                OpenCheck(volume, mode);
            });
          }
          modes[mode]->setEnabled(!volumes.isEmpty() && (mode == 2 ? bool(DefragmentWindowHook()) : bool(CheckWindowHook())));
        }
      } catch (...) {
        Application_BetaError(QStringLiteral("W1/MH/VM"));
      }
    });
  }

  using E = gFormLayout;
  GroupBox1 = new QGroupBox(form);
  GroupBox1->setFont(gFonts::System(12));
  layout_->Add(GroupBox1, QRect(240, 0, 358, 440), E::AllEdges);
  GroupBox2 = new QGroupBox(form);
  GroupBox2->setFont(gFonts::SmallSystem());
  layout_->Add(GroupBox2, QRect(1, 450, 597, 98), 0);

  ListBox1_ = new ListBox1(form);
  QFont listFont = gFonts::System(40);
  ListBox1_->setFont(listFont);
  ListBox1_->installEventFilter(this);
  layout_->Add(ListBox1_, QRect(0, 0, 230, 440), E::Left | E::Top | E::Bottom);

  drivedetails = new gCanvas(form);
  drivedetails->setObjectName(QStringLiteral("drivedetails"));
  drivedetails->PaintHandler = [this](QPainter& g) { drivedetails_Paint(g); };
  layout_->Add(drivedetails, QRect(250, 10, 340, 100), E::Left | E::Top | E::Right);

  appicon = new gCanvas(form);
  appicon->setObjectName(QStringLiteral("appicon"));
  appicon->PaintHandler = [](QPainter& g) {
    try {
      g.drawImage(QPoint(0, 0), Graphics_GetPicture(buttonicon(), buttoniconmask()));
    } catch (...) {
      Global_DoNothing();
    }
  };
  appicon->setGeometry(356, 150, 128, 128);

  const QColor text(51, 51, 51);
  QFont big = gFonts::System(24, true);
  big.setUnderline(true);
  Rollover[0] = MakeLabel(form, QStringLiteral("Korvane"), big, text);
  layout_->Add(Rollover[0], QRect(250, 345, 340, 30), E::Left | E::Right | E::Bottom);
  Rollover[1] = MakeLabel(form, S::kText_SelectADrive(), gFonts::System(12), text);
  Rollover[1]->setWordWrap(true);
  layout_->Add(Rollover[1], QRect(250, 376, 340, 40), E::Left | E::Right | E::Bottom);
  ProgressBar1 = new QProgressBar(form);
  ProgressBar1->setRange(0, 0);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  layout_->Add(ProgressBar1, QRect(250, 421, 340, 12), E::Left | E::Right | E::Bottom);

  const QRect buttonRects[3] = {{36, 465, 48, 48}, {396, 465, 48, 48}, {516, 465, 48, 48}};
  const QRect captionRects[3] = {{0, 515, 120, 20}, {360, 515, 120, 20}, {480, 515, 120, 20}};
  const int buttonEdges[3] = {E::Left | E::Bottom, E::Right | E::Bottom, E::Right | E::Bottom};
  const QString titles[3] = {S::kCaption_ShowHelp(), S::kCaption_Rescan(), S::kCaption_Repartition()};
  for (int i = 0; i < 3; ++i) {
    caption[i] = MakeLabel(form, titles[i], gFonts::SmallSystem(), Qt::black);
    layout_->Add(caption[i], captionRects[i], buttonEdges[i]);
    buttons[i] = new gCanvasButton(form);
    buttons[i]->setObjectName(QStringLiteral("buttons%1").arg(i));
    layout_->Add(buttons[i], buttonRects[i], buttonEdges[i]);
    connect(buttons[i], &gCanvasButton::Action, this, [this, i] { buttons_Action(i); });
    connect(buttons[i], &gCanvasButton::RefreshWindow, this, [this] {
      try {
        update();
      } catch (...) {
        Global_DoNothing();
      }
    });
    InitialiseButton(i);
  }
  GroupBox1->lower();
  GroupBox2->lower();

  connect(ListBox1_, &ListBox1::CellClick, this, [this](int) { drivedetails->update(); });
  connect(ListBox1_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { OpenSelected(); });

  gDriveBuildDriveListClass1 = new gDriveBuildDriveListClass(this);
  gDriveBuildDriveListClass1->nosmart = true;
  gDriveBuildDriveListClass1->NoDevicesMessage = [] {
    if (NoDevicesHook()) NoDevicesHook()();
  };
  connect(gDriveBuildDriveListClass1, &gDriveBuildDriveListClass::Start, this, [this] {
    ShowSearching();
    ProgressBar1->setRange(0, 0);
  });
  connect(gDriveBuildDriveListClass1, &gDriveBuildDriveListClass::GotQuantity, this, [this](qint32 n) {
    ShowSearching();
    ProgressBar1->setRange(0, n > 0 ? n : 0);
  });
  connect(gDriveBuildDriveListClass1, &gDriveBuildDriveListClass::GotDevice, this, [this](qint32 i) {
    ShowSearching();
    SetProgressValue(i);
  });
  connect(gDriveBuildDriveListClass1, &gDriveBuildDriveListClass::Complete, this, [this] {
    try {
      UpdateData();
      drivedetails->update();
    } catch (...) {
      Global_DoNothing();
    }
  });
  // The window's Open: the smallest medium the list offers.
  gDriveBuildDriveListClass1->minsize = 200000;

  DriveArbiter = new gDriveArbiter(this);
  connect(DriveArbiter, &gDriveArbiter::BuildDriveList, gDriveBuildDriveListClass1, &gDriveBuildDriveListClass::Run);
  DriveArbiter->start();

  MenuBar1::Accessor()->BindToWindow(this, QStringLiteral("FileClose"), [this] {
    try {
      close();
    } catch (...) {
      Application_BetaError(QStringLiteral("W1/MH/FC"));
    }
  });
  MenuBar1::Accessor()->BindToWindow(this, QStringLiteral("kCaptionFilekCaptionRescan"), [this] {
    try {
      Rescan();
    } catch (...) {
      Application_BetaError(QStringLiteral("W1/MH/RS"));
    }
  });

  resize(kDesignSize.width(), kDesignSize.height() + (menuBar() ? menuBar()->sizeHint().height() : 0));
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  layout_->Apply(form);
  CentreIcon();
}

Window1::~Window1() = default;

void Window1::InitialiseButton(int index) {
  try {
    switch (index) {
      case 0:
        buttons[0]->Setup(buttonhelp(), buttonhelpmask(), QImage(), QImage(), S::kCaption_ShowHelp(),
                          S::kText_ButtonShowHelp(), caption[0], Rollover[1], true, nullptr);
        break;
      case 1:
        buttons[1]->Setup(buttonrefresh(), buttonrefreshmask(), QImage(), QImage(), S::kCaption_Rescan(), S::kText_Rescan(),
                          caption[1], Rollover[1], true, nullptr);
        break;
      case 2:
        buttons[2]->Setup(buttonkorvane(), buttonkorvanemask(), QImage(), QImage(), S::kCaption_Repartition(),
                          S::kText_DeviceRepartition(), caption[2], Rollover[1], true, nullptr);
        break;
      default:
        break;
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("W1/B/O"));
  }
}

void Window1::UpdateData() {
  try {
    Rollover[0]->setText(QStringLiteral("Korvane"));
    Rollover[1]->setText(S::kText_SelectADrive());
    SetProgressValue(0);
    list2ind = ListBox1_->currentRow();
    ListBox1_->clear();
    const QString startup = StartupDiskName();
    for (int i = 0; i <= gDrives.GetItemCount(); ++i) {
      const gTypeValueClassRef record = gDrives.GetItemByIndex(i);
      if (!record) continue;
      const QString name = record->name;
      if (IsListedScheme(record->GetProperty(QStringLiteral("Content"))) && gDrive_NamePieces(name) == 2 &&
          name.compare(startup, Qt::CaseInsensitive) != 0) {
        ListBox1_->addItem(name);
        ListBox1_->setCurrentRow(0);
      }
    }
    if (list2ind == -1) list2ind = 0;
    if (list2ind < ListBox1_->count()) ListBox1_->setCurrentRow(list2ind);
    if (ListBox1_->count() == 0) {
      const QString unreadable = UnreadableDisksText(true);
      if (!unreadable.isEmpty()) Rollover[1]->setText(unreadable);
    }
  } catch (...) {
    Global_DoNothing();
  }
}

void Window1::OpenSelected() {
  try {
    const int row = ListBox1_->currentRow();
    if (row < 0 || row >= ListBox1_->count()) return;
    const QString name = ListBox1_->item(row)->text();
    if (RepartitionWindowHook()) RepartitionWindowHook()(name);
    gDriveOldDriveCount = 0;
  } catch (...) {
    Application_BetaError(QStringLiteral("W1/B/A"));
  }
}

QStringList Window1::SelectedVolumes() const {
  QStringList volumes;
  const int row = ListBox1_->currentRow();
  if (row < 0 || row >= ListBox1_->count()) return volumes;
  const QString disk = ListBox1_->item(row)->text();
  for (int i = 0; i <= gDrives.GetItemCount(); ++i) {
    const gTypeValueClassRef record = gDrives.GetItemByIndex(i);
    if (!record || gDrive_NamePieces(record->name) != 3 ||
        gDrive_WholeDiskName(record->name).compare(disk, Qt::CaseInsensitive) != 0)
      continue;
    const QString content = record->GetProperty(QStringLiteral("Content"));
    if (content.left(9).compare(QLatin1String("Apple_HFS"), Qt::CaseInsensitive) == 0 ||
        content.compare(QLatin1String("48465300-0000-11AA-AA11-00306543ECAC"), Qt::CaseInsensitive) == 0)
      volumes << record->name;
  }
  return volumes;
}

std::function<void(const QString&)>& Window1::DefragmentWindowHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

void Window1::DefragmentVolume(const QString& volume) {
  try {
    if (!SelectedVolumes().contains(volume) || !DefragmentWindowHook()) return;
    DefragmentWindowHook()(volume);
    gDriveOldDriveCount = 0;
  } catch (...) {
    Application_BetaError(QStringLiteral("W1/MH/DV"));
  }
}

void Window1::OpenCheck(const QString& volume, int mode) {
  try {
    if (CheckWindowHook()) CheckWindowHook()(volume, mode);
    gDriveOldDriveCount = 0;
  } catch (...) {
    Application_BetaError(QStringLiteral("W1/MH/OC"));
  }
}

void Window1::Rescan() { gDriveOldDriveCount = 0; }

void Window1::buttons_Action(int index) {
  try {
    switch (index) {
      case 0:
        FS_ShowHelp(myurl);
        break;
      case 1:
        Rescan();
        break;
      case 2:
        OpenSelected();
        break;
      default:
        break;
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("W1/B/A"));
  }
}

void Window1::drivedetails_Paint(QPainter& g) {
  try {
    QString name;
    if (ListBox1_->count() > 0 && ListBox1_->currentRow() >= 0)
      name = ListBox1_->item(ListBox1_->currentRow())->text();
    if (!name.isEmpty()) {
      const auto record = gDrive_GetDriveRecord(name);
      if (record) record->DrawData(g);
      return;
    }
    g.setPen(QColor(128, 128, 128));
    g.setFont(gFonts::System(12));
    g.drawImage(QRect(0, 15, 64, 64), Graphics_GetPicture(buttonicon(), buttoniconmask()), QRect(0, 0, 128, 128));
    // No disk is selected: the product's name only, no made-up device.
    const int line = g.fontMetrics().lineSpacing();
    QFont bold = g.font();
    bold.setBold(true);
    g.setFont(bold);
    g.drawText(QPointF(70, 15 + line), QStringLiteral("Korvane"));
  } catch (...) {
    Application_BetaError(QStringLiteral("DDW/C1/P"));
  }
}

void Window1::Activate() {
  try {
    gDrive_CleanDriveList();
    UpdateData();
    ListBox1_->viewport()->update();
  } catch (...) {
    Application_BetaError(QStringLiteral("W1/E/A"));
  }
}

bool Window1::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) Activate();
  const bool handled = QMainWindow::event(event);
  if (event->type() == QEvent::Show && !shown_) {
    shown_ = true;
    FirstShown();
  }
  return handled;
}

// The list is built as soon as the window is first on screen: the watcher's
// first tick comes only half a second later and starts nothing while the
// application is not yet in front. The counts of this build are the
// watcher's starting point, so it rebuilds only on a change after it.
void Window1::FirstShown() {
  try {
    if (gDriveBuildDriveListInProgress) return;
    platform::DriveQueries& queries = platform::TheDriveQueries();
    gDriveOldDeviceCount = queries.deviceNodeCount();
    gDriveOldDriveCount = queries.mountCount();
    gDriveBuildDriveListClass1->Run();
  } catch (...) {
    Application_BetaError(QStringLiteral("W1/E/S"));
  }
}

void Window1::closeEvent(QCloseEvent* event) {
  // Closing the main window quits the application.
  event->accept();
  QCoreApplication::quit();
}

void Window1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  try {
    if (centralWidget()) layout_->Apply(centralWidget());
    CentreIcon();
  } catch (...) {
    Global_DoNothing();
  }
}

void Window1::CentreIcon() {
  const double left = GroupBox1->x() + GroupBox1->width() / 2.0 - appicon->width() / 2.0;
  appicon->move(static_cast<int>(left), 150);
}

bool Window1::KeyDown(QKeyEvent* event) {
  try {
    const QString key = event->text();
    if (key == QLatin1String("?")) {
      FS_ShowHelp(myurl);
      return true;
    }
    if (key.compare(QLatin1String("r"), Qt::CaseInsensitive) == 0) {
      Rescan();
      return true;
    }
    // Return or line feed; the keypad's Enter does nothing.
    if (event->key() != Qt::Key_Enter && (key == QLatin1String("\r") || key == QLatin1String("\n"))) {
      OpenSelected();
      return true;
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("W1/B/A"));
  }
  return false;
}

void Window1::keyPressEvent(QKeyEvent* event) {
  KeyDown(event);
  QMainWindow::keyPressEvent(event);
}

bool Window1::eventFilter(QObject* watched, QEvent* event) {
  // Keys typed in the list: the ones of the key table go no further, so the
  // window does not see them a second time.
  if (watched == ListBox1_ && event->type() == QEvent::KeyPress && KeyDown(static_cast<QKeyEvent*>(event)))
    return true;
  return QMainWindow::eventFilter(watched, event);
}

void Window1::ShowSearching() {
  Rollover[0]->setText(S::kCaption_Searching());
  Rollover[1]->setText(S::kText_Searching());
}

void Window1::SetProgressValue(int value) {
  // A value past the announced maximum shows a full bar.
  if (ProgressBar1->maximum() > 0)
    ProgressBar1->setValue(qMin(value, ProgressBar1->maximum()));
  else
    ProgressBar1->setValue(0);
}
