# Writes the Debian package's prerm script: on the package's removal it
# removes what Korvane's installer put in place (the root tools in the support
# folder, the disk commands), each only while it is a plain file with the
# digest the build recorded, so that a file of another origin under the same
# name stays; then the support folder, when nothing else is left in it.
#   cmake -DOUT=<prerm> -DLIST=<file> -DSUPPORT=<folder> -DCOMMANDS=<folder>
#         -P WritePackageScripts.cmake
# LIST holds a line "name|kind|path" per program (install/CMakeLists.txt).
file(STRINGS "${LIST}" items)
set(lines "")
foreach(item IN LISTS items)
  string(REPLACE "|" ";" parts "${item}")
  list(GET parts 0 name)
  list(GET parts 1 kind)
  list(GET parts 2 path)
  if(NOT name MATCHES "^[A-Za-z0-9_][A-Za-z0-9_.-]*$")
    message(FATAL_ERROR "not a plain program name: ${name}")
  endif()
  if(kind STREQUAL "Tool")
    set(folder "${SUPPORT}")
  else()
    set(folder "${COMMANDS}")
  endif()
  file(SHA256 "${path}" digest)
  string(APPEND lines "remove_ours '${folder}/${name}' ${digest}\n")
endforeach()
file(WRITE "${OUT}.new" "#!/bin/sh
# Made by install/WritePackageScripts.cmake at build time; not to be edited.
# The package's removal takes away what Korvane's installer put in place:
# each file only while it is the one the installer wrote (a plain file with
# the recorded digest); anything else under the same name is left alone.
# An upgrade leaves everything: the new version's installer replaces it.
set -u
case \"\${1:-}\" in
  remove) ;;
  *) exit 0 ;;
esac
remove_ours() {
  if [ -L \"$1\" ] || [ ! -f \"$1\" ]; then
    [ -e \"$1\" ] || [ -L \"$1\" ] || return 0
    echo \"korvane: $1 was not put there by Korvane; it is left in place\" >&2
    return 0
  fi
  if [ \"$(sha256sum < \"$1\")\" != \"$2  -\" ]; then
    echo \"korvane: $1 is not the file Korvane installed; it is left in place\" >&2
    return 0
  fi
  rm -f -- \"$1\" || echo \"korvane: $1 could not be removed\" >&2
}
${lines}# The support folder goes only when it is empty (and is no link).
if [ -d '${SUPPORT}' ] && [ ! -L '${SUPPORT}' ]; then
  rmdir -- '${SUPPORT}' 2>/dev/null || echo \"korvane: ${SUPPORT} holds other files; it is left in place\" >&2
fi
exit 0
")
file(CHMOD "${OUT}.new" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
