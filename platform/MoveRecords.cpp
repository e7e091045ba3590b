#include "platform/MoveRecords.h"

namespace platform {

namespace {
std::function<QList<RecordedMove>(const QString&)>& override() {
  static std::function<QList<RecordedMove>(const QString&)> f;
  return f;
}
}  // namespace

QList<RecordedMove> RecordedMoves(const QString& disk) {
  if (override()) return override()(disk);
  return detail::BackendRecordedMoves(disk);
}

void testing::SetRecordedMoves(std::function<QList<RecordedMove>(const QString& disk)> moves) {
  override() = std::move(moves);
}

}  // namespace platform
