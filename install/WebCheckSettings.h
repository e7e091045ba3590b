#pragma once
// Where the web version check asks and what it compares: build settings
// only (install/CMakeLists.txt), never texts a localisation could change.
//   KORVANE_WEB_HOST          the update host
//   KORVANE_WEB_PORT          its HTTP port (80)
//   KORVANE_WEB_VERSION_PATH  the version file ("/KorvaneVersion.txt")
//   KORVANE_WEB_PRODUCT_PATH  the product page on the same host

#include <QString>

#include <optional>
#include <utility>

namespace WebCheckSettings {

QString Host();
quint16 Port();
QString VersionPath();
// "http://<host>[:<port>]<product path>"
QString ProductPage();
// This build's version ("1.5").
QString OwnVersion();

namespace testing {
// Another host and port (the tests' local server); nullopt restores the
// build's.
void SetEndpoint(std::optional<std::pair<QString, quint16>> endpoint);
}  // namespace testing

}  // namespace WebCheckSettings
