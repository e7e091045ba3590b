#include "core/gTypeValueClass.h"

#include "core/gOstrelleGlobals.h"

gTypeValueClass::gTypeValueClass(const QString& n) : name(n) {}

void gTypeValueClass::SetProperty(const QString& key, const QString& value) {
  try {
    for (qsizetype i = 0; i < types.size(); ++i) {
      if (types[i].compare(key, Qt::CaseInsensitive) == 0) {
        values[i] = value;
        return;
      }
    }
    types.append(key);
    values.append(value);
  } catch (...) {
    Application_BetaError(QStringLiteral("DICOSL/M/SP"));
  }
}

QString gTypeValueClass::GetProperty(const QString& key) const {
  try {
    for (qsizetype i = 0; i < types.size() && i < values.size(); ++i)
      if (types[i].compare(key, Qt::CaseInsensitive) == 0) return values[i];
  } catch (...) {
    Application_BetaError(QStringLiteral("DICOSL/M/SP"));
  }
  return {};
}

void gTypeValueClass::GetPrefs(const QByteArray& stored) {
  try {
    auto lengthAt = [&stored](qsizetype pos) {
      const qint32 n = Stream_ReturnLong(stored.mid(pos, 4));
      return n < 0 ? qsizetype(0) : qsizetype(n);
    };
    const qsizetype n = lengthAt(0);
    const QByteArray newName = stored.mid(4, n);
    types.clear();
    values.clear();
    name = QString::fromUtf8(newName);
    qsizetype p = n + 4;  // 0-based
    while (p < stored.size()) {
      const qsizetype k = lengthAt(p);
      const QByteArray key = stored.mid(p + 4, k);
      p += k + 4;
      const qsizetype v = lengthAt(p);
      const QByteArray value = p < stored.size() ? stored.mid(p + 4, v) : QByteArray();
      p += v + 4;
      types.append(QString::fromUtf8(key));
      values.append(QString::fromUtf8(value));
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("G/M/CP"));
  }
}

QByteArray gTypeValueClass::SetPrefs() const {
  QByteArray out;
  try {
    const QByteArray n = name.toUtf8();
    out = Stream_MakeLong(static_cast<qint32>(n.size())) + n;
    for (qsizetype i = 0; i < types.size() && i < values.size(); ++i) out += Prefs_MakeLine(types[i], values[i]);
  } catch (...) {
    Application_BetaError(QStringLiteral("OSLG/M/PML"));
  }
  return out;
}

int gTypeValueClass::GetPropertyCount() const { return static_cast<int>(types.size()) - 1; }

void gTypeValueClass::GetPropertyByIndex(int index, QString& key, QString& value) const {
  try {
    if (index < 0 || index >= types.size() || index >= values.size()) return;
    key = types[index];
    value = values[index];
  } catch (...) {
    Application_BetaError(QStringLiteral("TVC/M/GPBI"));
  }
}
