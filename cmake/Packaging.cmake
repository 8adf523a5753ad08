# The Debian package of the application (CPack): the executable (stripped; its debug information
# stays in the build tree) and its resources under /usr/lib/velliper (the program finds resources/
# beside itself), a command in /usr/bin, the desktop entry, the icon, and the copyright and
# changelog files Debian asks for. `cmake --build --preset release --target package` writes
# build/release/velliper_<version>_<arch>.deb; tools/check-package checks a built one.
if(NOT TARGET velliper)
  return()
endif()

include(GNUInstallDirs)
set(velliper_install_dir ${CMAKE_INSTALL_LIBDIR}/velliper)

install(TARGETS velliper RUNTIME DESTINATION ${velliper_install_dir})
# Everything the build put in bin/resources (Info.json, fonts, sounds). The companion input
# method's bundle, a separate program, is not part of this package.
install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/resources DESTINATION ${velliper_install_dir})
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../${velliper_install_dir}/velliper
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/velliper\" SYMBOLIC)")

set(VELLIPER_DESKTOP_EXEC velliper)
configure_file(${PROJECT_SOURCE_DIR}/resources/app/velliper.desktop.in
  ${CMAKE_BINARY_DIR}/velliper.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/velliper.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/app/velliper.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(VELLIPER_PACKAGE_CONTACT "Norvessa <support@velliper.example>")
set(VELLIPER_DEBIAN_VERSION ${PROJECT_VERSION}-${VELLIPER_BUILD_NUMBER})
# Honours SOURCE_DATE_EPOCH, for a reproducible package.
string(TIMESTAMP VELLIPER_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/resources/app/debian/changelog.in
  ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
# Compressed as Debian does: best compression, no name or time in the header.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND ${GZIP_PROGRAM} -9nf ${CMAKE_BINARY_DIR}/debian/changelog.Debian -c
    > ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian
  VERBATIM)
add_custom_target(velliper_debian_changelog ALL
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
set(velliper_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/velliper)
install(FILES ${PROJECT_SOURCE_DIR}/resources/app/debian/copyright
  ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  DESTINATION ${velliper_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velliper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VENDOR "Norvessa")
set(CPACK_PACKAGE_CONTACT ${VELLIPER_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Voice typing for X11 desktops (桥岚输入法)")
set(CPACK_PACKAGE_DESCRIPTION "Press the dictation key in any application, speak, and the text is
typed into the focused window: transcribed, cleaned up, translated or
rewritten by the Velliper cloud service. The program lives in the system
tray with one main window. It keeps a personal dictionary that learns from
your corrections, saved phrases, a history with usage statistics and recent
recordings for retry, and syncs them with your account.")
# Only the program is stripped: install(TARGETS) honours this, resources are data.
set(CPACK_STRIP_FILES ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianInstalledSize.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELLIPER_BUILD_NUMBER})
# Shared libraries are found by dpkg-shlibdeps; the QML modules and plugins loaded at run time
# are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qml6-module-qtquick, qml6-module-qtquick-templates, qml6-module-qtquick-window, qml6-module-qtquick-layouts, qml6-module-qtqml-workerscript, qt6-qpa-plugins, libqt6svg6, at-spi2-core")
# The whole brand typeface draws the characters its bundled cut lacks (dictated text).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse, fcitx5, fonts-noto-cjk")
include(CPack)
