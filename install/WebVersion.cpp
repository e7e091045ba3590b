#include "install/WebVersion.h"

#include <QRegularExpression>

std::optional<WebVersion> WebVersion::Parse(const QString& text) {
  // At most nine digits a number, so every number fits an int.
  static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,9}(?:\\.[0-9]{1,9}){0,7})(?:[bB]([0-9]{1,9}))?$"));
  const QRegularExpressionMatch m = pattern.match(text.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  WebVersion v;
  for (const QString& part : m.captured(1).split(u'.')) v.numbers << part.toInt();
  if (m.hasCaptured(2)) {
    v.beta = m.captured(2).toInt();
    if (v.beta == 0) return std::nullopt;  // "1.5b0" is no beta
  }
  return v;
}

int WebVersion::Compare(const WebVersion& a, const WebVersion& b) {
  const qsizetype n = std::max(a.numbers.size(), b.numbers.size());
  for (qsizetype i = 0; i < n; ++i) {
    const int x = i < a.numbers.size() ? a.numbers[i] : 0;
    const int y = i < b.numbers.size() ? b.numbers[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.beta == b.beta) return 0;
  if (a.beta == 0) return 1;  // the release after its betas
  if (b.beta == 0) return -1;
  return a.beta < b.beta ? -1 : 1;
}
