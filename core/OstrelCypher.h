#pragma once
// The preferences file's cipher: a keyed, length-preserving byte transform.
// It OBSCURES the file; it does not protect it. The key is a build setting
// (KORVANE_PREFS_FIXED_KEY) that anyone holding the program can read, so
// nothing secret is ever written with it: the administrator password never
// goes into the preferences file.
//
// Properties relied on: Decode(Encode(d, k), k) == d for any bytes; the result
// is exactly as long as the data; neither call fails.

#include <QByteArray>

QByteArray OstrelCypherEncode(const QByteArray& data, const QByteArray& key);
QByteArray OstrelCypherDecode(const QByteArray& data, const QByteArray& key);

// The fixed key: 16 upper-case letters, the same for writer and reader.
QByteArray OstrelCypherFixedKey();
