#pragma once
// Internal to the platform library: the overrides that the test seams of
// Platform.h set, read by the backends.

#include <QString>

#include <functional>
#include <optional>

namespace platform::detail {

struct Seams {
  std::optional<QString> preferencesFolder;
  std::optional<QString> resourcesFolder;
  std::optional<QString> supportFolder;
  std::optional<QString> commandFolder;
  std::optional<bool> runningAsRoot;
  std::function<void(bool, const QString&)> opener;
  std::optional<bool> openerAnswer;
  std::function<long(int, const char*, unsigned long)> write;
};

Seams& seams();

// Backend parts of the shared functions.
QString BackendPreferencesFolder();
QString BackendResourcesFolder();
QString BackendSupportFolder();
QString BackendToolCopiesFolder();
QString BackendCommandFolder();

}  // namespace platform::detail
