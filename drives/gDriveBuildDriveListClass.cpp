#include "drives/gDriveBuildDriveListClass.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "drives/DrivePicture.h"
#include "drives/gDriveFunctions.h"
#include "drives/gDriveTypeValueClass.h"
#include "platform/DriveQueries.h"

#include <QSet>
#include <QThread>

namespace {

const QString kMounted = QStringLiteral("Mounted");
const QString kIconImage = QStringLiteral("IconImage");
const QString kIconImageMask = QStringLiteral("IconImageMask");

struct Cancelled {};

void SetIcon(gTypeValueClass& item, const char* image, const char* mask) {
  item.SetProperty(kIconImage, DrivePicture::Stock(QString::fromLatin1(image)));
  item.SetProperty(kIconImageMask, DrivePicture::Stock(QString::fromLatin1(mask)));
}

bool IsOpticalIcon(const QString& file) {
  static const QStringList optical = {
      QStringLiteral("DVD+R.icns"), QStringLiteral("DVD+RW.icns"), QStringLiteral("DVD-R.icns"),
      QStringLiteral("DVD-RAM.icns"), QStringLiteral("DVD-RW.icns"), QStringLiteral("DVD.icns"),
      QStringLiteral("CD-R.icns"), QStringLiteral("CD-RW.icns"), QStringLiteral("CD.icns")};
  return optical.contains(file, Qt::CaseInsensitive);
}

// The icon file name of a registry "IOMediaIcon" value such as
// {IOBundleResourceFile=Internal.icns,CFBundleIdentifier=...}.
QString IconFileName(QString value) {
  value.remove(QLatin1Char('"'));
  const QString marker = QStringLiteral("IOBundleResourceFile=");
  const qsizetype at = value.indexOf(marker, 0, Qt::CaseInsensitive);
  if (at >= 0) value = value.mid(at + marker.size());
  value = value.section(QLatin1Char('}'), 0, 0);
  value = value.section(QLatin1Char(','), 0, 0);
  return value.trimmed();
}

bool Equal(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Phase 2 for one registry record: the filters, the icon, the properties.
void TakeRecord(gTypeValueArray& drives, const gTypeValueClassRef& item, const platform::MediaRecord& record,
                const gDriveBuildDriveListClass::Options& options) {
  for (const auto& [rawKey, value] : record) {
    const QString key = rawKey.trimmed();
    const double number = gDrive_Val(value);
    bool remove = false;
    if (Equal(key, QStringLiteral("Preferred Block Size")) && number == 0) remove = true;
    if (Equal(key, QStringLiteral("Size"))) {
      if (options.minsize == 0 && number < 524288) remove = true;
      if (options.minsize > 0 && number < options.minsize) remove = true;
      if (options.maxsize > 0 && number > options.maxsize) remove = true;
    }
    if (options.volumeonly && Equal(key, QStringLiteral("Content")) &&
        value.left(9).compare(QStringLiteral("Apple_HFS"), Qt::CaseInsensitive) != 0)
      remove = true;
    QString stored = value;
    if (!remove && Equal(key, QStringLiteral("IOMediaIcon"))) {
      stored = IconFileName(value);
      if (Equal(stored, QStringLiteral("Removable.icns"))) {
        SetIcon(*item, "RemovableImage", "RemovableMask");
      } else if (Equal(stored, QStringLiteral("Internal.icns"))) {
        SetIcon(*item, "InternalImage", "InternalMask");
      } else if (IsOpticalIcon(stored)) {
        if (options.allowcd) {
          SetIcon(*item, "cdimage", "cdmask");
          item->SetProperty(QStringLiteral("Optical"), QStringLiteral("true"));
        } else {
          remove = true;
        }
      } else {
        SetIcon(*item, "ExternalImage", "ExternalMask");
      }
    }
    if (remove) {
      drives.RemoveItem(item->name);
      return;
    }
    if (!Equal(key, QStringLiteral("IOBusyInterest"))) item->SetProperty(key, stored);
  }
}

}  // namespace

void gDriveBuildDriveListClass::Build(gTypeValueArray& drives, const Options& options, const Progress& progress) {
  // Every question of the build is asked of one reading of the system.
  const std::shared_ptr<platform::DriveQueries> snapshot = platform::TheDriveQueries().snapshot();
  platform::DriveQueries& queries = snapshot ? *snapshot : platform::TheDriveQueries();
  auto check = [&] {
    if (progress.cancelled && progress.cancelled()) throw Cancelled{};
  };
  auto gotDevice = [&](qint32 step) {
    if (progress.gotDevice) progress.gotDevice(step);
  };

  // Phase 1: device nodes, then the registry's records.
  const QStringList nodes = queries.deviceNodes();
  const qint32 n = static_cast<qint32>(nodes.size());
  QStringList mediaTypeNames;
  if (!options.mediatype.isEmpty())
    for (const QString& name : queries.mediaMatching(options.mediatype))
      mediaTypeNames.push_back(gDrive_WholeDiskName(name).toLower());
  const QList<platform::MediaRecord> records = queries.mediaRecords();
  if (progress.gotQuantity) progress.gotQuantity(n + 10);
  for (qint32 i = 1; i <= n; ++i) {
    check();
    const QString name = nodes.at(i - 1).mid(5).trimmed();
    const int pieces = gDrive_NamePieces(name);
    if (!options.mediatype.isEmpty() && !mediaTypeNames.contains(gDrive_WholeDiskName(name).toLower())) continue;
    if (options.volumeonly && pieces <= 2) continue;
    if (options.devonly && pieces != 2) continue;
    drives.AddItem(std::make_shared<gDriveTypeValueClass>(name, queries));
    gotDevice(i);
  }

  // Phase 2: each record's properties onto the item of its BSD name.
  for (const platform::MediaRecord& record : records) {
    check();
    QString name;
    for (const auto& [key, value] : record)
      if (Equal(key.trimmed(), QStringLiteral("BSD Name"))) {
        name = value.trimmed();
        break;
      }
    const gTypeValueClassRef item = name.isEmpty() ? nullptr : drives.GetItem(name);
    if (item) TakeRecord(drives, item, record, options);
  }

  // Phase 3: each item gets the title and serial number of its whole disk.
  qint32 counter = n + 1;
  QString rememberedDisk, title, serial;
  for (int j = 0; j <= drives.GetItemCount(); ++j) {
    check();
    gotDevice(counter);
    const gTypeValueClassRef item = drives.GetItemByIndex(j);
    if (!item) throw Cancelled{};
    const QString whole = gDrive_WholeDiskName(item->name);
    if (whole.compare(rememberedDisk, Qt::CaseSensitive) != 0) {
      rememberedDisk = whole;
      const QString objectName = gDrive_IORegName(queries, whole);
      title = objectName.size() > 6 ? objectName.left(objectName.size() - 6) : QString();
      serial = gDrive_IORegSerial(queries, title);
    }
    if (title.contains(QStringLiteral("sparse disk"), Qt::CaseInsensitive)) {
      drives.RemoveItemByIndex(j);
      --j;
      rememberedDisk.clear();
      title.clear();
      serial.clear();
      continue;
    }
    if (title.left(10).compare(QStringLiteral("Apple UDIF"), Qt::CaseInsensitive) == 0 ||
        (title.left(5).compare(QStringLiteral("Apple"), Qt::CaseInsensitive) == 0 &&
         !title.contains(QStringLiteral("iPod"), Qt::CaseInsensitive))) {
      title = gOstrelleLanguageStrings::kCaption_DiskImage();
      SetIcon(*item, "iconmountedimage", "iconmountedimagemask");
    }
    item->SetProperty(QStringLiteral("Drive Title"), title);
    item->SetProperty(QStringLiteral("Serial"), serial);
    ++counter;
    gotDevice(counter);
  }

  // Phase 4: what the mounted volume tells, and the media never offered.
  int j = 0;
  while (j <= drives.GetItemCount()) {
    check();
    const auto item = std::dynamic_pointer_cast<gDriveTypeValueClass>(drives.GetItemByIndex(j));
    if (!item) throw Cancelled{};
    const QString name = item->name;
    if (gDrive_NamePieces(name) > 2) {
      const gTypeValueClassRef whole = drives.GetItem(gDrive_WholeDiskName(name));
      if (whole && !whole->GetProperty(QStringLiteral("Optical")).isEmpty())
        item->SetProperty(QStringLiteral("Optical"), whole->GetProperty(QStringLiteral("Optical")));
    }
    if (item->GetProperty(kIconImage).isEmpty()) SetIcon(*item, "ExternalImage", "ExternalMask");
    const auto volume = gDrive_FindVolume(queries, name);
    if (volume && queries.volumeEncoding(name).contains(QStringLiteral("The volume encoding is 0"), Qt::CaseInsensitive) &&
        !item->GetProperty(QStringLiteral("Content Hint")).isEmpty())
      item->SetProperty(QStringLiteral("Content"), QStringLiteral("Apple_HFS"));
    bool removed = false;
    if (!options.devonly) {
      if (volume) {
        item->SetVolumeFacts(*volume);
        item->SetProperty(QStringLiteral("Writable"), volume->writable ? QStringLiteral("Yes") : QStringLiteral("No"));
        item->SetUsage(queries.usage(*volume));
      } else {
        item->SetProperty(kMounted, QStringLiteral("false"));
      }
      if (!queries.nodeExists(name)) {
        drives.RemoveItem(name);
        removed = true;
      }
    }
    if (!removed) {
      const bool readOnlyNested =
          Equal(item->GetProperty(QStringLiteral("Writable")), QStringLiteral("No")) && gDrive_NamePieces(name) > 3;
      const bool tooSmall = gDrive_Val(item->GetProperty(QStringLiteral("Size"))) <= 1048576;
      const bool filtered = Equal(item->GetProperty(QStringLiteral("Content")), QStringLiteral("VaultfoldFiltered")) ||
                            Equal(item->GetProperty(QStringLiteral("Content Hint")), QStringLiteral("VaultfoldFiltered"));
      if (readOnlyNested || tooSmall || filtered) {
        drives.RemoveItemByIndex(j);
        removed = true;
      }
    }
    if (!removed) ++j;
  }
}

gDriveBuildDriveListClass::gDriveBuildDriveListClass(QObject* parent) : QObject(parent) {
  NoDevicesMessage = [] {
    // Set by the main window to show the message dialog.
  };
}

gDriveBuildDriveListClass::~gDriveBuildDriveListClass() {
  if (cancel_) cancel_->store(true);
  if (thread_) thread_->wait();
}

bool gDriveBuildDriveListClass::IsRunning() const { return thread_ && thread_->isRunning(); }

gDriveBuildDriveListClass::Options gDriveBuildDriveListClass::CurrentOptions() const {
  Options o;
  o.devonly = devonly;
  o.mediatype = mediatype;
  o.allowcd = allowcd;
  o.volumeonly = volumeonly;
  o.maxsize = maxsize;
  o.minsize = minsize;
  return o;
}

void gDriveBuildDriveListClass::Run() {
  if (gDriveBuildDriveListInProgress) return;
  if (thread_) thread_->wait();  // the last worker has handed over and is ending
  gDriveBuildDriveListInProgress = true;
  try {
    emit Start();
  } catch (...) {
    Application_BetaError(QStringLiteral("W1/DBDL/S"));
  }

  // The worker's own copy of the list: the records of earlier builds stay,
  // are examined again and keep what this build does not write again.
  auto working = std::make_shared<gTypeValueArray>();
  for (int i = 0; i <= gDrives.GetItemCount(); ++i)
    if (const gTypeValueClassRef record = gDrives.GetItemByIndex(i))
      working->myarray.push_back(gDriveTypeValueClass::CopyOf(*record));

  cancel_ = std::make_shared<std::atomic<bool>>(false);
  const Options options = CurrentOptions();
  auto cancel = cancel_;
  QObject* self = this;
  thread_.reset(QThread::create([this, self, working, options, cancel] {
    Progress progress;
    progress.gotQuantity = [this, self](qint32 count) {
      QMetaObject::invokeMethod(self, [this, count] { emit GotQuantity(count); }, Qt::QueuedConnection);
    };
    progress.gotDevice = [this, self](qint32 step) {
      QMetaObject::invokeMethod(self, [this, step] { emit GotDevice(step); }, Qt::QueuedConnection);
    };
    progress.cancelled = [cancel] { return cancel->load(); };
    bool ok = true;
    try {
      Build(*working, options, progress);
    } catch (...) {
      ok = false;
    }
    QMetaObject::invokeMethod(self, [this, working, ok] { Finish(working, ok); }, Qt::QueuedConnection);
  }));
  thread_->start();
}

void gDriveBuildDriveListClass::Finish(std::shared_ptr<gTypeValueArray> result, bool ok) {
  if (!ok) {
    // A failure ends the build: what the worker found is dropped, and the
    // next request can build again.
    Application_BetaError(QStringLiteral("W1/M/BDL"));
    gDriveBuildDriveListInProgress = false;
    return;
  }
  try {
    // The worker's list becomes the drive list: records it dropped leave,
    // the others merge into the records of the same name, new ones follow.
    QSet<QString> kept;
    for (const gTypeValueClassRef& record : result->myarray) kept.insert(record->name.toLower());
    for (int i = gDrives.GetItemCount(); i >= 0; --i) {
      const gTypeValueClassRef record = gDrives.GetItemByIndex(i);
      if (record && !kept.contains(record->name.toLower())) gDrives.RemoveItemByIndex(i);
    }
    for (const gTypeValueClassRef& record : result->myarray) gDrives.AddItem(record);

    if (gDrives.GetItemCount() == -1 && NoDevicesMessage) NoDevicesMessage();
    gDriveBuildDriveListInProgress = false;
    emit Complete();
  } catch (...) {
    Application_BetaError(QStringLiteral("W1/M/BDL"));
    gDriveBuildDriveListInProgress = false;
  }
}
