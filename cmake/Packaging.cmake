# The installed tree's CMake package and pkg-config file, and the Debian
# packages made from the install components:
#   engine   libopenalpr.so.<major> (+ the bare link), openalpr.conf, runtime_data
#   dev      the binding's archive and headers, CMake package, pkg-config file
#   programs run, Pelorin, pelorin-read
#   service  pelorin-worker, pelorin-submit (the service on Redis)
#   python   the Python package pelorin (python3-pelorin), when python/ is built
include(CMakePackageConfigHelpers)

set(ALPR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Pelorin)
install(EXPORT PelorinTargets NAMESPACE Pelorin:: DESTINATION ${ALPR_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PelorinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/PelorinConfig.cmake INSTALL_DESTINATION ${ALPR_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/PelorinConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/PelorinConfig.cmake ${PROJECT_BINARY_DIR}/PelorinConfigVersion.cmake
  DESTINATION ${ALPR_CMAKE_PACKAGE_DIR} COMPONENT dev)

# ${pcfiledir} keeps the file right wherever the tree is unpacked.
configure_file(${PROJECT_SOURCE_DIR}/cmake/pelorin.pc.in ${PROJECT_BINARY_DIR}/pelorin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pelorin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(CPACK_PACKAGE_NAME pelorin)
set(CPACK_PACKAGE_VENDOR "Pelorin")
set(CPACK_PACKAGE_CONTACT "Pelorin developers <pelorin@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Licence-plate recognition")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL engine dev programs service)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_ENGINE_PACKAGE_NAME libopenalpr${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_ENGINE_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ENGINE_DESCRIPTION "Pelorin recognition engine (libopenalpr.so) with its configuration and data")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME pelorin-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Pelorin binding (TOpenALPR) for C++ programs: headers, archive, CMake package, pkg-config")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME pelorin)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "Pelorin programs: run, Pelorin (video window), pelorin-read (plates from files)")
# The programs and the binding load the engine by name at run time, which
# shlibdeps cannot see; the archive's own needs are development packages.
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME pelorin-service)
set(CPACK_DEBIAN_SERVICE_DESCRIPTION "Pelorin recognition service on Redis: pelorin-worker and pelorin-submit")
set(CPACK_COMPONENT_PROGRAMS_DEPENDS engine)
set(CPACK_COMPONENT_SERVICE_DEPENDS engine)
set(CPACK_COMPONENT_DEV_DEPENDS engine)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libjpeg62-turbo-dev | libjpeg-dev, pkg-config")

# server  pelorin-server (HTTP), its web page, systemd unit and /etc/pelorin/server.conf.
# The settings file lies outside the prefix: staged under DESTDIR, and kept
# as a conffile through upgrades.
list(APPEND CPACK_COMPONENTS_ALL server)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME pelorin-server)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "Pelorin recognition over HTTP: pelorin-server, its web page and systemd unit")
set(CPACK_COMPONENT_SERVER_DEPENDS engine)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/server/packaging/conffiles ${PROJECT_SOURCE_DIR}/server/packaging/postinst
  ${PROJECT_SOURCE_DIR}/server/packaging/prerm ${PROJECT_SOURCE_DIR}/server/packaging/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(TARGET pelorin_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-pelorin)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Pelorin licence-plate recognition for Python 3 (import pelorin)")
  set(CPACK_COMPONENT_PYTHON_DEPENDS engine)
  # The module loads the engine at run time; numpy arrays and cv2 videos are
  # what most callers hand it, but neither is needed to read files.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${ALPR_PYTHON_DEBIAN_DEPENDS}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-numpy, python3-opencv")
endif()
include(CPack)
