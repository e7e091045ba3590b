# The install rules of the application and its Debian package (included by
# app/CMakeLists.txt, where the korvane target lives). The layout, relative
# to the prefix, is the one the application looks for beside its executable
# (platform/linux/PlatformLinux.cpp):
#   bin/korvane
#   libexec/korvane/   the application's copies of the root tools and of the
#                      disk commands, byte for byte the build's files (their
#                      digests are compiled into korvane)
#   share/korvane/     the help files and translations
#   share/applications/korvane.desktop, share/icons/hicolor/scalable/apps/korvane.svg
# `cmake --install build --prefix <folder>` installs it; `cpack -G DEB` in the
# build folder makes the package (prefix /usr).
if(APPLE OR NOT TARGET korvane)
  return()
endif()

install(TARGETS korvane RUNTIME DESTINATION bin)
# As files, not as targets: installing a target may rewrite the file (its
# run path), and the installed copies must keep the recorded digests.
foreach(program IN LISTS KORVANE_INSTALLED_PROGRAMS)
  install(PROGRAMS $<TARGET_FILE:${program}> DESTINATION libexec/korvane)
endforeach()
install(DIRECTORY ${korvane_resources}/HelpFiles DESTINATION share/korvane)
if(IS_DIRECTORY ${korvane_resources}/Translations)
  install(DIRECTORY ${korvane_resources}/Translations DESTINATION share/korvane)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/install/korvane.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/pictures/buttonicon.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME korvane.svg)

set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Partition editor that changes a drive's map without erasing its data")
set(CPACK_PACKAGE_CONTACT "Korvane <korvane@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# The libraries the programs link (Qt among them) found by dpkg-shlibdeps,
# and the programs the application and its root lines run.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sudo, coreutils, util-linux, qt6-qpa-plugins")
# xdg-utils opens the help document in the desktop's viewer.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gdisk, dosfstools, xdg-utils")
# Removing the package removes what the installer put in place (each file
# only with its recorded digest): install/WritePackageScripts.cmake.
if(KORVANE_PACKAGE_PRERM)
  add_dependencies(korvane korvane_package_scripts)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KORVANE_PACKAGE_PRERM})
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
