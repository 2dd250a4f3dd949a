# The installed layout (Debian's): programs in bin, the plug-in module and the
# private shared libraries in lib/<multiarch>/zentar, read-only data in
# share/zentar. The programs find the module and the data relative to their
# own folder, so the same tree works wherever it is unpacked.
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(ZENTAR_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(ZENTAR_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(ZENTAR_INSTALL_PKGLIBDIR ${ZENTAR_INSTALL_LIBDIR}/zentar)
set(ZENTAR_INSTALL_PKGDATADIR ${CMAKE_INSTALL_DATADIR}/zentar)

file(RELATIVE_PATH ZENTAR_PKGLIB_DIR_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${ZENTAR_INSTALL_PKGLIBDIR})
file(RELATIVE_PATH ZENTAR_DATA_DIR_FROM_BIN /${CMAKE_INSTALL_BINDIR} /${ZENTAR_INSTALL_PKGDATADIR})
set(ZENTAR_GENERATED_INCLUDE_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/InstallLayout.h.in ${ZENTAR_GENERATED_INCLUDE_DIR}/platform/InstallLayout.h @ONLY)
