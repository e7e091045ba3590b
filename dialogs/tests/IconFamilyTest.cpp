// Icon family files: what is written reads back, malformed files give
// nothing, the picture nearest the size asked for is drawn, and the icons
// the build puts into the Resources folder are sound.
#include "dialogs/gIconFamily.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QImage Solid(int size, QColor colour) {
  QImage picture(size, size, QImage::Format_ARGB32);
  picture.fill(colour);
  return picture;
}

TEST(IconFamily, WhatIsWrittenReadsBack) {
  const QByteArray bytes = gIconFamily::FromPictures({Solid(128, Qt::red), Solid(256, Qt::blue), Solid(64, Qt::green)});
  ASSERT_TRUE(bytes.startsWith("icns"));
  const auto elements = gIconFamily::Read(bytes);
  ASSERT_TRUE(elements);
  ASSERT_EQ(elements->size(), 2);   // no element type for 64
  EXPECT_EQ(elements->at(0).type, QByteArray("ic07"));
  EXPECT_EQ(elements->at(1).type, QByteArray("ic08"));
  EXPECT_EQ(gIconFamily::Write(*elements), bytes);
  EXPECT_EQ(gIconFamily::Picture(bytes, 128).pixelColor(5, 5), QColor(Qt::red));
  EXPECT_EQ(gIconFamily::Picture(bytes, 129).pixelColor(5, 5), QColor(Qt::blue));
  EXPECT_EQ(gIconFamily::Picture(bytes, 512).width(), 256);   // the widest when none is wide enough
}

TEST(IconFamily, MalformedFilesGiveNothing) {
  const QByteArray good = gIconFamily::FromPictures({Solid(128, Qt::red)});
  QByteArray longer = good;
  longer.append("xx");
  QByteArray badElement = good;
  badElement[12] = char(0x7F);   // the first element's length far past the end
  QByteArray shortElement = good;
  shortElement[15] = char(4);
  shortElement[14] = shortElement[13] = shortElement[12] = 0;
  for (const QByteArray& bad : {QByteArray(), QByteArray("icns"), good.left(good.size() - 1), longer, badElement,
                                shortElement, QByteArray("icnx") + good.mid(4)}) {
    EXPECT_FALSE(gIconFamily::Read(bad)) << bad.size();
    EXPECT_TRUE(gIconFamily::Picture(bad, 128).isNull());
  }
  // An element that is not a picture is kept but never drawn.
  const QByteArray other = gIconFamily::Write({{QByteArray("TOC "), QByteArray("12345678")}});
  ASSERT_TRUE(gIconFamily::Read(other));
  EXPECT_TRUE(gIconFamily::Picture(other, 128).isNull());
}

TEST(IconFamily, FileIconsOfPicturesAndOfOtherFiles) {
  QTemporaryDir dir;
  const QString text = dir.filePath(QStringLiteral("note.txt"));
  QFile t(text);
  ASSERT_TRUE(t.open(QIODevice::WriteOnly));
  t.write("not a picture");
  t.close();
  EXPECT_TRUE(gIconFamily::FileIcon(QFileInfo(text), 128).isNull());
  EXPECT_TRUE(gIconFamily::FileIcon(QFileInfo(dir.path()), 128).isNull());
  EXPECT_TRUE(gIconFamily::FileIcon(QFileInfo(dir.filePath(QStringLiteral("absent.icns"))), 128).isNull());
  const QString png = dir.filePath(QStringLiteral("plain.png"));
  ASSERT_TRUE(Solid(48, Qt::yellow).save(png));
  EXPECT_EQ(gIconFamily::FileIcon(QFileInfo(png), 128).pixelColor(1, 1), QColor(Qt::yellow));
}

TEST(IconFamily, TheBuiltPartitionIconsAreSound) {
  const QDir icons(QString::fromLocal8Bit(qgetenv("KORVANE_BINARY_DIR")) + QStringLiteral("/app/Resources/Icons"));
  const QFileInfoList items = icons.entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
  ASSERT_GE(items.size(), 3) << icons.path().toStdString();
  EXPECT_EQ(items.first().fileName(), QStringLiteral("About.txt"));
  for (const QFileInfo& item : items.mid(1)) {
    EXPECT_EQ(item.suffix(), QStringLiteral("icns"));
    const QImage picture = gIconFamily::FileIcon(item, 128);
    ASSERT_EQ(picture.width(), 128) << item.fileName().toStdString();
    // Drawn in the middle, transparent in the corner.
    EXPECT_EQ(picture.pixelColor(64, 64).alpha(), 255) << item.fileName().toStdString();
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0) << item.fileName().toStdString();
  }
}

}  // namespace
