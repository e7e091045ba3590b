#include "core/gTypeValueArray.h"

#include "core/gOstrelleGlobals.h"

void gTypeValueArray::AddItem(const gTypeValueClassRef& item) {
  try {
    if (!item) return;
    for (qsizetype i = 0; i < myarray.size(); ++i) {
      const gTypeValueClassRef& listed = myarray[i];
      if (listed && listed->name.compare(item->name, Qt::CaseInsensitive) == 0) {
        if (listed == item) return;
        for (int j = 0; j <= item->GetPropertyCount(); ++j) {
          QString key;
          QString value;
          item->GetPropertyByIndex(j, key, value);
          listed->SetProperty(key, value);
        }
        return;
      }
    }
    myarray.append(item);
  } catch (...) {
    Application_BetaError(QStringLiteral("TVA/M/AI"));
  }
}

void gTypeValueArray::RemoveItem(const QString& name) {
  try {
    for (qsizetype i = 0; i < myarray.size(); ++i) {
      if (myarray[i] && myarray[i]->name.compare(name, Qt::CaseInsensitive) == 0) {
        myarray.removeAt(i);
        return;
      }
    }
  } catch (...) {
    Application_BetaError(QStringLiteral("TVA/M/AI"));
  }
}

gTypeValueClassRef gTypeValueArray::GetItem(const QString& name) const {
  try {
    for (const gTypeValueClassRef& record : myarray)
      if (record && record->name.compare(name, Qt::CaseInsensitive) == 0) return record;
  } catch (...) {
    Application_BetaError(QStringLiteral("TVA/M/AI"));
  }
  return nullptr;
}

gTypeValueClassRef gTypeValueArray::GetItemByIndex(int index) const {
  if (index < 0 || index >= myarray.size()) return nullptr;
  return myarray[index];
}

int gTypeValueArray::GetItemCount() const { return static_cast<int>(myarray.size()) - 1; }

void gTypeValueArray::RemoveAllItems() { myarray.clear(); }

void gTypeValueArray::RemoveItemByIndex(int index) {
  try {
    if (index < 0 || index >= myarray.size()) return;
    myarray.removeAt(index);
  } catch (...) {
    Application_BetaError(QStringLiteral("TVA/M/RIBI"));
  }
}
