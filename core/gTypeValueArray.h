#pragma once
// A list of shared gTypeValueClass records, found by name (ignoring case).
// AddItem merges a record whose name is already listed into the listed one,
// so a name occurs at most once. The list hands out the very records it holds.

#include "core/gTypeValueClass.h"

#include <QList>

class gTypeValueArray {
 public:
  gTypeValueArray() = default;
  virtual ~gTypeValueArray() = default;

  // Adds the record itself, or copies its properties into the listed record
  // of the same name (which keeps its name and its properties' places).
  virtual void AddItem(const gTypeValueClassRef& item);
  virtual void RemoveItem(const QString& name);
  virtual gTypeValueClassRef GetItem(const QString& name) const;           // or nullptr
  virtual gTypeValueClassRef GetItemByIndex(int index) const;              // or nullptr
  // The index of the LAST record (count - 1; -1 when empty). Loop 0..it.
  virtual int GetItemCount() const;
  virtual void RemoveAllItems();
  virtual void RemoveItemByIndex(int index);

  QList<gTypeValueClassRef> myarray;
};
