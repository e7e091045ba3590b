/*
 * Returns the build's web settings, with host and port replaced together while a test has set an
 * endpoint. ProductPage reads them through Host and Port, so it follows that endpoint too.
 */
#include "install/WebCheckSettings.h"

namespace WebCheckSettings {

namespace {
std::optional<std::pair<QString, quint16>>& Override() {
  static std::optional<std::pair<QString, quint16>> endpoint;
  return endpoint;
}
}  // namespace

QString Host() { return Override() ? Override()->first : QStringLiteral(KORVANE_WEB_HOST); }

quint16 Port() { return Override() ? Override()->second : quint16(KORVANE_WEB_PORT); }

QString VersionPath() { return QStringLiteral(KORVANE_WEB_VERSION_PATH); }

QString ProductPage() {
  // Port 80 is the default for http and is left out; a port of 8080 puts ":8080" after the host.
  const QString port = Port() == 80 ? QString() : u':' + QString::number(Port());
  return QStringLiteral("http://") + Host() + port + QStringLiteral(KORVANE_WEB_PRODUCT_PATH);
}

QString OwnVersion() { return QStringLiteral(KORVANE_VERSION); }

namespace testing {
void SetEndpoint(std::optional<std::pair<QString, quint16>> endpoint) { Override() = std::move(endpoint); }
}  // namespace testing

}  // namespace WebCheckSettings
