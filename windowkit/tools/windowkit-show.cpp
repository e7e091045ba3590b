// windowkit-show: opens one of the window kit's windows as the application
// shows it, so that it can be looked at or photographed (scripts/screenshot).
//
//   windowkit-show notice      the message dialog as a notice (OK only)
//   windowkit-show question    the message dialog as a question (OK, Cancel)
//   windowkit-show warning     the message dialog with a long, broken message
//   windowkit-show splash      the splash window (closes itself after 3 s)
//   windowkit-show about       the About window
//   windowkit-show buttons     every picture button face, enabled and disabled
//   windowkit-show pictures    every picture of the resources, with its mask
//
// The program quits when its window closes.

#include "core/KorvaneGlobals.h"
#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/WindowKitWiring.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gCanvasButton.h"
#include "windowkit/gFonts.h"
#include "windowkit/gResources.h"
#include "windowkit/gStartupWindow.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// The faces the windows give their picture buttons.
struct Face {
  QImage (*image)();
  QImage (*mask)();
  const char* title;
};
const Face kFaces[] = {
    {&buttontick, &buttontickmask, "OK"},          {&buttoncross, &buttoncrossmask, "Cancel"},
    {&buttonhelp, &buttonhelpmask, "Show Help"},   {&buttonplus, &buttonplusmask, "Add"},
    {&buttonsubtract, &buttonsubtractmask, "Delete"}, {&buttonhide, &buttonhidemask, "Hide"},
    {&buttonreveal, &buttonrevealmask, "Reveal"},  {&buttonshift, &buttonshiftmask, "Shift"},
    {&buttonresize, &buttonresizemask, "Resize"},  {&buttonstar, &buttonstarmask, "Rebuild"},
    {&buttonkorvane, &buttonkorvanemask, "Repartition"}, {&buttonrefresh, &buttonrefreshmask, "Rescan"},
    {&buttonup, &buttonupmask, "Up"},              {&buttondown, &buttondownmask, "Down"},
    {&buttonleft, &buttonleftmask, ""},            {&buttonright, &buttonrightmask, ""},
    {&buttonmount, &buttonmountmask, "Mount"},     {&buttonunmount, &buttonmountmask, "Unmount"},
};

QWidget* ButtonsWindow() {
  auto* window = new QWidget;
  window->setWindowTitle(QStringLiteral("Picture buttons"));
  auto* grid = new QGridLayout(window);
  const int columns = 9;
  int cell = 0;
  for (bool enabled : {true, false}) {
    for (const Face& f : kFaces) {
      auto* button = new gCanvasButton(window);
      button->setFixedSize(48, 48);
      auto* caption = new QLabel(window);
      caption->setFont(gFonts::SmallSystem());
      caption->setAlignment(Qt::AlignHCenter);
      button->Setup(f.image(), f.mask(), QImage(), QImage(), QString::fromUtf8(f.title), QString(), caption,
                    nullptr, enabled, nullptr);
      const int row = (cell / columns) * 2, column = cell % columns;
      grid->addWidget(button, row, column, Qt::AlignHCenter);
      grid->addWidget(caption, row + 1, column, Qt::AlignHCenter);
      ++cell;
    }
  }
  return window;
}

class PictureSheet : public QWidget {
 public:
  PictureSheet() {
    setWindowTitle(QStringLiteral("Pictures"));
    setFixedSize(kColumns * kCell, ((gResources::PictureCount() + kColumns - 1) / kColumns) * (kCell + 14));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xec, 0xec, 0xec));
    p.setFont(gFonts::SmallSystem());
    for (int i = 0; i < gResources::PictureCount(); ++i) {
      const gResources::PictureEntry& e = gResources::PictureAt(i);
      const QImage picture = e.read();
      const int x = (i % kColumns) * kCell, y = (i / kColumns) * (kCell + 14);
      const QSize size = picture.size().scaled(kCell - 8, kCell - 8, Qt::KeepAspectRatio);
      if (!picture.isNull())
        p.drawImage(QRect(QPoint(x + (kCell - size.width()) / 2, y + (kCell - size.height()) / 2), size), picture);
      p.drawText(QRect(x, y + kCell - 2, kCell, 14), Qt::AlignCenter,
                 QStringLiteral("%1 %2").arg(e.number).arg(QLatin1String(e.name)));
    }
  }

 private:
  static constexpr int kColumns = 11;
  static constexpr int kCell = 112;
};

int Usage() {
  std::fprintf(stderr, "usage: windowkit-show notice|question|warning|splash|about|buttons|pictures\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Korvane"));
  if (argc != 2) return Usage();
  const QString what = QString::fromLocal8Bit(argv[1]);
  MenuBar1::Accessor();
  WindowKit_ApplyPictureMasks();
  myurl = KorvaneGlobals::kApplication_HelpDocument();
  namespace S = gOstrelleLanguageStrings;

  if (what == QLatin1String("warning")) {
    QTimer::singleShot(0, [] {
      Global_Dialog(iconaction(), iconactionmask(), S::kText_ThisOperationRemovesBootabilityOnTheSource(), true, myurl,
                    nullptr);
      QCoreApplication::quit();
    });
    return app.exec();
  }
  if (what == QLatin1String("notice") || what == QLatin1String("question")) {
    const bool question = what == QLatin1String("question");
    QTimer::singleShot(0, [question] {
      if (question)
        Global_Dialog(gBrandingGeneric::gQuestionButton(), gBrandingGeneric::gQuestionButtonMask(),
                      S::kText_CannotBeUndone(), true, myurl, nullptr);
      else
        Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                      S::kText_UnableToUnmount(), false, myurl, nullptr);
      QCoreApplication::quit();
    });
    return app.exec();
  }
  if (what == QLatin1String("splash")) {
    QTimer::singleShot(0, [] {
      gBrandingGeneric::gSplashScreen();
      QCoreApplication::quit();
    });
    return app.exec();
  }
  if (what == QLatin1String("about")) {
    gDoneStartup = true;
    gStartupWindow* about = gStartupWindow::Accessor();
    QObject::connect(about, &QObject::destroyed, &app, &QCoreApplication::quit);
    about->ShowAbout();
    return app.exec();
  }
  QWidget* window = nullptr;
  if (what == QLatin1String("buttons")) window = ButtonsWindow();
  if (what == QLatin1String("pictures")) window = new PictureSheet;
  if (!window) return Usage();
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  return app.exec();
}
