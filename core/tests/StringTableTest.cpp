#include "core/KorvaneGlobals.h"
#include "core/gOstrelleLanguageStrings.h"

#include <gtest/gtest.h>

#include <QSet>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace S = gOstrelleLanguageStrings;

namespace {

TEST(StringTable, HasEveryConstantOnceInOrder) {
  ASSERT_EQ(S::Count(), 118);
  QSet<QString> names;
  for (int i = 0; i < S::Count(); ++i) names.insert(QString::fromLatin1(S::EntryAt(i).name));
  EXPECT_EQ(names.size(), 118);
  EXPECT_STREQ(S::EntryAt(0).name, "kCaption_Cancel");
  EXPECT_STREQ(S::EntryAt(1).name, "kCaption_File");
  EXPECT_STREQ(S::EntryAt(117).name, "kText_WindowsRepartitionWarning");
}

TEST(StringTable, DefaultsKeepTheirExactBytes) {
  const struct {
    const QString& (*read)();
    const char* expected;
  } cases[] = {
      {&S::kCaption_Cancel, "Cancel"},
      {&S::kCaption_unmount, "Unmount"},
      {&S::kCaption_UnInstall, "Uninstall"},
      {&S::kCaption_About, "About #kApplication_Name"},
      {&S::kText_CannotBeUndone, "This cannot be undone. Are you sure you wish to proceed ?\r"},
      {&S::kText_NoDevicesAvailable,
       "There are no suitable devices detected. Please check  your device is connected. Apple iPods must have "
       "\"disk use\" enabled in order for this program to use them."},
      {&S::kText_ThisOperationRemovesBootabilityOnTheSource,
       "This operation will cause this volume to no longer be bootable in Mac OS 9 or earlier. It does not affect "
       "Mac OS X and will not affect 'Classic' mode in Mac OS X. \r\rAre you sure you wish to continue ?"},
      {&S::kText_DiskFull, "The disk is full."},
      {&S::kText_Processing88of99, "Processing 88 of 99"},
      {&S::kText_DefragProgress,
       "Moving xxx blocks from the old starting block of yyy to the new starting block of zzz."},
      {&S::kCaption_UserName, "Username"},
      {&S::kCaption_SMART, "S.M.A.R.T."},
      {&S::kCaption_EFISystemPartition, "EFI System Partition"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(), QString::fromUtf8(c.expected)) << c.expected;
  EXPECT_TRUE(S::kText_PartitionWindowBlurb().startsWith(QStringLiteral("There are 3 key areas in this window: \r\r1.")));
  EXPECT_TRUE(S::kText_AddPartition().contains(QString::fromUtf8("1. Click on the “Add” icon.")));
  EXPECT_TRUE(S::kText_PartitionWindowBlurb().contains(QString::fromUtf8("Drive Name and Icon – The area")));
}

TEST(StringTable, LineBreaksAreSingleCarriageReturns) {
  const std::map<std::string, int> breaks = {
      {"kText_CannotBeUndone", 1},    {"kText_ThisOperationRemovesBootabilityOnTheSource", 2},
      {"kText_AddPartition", 4},      {"kText_HidePartition", 4},
      {"kText_DeletePartition", 4},   {"kText_ResizePartition", 4},
      {"kText_ShiftPartition", 4},    {"kText_RevealPartition", 4},
      {"kText_RebuildPartitionMap", 4}, {"kText_PartitionWindowBlurb", 10},
  };
  for (int i = 0; i < S::Count(); ++i) {
    const S::Entry& e = S::EntryAt(i);
    const QString text = QString::fromUtf8(e.defaultText);
    const auto it = breaks.find(e.name);
    EXPECT_EQ(text.count(u'\r'), it == breaks.end() ? 0 : it->second) << e.name;
    EXPECT_FALSE(text.contains(u'\n')) << e.name;
    EXPECT_FALSE(text.contains(u'\\')) << e.name;
    EXPECT_FALSE(text.isEmpty()) << e.name;
  }
}

TEST(StringTable, PartitionTypeNamesDifferIgnoringCase) {
  const QStringList types = {S::kCaption_AppleHFS(), S::kCaption_UnixFS(),    S::kCaption_MSDOS(),
                             S::kCaption_System(),   S::kCaption_AppleUFS(),  S::kCaption_Boot(),
                             S::kCaption_FreeSpace(), S::kCaption_Hidden(), S::kCaption_EFISystemPartition()};
  QSet<QString> folded;
  for (const QString& t : types) folded.insert(t.toCaseFolded());
  EXPECT_EQ(folded.size(), 9);
}

// The lookup is replaced for the tests below; each uses constants that no
// other test of this program reads, so their first read happens here.
class CountingLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    Korvane_SetLocalisedLookupForTesting([this](const QString& key, const QString& def) {
      calls.fetch_add(1);
      std::lock_guard<std::mutex> lock(m);
      keys.push_back(key);
      defaults.push_back(def);
      auto t = translations.find(key);
      return t == translations.end() ? def : t->second;
    });
  }
  void TearDown() override { Korvane_SetLocalisedLookupForTesting({}); }
  std::atomic<int> calls{0};
  std::mutex m;
  std::vector<QString> keys;
  std::vector<QString> defaults;
  std::map<QString, QString> translations;
};

TEST_F(CountingLookup, FirstReadLooksUpOnceUnderModuleKey) {
  translations[QStringLiteral("gOstrelleLanguageStrings.kCaption_Install")] = QStringLiteral("Installieren");
  const QString& first = S::kCaption_Install();
  translations[QStringLiteral("gOstrelleLanguageStrings.kCaption_Install")] = QStringLiteral("Changed");
  const QString& second = S::kCaption_Install();
  EXPECT_EQ(first, QStringLiteral("Installieren"));
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second, QStringLiteral("Installieren"));
  ASSERT_EQ(calls.load(), 1);
  EXPECT_EQ(keys[0], QStringLiteral("gOstrelleLanguageStrings.kCaption_Install"));
  EXPECT_EQ(defaults[0], QStringLiteral("Install"));
}

TEST_F(CountingLookup, KeysCarryTheConstantsOwnCase) {
  (void)KorvaneGlobals::kApplication_URLforVersion();
  (void)KorvaneGlobals::kApplication_URLforUpgrade();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], QStringLiteral("KorvaneGlobals.kApplication_URLforVersion"));
  EXPECT_EQ(defaults[0], QStringLiteral("KorvaneVersion.txt"));
  EXPECT_EQ(keys[1], QStringLiteral("KorvaneGlobals.kApplication_URLforUpgrade"));
  EXPECT_EQ(defaults[1], QStringLiteral("/OSX_Software/Utility/Dynamic_Repartition/Korvane"));
}

TEST_F(CountingLookup, SimultaneousFirstReadsFromThreadsLookUpOnce) {
  std::vector<const QString*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &S::kCaption_Searching(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
  for (const QString* p : seen) {
    EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(*p, QStringLiteral("Searching"));
  }
  EXPECT_EQ(&S::kCaption_Searching(), seen[0]);
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
