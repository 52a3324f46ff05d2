# Installation and packaging: the shared library with its headers, a pkg-config file, a CMake
# package (find_package(krjexfu) gives the imported target krjexfu::krjexfu), the tool and the
# example system; `cpack -G DEB` wraps the same tree into a Debian package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(krjexfu PROPERTIES VERSION ${PROJECT_VERSION}
                                         SOVERSION ${PROJECT_VERSION_MAJOR})

install(TARGETS krjexfu EXPORT krjexfuTargets
   LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
   RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
   INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/krjexfu
   DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT library
   FILES_MATCHING PATTERN "*.h")

set(KR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/krjexfu)
install(EXPORT krjexfuTargets NAMESPACE krjexfu:: DESTINATION ${KR_CMAKE_PACKAGE_DIR}
        COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/krjexfuConfig.cmake.in
   ${PROJECT_BINARY_DIR}/krjexfuConfig.cmake INSTALL_DESTINATION ${KR_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/krjexfuConfigVersion.cmake
   COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/krjexfuConfig.cmake
              ${PROJECT_BINARY_DIR}/krjexfuConfigVersion.cmake
        DESTINATION ${KR_CMAKE_PACKAGE_DIR} COMPONENT library)

# The pkg-config file finds its prefix from its own place, so the tree can be moved (and
# installed with `cmake --install --prefix`).
set(KR_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KR_PKGCONFIG_TO_PREFIX /${KR_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" KR_PKGCONFIG_TO_PREFIX "${KR_PKGCONFIG_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/krjexfu.pc.in ${PROJECT_BINARY_DIR}/krjexfu.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/krjexfu.pc DESTINATION ${KR_PKGCONFIG_DIR}
        COMPONENT library)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/demo
        DESTINATION ${CMAKE_INSTALL_DATADIR}/krjexfu/examples COMPONENT tool OPTIONAL)

set(CPACK_PACKAGE_NAME krjexfu)
set(CPACK_PACKAGE_VENDOR "krjexfu")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Finds remote PXI controllers and upstream Jex boards of cabled PXI links")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "krjexfu developers <krjexfu@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The krjexfu library, its C headers, pkg-config and CMake package files, the krjexfu\n\
tool, and an example virtual PXI system.")
include(CPack)
