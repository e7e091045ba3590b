#include "platform/MoveRecords.h"

#include "device/DeviceIdentity.h"
#include "device/SystemDisks.h"
#include "device/SystemName.h"
#include "slabshift/MoveRecord.h"
#include "slabshift/RecordFolder.h"

#include <QDir>

namespace platform::detail {

QList<RecordedMove> BackendRecordedMoves(const QString& disk) {
  QList<RecordedMove> moves;
  const auto name = korvane::device::SystemName::parse(disk.toStdString());
  if (!name || !name->wholeDisk()) return moves;
  const auto whole = korvane::device::SystemDisks().diskBySeq(name->disk);
  if (!whole) return moves;
  const korvane::device::DeviceIdentity identity{korvane::device::diskIdentity(*whole), 0};
  const std::string key = identity.diskKey();
  const QDir folder(QString::fromLatin1(korvane::slabshift::kRecordFolder));
  for (const QString& file : folder.entryList(QDir::Files)) {
    const auto record = korvane::slabshift::RecordName::parse(file.toStdString());
    if (!record || record->diskKey != key || record->offset != 0) continue;
    moves.push_back({record->request.count, record->request.unitSize, record->request.source,
                     record->request.destination, record->done});
  }
  return moves;
}

}  // namespace platform::detail
