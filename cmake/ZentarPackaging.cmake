# Install rules in the layout of cmake/ZentarLayout.cmake, and the Debian
# packages CPack makes from them (scripts/package): zentar-common (the shared
# libraries both programs load), zentar-appserver (the server as a systemd
# service) and zentar-host (the host program, the plug-in module, its help).

# Installed, the programs find the private libraries through their run path
# and the libraries and the module find each other beside themselves; the
# build tree's run path is dropped on install.
set_target_properties(zentar-appserver zentar-host PROPERTIES INSTALL_RPATH "$ORIGIN/${ZENTAR_PKGLIB_DIR_FROM_BIN}")
set_target_properties(zproto zplatform zframework CNmIcCrv PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS zproto zplatform zframework LIBRARY DESTINATION ${ZENTAR_INSTALL_PKGLIBDIR} COMPONENT common)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentar-common COMPONENT common)

install(TARGETS zentar-appserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT appserver)
install(FILES packaging/zentar-appserver.service DESTINATION lib/systemd/system COMPONENT appserver)
install(FILES packaging/appserver.ini DESTINATION /etc/zentar COMPONENT appserver)
install(FILES server/README.md packaging/README.Debian DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentar-appserver
        COMPONENT appserver)

install(TARGETS zentar-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(TARGETS CNmIcCrv LIBRARY DESTINATION ${ZENTAR_INSTALL_PKGLIBDIR} COMPONENT host)
install(DIRECTORY src/screen/Ayuda DESTINATION ${ZENTAR_INSTALL_PKGDATADIR} COMPONENT host)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentar-host COMPONENT host)

# Packaging installs what is built and never builds (scripts/package builds
# first; its test packages the tree under test while other tests run it).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvento S.A.")
set(CPACK_PACKAGE_CONTACT "Orvento S.A. <zentar@orvento.example>")
# Installed through DESTDIR, so that the settings file's absolute destination
# lands in the package, not in this machine's /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL common appserver host)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# Depends from the shared libraries; the private ones are in zentar-common.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(ZENTAR_DEB_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(_zentar_common "zentar-common (= ${ZENTAR_DEB_VERSION})")

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME zentar-common)
set(CPACK_DEBIAN_COMMON_DESCRIPTION "Zentar accounting interface - shared libraries
The platform, framework and wire-protocol libraries that zentar-appserver and
zentar-host load, in /usr/lib/<multiarch>/zentar.")

set(CPACK_DEBIAN_APPSERVER_PACKAGE_NAME zentar-appserver)
# Qt loads its database drivers at run time: dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_APPSERVER_PACKAGE_DEPENDS "${_zentar_common}, libqt6sql6-sqlite, libqt6sql6-psql, adduser")
set(CPACK_DEBIAN_APPSERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/zentar-appserver/conffiles
    ${CMAKE_SOURCE_DIR}/packaging/zentar-appserver/postinst
    ${CMAKE_SOURCE_DIR}/packaging/zentar-appserver/prerm
    ${CMAKE_SOURCE_DIR}/packaging/zentar-appserver/postrm)
set(CPACK_DEBIAN_APPSERVER_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_APPSERVER_DESCRIPTION "Zentar accounting interface - application server
The reference application server ZNmIcCrv.ZNmIcCrvDmr as the systemd service
zentar-appserver: user zentar, settings in /etc/zentar/appserver.ini, state
in /var/lib/zentar, logs in the journal. Not started on installation;
/usr/share/doc/zentar-appserver/README.Debian says how to set a password and
start it.")

set(CPACK_DEBIAN_HOST_PACKAGE_NAME zentar-host)
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "${_zentar_common}, libqt6sql6-sqlite")
# The reports' fonts and Qt's Spanish texts, both loaded at run time.
set(CPACK_DEBIAN_HOST_PACKAGE_RECOMMENDS "fonts-liberation2, qt6-translations-l10n")
set(CPACK_DEBIAN_HOST_DESCRIPTION "Zentar accounting interface - host program and plug-in
zentar-host logs in to an application server (or runs one in-process on an
SQLite file), loads the plug-in module CNmIcCrv.odkl and shows the
accounting-interface screen, in a window or headless.")

include(CPack)
