#include "core/gOstrelleGlobals.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// First in this program, so it sees the values the process starts with.
TEST(StartingValues, BeforeStartUp) {
  EXPECT_TRUE(gSudo.isEmpty());
  EXPECT_TRUE(gSudoKill.isEmpty());
  EXPECT_TRUE(gCLIRoot.isEmpty());
  EXPECT_FALSE(gDoQuit);
  EXPECT_FALSE(gDoneStartup);
  EXPECT_TRUE(gInstallCLI.isEmpty());
  EXPECT_EQ(gRootPass, kNoPasswordGiven);
  EXPECT_FALSE(kNoPasswordGiven.isEmpty());
  EXPECT_FALSE(logfilestream.has_value());
}

QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(StreamMakeLong, BigEndianTwosComplement) {
  const struct {
    qint32 value;
    QByteArray bytes;
  } cases[] = {
      {0, Bytes({0, 0, 0, 0})},
      {300, Bytes({0, 0, 1, 44})},
      {-1, Bytes({255, 255, 255, 255})},
      {INT_MIN, Bytes({128, 0, 0, 0})},
      {INT_MAX, Bytes({127, 255, 255, 255})},
      {0x01020304, Bytes({1, 2, 3, 4})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Stream_MakeLong(c.value), c.bytes) << c.value;
    EXPECT_EQ(Stream_ReturnLong(c.bytes), c.value) << c.value;
  }
}

TEST(StreamReturnLong, IgnoresBytesAfterTheFourthAndPadsShortInput) {
  EXPECT_EQ(Stream_ReturnLong(Bytes({0, 0, 1, 44, 9, 9, 9})), 300);
  EXPECT_EQ(Stream_ReturnLong(Bytes({255, 255, 255, 255})), -1);
  EXPECT_EQ(Stream_ReturnLong(Bytes({1})), 0x01000000);
  EXPECT_EQ(Stream_ReturnLong(QByteArray()), 0);
}

TEST(PrefsMakeLine, VersionRecordIs29Bytes) {
  const QByteArray line = Prefs_MakeLine(QByteArrayLiteral("gPrefs_LastVersion"), QByteArrayLiteral("1.5"));
  ASSERT_EQ(line.size(), 29);
  EXPECT_EQ(line.left(4), Bytes({0, 0, 0, 18}));
  EXPECT_EQ(line.mid(4, 18), QByteArrayLiteral("gPrefs_LastVersion"));
  EXPECT_EQ(line.mid(22, 4), Bytes({0, 0, 0, 3}));
  EXPECT_EQ(line.mid(26), QByteArrayLiteral("1.5"));
}

TEST(PrefsMakeLine, CountsBytesNotCharacters) {
  const QByteArray line = Prefs_MakeLine(QString::fromUtf8("é"), QString());
  EXPECT_EQ(line, Bytes({0, 0, 0, 2, 0xC3, 0xA9, 0, 0, 0, 0}));
}

TEST(StreamBoolean, TrueOnlyForTheWordTrue) {
  EXPECT_EQ(Stream_MakeBoolean(true), QByteArrayLiteral("true"));
  EXPECT_EQ(Stream_MakeBoolean(false), QByteArrayLiteral("false"));
  const struct {
    const char* text;
    bool expected;
  } cases[] = {{"true", true}, {"TRUE", true}, {"tRuE", true}, {"false", false}, {"", false},
               {"yes", false}, {"1", false},   {"true ", false}, {" true", false}, {"truex", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(Stream_ReturnBoolean(QByteArray(c.text)), c.expected) << c.text;
    EXPECT_EQ(Stream_ReturnBoolean(QString::fromLatin1(c.text)), c.expected) << c.text;
  }
}

}  // namespace
