// A paint device that remembers what was drawn on it instead of making
// pixels: every text with its baseline position, colour and boldness, and
// every picture with its target rectangle.
#pragma once

#include <QColor>
#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QRectF>
#include <QString>

#include <memory>

struct DrawnText {
  QString text;
  QPointF at;  // the baseline's left end
  QColor colour;
  bool bold = false;
};

class RecordingDevice : public QPaintDevice {
 public:
  RecordingDevice();
  ~RecordingDevice() override;
  QPaintEngine* paintEngine() const override;

  QList<DrawnText> texts;
  QList<QRectF> images;
  // The text drawn whose text contains `part`, or nullptr.
  const DrawnText* Find(const QString& part) const;

 protected:
  int metric(PaintDeviceMetric metric) const override;

 private:
  std::unique_ptr<QPaintEngine> engine_;
};
