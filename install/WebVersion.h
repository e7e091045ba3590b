#pragma once
// A version as the update host announces it: numbers separated by full
// stops, optionally followed by "b" and a beta number ("1.5", "1.10",
// "1.5.2", "1.6b3"). Versions compare number by number (1.10 is newer than
// 1.5, 1.5.2 newer than 1.5, 1.5 equal to 1.5.0); with equal numbers a
// release is newer than its betas and a later beta newer than an earlier.

#include <QList>
#include <QString>

#include <optional>

struct WebVersion {
  QList<int> numbers;
  int beta = 0;  // 0: a release

  // None for text that is not a version (blanks around it are allowed).
  static std::optional<WebVersion> Parse(const QString& text);
  // -1, 0 or 1 as a is older than, the same as or newer than b.
  static int Compare(const WebVersion& a, const WebVersion& b);
};
