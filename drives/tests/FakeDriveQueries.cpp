#include "FakeDriveQueries.h"

void FakeDriveQueries::AddMedium(const QString& bsd, double size, const QString& content, const QString& objectName,
                                 platform::MediaRecord extra) {
  nodes.push_back(QStringLiteral("/dev/") + bsd);
  platform::MediaRecord record = {
      {QStringLiteral("Preferred Block Size"), QStringLiteral("512")},
      {QStringLiteral("Size"), QString::number(size, 'f', 0)},
      {QStringLiteral("BSD Name"), bsd},
      {QStringLiteral("Writable"), QStringLiteral("Yes")},
      {QStringLiteral("Content Hint"), QString()},
      {QStringLiteral("Content"), content},
  };
  record += extra;
  records.push_back(record);
  if (!objectName.isEmpty()) names.insert(bsd.toLower(), objectName);
}

QStringList FakeDriveQueries::mediaMatching(const QString& text) {
  QStringList out;
  for (const auto& record : records) {
    QString bsd;
    bool match = false;
    for (const auto& [k, v] : record) {
      if (k == QLatin1String("BSD Name")) bsd = v;
      match = match || v.contains(text, Qt::CaseInsensitive);
    }
    if (match) out.push_back(bsd);
  }
  return out;
}

QString FakeDriveQueries::mediaProperty(const QString& bsd, const QString& key) {
  for (const auto& record : records) {
    bool mine = false;
    for (const auto& [k, v] : record)
      if (k == QLatin1String("BSD Name") && v.compare(bsd, Qt::CaseInsensitive) == 0) mine = true;
    if (!mine) continue;
    for (const auto& [k, v] : record)
      if (k.compare(key, Qt::CaseInsensitive) == 0) return v;
  }
  return {};
}

FakeDriveQueriesGuard::FakeDriveQueriesGuard(std::shared_ptr<FakeDriveQueries> fake) {
  platform::testing::SetDriveQueries(std::move(fake));
}

FakeDriveQueriesGuard::~FakeDriveQueriesGuard() { platform::testing::SetDriveQueries(nullptr); }
