#include "windowkit/gResources.h"

#include "windowkit/gSound.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QThread>

#include <array>
#include <map>
#include <memory>
#include <mutex>

// The resources are compiled into the window kit; registering them here keeps
// them linked into every program that uses an accessor.
static void KorvaneRegisterResources() { Q_INIT_RESOURCE(korvane); }
static void EnsureResources() {
  static std::once_flag once;
  std::call_once(once, KorvaneRegisterResources);
}

namespace gResources {
namespace {

#define KORVANE_PICTURE(name, number, kind, source, width, height) \
  PictureEntry{#name, number, Kind::kind, #source, width, height, &::name},
const PictureEntry kPictures[] = {
#include "windowkit/gResources.def"
};
#undef KORVANE_PICTURE
constexpr int kPictureCount = int(sizeof(kPictures) / sizeof(kPictures[0]));

struct Slots {
  std::mutex lock;
  std::array<QImage, kPictureCount> pictures;   // null until read
  std::function<QImage(const PictureEntry&)> reader;
};

Slots& TheSlots() {
  static Slots s;
  return s;
}

int IndexOf(const PictureEntry& entry) { return int(&entry - kPictures); }

// The picture of one slot: read once, then held. A resource that cannot be
// read leaves the slot empty, so the next call tries again.
QImage Read(const PictureEntry& entry) {
  Slots& s = TheSlots();
  std::function<QImage(const PictureEntry&)> reader;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    const QImage& held = s.pictures[size_t(IndexOf(entry))];
    if (!held.isNull()) return held;
    reader = s.reader;
  }
  QImage fresh = reader ? reader(entry) : Render(entry);
  if (fresh.isNull()) return fresh;
  std::lock_guard<std::mutex> guard(s.lock);
  QImage& held = s.pictures[size_t(IndexOf(entry))];
  if (held.isNull()) held = fresh;   // another thread may have been first
  return held;
}

}  // namespace

int PictureCount() { return kPictureCount; }

const PictureEntry& PictureAt(int index) { return kPictures[index]; }

const PictureEntry* FindPicture(int number) {
  for (const PictureEntry& e : kPictures)
    if (e.number == number) return &e;
  return nullptr;
}

QImage Picture(int number) {
  const PictureEntry* e = FindPicture(number);
  return e ? Read(*e) : QImage();
}

QImage Render(const PictureEntry& entry) {
  EnsureResources();
  QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(QLatin1String(entry.source)));
  if (!renderer.isValid()) return QImage();
  QImage art(entry.width, entry.height, QImage::Format_ARGB32);
  art.fill(Qt::transparent);
  {
    QPainter p(&art);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(0, 0, entry.width, entry.height));
  }
  QImage out(entry.width, entry.height, QImage::Format_ARGB32);
  if (entry.kind == Kind::Mask) {
    // Black where the artwork is drawn, white where it is not, grey between.
    for (int y = 0; y < art.height(); ++y) {
      const QRgb* in = reinterpret_cast<const QRgb*>(art.constScanLine(y));
      QRgb* to = reinterpret_cast<QRgb*>(out.scanLine(y));
      for (int x = 0; x < art.width(); ++x) {
        const int g = 255 - qAlpha(in[x]);
        to[x] = qRgb(g, g, g);
      }
    }
  } else {
    // The artwork over white, opaque: what the picture shows without a mask.
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, art);
  }
  return out;
}

void ApplyMask(QImage (*picture)(), const QImage& mask) {
  if (!picture || mask.isNull()) return;
  const PictureEntry* entry = nullptr;
  for (const PictureEntry& e : kPictures)
    if (e.read == picture) entry = &e;
  if (!entry) return;
  Read(*entry);   // make sure the slot is filled
  Slots& s = TheSlots();
  std::lock_guard<std::mutex> guard(s.lock);
  QImage& held = s.pictures[size_t(IndexOf(*entry))];
  if (held.isNull()) return;
  SetAlphaFromMask(held, mask);
}

void SetAlphaFromMask(QImage& image, const QImage& mask) {
  if (image.isNull() || mask.isNull()) return;
  if (image.format() != QImage::Format_ARGB32) image = image.convertToFormat(QImage::Format_ARGB32);
  const QImage m = mask.convertToFormat(QImage::Format_RGB32);
  const int w = qMin(image.width(), m.width());
  const int h = qMin(image.height(), m.height());
  for (int y = 0; y < h; ++y) {
    QRgb* px = reinterpret_cast<QRgb*>(image.scanLine(y));
    const QRgb* mk = reinterpret_cast<const QRgb*>(m.constScanLine(y));
    for (int x = 0; x < w; ++x) px[x] = qRgba(qRed(px[x]), qGreen(px[x]), qBlue(px[x]), 255 - qGray(mk[x]));
  }
}

namespace testing {
void SetPictureReader(std::function<QImage(const PictureEntry&)> reader) {
  Slots& s = TheSlots();
  std::lock_guard<std::mutex> guard(s.lock);
  s.reader = std::move(reader);
  for (QImage& p : s.pictures) p = QImage();
}
}  // namespace testing

}  // namespace gResources

// ------------------------------------------------------------ accessors

#define KORVANE_PICTURE(name, number, kind, source, width, height) \
  QImage name() { return gResources::Picture(number); }
#include "windowkit/gResources.def"
#undef KORVANE_PICTURE

gSound* EndGong() {
  static std::unique_ptr<gSound> sound;
  if (!sound) {
    EnsureResources();
    if (!QFile::exists(QStringLiteral(":/sounds/EndGong.wav"))) return nullptr;
    sound = std::make_unique<gSound>(QUrl(QStringLiteral("qrc:/sounds/EndGong.wav")));
  }
  return sound.get();
}

const QCursor* Hand() {
  static std::unique_ptr<QCursor> cursor;
  if (!cursor) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
    EnsureResources();
    QSvgRenderer renderer(QStringLiteral(":/cursors/Hand.svg"));
    if (!renderer.isValid()) return nullptr;
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    {
      QPainter p(&pixmap);
      p.setRenderHint(QPainter::Antialiasing);
      renderer.render(&p, QRectF(0, 0, 32, 32));
    }
    cursor = std::make_unique<QCursor>(pixmap, 11, 2);
  }
  return cursor.get();
}
