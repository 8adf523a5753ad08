# The Debian package of the application (CPack): the executable and its resources under
# /usr/lib/velliper (the program finds resources/ beside itself), a command in /usr/bin, the
# desktop entry and the icon. `cmake --build --preset release --target package` writes
# build/release/velliper_<version>_<arch>.deb.
if(NOT TARGET velliper)
  return()
endif()

include(GNUInstallDirs)
set(velliper_install_dir ${CMAKE_INSTALL_LIBDIR}/velliper)

install(TARGETS velliper RUNTIME DESTINATION ${velliper_install_dir})
# Everything the build put in bin/resources (Info.json, fonts, sounds, the input method's bundle).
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velliper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_VENDOR "Norvessa")
set(CPACK_PACKAGE_CONTACT "Norvessa <support@velliper.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Voice typing for X11 desktops (桥岚输入法)")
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
