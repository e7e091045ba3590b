// The installer and uninstaller windows with the privileged shell over a
// scripted bash: what they queue, when they start, what they make of the
// check's markers, and how they end.

#include "InstallTestSupport.h"

#include "core/MenuBar1.h"
#include "install/InstallCommands.h"
#include "install/gInstallLanguageStrings.h"
#include "install/gInstallWindow.h"
#include "install/gUnInstallWindow.h"
#include "shell/testing/gScriptedShell.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gDialogWindow.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QTimer>

namespace {

// The last $'...' word of a command, decoded (the check's marker number).
QByteArray LastWord(const QString& command) {
  const qsizetype at = command.lastIndexOf(QStringLiteral("$'"));
  if (at < 0) return {};
  QByteArray out;
  const QByteArray text = command.mid(at + 2).toUtf8();
  // Reading stops at the closing quote, so whatever follows the word in the command is left out.
  for (qsizetype i = 0; i < text.size() && text[i] != '\''; ++i) {
    if (text[i] == '\\') {
      int value = 0, digits = 0;
      // Takes at most three octal digits: \063 becomes 6 * 8 + 3 = 51, the character 3, and in
      // \0601 the final 1 is a character of its own. The inner loop leaves i on the last digit,
      // and the outer step moves past it.
      while (digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
        value = value * 8 + (text[++i] - '0');
        ++digits;
      }
      out += char(value);
    } else {
      out += text[i];
    }
  }
  return out;
}

class InstallWindows : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    // Set after the base SetUp and cleared by the base TearDown. The test keeps guarded pointers
    // to the shells, which turn null once a shell is deleted, so a shell has to be examined while
    // it still exists.
    gToolWindow::SetShellFactoryForTesting([this](QObject* parent) -> gPrivilegedShell* {
      auto* shell = new gScriptedShell(parent);
      // Each check prints its marker, unless the test says it fails.
      shell->Responder = [this](const QString& command) -> QList<QByteArray> {
        if (!command.contains(QStringLiteral("KORVANEVERIFIED"))) return {};
        const int index = LastWord(command).toInt();
        // Looked up when the command runs, so a test chooses the failing checks before it starts
        // the window. A failing check prints nothing at all, and the window has to notice the
        // missing marker.
        if (failing.contains(index)) return {};
        return {InstallCommands::VerifiedMarker(index)};
      };
      shells << shell;
      return shell;
    });
    // Notes the text of each dialog and presses its first button at once; otherwise a modal dialog
    // would wait for a user who is not there.
    gDialogTesting::SetDialogObserver([this](gDialogWindow* d) {
      messages << d->StaticText1->text();
      d->buttons_Action(0);
    });
  }
  void TearDown() override {
    gDialogTesting::SetDialogObserver({});
    InstallFixture::TearDown();
  }
  // Runs the window modally; `act` is called once it is open.
  template <class W>
  void RunWith(W& window, std::function<void(W&)> run, std::function<void(gToolWindow*)> act) {
    // The zero timer defers act until the event loop runs again, because run blocks until the
    // window closes. With w as its context, the call is dropped if the window is destroyed first.
    gToolWindow::SetOpenedHookForTesting([act](gToolWindow* w) { QTimer::singleShot(0, w, [act, w] { act(w); }); });
    QTimer guard;
    guard.setSingleShot(true);
    QPointer<W> alive(&window);
    // If act fails to close the window, the guard records a failure and ends the modal loop after
    // 20 seconds, so the remaining tests still run. The guarded pointer covers a window that is
    // already gone, and the timer itself ends with this call.
    QObject::connect(&guard, &QTimer::timeout, [alive] {
      ADD_FAILURE() << "the window did not close";
      if (alive) alive->done(0);
    });
    guard.start(20000);
    run(window);
  }
  static void Key(gToolWindow* w, Qt::Key key) { QTest::keyClick(w, key, Qt::NoModifier); }
  // File > Close, which acts on the active window.
  static void FileClose(gToolWindow* w) {
    // Activation may take several turns of the event loop, so it is requested again on each poll
    // until the window reports itself active.
    ASSERT_TRUE(QTest::qWaitFor([w] {
      QApplication::setActiveWindow(w);
      return w->isActiveWindow();
    }, 5000));
    MenuBar1::Accessor()->Item(QStringLiteral("FileClose"))->trigger();
  }
  gScriptedShell* Shell() const { return shells.isEmpty() ? nullptr : shells.back().data(); }
  QList<QPointer<gScriptedShell>> shells;
  QSet<int> failing;
  QStringList messages;
};

TEST_F(InstallWindows, ReturnTwiceInstallsOnceAndEveryCheckMakesSuccess) {
  gInstallWindow window;
  // Both keys arrive in one go, the second while the first install is already under way. One shell
  // and one bash show that it started nothing more.
  RunWith<gInstallWindow>(window, [](gInstallWindow& w) { w.Constructor(); }, [](gToolWindow* w) {
    Key(w, Qt::Key_Return);
    Key(w, Qt::Key_Enter);
  });
  EXPECT_TRUE(window.success);
  ASSERT_EQ(shells.size(), 1);
  EXPECT_EQ(Shell()->BashesStarted(), 1);
  // No password was held: the shell asked for one.
  EXPECT_EQ(Shell()->PasswordRequests, 1);
  EXPECT_FALSE(window.buttons[0]->flag_enabled);
  // A maximum of 0 is how a Qt progress bar shows that it is busy without a known end.
  EXPECT_EQ(window.ProgressBar1->maximum(), 0);
  EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
  // Every line went to root, in order; the checks came last.
  const QStringList expected = InstallCommands::InstallLines(
      *InstallCommands::Plan(InstallManifest::Items(), copies, support, commands), support, commands, gSudo);
  QStringList sent;
  // The shell adds its end marker to each command, so that is cut off before comparing. The prefix
  // leaves out lines written to bash that are not root steps.
  for (const QString& c : Shell()->Bash()->LinesWritten)
    if (c.startsWith(QStringLiteral("sudo /bin/sh"))) sent << c.chopped(QStringLiteral(";echo DONEXT").size());
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(quits, 0);
}

TEST_F(InstallWindows, AMissingCheckLeavesSuccessFalseAndSaysSo) {
  // Each round withholds one marker and lets the others print, so a single missing check has to be
  // enough to deny success.
  for (int index : {0, 3}) {  // the support folder; the command
    failing = {index};
    messages.clear();
    gInstallWindow window;
    RunWith<gInstallWindow>(window, [](gInstallWindow& w) { w.Constructor(); },
                            [](gToolWindow* w) { w->buttons[0]->DoAction(); });
    EXPECT_FALSE(window.success) << index;
    ASSERT_EQ(messages.size(), 1) << index;
    EXPECT_EQ(messages[0], gInstallLanguageStrings::Shown(gInstallLanguageStrings::kText_InstallFailed()));
  }
}

TEST_F(InstallWindows, ACopyThatIsNotTheBuildsIsRefusedAndNothingRuns) {
  {
    // The inner block closes the file, so the added line is on disk before the window computes the
    // digest. The manifest still holds the digest taken in SetUp.
    QFile f(copies + QStringLiteral("/Slabshift"));
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("tampered\n");
  }
  gInstallWindow window;
  RunWith<gInstallWindow>(window, [](gInstallWindow& w) { w.Constructor(); }, [](gToolWindow* w) {
    Key(w, Qt::Key_Return);
    // Refused: the window stays; Return does nothing more; File > Close ends it.
    Key(w, Qt::Key_Return);
    FileClose(w);
  });
  EXPECT_FALSE(window.success);
  // The shell exists although no bash was started; Shell() would return null if the window had not
  // made one.
  EXPECT_EQ(Shell()->BashesStarted(), 0);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(QStringLiteral("copy of Slabshift is missing"))) << messages[0].toStdString();
  EXPECT_FALSE(QFileInfo::exists(support));
}

TEST_F(InstallWindows, EscapeAndCloseQuitFileCloseOnlyClosesHelpOpensTheDocument) {
  ASSERT_TRUE(QDir(copies).mkdir(QStringLiteral("HelpFiles")));
  {
    // The resources folder is the copies folder here, so the help document belongs below it. An
    // empty file will do, since the opener only notes the path.
    QFile help(copies + QStringLiteral("/HelpFiles/Korvane Help.pdf"));
    ASSERT_TRUE(help.open(QIODevice::WriteOnly));
  }
  gInstallWindow window;
  RunWith<gInstallWindow>(window, [](gInstallWindow& w) { w.Constructor(); }, [this](gToolWindow* w) {
    // Quitting is replaced by a counter, so neither Escape nor the Close button ends the modal
    // run. FileClose has to do that at the end.
    Key(w, Qt::Key_Escape);
    EXPECT_EQ(quits, 1);
    w->buttons[1]->DoAction();
    EXPECT_EQ(quits, 2);
    QTest::keyClicks(w, QStringLiteral("?"));
    FileClose(w);
  });
  EXPECT_FALSE(window.success);
  EXPECT_EQ(Shell()->BashesStarted(), 0);
  EXPECT_EQ(opened.size(), 1);
}

TEST_F(InstallWindows, UninstallAsksForThePasswordRemovesEverythingAndQuits) {
  {
    QFile f(prefs + QStringLiteral("/Korvane Prefs"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  QPointer<gUnInstallWindow> window = gUnInstallWindow::Accessor();
  // A second call returns the same window while the first one exists.
  EXPECT_EQ(gUnInstallWindow::Accessor(), window.data());
  bool doQuitWhileRunning = true;
  RunWith<gUnInstallWindow>(*window, [](gUnInstallWindow& w) { w.ShowModalThenQuit(); },
                            [this, &doQuitWhileRunning](gToolWindow* w) {
                              Key(w, Qt::Key_Return);
                              // Sampled straight after the first Return, while the removal is
                              // still running. The flag may only be set once the work is done,
                              // which the check after the run confirms.
                              doQuitWhileRunning = gDoQuit;
                              Key(w, Qt::Key_Return);
                            });
  EXPECT_FALSE(doQuitWhileRunning);
  EXPECT_TRUE(gDoQuit);
  EXPECT_GE(quits, 1);
  ASSERT_EQ(shells.size(), 1);
  EXPECT_EQ(Shell()->BashesStarted(), 1);
  EXPECT_EQ(Shell()->PasswordRequests, 1);
  // The order matters: rmdir takes only an empty folder, so the tools have to go before it. Its
  // argument is the support path without the trailing slash.
  const QStringList expected = {
      QStringLiteral("/bin/rm -rf -- ") + Stream_EscapeChars(support + QStringLiteral("Extentor")),
      QStringLiteral("/bin/rm -rf -- ") + Stream_EscapeChars(support + QStringLiteral("Slabshift")),
      QStringLiteral("/bin/rm -rf -- ") + Stream_EscapeChars(commands + QStringLiteral("disktool")),
      QStringLiteral("/bin/rmdir -- ") + Stream_EscapeChars(support.chopped(1))};
  EXPECT_EQ(Shell()->CommandsRun, expected);
  EXPECT_FALSE(QFileInfo::exists(prefs + QStringLiteral("/Korvane Prefs")));
  // The window outlives its modal run, so the test deletes it here.
  delete window.data();
}

TEST_F(InstallWindows, UninstallClosedWithoutStartingQuitsAndRemovesNothing) {
  {
    QFile f(prefs + QStringLiteral("/Korvane Prefs"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  std::unique_ptr<gUnInstallWindow> window(gUnInstallWindow::Accessor());
  RunWith<gUnInstallWindow>(*window, [](gUnInstallWindow& w) { w.ShowModalThenQuit(); },
                            [](gToolWindow* w) { w->buttons[1]->DoAction(); });
  // Closing without starting asks to quit exactly once, while the preferences file stays where it
  // was.
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(Shell()->BashesStarted(), 0);
  EXPECT_TRUE(QFileInfo::exists(prefs + QStringLiteral("/Korvane Prefs")));
}

TEST_F(InstallWindows, TheIconStaysCentredAsTheInstallerWidens) {
  gInstallWindow window;
  window.show();
  EXPECT_EQ(window.Canvas1->x(), 136);
  window.resize(600, window.height());
  // Lets pending resize and layout events finish before the position is read. The expected values
  // fit a 128 wide icon: (400 - 128) / 2 = 136 before and (600 - 128) / 2 = 236 after.
  QCoreApplication::processEvents();
  EXPECT_EQ(window.Canvas1->x(), 236);
  EXPECT_EQ(window.caption[0]->text(), QStringLiteral("Install"));
  EXPECT_EQ(window.caption[1]->text(), QStringLiteral("Close"));
  EXPECT_EQ(window.caption[2]->text(), QStringLiteral("Show Help"));
}

}  // namespace
