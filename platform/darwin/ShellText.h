// Reading what the system's tools print: lines ended by CR, LF or CR LF, runs
// of blanks, and the lenient number reading of the drive list (the leading
// number of a text, 0 when there is none).
#pragma once

#include <QString>
#include <QStringList>

namespace platform::ShellText {

// The text split at every line end: CR LF, CR alone and LF alone each end one
// line. A text with n line ends gives n + 1 lines (the last may be empty).
QStringList lines(const QString& text);
// The text's blank-separated fields, runs of blanks and tabs counting as one.
QStringList fields(const QString& text);
// Runs of blanks reduced to one blank.
QString collapseBlanks(const QString& text);
// The leading number of the text after leading blanks (digits with an
// optional sign and decimal part), 0 when there is none.
double leadingNumber(const QString& text);

} // namespace platform::ShellText
