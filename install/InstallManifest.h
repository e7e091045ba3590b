#pragma once
// What the installer puts in place: the four root tools of the support folder
// and, on Linux, the project's disk commands, each with the SHA-256 digest
// the build recorded for the application's copy. The build writes the list
// (install/WriteManifest.cmake), in the order of gInstallCLI for the tools,
// the commands after them.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct InstallItem {
  enum Kind { Tool, Command };
  QString name;        // the file's name in every folder
  Kind kind = Tool;
  QByteArray sha256;   // lower-case hexadecimal
};

namespace InstallManifest {

// The build's list (generated).
const QList<InstallItem>& Built();

// The list the installer, the uninstaller and start-up use: the build's, or
// the one a test set.
const QList<InstallItem>& Items();

namespace testing {
void SetItems(std::optional<QList<InstallItem>> items);
}  // namespace testing

}  // namespace InstallManifest
