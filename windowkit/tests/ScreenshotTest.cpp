// scripts/screenshot photographs a real window under its own X server: the
// message dialog, at the size the window kit gives it.

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(Screenshot, PhotographsTheMessageDialog) {
  for (const char* tool : {"Xvfb", "xwininfo", "import"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
      GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
  const QString source = qEnvironmentVariable("KORVANE_SOURCE_DIR");
  const QString binary = qEnvironmentVariable("KORVANE_BINARY_DIR");
  ASSERT_FALSE(source.isEmpty());
  ASSERT_FALSE(binary.isEmpty());
  QTemporaryDir dir;
  const QString png = dir.filePath(QStringLiteral("notice.png"));
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("bash"), {source + QStringLiteral("/scripts/screenshot"), QStringLiteral("-w"),
                                   QStringLiteral("0.5"), QStringLiteral("-o"), png, QStringLiteral("--"),
                                   binary + QStringLiteral("/windowkit/windowkit-show"), QStringLiteral("notice")});
  ASSERT_TRUE(p.waitForFinished(120000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
  const QImage shot(png);
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.width(), 450);
  EXPECT_GE(shot.height(), 400);
  // Not a blank frame: the warning icon's yellow is in the top half.
  int yellow = 0;
  for (int y = 0; y < shot.height() / 2; ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (c.red() > 200 && c.green() > 160 && c.blue() < 80) ++yellow;
    }
  EXPECT_GT(yellow, 1000);
}

}  // namespace
