#include "RecordingPainter.h"

#include <QPainter>
#include <QTextItem>

namespace {

class RecordingEngine : public QPaintEngine {
 public:
  explicit RecordingEngine(RecordingDevice* device) : QPaintEngine(QPaintEngine::AllFeatures), device_(device) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& state) override {
    if (state.state() & QPaintEngine::DirtyPen) pen_ = state.pen();
    if (state.state() & QPaintEngine::DirtyTransform) transform_ = state.transform();
  }
  void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { device_->images.push_back(transform_.mapRect(r)); }
  void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    device_->images.push_back(transform_.mapRect(r));
  }
  void drawTextItem(const QPointF& p, const QTextItem& item) override {
    device_->texts.push_back({item.text(), transform_.map(p), pen_.color(), item.font().bold()});
  }
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  Type type() const override { return QPaintEngine::User; }

 private:
  RecordingDevice* device_;
  QPen pen_;
  QTransform transform_;
};

}  // namespace

RecordingDevice::RecordingDevice() : engine_(std::make_unique<RecordingEngine>(this)) {}
RecordingDevice::~RecordingDevice() = default;
QPaintEngine* RecordingDevice::paintEngine() const { return engine_.get(); }

int RecordingDevice::metric(PaintDeviceMetric metric) const {
  switch (metric) {
    case PdmWidth: return 600;
    case PdmHeight: return 400;
    case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 72;
    case PdmDepth: return 32;
    case PdmDevicePixelRatio: return 1;
    case PdmDevicePixelRatioScaled: return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
    default: return QPaintDevice::metric(metric);
  }
}

const DrawnText* RecordingDevice::Find(const QString& part) const {
  for (const DrawnText& t : texts)
    if (t.text.contains(part)) return &t;
  return nullptr;
}
