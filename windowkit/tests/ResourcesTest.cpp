#include "windowkit/WindowKitWiring.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gResources.h"
#include "windowkit/gSound.h"

#include <QApplication>
#include <QAudioDevice>
#include <QIcon>
#include <QFile>
#include <QMediaDevices>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace {

using gResources::Kind;
using gResources::PictureAt;
using gResources::PictureCount;
using gResources::PictureEntry;

// Every test starts with empty slots and the real reader.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override { gResources::testing::SetPictureReader({}); }
  void TearDown() override { gResources::testing::SetPictureReader({}); }
};

bool IsGrey(QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qAlpha(c) == 255; }

// The image drawn at its own size onto pure red: where it is transparent the
// red shows through.
QImage OverRed(const QImage& image) {
  QImage out(image.size(), QImage::Format_RGB32);
  out.fill(QColor(255, 0, 0));
  QPainter p(&out);
  p.drawImage(0, 0, image);
  return out;
}

TEST_F(Resources, TableHoldsSixtySixPicturesWithUniqueNamesAndNumbers) {
  EXPECT_EQ(PictureCount(), 66);
  QSet<int> numbers;
  QSet<QString> names;
  int masks = 0;
  for (int i = 0; i < PictureCount(); ++i) {
    const PictureEntry& e = PictureAt(i);
    EXPECT_GE(e.number, 168) << e.name;
    EXPECT_LE(e.number, 251) << e.name;
    numbers.insert(e.number);
    names.insert(QString::fromLatin1(e.name));
    if (e.kind == Kind::Mask) ++masks;
    EXPECT_EQ(gResources::FindPicture(e.number), &e) << e.name;
  }
  EXPECT_EQ(numbers.size(), 66);
  EXPECT_EQ(names.size(), 66);
  EXPECT_EQ(masks, 29);
  // The names are exact, odd spellings included.
  for (const char* name : {"iconsstop", "iconstopmask", "buttonkorvane", "InternalImage", "ExternalMask",
                           "UnMountedImage", "RemovableMask", "iconmountedimagemask", "drivebar", "iconmac"})
    EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
  EXPECT_EQ(gResources::FindPicture(175), nullptr);
  EXPECT_TRUE(gResources::Picture(175).isNull());
}

TEST_F(Resources, EveryPictureRendersAtItsSizeImagesOpaqueMasksGrey) {
  for (int i = 0; i < PictureCount(); ++i) {
    const PictureEntry& e = PictureAt(i);
    const QImage p = e.read();
    ASSERT_FALSE(p.isNull()) << e.name;
    EXPECT_EQ(p.size(), QSize(e.width, e.height)) << e.name;
    bool allOpaque = true, allGrey = true, anyBlack = false, anyWhite = false;
    for (int y = 0; y < p.height(); ++y)
      for (int x = 0; x < p.width(); ++x) {
        const QRgb c = p.pixel(x, y);
        allOpaque = allOpaque && qAlpha(c) == 255;
        allGrey = allGrey && IsGrey(c);
        anyBlack = anyBlack || c == qRgb(0, 0, 0);
        anyWhite = anyWhite || c == qRgb(255, 255, 255);
      }
    EXPECT_TRUE(allOpaque) << e.name;
    if (e.kind == Kind::Mask) {
      EXPECT_TRUE(allGrey) << e.name;
      // A mask that draws everything or nothing would be no mask at all.
      EXPECT_TRUE(anyBlack && anyWhite) << e.name;
    } else {
      EXPECT_FALSE(allGrey) << e.name << " has no colour";
    }
  }
}

TEST_F(Resources, OneSharedObjectPerEntryAndRolesReturnTheirPicture) {
  EXPECT_EQ(buttonicon().cacheKey(), buttonicon().cacheKey());
  EXPECT_NE(buttonicon().cacheKey(), buttoniconmask().cacheKey());
  const std::pair<QImage (*)(), QImage (*)()> roles[] = {
      {&gBrandingGeneric::gGoButton, &buttontick},
      {&gBrandingGeneric::gGoButtonMask, &buttontickmask},
      {&gBrandingGeneric::gCloseButton, &buttoncross},
      {&gBrandingGeneric::gCloseButtonMask, &buttoncrossmask},
      {&gBrandingGeneric::gActionButton, &iconaction},
      {&gBrandingGeneric::gActionButtonMask, &iconactionmask},
      {&gBrandingGeneric::gQuestionButton, &iconquestion},
      {&gBrandingGeneric::gQuestionButtonMask, &iconquestionmask},
      {&gBrandingGeneric::gStopButton, &iconsstop},
      {&gBrandingGeneric::gStopButtonMask, &iconstopmask},
  };
  for (const auto& [role, picture] : roles) EXPECT_EQ(role().cacheKey(), picture().cacheKey());
  // Number 168 is three different resources.
  EXPECT_EQ(gResources::Picture(168).cacheKey(), buttonicon().cacheKey());
  ASSERT_NE(EndGong(), nullptr);
  EXPECT_EQ(EndGong(), EndGong());
  EXPECT_EQ(EndGong()->Source().toString(), QStringLiteral("qrc:/sounds/EndGong.wav"));
  ASSERT_NE(Hand(), nullptr);
  EXPECT_EQ(Hand(), Hand());
  EXPECT_EQ(Hand()->hotSpot(), QPoint(11, 2));
  EXPECT_FALSE(Hand()->pixmap().isNull());
}

TEST_F(Resources, AMissingResourceIsAskedForAgainAFoundOneNever) {
  std::map<int, int> reads;
  bool available = false;
  gResources::testing::SetPictureReader([&](const PictureEntry& e) {
    ++reads[e.number];
    if (e.number == 229 && !available) return QImage();
    return gResources::Render(e);
  });
  EXPECT_TRUE(iconquestion().isNull());
  EXPECT_TRUE(gBrandingGeneric::gQuestionButton().isNull());
  EXPECT_EQ(reads[229], 2);
  available = true;
  const qint64 key = iconquestion().cacheKey();
  EXPECT_FALSE(iconquestion().isNull());
  EXPECT_EQ(iconquestion().cacheKey(), key);
  EXPECT_EQ(reads[229], 3);
  for (int i = 0; i < 3; ++i) buttontick();
  EXPECT_EQ(reads[220], 1);
}

TEST_F(Resources, AppliedMaskIsSeenByEveryLaterReader) {
  const QImage before = OverRed(buttonicon());
  EXPECT_NE(before.pixel(0, 0), qRgb(255, 0, 0)) << "the artwork is opaque before its mask is applied";
  WindowKit_ApplyPictureMasks();
  const QImage after = OverRed(buttonicon());
  // The masked application icon is every window's icon.
  ASSERT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_EQ(qAlpha(QApplication::windowIcon().pixmap(128, 128).toImage().pixel(0, 0)), 0);
  EXPECT_EQ(after.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(after.pixel(127, 127), qRgb(255, 0, 0));
  EXPECT_NE(after.pixel(64, 64), qRgb(255, 0, 0));
  // The other four shared pictures, UnMountedImage through ExternalMask.
  const std::pair<QImage (*)(), QImage (*)()> pairs[] = {{&InternalImage, &InternalMask},
                                                         {&ExternalImage, &ExternalMask},
                                                         {&UnMountedImage, &ExternalMask},
                                                         {&RemovableImage, &RemovableMask}};
  for (const auto& [image, mask] : pairs) {
    const QImage shown = image(), m = mask();
    for (int y = 0; y < m.height(); y += 3)
      for (int x = 0; x < m.width(); x += 3)
        ASSERT_EQ(qAlpha(shown.pixel(x, y)), 255 - qGray(m.pixel(x, y))) << x << "," << y;
  }
}

TEST_F(Resources, ALaterMaskShowsColoursAnEarlierOneHid) {
  // UnMountedImage is drawn through ExternalMask in one window and through
  // RemovableMask in another: nothing the first hid may be lost.
  const QImage plain = UnMountedImage();
  QImage white(128, 128, QImage::Format_RGB32);
  white.fill(Qt::white);
  gResources::ApplyMask(&UnMountedImage, white);
  EXPECT_EQ(qAlpha(UnMountedImage().pixel(64, 64)), 0);
  QImage black(128, 128, QImage::Format_RGB32);
  black.fill(Qt::black);
  gResources::ApplyMask(&UnMountedImage, black);
  EXPECT_EQ(UnMountedImage().pixel(64, 64), plain.pixel(64, 64));
  EXPECT_EQ(UnMountedImage().pixel(5, 5), plain.pixel(5, 5));
}

// The artwork of a picture that borrows another's mask must lie inside that
// mask, or the borrowed mask cuts it.
TEST_F(Resources, BorrowedMasksCoverTheArtworkThatUsesThem) {
  const struct {
    const char* what;
    QImage (*image)();
    QImage (*borrowed)();
  } cases[] = {
      {"UnMountedImage through ExternalMask", &UnMountedImage, &ExternalMask},
      {"UnMountedImage through RemovableMask", &UnMountedImage, &RemovableMask},
      {"buttonunmount through buttonmountmask", &buttonunmount, &buttonmountmask},
  };
  for (const auto& c : cases) {
    const QImage image = c.image();
    // How strongly the artwork is drawn (its distance from the white it was
    // rendered over) may not exceed what the borrowed mask lets through.
    const QImage borrowed = c.borrowed();
    int outside = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const int drawn = 255 - qMin(qMin(qRed(image.pixel(x, y)), qGreen(image.pixel(x, y))), qBlue(image.pixel(x, y)));
        const int allowed = 255 - qGray(borrowed.pixel(x, y));
        if (drawn - allowed > 64) ++outside;
      }
    EXPECT_LT(outside, image.width()) << c.what << ": " << outside << " drawn pixels fall outside the mask";
  }
}

TEST_F(Resources, PicturesCanBeReadFromSeveralThreadsAtOnce) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&bad] {
      for (int i = 0; i < 20; ++i) {
        for (QImage (*read)() : {&InternalImage, &ExternalImage, &RemovableImage, &cdimage, &iconaction})
          if (read().size() != QSize(128, 128)) ++bad;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(InternalImage().cacheKey(), InternalImage().cacheKey());
}

TEST_F(Resources, GongPlaysOnlyWhereThereIsAnAudioOutput) {
  gSound* gong = EndGong();
  ASSERT_NE(gong, nullptr);
  const bool hasOutput = !QMediaDevices::audioOutputs().isEmpty();
  EXPECT_EQ(gong->Play(), hasOutput);
  gong->Stop();
}

TEST_F(Resources, GongIsAShortSixteenBitMonoWave) {
  QFile f(QStringLiteral(":/sounds/EndGong.wav"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray w = f.readAll();
  ASSERT_GT(w.size(), 44);
  EXPECT_EQ(w.left(4), QByteArray("RIFF"));
  EXPECT_EQ(w.mid(8, 8), QByteArray("WAVEfmt "));
  auto u16 = [&](int at) { return quint16(uchar(w[at]) | uchar(w[at + 1]) << 8); };
  auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
  EXPECT_EQ(u16(20), 1);   // PCM
  EXPECT_EQ(u16(22), 1);   // mono
  EXPECT_EQ(u16(34), 16);  // bits per sample
  const double seconds = double(u32(40)) / (u32(24) * 2);
  EXPECT_GT(seconds, 1.0);
  EXPECT_LT(seconds, 4.0);
}

TEST_F(Resources, GongScriptMakesTheCommittedSound) {
  const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
  if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
  const QString source = qEnvironmentVariable("KORVANE_SOURCE_DIR");
  ASSERT_FALSE(source.isEmpty());
  QTemporaryDir dir;
  const QString made = dir.filePath(QStringLiteral("gong.wav"));
  QProcess p;
  p.start(python, {source + QStringLiteral("/scripts/make-gong"), made});
  ASSERT_TRUE(p.waitForFinished(120000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  QFile a(made), b(source + QStringLiteral("/resources/sounds/EndGong.wav"));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly));
  ASSERT_TRUE(b.open(QIODevice::ReadOnly));
  EXPECT_TRUE(a.readAll() == b.readAll());
}

}  // namespace
