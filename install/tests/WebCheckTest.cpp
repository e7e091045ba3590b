// The web version check against a local server on the loopback address that
// records the request and serves a scripted reply, and the New Version
// window. Every check must end (within its time limit, shortened here), and
// only a newer version announced in a good reply opens the window.

#include "InstallTestSupport.h"

#include "core/MenuBar1.h"
#include "core/gOstrelleLanguageStrings.h"
#include "core/KorvaneApp.h"
#include "install/DelayedConnector.h"
#include "install/ETPhoneHomeSocket.h"
#include "install/ETPhoneHomeWindow.h"
#include "install/HttpReplyReader.h"
#include "install/InstallWiring.h"
#include "install/WebCheckSettings.h"
#include "install/WebVersion.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {

// Short enough to keep the timeout tests quick, yet well above the gaps of the split replies,
// which are 50 ms each.
constexpr int kTimeLimitMs = 800;
constexpr int kWaitMs = 10000;  // bound of every wait; never a measure

// ------------------------------------------------------------ versions

TEST(WebVersion, ComparesNumberByNumberAndReleasesAfterTheirBetas) {
  // The flag newer is false both for a version that is not later and for text that does not parse.
  // 1.10 beats 1.5 because 10 is more than 5 as a number, and 1.5.0 equals 1.5 because an absent
  // part counts as zero. The value 99999999999 would win if it were accepted, so its false shows
  // that Parse refuses it.
  struct Case {
    const char* remote;
    bool newer;
  } cases[] = {
      {"1.6", true},   {"2.0", true},    {"1.51", true},  {"1.10", true},  {"1.5.2", true}, {"1.6b1", true},
      {"1.5", false},  {" 1.5 ", false}, {"1.5.0", false}, {"1.4", false}, {"1.4b1", false}, {"1.5b3", false},
      {"0.9", false},  {"", false},      {"1.x", false},  {"soon", false}, {"1.5b0", false}, {"1.6 beta", false},
      {"-1.6", false}, {"1..6", false},  {"99999999999", false},
  };
  const std::optional<WebVersion> own = WebVersion::Parse(QStringLiteral("1.5"));
  ASSERT_TRUE(own);
  for (const Case& c : cases) {
    const std::optional<WebVersion> v = WebVersion::Parse(QString::fromLatin1(c.remote));
    // Compare runs only when Parse gave a value; an unreadable version counts as not newer.
    EXPECT_EQ(v && WebVersion::Compare(*v, *own) > 0, c.newer) << c.remote;
  }
  // A beta of a later release, and betas among themselves.
  EXPECT_GT(WebVersion::Compare(*WebVersion::Parse("1.5b4"), *WebVersion::Parse("1.5b3")), 0);
  EXPECT_LT(WebVersion::Compare(*WebVersion::Parse("1.5b4"), *WebVersion::Parse("1.5")), 0);
}

TEST(WebVersion, OnlyTheLineAfterTheOneMarkerCounts) {
  // The marker may be in either case and needs no blank after its colon, and lines before or after
  // it do not disturb the version. Two markers are refused even when they agree, and so is extra
  // text on the version's own line.
  struct Case {
    const char* body;
    bool newer;
  } cases[] = {
      {"Current Version: 1.6\r\n", true},
      {"current version:1.6", true},
      {"Product\nCurrent Version: 1.6\nNotes: b-sides\n", true},
      {"Current Version: 1.5\nbuilt by bob\n", false},
      {"Current Version: 1.6\nCurrent Version: 1.6\n", false},
      {"Version: 1.6\n", false},
      {"Current Version:", false},
      {"Current Version: 1.6 (soon)\n", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ETPhoneHomeSocket::AnnouncesNewer(c.body, QStringLiteral("1.5")), c.newer) << c.body;
}

TEST(HttpReply, StatusHeadAndBodyAcrossReads) {
  {
    HttpReplyReader r(4096);
    // The first read ends inside a header name, so the reader has to keep the unfinished head. The
    // body then arrives as 3 and 4 bytes, and the seventh completes it without waiting for a
    // close.
    EXPECT_EQ(r.Feed("HTTP/1.1 200 OK\r\nContent-Le"), HttpReplyReader::State::Reading);
    EXPECT_EQ(r.Feed("ngth: 7\r\n\r\nabc"), HttpReplyReader::State::Reading);
    EXPECT_EQ(r.Feed("defg"), HttpReplyReader::State::Complete);
    EXPECT_EQ(r.Body(), "abcdefg");
  }
  {
    HttpReplyReader r(4096);  // no length: the body ends where the server closes
    r.Feed("HTTP/1.0 200 OK\r\n\r\nbody");
    EXPECT_EQ(r.Closed(), HttpReplyReader::State::Complete);
    EXPECT_EQ(r.Body(), "body");
  }
  // Each of these fails within Feed, before the server closes. The 404 body announces a high
  // version that must not count, and the length of 9999 is refused from the head alone, before any
  // body has come.
  struct Case {
    const char* reply;
    const char* reason;
  } failures[] = {
      {"HTTP/1.1 404 Not Found\r\n\r\nCurrent Version: 9", "status 404"},
      {"HTTP/1.1 301 Moved\r\nLocation: x\r\n\r\n", "status 301"},
      {"SSH-2.0-OpenSSH\r\n\r\n", "not an HTTP reply"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "a body in transfer encoding chunked"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n", "the reply is longer than 4096 bytes"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabc", "the body is longer than its Content-Length"},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", "a malformed Content-Length"},
  };
  for (const Case& c : failures) {
    HttpReplyReader r(4096);
    EXPECT_EQ(r.Feed(c.reply), HttpReplyReader::State::Failed) << c.reply;
    EXPECT_EQ(r.Reason(), QString::fromLatin1(c.reason)) << c.reply;
  }
  HttpReplyReader huge(4096);
  // Without a Content-Length the limit has to apply to what actually arrives: 5000 bytes of body
  // against 4096.
  EXPECT_EQ(huge.Feed("HTTP/1.1 200 OK\r\n\r\n" + QByteArray(5000, 'x')), HttpReplyReader::State::Failed);
  HttpReplyReader cut(4096);
  // Only 3 of the 10 promised bytes came, so the close means failure here, whereas it completes a
  // reply that gave no length.
  cut.Feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(cut.Closed(), HttpReplyReader::State::Failed);
}

// ------------------------------------------------- against a local server

// A server on 127.0.0.1 that records what each connection sends and answers
// the first request with the scripted pieces, `gapMs` apart, then closes
// (unless told to stay open).
class LocalServer : public QObject {
 public:
  QList<QByteArray> pieces;
  int gapMs = 0;
  bool closeAfter = true;
  // When false the server still accepts and records, but stays silent, which leaves the client to
  // its own time limit.
  bool answer = true;
  // Gathers the bytes of all connections, so a second request would show up in a comparison with
  // the expected text.
  QByteArray request;
  int connections = 0;

  bool Listen() {
    connect(&server, &QTcpServer::newConnection, this, [this] {
      // One signal can stand for several waiting connections, so the queue is emptied;
      // nextPendingConnection returns null when none is left.
      while (QTcpSocket* s = server.nextPendingConnection()) {
        ++connections;
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
          request += s->readAll();
          // A request may come in several reads, so the answer waits for the blank line that ends
          // its head. The answered_ flag keeps later bytes from starting a second run of Send.
          if (answer && request.contains("\r\n\r\n") && !answered_) {
            answered_ = true;
            Send(s, 0);
          }
        });
      }
    });
    // Port 0 lets the system pick a free port, so Port() is meaningful only after this call
    // succeeds.
    return server.listen(QHostAddress::LocalHost, 0);
  }
  quint16 Port() const { return server.serverPort(); }
  QTcpServer server;

 private:
  // Sends piece i and arranges for the next one. The guarded pointer ends the chain if the socket
  // has been deleted between two pieces.
  void Send(QPointer<QTcpSocket> s, int i) {
    if (!s) return;
    if (i >= pieces.size()) {
      // disconnectFromHost first sends what is still waiting to be written, so the last piece is
      // not cut off.
      if (closeAfter) s->disconnectFromHost();
      return;
    }
    s->write(pieces[i]);
    s->flush();
    // With this as context, a pending piece is dropped when the server is destroyed. One more gap
    // passes after the last piece before the close.
    QTimer::singleShot(gapMs, this, [this, s, i] { Send(s, i + 1); });
  }
  bool answered_ = false;
};

// The length is counted from the body, so it is correct unless a test alters the result; without
// it the reply ends where the connection closes.
QByteArray Reply(const QByteArray& body, bool length = true) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" +
         (length ? "Content-Length: " + QByteArray::number(body.size()) + "\r\n" : QByteArray()) + "\r\n" + body;
}

class WebCheck : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    // Listening comes first, because the endpoint needs the port it yields.
    ASSERT_TRUE(server.Listen());
    WebCheckSettings::testing::SetEndpoint(std::make_pair(QStringLiteral("127.0.0.1"), server.Port()));
    // No delay before connecting, and a short limit. Both are shared by the whole process, so
    // TearDown puts the regular values back.
    ETPhoneHomeSocket::SetTimesForTesting(0, kTimeLimitMs);
    logfilestream = dir.filePath(QStringLiteral("Korvane Logs"));
  }
  void TearDown() override {
    // The check goes first, while its endpoint and the server still exist. The pointer is null if
    // the test has deleted it already, and deleting null does nothing.
    delete check.data();
    WebCheckSettings::testing::SetEndpoint(std::nullopt);
    ETPhoneHomeSocket::SetTimesForTesting(ETPhoneHomeSocket::kDelayMs, ETPhoneHomeSocket::kTimeLimitMs);
    logfilestream.reset();
    InstallFixture::TearDown();
  }
  // Starts a check and waits for it to end; whether the window opened.
  bool Run() {
    // The pointer to an earlier check is overwritten, so a test that calls Run again deletes the
    // old one first.
    check = new ETPhoneHomeSocket();
    check->Constructor();
    EXPECT_TRUE(QTest::qWaitFor([this] { return check->Ended(); }, kWaitMs)) << "the check did not end";
    // The window's pointer stays null unless the reply announced a newer version.
    return !check->ETPhoneHome.isNull();
  }
  QByteArray Log() const {
    QFile f(dir.filePath(QStringLiteral("Korvane Logs")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  LocalServer server;
  QPointer<ETPhoneHomeSocket> check;
};

TEST_F(WebCheck, TheRequestIsTheThreeLinesAndNothingElse) {
  server.pieces = {Reply("Current Version: 1.5\r\n")};
  EXPECT_FALSE(Run());
  // Compared byte for byte, so one added header would fail the test. The Host line carries the
  // port because it is not the standard one.
  EXPECT_EQ(server.request, "GET /KorvaneVersion.txt HTTP/1.1\r\nHost: 127.0.0.1:" +
                                QByteArray::number(server.Port()) + "\r\n\r\n");
  EXPECT_EQ(server.connections, 1);
}

TEST_F(WebCheck, EachReplyEndsTheCheckAsItShould) {
  const QByteArray good = "Korvane\r\nCurrent Version: 1.6\r\n";
  // With closeAfter false, only the Content-Length can end the reply. Pieces with a gap make the
  // reader join text cut inside a header name or inside the marker; the three pieces of the split
  // reply take about 150 ms, well within the limit.
  struct Case {
    const char* what;
    QList<QByteArray> pieces;
    int gapMs;
    bool closeAfter;
    bool opens;
  } cases[] = {
      {"newer", {Reply(good)}, 0, true, true},
      {"newer, no length, ends at close", {Reply(good, false)}, 0, true, true},
      {"newer, kept open after its length", {Reply(good)}, 0, false, true},
      {"the same", {Reply("Current Version: 1.5\r\n")}, 0, true, false},
      {"older", {Reply("Current Version: 1.4\r\n")}, 0, true, false},
      {"a beta of this one", {Reply("Current Version: 1.5b3\r\n")}, 0, true, false},
      {"a beta of the next", {Reply("Current Version: 1.6b1\r\n")}, 0, true, true},
      {"the marker twice", {Reply("Current Version: 1.6\r\nCurrent Version: 1.7\r\n")}, 0, true, false},
      {"split across reads", {"HTTP/1.1 200 OK\r\nContent-Len", "gth: 22\r\n\r\nCurrent Ver", "sion: 1.6\r\n"}, 50,
       true, true},
      {"the marker twice, split", {Reply("Current Version: 1.6\r\n").chopped(4), "\r\nCurrent Version: 1.6\r\n"}, 50,
       true, false},
      {"an error page", {"HTTP/1.1 404 Not Found\r\nContent-Length: 21\r\n\r\nCurrent Version: 9.9\n"}, 0, true,
       false},
      {"a huge body", {Reply("Current Version: 1.6\r\n" + QByteArray(100000, 'x'))}, 0, true, false},
      {"a body cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 90\r\n\r\nCurrent Version: 1.6\r\n"}, 0, true, false},
      {"not HTTP", {"Current Version: 1.6\r\n\r\n"}, 0, true, false},
  };
  for (const Case& c : cases) {
    // A server answers only its first request, so each case needs its own, and the endpoint is
    // moved to it before the check starts.
    LocalServer fresh;  // one server per case
    fresh.pieces = c.pieces;
    fresh.gapMs = c.gapMs;
    fresh.closeAfter = c.closeAfter;
    ASSERT_TRUE(fresh.Listen());
    WebCheckSettings::testing::SetEndpoint(std::make_pair(QStringLiteral("127.0.0.1"), fresh.Port()));
    EXPECT_EQ(Run(), c.opens) << c.what;
    EXPECT_EQ(fresh.connections, 1) << c.what;
    // Deleted while this case's server is still alive; the next round makes a new check.
    delete check.data();
  }
}

TEST_F(WebCheck, SilenceATrickleAndAClosedPortEndWithinTheTimeLimit) {
  {
    server.answer = false;  // accepts, never answers
    EXPECT_FALSE(Run());
    // The log tells this end from a refused connection, which is noted in other words below.
    EXPECT_TRUE(Log().contains("no complete answer within")) << Log().toStdString();
    delete check.data();
  }
  {
    LocalServer trickle;  // a byte at a time, slower than the limit allows
    const QByteArray reply = Reply("Current Version: 1.6\r\n");
    // The reply is 87 bytes, so at 100 ms each it needs over 8 seconds against a limit of 800 ms.
    // Data keeps arriving all the while, so the limit has to cover the whole check and not just
    // the pause between reads.
    for (char c : reply) trickle.pieces << QByteArray(1, c);
    trickle.gapMs = 100;
    ASSERT_TRUE(trickle.Listen());
    WebCheckSettings::testing::SetEndpoint(std::make_pair(QStringLiteral("127.0.0.1"), trickle.Port()));
    EXPECT_FALSE(Run());
    delete check.data();
  }
  {
    quint16 closedPort = 0;
    {
      // The listener lives only in this block. Its port was free a moment ago and nobody listens
      // there afterwards, so the connection is refused instead of going unanswered.
      QTcpServer gone;
      ASSERT_TRUE(gone.listen(QHostAddress::LocalHost, 0));
      closedPort = gone.serverPort();
    }
    WebCheckSettings::testing::SetEndpoint(std::make_pair(QStringLiteral("127.0.0.1"), closedPort));
    EXPECT_FALSE(Run());
    EXPECT_TRUE(Log().contains("no answer (")) << Log().toStdString();
  }
}

TEST_F(WebCheck, TheWindowOpensOncePerCheck) {
  server.pieces = {Reply("Current Version: 1.6\r\n")};
  ASSERT_TRUE(Run());
  QPointer<ETPhoneHomeWindow> window = check->ETPhoneHome;
  EXPECT_TRUE(window->isVisible());
  // The window must not block the application's other windows.
  EXPECT_FALSE(window->isModal());
  // The check is over: nothing connects again, nothing opens again.
  QTest::qWait(100);
  EXPECT_EQ(server.connections, 1);
}

TEST_F(WebCheck, StartUpChecksOnceUnlessThePreferenceTurnedItOff) {
  server.pieces = {Reply("Current Version: 1.5\r\n")};
  KorvaneServices::Hooks& hooks = KorvaneServices::hooks();
  InstallWiring(hooks);
  // Start-up as an ordinary user whose tools are missing: the installer is
  // a stand-in that succeeds.
  platform::testing::SetRunningAsRoot(false);
  // Set after InstallWiring, which fills the same hooks and could otherwise replace it.
  hooks.RunInstaller = [] { return true; };
  // The round with checks turned off comes first, while the server's count is still 0; the second
  // round then expects exactly 1.
  for (bool off : {true, false}) {
    // The wanted value is written to the file and the variable then set to its opposite, so the
    // value found after start-up can only have been read from the file.
    gPrefsDisableFutureVersionChecks = off;
    Global_WritePrefs();
    gPrefsDisableFutureVersionChecks = !off;
    ETPhoneHomeCaller = nullptr;
    Global_Initialise();
    EXPECT_EQ(gPrefsDisableFutureVersionChecks, off);
    EXPECT_EQ(FileWebCheck()->text(), off ? QStringLiteral("Enable Web Check") : QStringLiteral("Disable Web Check"));
    if (off) {
      EXPECT_EQ(ETPhoneHomeCaller, nullptr);
      // The delay is 0 in this fixture, so 300 ms is ample for an unwanted check to reach the
      // server.
      QTest::qWait(300);  // nothing is armed; the server would see it at once
      EXPECT_EQ(server.connections, 0);
    } else {
      auto* started = qobject_cast<ETPhoneHomeSocket*>(ETPhoneHomeCaller);
      ASSERT_NE(started, nullptr);
      EXPECT_TRUE(QTest::qWaitFor([started] { return started->Ended(); }, kWaitMs));
      EXPECT_EQ(server.connections, 1);
      delete started;
    }
  }
  // The check it pointed to has been deleted, so the global is cleared before another test can see
  // it.
  ETPhoneHomeCaller = nullptr;
  gPrefsDisableFutureVersionChecks = false;
  platform::testing::SetRunningAsRoot(std::nullopt);
}

TEST_F(WebCheck, TheConnectionWaitsASecondAfterStartUp) {
  // Brings back the regular delay, which SetUp had set to 0. The socket is destroyed at the end of
  // the test, before its timer can fire.
  ETPhoneHomeSocket::SetTimesForTesting(ETPhoneHomeSocket::kDelayMs, kTimeLimitMs);
  ETPhoneHomeSocket socket;
  socket.Constructor();
  ASSERT_NE(socket.Delayed, nullptr);
  EXPECT_TRUE(socket.Delayed->isActive());
  EXPECT_TRUE(socket.Delayed->isSingleShot());
  EXPECT_EQ(socket.Delayed->interval(), 1000);
  EXPECT_EQ(server.connections, 0);
}

// ------------------------------------------------------ the window itself

TEST_F(WebCheck, TheWindowsBoxWritesThePreferenceAtOnceAndOkOpensThePage) {
  auto* window = new ETPhoneHomeWindow();
  ASSERT_TRUE(window->isVisible());
  EXPECT_FALSE(window->CheckBox1->isChecked());
  window->CheckBox1->click();
  EXPECT_TRUE(gPrefsDisableFutureVersionChecks);
  // Clearing the variable first proves that the click had already written the file: the next call
  // has to bring the value back from there.
  gPrefsDisableFutureVersionChecks = false;
  Global_CheckPrefs();  // read back from the file
  EXPECT_TRUE(gPrefsDisableFutureVersionChecks);
  // Keys do nothing here.
  QTest::keyClick(window, Qt::Key_Escape);
  QTest::keyClick(window, Qt::Key_Return);
  EXPECT_TRUE(window->isVisible());
  // Show Help leaves it open; OK opens the page and closes it.
  window->buttons_Action(0);
  EXPECT_TRUE(window->isVisible());
  // The menu text is emptied so that the text checked below must have been set by OK. The box is
  // ticked, so the item then offers to enable the check.
  FileWebCheck()->setText(QString());
  window->buttons_Action(2);
  EXPECT_FALSE(window->isVisible());
  ASSERT_FALSE(opened.isEmpty());
  // Only the last entry is compared, since Show Help may have opened a document before it.
  EXPECT_EQ(opened.back(), "http://127.0.0.1:" + QString::number(server.Port()) +
                               "/OSX_Software/Utility/Dynamic_Repartition/Korvane");
  EXPECT_EQ(FileWebCheck()->text(), QStringLiteral("Enable Web Check"));
  // Equal minimum and maximum sizes mean that the user cannot resize the window.
  EXPECT_EQ(window->size(), window->minimumSize());
  EXPECT_EQ(window->size(), window->maximumSize());
  delete window;
  // The preference is a global that outlives this test, and others expect checks to be on.
  gPrefsDisableFutureVersionChecks = false;
}

// The window opens centred over the main window, also where no window is
// active (it opened at the screen's top-left corner there).
TEST_F(WebCheck, TheWindowOpensCentredOverTheMainWindow) {
  QMainWindow main;
  // Placed well away from the screen's corner, so a window left at the origin cannot pass for a
  // centred one.
  main.setGeometry(200, 150, 800, 600);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  for (bool active : {true, false}) {
    SCOPED_TRACE(active);
    if (active) {
      QApplication::setActiveWindow(&main);
    } else {
      // With no active window to go by, the new window has to find the main window in another way.
      QApplication::setActiveWindow(nullptr);
    }
    auto* window = new ETPhoneHomeWindow();
    ASSERT_TRUE(window->isVisible());
    const QPoint offset = window->frameGeometry().center() - main.frameGeometry().center();
    // The sum of both offsets may reach 4 pixels, which leaves room for halved odd sizes and for
    // window frames.
    EXPECT_LE(offset.manhattanLength(), 4) << offset.x() << "," << offset.y();
    EXPECT_NE(window->pos(), QPoint(0, 0));
    delete window;
  }
}

}  // namespace
