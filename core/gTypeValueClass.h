#pragma once
// A named record of string properties: keys in the order first set, values
// beside them. Keys compare ignoring case. Records are shared: hold them as
// std::shared_ptr (gTypeValueArray does); a subclass (the drive object) adds
// its own operations and keeps these.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class gTypeValueClass {
 public:
  explicit gTypeValueClass(const QString& name = QString());
  virtual ~gTypeValueClass() = default;

  // Replaces the value of the first equal key (the stored key keeps its
  // letters) or appends the pair.
  virtual void SetProperty(const QString& key, const QString& value);
  // The value of the first equal key, or "".
  virtual QString GetProperty(const QString& key) const;
  // Replaces name and properties with those of a stored form (SetPrefs).
  virtual void GetPrefs(const QByteArray& stored);
  // The stored form: name length, name, one preferences record per property.
  virtual QByteArray SetPrefs() const;
  // The index of the LAST property (count - 1; -1 when empty). Loop 0..it.
  virtual int GetPropertyCount() const;
  // Key and value at index; both left untouched for an index outside.
  virtual void GetPropertyByIndex(int index, QString& key, QString& value) const;

  QString name;
  QStringList types;
  QStringList values;
};

using gTypeValueClassRef = std::shared_ptr<gTypeValueClass>;
