/*
 * Serves the program list from one function-local static, which holds a test's list while one is
 * set; passing nullopt to SetItems brings the build's list back.
 */
#include "install/InstallManifest.h"

namespace InstallManifest {

namespace {
std::optional<QList<InstallItem>>& Override() {
  static std::optional<QList<InstallItem>> items;
  return items;
}
}  // namespace

const QList<InstallItem>& Items() { return Override() ? *Override() : Built(); }

namespace testing {
void SetItems(std::optional<QList<InstallItem>> items) { Override() = std::move(items); }
}  // namespace testing

}  // namespace InstallManifest
