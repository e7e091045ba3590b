// make-icns: renders an SVG drawing into an icon family file, as the build
// makes the partition icons of the Resources folder's "Icons" folder:
//   make-icns drawing.svg icon.icns
#include "dialogs/gIconFamily.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-icns drawing.svg icon.icns\n");
    return 1;
  }
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "make-icns: %s is not an SVG drawing\n", argv[1]);
    return 1;
  }
  QList<QImage> pictures;
  for (int size : {128, 256}) {
    QImage picture(size, size, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, size, size));
    p.end();
    pictures.append(picture);
  }
  QSaveFile out(QString::fromLocal8Bit(argv[2]));
  if (!out.open(QIODevice::WriteOnly) || out.write(gIconFamily::FromPictures(pictures)) < 0 || !out.commit()) {
    std::fprintf(stderr, "make-icns: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
