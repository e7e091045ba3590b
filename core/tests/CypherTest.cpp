#include "core/OstrelCypher.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSet>

namespace {

TEST(OstrelCypher, FixedKeyIsSixteenUpperCaseLetters) {
  const QByteArray key = OstrelCypherFixedKey();
  ASSERT_EQ(key.size(), 16);
  for (char c : key) EXPECT_TRUE(c >= 'A' && c <= 'Z') << c;
}

// Frozen vectors: files written by one build must read back in the next.
TEST(OstrelCypher, KnownVectors) {
  const struct {
    QByteArray data;
    QByteArray key;
    const char* hex;
  } cases[] = {
      {QByteArray(), QByteArrayLiteral("ABCDEFGHIJKLMNOP"), ""},
      {QByteArrayLiteral("@@@@@@@@@@@@@@@@"), QByteArrayLiteral("QHVZMRKTAWLNCEJB"), "8b1c8158d949bef73a2587a8b10a14db"},
      {QByteArray("\0\0\0\x12gPrefs_LastVersion\0\0\0\x03" "1.5", 29), QByteArrayLiteral("ABCDEFGHIJKLMNOP"),
       "ba4fb176a543949058d0b867a558bf04ef34ff7c8bcf0dfbb83c4e3f3d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OstrelCypherEncode(c.data, c.key).toHex(), QByteArray(c.hex));
    EXPECT_EQ(OstrelCypherDecode(QByteArray::fromHex(c.hex), c.key), c.data);
  }
}

TEST(OstrelCypher, RoundTripKeepsLengthForAnyBytes) {
  QRandomGenerator rng(1234);
  for (int length : {0, 1, 15, 16, 17, 255, 4096}) {
    QByteArray data(length, '\0');
    for (auto& b : data) b = static_cast<char>(rng.bounded(256));
    const QByteArray key = QByteArrayLiteral("KEYKEYKEYKEYKEYK");
    const QByteArray enciphered = OstrelCypherEncode(data, key);
    EXPECT_EQ(enciphered.size(), length);
    EXPECT_EQ(OstrelCypherDecode(enciphered, key), data);
    if (length >= 16) {
      EXPECT_NE(enciphered, data);
    }
  }
}

TEST(OstrelCypher, OtherKeyGivesOtherBytes) {
  const QByteArray data(64, 'x');
  const QByteArray a = OstrelCypherEncode(data, QByteArrayLiteral("AAAAAAAAAAAAAAAA"));
  const QByteArray b = OstrelCypherEncode(data, QByteArrayLiteral("AAAAAAAAAAAAAAAB"));
  EXPECT_NE(a, b);
  EXPECT_NE(OstrelCypherDecode(a, QByteArrayLiteral("AAAAAAAAAAAAAAAB")), data);
  // A run of equal bytes does not show as a run.
  EXPECT_GT(QSet<char>(a.begin(), a.end()).size(), 16);
}

}  // namespace
