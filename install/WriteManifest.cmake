# Writes the C++ source of the install manifest: each program the installer
# puts in place with the SHA-256 digest of the build's file, so that the
# application refuses a copy of its own that is not the one it was built
# with and the installed files are checked against the same digests.
#   cmake -DOUT=<file.cpp> -DLIST=<file> -P WriteManifest.cmake
# LIST holds a line "name|kind|path" per program, kind Tool (support folder)
# or Command (the disk commands' folder).
file(STRINGS "${LIST}" items)
set(body "")
foreach(item IN LISTS items)
  string(REPLACE "|" ";" parts "${item}")
  list(GET parts 0 name)
  list(GET parts 1 kind)
  list(GET parts 2 path)
  file(SHA256 "${path}" digest)
  string(APPEND body "      {QStringLiteral(\"${name}\"), InstallItem::${kind}, QByteArrayLiteral(\"${digest}\")},\n")
endforeach()
file(WRITE "${OUT}.new" "// Made by install/WriteManifest.cmake at build time; not to be edited.
#include \"install/InstallManifest.h\"

namespace InstallManifest {
const QList<InstallItem>& Built() {
  static const QList<InstallItem> items = {
${body}  };
  return items;
}
}  // namespace InstallManifest
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
