#include "CoreTestSupport.h"

#include "core/gOstrelleGlobals.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>

#include <sys/stat.h>

namespace {

TEST(StreamEscapeChars, EveryByteButSlashInOctal) {
  const struct {
    QByteArray in;
    const char* out;
  } cases[] = {
      {QByteArrayLiteral("/a b"), "$'/\\141\\40\\142'"},
      {QByteArrayLiteral("/"), "$'/'"},
      {QByteArrayLiteral("a"), "$'\\141'"},
      {QByteArray(), "$''"},
      {QByteArray("\xC3\xA9"), "$'\\303\\251'"},
      {QByteArray("\x01\x07\x08", 3), "$'\\1\\7\\10'"},
      {QByteArray("\0", 1), "$'\\0'"},
      {QByteArrayLiteral("'"), "$'\\47'"},
      {QByteArray("\xff"), "$'\\377'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stream_EscapeChars(c.in), QString::fromLatin1(c.out)) << c.out;
  EXPECT_EQ(Stream_EscapeChars(QString::fromUtf8("/é")), QStringLiteral("$'/\\303\\251'"));
}

// bash reads each word back as exactly the bytes it came from, however
// hostile they are to a shell.
TEST(StreamEscapeChars, BashReadsTheWordBackAsTheSameBytes) {
  const QByteArray hostile[] = {
      QByteArrayLiteral("/Volumes/My Disk/$(touch /tmp/korvane-pwned)"),
      QByteArrayLiteral("`id`;rm -rf x|y&z>w<v"),
      QByteArrayLiteral("quote ' and \" and \\ backslash"),
      QByteArray("line\nbreak\rreturn\ttab"),
      QByteArray("\xC3\xA9\xE2\x80\x9C\xFF\x80 high bytes"),
      QByteArrayLiteral("*?[a-z]{1,2}~!#"),
      QByteArrayLiteral("12/7/0/1234"),  // octal escapes followed by digits
  };
  for (const QByteArray& bytes : hostile) {
    QProcess bash;
    bash.start(QStringLiteral("timeout"), {QStringLiteral("10"), QStringLiteral("bash"), QStringLiteral("-c"),
                                           QStringLiteral("printf %s ") + Stream_EscapeChars(bytes)});
    ASSERT_TRUE(bash.waitForFinished(15000));
    EXPECT_EQ(bash.exitCode(), 0);
    EXPECT_EQ(bash.readAllStandardOutput(), bytes) << bytes.constData();
  }
  EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/korvane-pwned")));
}

TEST(StreamMacToEscapedUnixPath, NoFileGivesEmptyText) {
  EXPECT_EQ(Stream_MacToEscapedUnixPath(std::nullopt), QString());
  EXPECT_EQ(Stream_MacToEscapedUnixPath(QFileInfo(QStringLiteral("/a b"))), QStringLiteral("$'/\\141\\40\\142'"));
}

TEST(StreamFormatByteCount, UnitBoundaries) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const struct {
    double bytes;
    const char* text;
  } cases[] = {
      {0, "0 Bytes"},
      {1, "1 Bytes"},
      {1023, "1,023 Bytes"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1,024.0 KB"},
      {1048576, "1.0 MB"},
      {10485760, "10.0 MB"},
      {1073741823, "1,024.0 MB"},
      {1073741824, "1.00 GB"},
      {2199023255552.0, "2,048.00 GB"},
      {-2048, "-2.0 KB"},
      {-1023, "-1,023 Bytes"},
      {-0.2, "0 Bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(Stream_FormatByteCount(c.bytes, english), QString::fromLatin1(c.text)) << c.text;
}

TEST(StreamFormatByteCount, UsesTheLocalesSeparators) {
  EXPECT_EQ(Stream_FormatByteCount(1536, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("1,5 KB"));
  EXPECT_EQ(Stream_FormatByteCount(2199023255552.0, QLocale(QLocale::German, QLocale::Germany)),
            QStringLiteral("2.048,00 GB"));
  // The C locale groups too.
  EXPECT_EQ(Stream_FormatByteCount(1023, QLocale::c()), QStringLiteral("1,023 Bytes"));
}

TEST(GlobalLocalise, ReplacesEveryOccurrenceIgnoringCase) {
  const struct {
    const char* text;
    const char* token;
    const char* replacement;
    bool found;
    const char* result;
  } cases[] = {
      {"About #kApplication_Name", "#kApplication_Name", "Korvane", true, "About Korvane"},
      {"88 of 99, then 88", "88", "3", true, "3 of 99, then 3"},
      {"Moving XXX and xxx", "xxx", "12", true, "Moving 12 and 12"},
      {"nothing here", "zzz", "1", false, "nothing here"},
      {"", "a", "b", false, ""},
      {"keep", "", "b", false, "keep"},
  };
  for (const auto& c : cases) {
    QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(Global_Localise(text, QString::fromUtf8(c.token), QString::fromUtf8(c.replacement)), c.found) << c.text;
    EXPECT_EQ(text, QString::fromUtf8(c.result)) << c.text;
  }
}

TEST(FSFileFromUnixPath, PlainAndShellEscapedPaths) {
  EXPECT_FALSE(FS_FileFromUnixPath(QString()).has_value());
  const auto escaped = FS_FileFromUnixPath(QStringLiteral("/Library/Application\\ Support/Ostrelle/Extentor"));
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->filePath(), QStringLiteral("/Library/Application Support/Ostrelle/Extentor"));
  const auto plain = FS_FileFromUnixPath(QStringLiteral("/usr/local/libexec/ostrelle/Slabshift"));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->filePath(), QStringLiteral("/usr/local/libexec/ostrelle/Slabshift"));
}

class UtilitiesFixture : public CoreFixture {};

TEST_F(UtilitiesFixture, ShowHelpOpensTheDocumentOrTheBrowser) {
  std::vector<std::pair<bool, QString>> opened;
  platform::testing::SetOpener([&opened](bool isUrl, const QString& target) { opened.emplace_back(isUrl, target); });
  const QString resources = dir.filePath(QStringLiteral("Resources"));
  platform::testing::SetResourcesFolder(resources);

  FS_ShowHelp(QStringLiteral("Korvane Help.pdf"));  // no Resources folder at all
  ASSERT_TRUE(QDir().mkpath(resources));
  FS_ShowHelp(QStringLiteral("Korvane Help.pdf"));  // no HelpFiles
  ASSERT_TRUE(QDir().mkpath(resources + QStringLiteral("/HelpFiles")));
  FS_ShowHelp(QStringLiteral("Korvane Help.pdf"));  // no document
  EXPECT_TRUE(opened.empty());

  QFile doc(resources + QStringLiteral("/HelpFiles/Korvane Help.pdf"));
  ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
  doc.close();
  FS_ShowHelp(QStringLiteral("Korvane Help.pdf"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_FALSE(opened[0].first);
  EXPECT_EQ(opened[0].second, QFileInfo(doc).absoluteFilePath());

  gDoQuit = true;
  FS_ShowHelp(QStringLiteral("Korvane Help.pdf"));
  EXPECT_EQ(opened.size(), 1u);
  FS_ShowHelp(QStringLiteral("HTTP://example.org/help"));
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[1].first);
  EXPECT_EQ(opened[1].second, QStringLiteral("HTTP://example.org/help"));
}

TEST_F(UtilitiesFixture, LogWritesNothingUntilAFileIsChosen) {
  const QString path = dir.filePath(QStringLiteral("Korvane Logs"));
  Application_Log(QStringLiteral("before"));
  EXPECT_FALSE(QFile::exists(path));

  logfilestream = path;
  Application_Log(QStringLiteral("first line"));
  Application_Log(QStringLiteral("second line"));
  QFile log(path);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = log.readAll().split('\n');
  ASSERT_EQ(lines.size(), 3);  // two lines and the empty rest after the last break
  EXPECT_TRUE(lines[0].endsWith(" - first line")) << lines[0].constData();
  EXPECT_TRUE(lines[1].endsWith(" - second line")) << lines[1].constData();
  EXPECT_TRUE(lines[2].isEmpty());
  EXPECT_GT(lines[0].indexOf(" - "), 8);  // a date and a time come first

  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(UtilitiesFixture, LogToAnUnopenableFileIsQuiet) {
  logfilestream = dir.filePath(QStringLiteral("no/such/folder/log"));
  Application_Log(QStringLiteral("lost"));
  EXPECT_FALSE(QFile::exists(*logfilestream));
}

TEST_F(UtilitiesFixture, CopyFolderCopiesFilesTreesAndLinks) {
  const QString src = dir.filePath(QStringLiteral("Ostrelle"));
  ASSERT_TRUE(QDir().mkpath(src + QStringLiteral("/sub/deeper")));
  auto write = [](const QString& p, const QByteArray& d) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(d);
  };
  write(src + QStringLiteral("/Extentor"), "tool");
  write(src + QStringLiteral("/sub/deeper/file"), "deep");
  write(src + QStringLiteral("/.hidden"), "h");
  ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/target"), src + QStringLiteral("/alias")));
  const QString dst = dir.filePath(QStringLiteral("dst"));
  ASSERT_TRUE(QDir().mkpath(dst));

  FS_CopyFolder(QFileInfo(src + QStringLiteral("/Extentor")), QFileInfo(dst));
  EXPECT_TRUE(QFileInfo(dst + QStringLiteral("/Extentor")).isFile());

  FS_CopyFolder(QFileInfo(src), QFileInfo(dst));
  auto read = [](const QString& p) {
    QFile f(p);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  };
  EXPECT_EQ(read(dst + QStringLiteral("/Ostrelle/Extentor")), QByteArray("tool"));
  EXPECT_EQ(read(dst + QStringLiteral("/Ostrelle/sub/deeper/file")), QByteArray("deep"));
  EXPECT_EQ(read(dst + QStringLiteral("/Ostrelle/.hidden")), QByteArray("h"));
  const QFileInfo alias(dst + QStringLiteral("/Ostrelle/alias"));
  EXPECT_TRUE(alias.isSymLink());
  EXPECT_EQ(alias.symLinkTarget(), QStringLiteral("/nonexistent/target"));
}

TEST(GraphicsGetPicture, TransparencyComesFromTheMask) {
  QImage image(4, 2, QImage::Format_RGB32);
  image.fill(qRgb(200, 10, 10));
  QImage mask(2, 2, QImage::Format_RGB32);  // smaller than the image
  mask.fill(Qt::white);
  mask.setPixel(0, 0, qRgb(0, 0, 0));
  mask.setPixel(1, 1, qRgb(0, 0, 0));

  EXPECT_TRUE(Graphics_GetPicture(image, QImage()).isNull());
  EXPECT_TRUE(Graphics_GetPicture(QImage(), mask).isNull());
  const QImage out = Graphics_GetPicture(image, mask);
  ASSERT_EQ(out.size(), image.size());
  EXPECT_EQ(qAlpha(out.pixel(0, 0)), 255);
  EXPECT_EQ(qRed(out.pixel(0, 0)), 200);
  EXPECT_EQ(qAlpha(out.pixel(1, 0)), 0);
  EXPECT_EQ(qAlpha(out.pixel(1, 1)), 255);
  EXPECT_EQ(qAlpha(out.pixel(3, 0)), 0);  // outside the mask
}

TEST(LocalEncodings, ChoosesAnEncodingThatDecodesTheText) {
  EXPECT_EQ(Local_SystemEncoding(), platform::SystemEncodingName());
  EXPECT_EQ(Local_GetUnicodeStringEncoding(QByteArray("plain")), QByteArray("UTF-8"));
  EXPECT_EQ(Local_GetUnicodeStringEncoding(QByteArray("caf\xC3\xA9")), QByteArray("UTF-8"));
  const QByteArray latin = QByteArray("caf\xE9 \xFF");  // not UTF-8
  const QByteArray chosen = Local_GetUnicodeStringEncoding(latin);
  EXPECT_NE(chosen, QByteArray("UTF-8"));
  QStringDecoder decoder(chosen.constData());
  ASSERT_TRUE(decoder.isValid()) << chosen.constData();
  const QString shown = decoder.decode(latin);
  EXPECT_FALSE(decoder.hasError()) << chosen.constData();
  EXPECT_FALSE(shown.isEmpty());
}

TEST(CommandPrefixes, OrdinaryUserAndRoot) {
  const QString support = platform::SupportFolderShellPrefix();
  Global_SetCommandPrefixes(false);
  EXPECT_EQ(gSudo, QStringLiteral("sudo "));
  EXPECT_EQ(gSudoKill, QStringLiteral(" ; sudo -k ; exit"));
  EXPECT_EQ(gCLIRoot, QStringLiteral("nice -n -10 ") + support);
  EXPECT_FALSE(gCDBuild);
  Global_SetCommandPrefixes(true);
  EXPECT_EQ(gSudo, QString());
  EXPECT_EQ(gSudoKill, QStringLiteral(" ; exit"));
  EXPECT_EQ(gCLIRoot, support);
  EXPECT_TRUE(gCDBuild);
  ResetCoreGlobals();
}

}  // namespace
