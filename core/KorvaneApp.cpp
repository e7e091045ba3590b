#include "core/KorvaneApp.h"

#include "core/KorvaneGlobals.h"
#include "core/KorvaneServices.h"
#include "core/MenuBar1.h"
#include "core/gOstrelleGlobals.h"

#include "platform/Platform.h"

#include <QAction>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

KorvaneApp::KorvaneApp(int& argc, char** argv, bool raiseOpen) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Korvane"));
  setApplicationVersion(QStringLiteral("1.5"));
  setQuitOnLastWindowClosed(false);
  // Translations of the UI texts: Resources/Translations/korvane_<language>.qm,
  // whose source texts are the constants' keys ("gOstrelleLanguageStrings.kCaption_Cancel").
  const QString resources = platform::ResourcesFolder();
  auto* translator = new QTranslator(this);
  if (!resources.isEmpty() &&
      translator->load(QLocale::system(), QStringLiteral("korvane"), QStringLiteral("_"),
                       resources + QStringLiteral("/Translations")))
    installTranslator(translator);
  connect(this, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) Activate();
    else Deactivate();
  });
  if (raiseOpen) QTimer::singleShot(0, this, &KorvaneApp::Open);
}

void KorvaneApp::Activate() { gApplication_IsFront = true; }

void KorvaneApp::Deactivate() { gApplication_IsFront = false; }

void KorvaneApp::Open() {
  try {
    KorvaneServices::Hooks& services = KorvaneServices::hooks();
    if (services.ApplyPictureMasks) services.ApplyPictureMasks();
    for (const char* tool : {"Extentor", "Slabshift", "Mapwright", "Tablewright"})
      gInstallCLI.append(QString::fromLatin1(tool));
    myurl = KorvaneGlobals::kApplication_HelpDocument();
    Global_Initialise();
    if (gDoQuit) {
      quit();
      return;
    }
    if (services.ShowMainWindow) services.ShowMainWindow();
    gDoneStartup = true;
  } catch (...) {
    Global_DoNothing();
  }
}

bool KorvaneApp::_HelpMenu_Action() {
  try {
    FS_ShowHelp(myurl);
  } catch (...) {
    Application_BetaError(QStringLiteral("APP/MH/HM"));
  }
  return false;
}

bool KorvaneApp::_AppleAbout_Action() {
  try {
    const auto& about = KorvaneServices::hooks().ShowAbout;
    if (about) about();
  } catch (...) {
    Application_BetaError(QStringLiteral("App/MH/AASDG"));
  }
  return false;
}

bool KorvaneApp::_ApplekCaptionInstall_Action() {
  try {
    const auto& uninstaller = KorvaneServices::hooks().ShowUninstaller;
    if (uninstaller) uninstaller();
    quit();
  } catch (...) {
    // Dropped without a tag; the application goes on.
  }
  return false;
}

KorvaneApp* App() { return qobject_cast<KorvaneApp*>(QCoreApplication::instance()); }

KorvaneApp* _NewAppInstance(int& argc, char** argv, bool raiseOpen) {
  auto* app = new KorvaneApp(argc, argv, raiseOpen);
  MenuBar1::Accessor();  // the one bar, built now
  return app;
}

void _ApplicationAddMenuHandlers() {
  KorvaneApp* app = App();
  MenuBar1* bar = MenuBar1::Accessor();
  if (!app || !bar) return;
  QObject::connect(bar->Item(QStringLiteral("HelpMenu")), &QAction::triggered, app, [app] { app->_HelpMenu_Action(); });
  QObject::connect(bar->Item(QStringLiteral("AppleAbout")), &QAction::triggered, app,
                   [app] { app->_AppleAbout_Action(); });
  QObject::connect(bar->Item(QStringLiteral("ApplekCaptionInstall")), &QAction::triggered, app,
                   [app] { app->_ApplekCaptionInstall_Action(); });
}

int _Main(int& argc, char** argv) {
  KorvaneApp* app = _NewAppInstance(argc, argv);
  _ApplicationAddMenuHandlers();
  const int status = app->exec();
  delete MenuBar1::Accessor();
  delete app;
  return status;
}
