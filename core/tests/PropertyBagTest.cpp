#include "core/gOstrelleGlobals.h"
#include "core/gTypeValueArray.h"
#include "core/gTypeValueClass.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

gTypeValueClassRef Bag(const QString& name, std::initializer_list<std::pair<const char*, const char*>> props) {
  auto bag = std::make_shared<gTypeValueClass>(name);
  for (const auto& [k, v] : props) bag->SetProperty(QString::fromUtf8(k), QString::fromUtf8(v));
  return bag;
}

TEST(gTypeValueClass, NewBagIsEmpty) {
  gTypeValueClass bag(QStringLiteral("disk1"));
  EXPECT_EQ(bag.GetPropertyCount(), -1);
  EXPECT_EQ(bag.GetProperty(QStringLiteral("Size")), QString());
  QString key = QStringLiteral("k0");
  QString value = QStringLiteral("v0");
  bag.GetPropertyByIndex(0, key, value);
  EXPECT_EQ(key, QStringLiteral("k0"));
  EXPECT_EQ(value, QStringLiteral("v0"));
}

TEST(gTypeValueClass, SetPropertyReplacesIgnoringCaseAndKeepsFirstSpelling) {
  gTypeValueClass bag(QStringLiteral("disk1"));
  bag.SetProperty(QStringLiteral("Size"), QStringLiteral("1"));
  bag.SetProperty(QStringLiteral("size"), QStringLiteral("2"));
  EXPECT_EQ(bag.GetPropertyCount(), 0);
  QString key, value;
  bag.GetPropertyByIndex(0, key, value);
  EXPECT_EQ(key, QStringLiteral("Size"));
  EXPECT_EQ(value, QStringLiteral("2"));
  EXPECT_EQ(bag.GetProperty(QStringLiteral("SIZE")), QStringLiteral("2"));
}

TEST(gTypeValueClass, GetPropertyByIndexOutsideLeavesOutParameters) {
  auto bag = Bag(QStringLiteral("x"), {{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(bag->GetPropertyCount(), 1);
  for (int index : {-1, 2, 100}) {
    QString key = QStringLiteral("K");
    QString value = QStringLiteral("V");
    bag->GetPropertyByIndex(index, key, value);
    EXPECT_EQ(key, QStringLiteral("K")) << index;
    EXPECT_EQ(value, QStringLiteral("V")) << index;
  }
  QString key, value;
  bag->GetPropertyByIndex(1, key, value);
  EXPECT_EQ(key, QStringLiteral("b"));
  EXPECT_EQ(value, QStringLiteral("2"));
}

TEST(gTypeValueClass, StoredFormOfEmptyBagIsFiveBytes) {
  gTypeValueClass bag(QStringLiteral("x"));
  const QByteArray stored = bag.SetPrefs();
  EXPECT_EQ(stored, QByteArray("\0\0\0\1x", 5));
  gTypeValueClass back(QStringLiteral("other"));
  back.SetProperty(QStringLiteral("stale"), QStringLiteral("1"));
  back.GetPrefs(stored);
  EXPECT_EQ(back.name, QStringLiteral("x"));
  EXPECT_EQ(back.GetPropertyCount(), -1);
}

TEST(gTypeValueClass, StoredFormRoundTrip) {
  auto bag = Bag(QStringLiteral("disk2s1"), {{"Content", "Apple_HFS"}, {"Size", "1024"}, {"Empty", ""}});
  const QByteArray stored = bag->SetPrefs();
  EXPECT_EQ(stored, QByteArray("\0\0\0\7disk2s1", 11) + Prefs_MakeLine(QByteArray("Content"), QByteArray("Apple_HFS")) +
                        Prefs_MakeLine(QByteArray("Size"), QByteArray("1024")) +
                        Prefs_MakeLine(QByteArray("Empty"), QByteArray()));
  gTypeValueClass back;
  back.GetPrefs(stored);
  EXPECT_EQ(back.name, QStringLiteral("disk2s1"));
  EXPECT_EQ(back.types, bag->types);
  EXPECT_EQ(back.values, bag->values);
}

TEST(gTypeValueClass, GetPrefsOfDamagedFormEnds) {
  // The last record claims more bytes than remain; then a negative length.
  QByteArray stored = QByteArray("\0\0\0\1x", 5) + Prefs_MakeLine(QByteArray("k"), QByteArray("v"));
  stored += Stream_MakeLong(1) + "n" + Stream_MakeLong(1000) + "short";
  gTypeValueClass bag;
  bag.GetPrefs(stored);
  ASSERT_EQ(bag.GetPropertyCount(), 1);
  EXPECT_EQ(bag.values[1], QStringLiteral("short"));

  const QByteArray negative = QByteArray("\xff\xff\xff\xff", 4) + Stream_MakeLong(-5) + Stream_MakeLong(-7);
  gTypeValueClass bag2;
  bag2.GetPrefs(negative);
  EXPECT_EQ(bag2.name, QString());
  EXPECT_EQ(bag2.GetPropertyCount(), 0);
  EXPECT_EQ(bag2.types[0], QString());
}

TEST(gTypeValueArray, AddItemMergesIntoListedRecordOfSameName) {
  gTypeValueArray list;
  auto listed = Bag(QStringLiteral("DISK1"), {{"two", "x"}, {"three", "y"}});
  list.AddItem(listed);
  list.AddItem(Bag(QStringLiteral("disk3"), {}));
  const int before = list.GetItemCount();
  auto added = Bag(QStringLiteral("disk1"), {{"one", "1"}, {"two", "2"}});
  list.AddItem(added);

  EXPECT_EQ(list.GetItemCount(), before);
  const gTypeValueClassRef found = list.GetItem(QStringLiteral("disk1"));
  ASSERT_EQ(found, listed);
  EXPECT_NE(found, added);
  EXPECT_EQ(found->name, QStringLiteral("DISK1"));
  EXPECT_EQ(found->types, (QStringList{QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("one")}));
  EXPECT_EQ(found->values, (QStringList{QStringLiteral("2"), QStringLiteral("y"), QStringLiteral("1")}));
}

TEST(gTypeValueArray, HandsOutTheListedRecordsThemselves) {
  gTypeValueArray list;
  auto record = Bag(QStringLiteral("disk4"), {});
  list.AddItem(record);
  list.GetItemByIndex(0)->SetProperty(QStringLiteral("Mounted"), QStringLiteral("Yes"));
  EXPECT_EQ(record->GetProperty(QStringLiteral("mounted")), QStringLiteral("Yes"));
  list.RemoveItem(QStringLiteral("DISK4"));
  EXPECT_EQ(list.GetItemCount(), -1);
  EXPECT_EQ(record->GetProperty(QStringLiteral("Mounted")), QStringLiteral("Yes"));  // lives on
}

TEST(gTypeValueArray, IndexesOutsideTheList) {
  gTypeValueArray list;
  EXPECT_EQ(list.GetItemCount(), -1);
  int turns = 0;
  for (int i = 0; i <= list.GetItemCount(); ++i) ++turns;
  EXPECT_EQ(turns, 0);

  list.AddItem(Bag(QStringLiteral("a"), {}));
  list.AddItem(Bag(QStringLiteral("b"), {}));
  list.AddItem(Bag(QStringLiteral("c"), {}));
  ASSERT_EQ(list.GetItemCount(), 2);
  for (int index : {-1, list.GetItemCount() + 1, 50}) {
    EXPECT_EQ(list.GetItemByIndex(index), nullptr) << index;
    list.RemoveItemByIndex(index);
    EXPECT_EQ(list.GetItemCount(), 2) << index;
  }
  list.RemoveItemByIndex(1);
  ASSERT_EQ(list.GetItemCount(), 1);
  EXPECT_EQ(list.GetItemByIndex(1)->name, QStringLiteral("c"));
  EXPECT_EQ(list.GetItem(QStringLiteral("b")), nullptr);
  list.RemoveItem(QStringLiteral("nothing"));
  EXPECT_EQ(list.GetItemCount(), 1);
  list.RemoveAllItems();
  EXPECT_EQ(list.GetItemCount(), -1);
}

// A subclass that overrides SetProperty takes part in merging.
class UpperCaseBag : public gTypeValueClass {
 public:
  using gTypeValueClass::gTypeValueClass;
  void SetProperty(const QString& key, const QString& value) override {
    gTypeValueClass::SetProperty(key, value.toUpper());
  }
};

TEST(gTypeValueArray, MergesThroughTheVirtualOperations) {
  gTypeValueArray list;
  auto listed = std::make_shared<UpperCaseBag>(QStringLiteral("d"));
  list.AddItem(listed);
  list.AddItem(Bag(QStringLiteral("D"), {{"k", "value"}}));
  EXPECT_EQ(listed->GetProperty(QStringLiteral("k")), QStringLiteral("VALUE"));
}

}  // namespace
