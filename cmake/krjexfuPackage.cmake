# Installation and packaging: the shared library, its development files (headers, the .so link,
# a pkg-config file, a CMake package: find_package(krjexfu) gives the imported target
# krjexfu::krjexfu), the tool with its man page, bash completion and the example system.
# `cpack -G DEB` makes one Debian package per install component, as Debian splits a library:
#
#   component    package          what
#   library      libkrjexfu3      libkrjexfu.so.3 (shlibs and the ldconfig trigger)
#   development  libkrjexfu-dev   headers, libkrjexfu.so, krjexfu.pc, the CMake package
#   tool         krjexfu          the krjexfu tool, its checker module, man page, completion,
#                                 the example system
#   python       python3-krjexfu  the Python package krjexfu (cmake/krjexfuPython.cmake)
#
# A further package is one more kr_debian_package() call below (or in the folder that
# installs its files), with the component its install() rules use.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(krjexfu PROPERTIES VERSION ${PROJECT_VERSION}
                                         SOVERSION ${PROJECT_VERSION_MAJOR})

install(TARGETS krjexfu EXPORT krjexfuTargets
   LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
   RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
# Installed as root into a system prefix (the `sudo cmake --install` of docs/installing.md), the
# library is made known to the loader at once, as the Debian package's trigger does.
install(CODE "
   if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/?$\")
      execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
      find_program(KR_LDCONFIG ldconfig PATHS /sbin /usr/sbin)
      if(uid STREQUAL \"0\" AND KR_LDCONFIG)
         message(STATUS \"Running \${KR_LDCONFIG}\")
         execute_process(COMMAND \${KR_LDCONFIG})
      endif()
   endif()" COMPONENT library)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/krjexfu
   DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development
   FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
   FILES_MATCHING PATTERN "*.h")

set(KR_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/krjexfu)
install(EXPORT krjexfuTargets NAMESPACE krjexfu:: DESTINATION ${KR_CMAKE_PACKAGE_DIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/krjexfuConfig.cmake.in
   ${PROJECT_BINARY_DIR}/krjexfuConfig.cmake INSTALL_DESTINATION ${KR_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/krjexfuConfigVersion.cmake
   COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/krjexfuConfig.cmake
              ${PROJECT_BINARY_DIR}/krjexfuConfigVersion.cmake
        DESTINATION ${KR_CMAKE_PACKAGE_DIR} COMPONENT development)

# The pkg-config file names the installation prefix as it is when installing (`cmake --install
# --prefix DIR` included), so its flags are plain paths such as -I/usr/include.
set(KR_PKGCONFIG_PREFIX "%INSTALL_PREFIX%")
configure_file(${CMAKE_CURRENT_LIST_DIR}/krjexfu.pc.in ${PROJECT_BINARY_DIR}/krjexfu.pc.in @ONLY)
install(CODE "
   file(READ \"${PROJECT_BINARY_DIR}/krjexfu.pc.in\" text)
   string(REPLACE \"%INSTALL_PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" text \"\${text}\")
   file(WRITE \"${PROJECT_BINARY_DIR}/pkgconfig/krjexfu.pc\" \"\${text}\")
   file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
        TYPE FILE PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        FILES \"${PROJECT_BINARY_DIR}/pkgconfig/krjexfu.pc\")"
   COMPONENT development)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/demo ${PROJECT_SOURCE_DIR}/examples/rig
        DESTINATION ${CMAKE_INSTALL_DATADIR}/krjexfu/examples COMPONENT tool OPTIONAL
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# ---------------------------------------------------------------------------------------------
# Debian packages.
set(KR_DEBIAN_MAINTAINER "krjexfu maintainers <krjexfu@korvath.com>")
set(KR_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)

# The changelog, compressed as Debian wants it (no name, no time stamp in the gzip header).
set(KR_DEBIAN_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${KR_DEBIAN_CHANGELOG}
   COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/debian
   COMMAND gzip -9n -c ${KR_DEBIAN_DIR}/changelog > ${KR_DEBIAN_CHANGELOG}
   DEPENDS ${KR_DEBIAN_DIR}/changelog VERBATIM)
add_custom_target(krjexfu_debian_changelog ALL DEPENDS ${KR_DEBIAN_CHANGELOG})

set(KR_DEBIAN_COMPONENTS "")

# kr_debian_package(COMPONENT PACKAGE SECTION section [ARCHITECTURE arch]
#                   [DEPENDS text] [SHLIBDEPS] [LIBRARY] SUMMARY text DESCRIPTION text)
# Makes the install component COMPONENT the Debian package PACKAGE, with its copyright file and
# changelog in /usr/share/doc/PACKAGE. DEPENDS is added to what SHLIBDEPS finds for its ELF
# files; "@VERSION@" in it stands for this version. LIBRARY marks the runtime library package:
# cpack writes its shlibs file and its ldconfig trigger.
function(kr_debian_package component)
   cmake_parse_arguments(P "SHLIBDEPS;LIBRARY" "PACKAGE;SECTION;ARCHITECTURE;SUMMARY;DESCRIPTION"
                         "DEPENDS" ${ARGN})
   string(TOUPPER ${component} C)
   set(prefix CPACK_DEBIAN_${C})
   set(${prefix}_PACKAGE_NAME ${P_PACKAGE} PARENT_SCOPE)
   set(${prefix}_FILE_NAME "${P_PACKAGE}_${PROJECT_VERSION}_amd64.deb" PARENT_SCOPE)
   set(${prefix}_PACKAGE_SECTION ${P_SECTION} PARENT_SCOPE)
   if(P_ARCHITECTURE)
      set(${prefix}_PACKAGE_ARCHITECTURE ${P_ARCHITECTURE} PARENT_SCOPE)
      set(${prefix}_FILE_NAME "${P_PACKAGE}_${PROJECT_VERSION}_${P_ARCHITECTURE}.deb" PARENT_SCOPE)
   endif()
   string(REPLACE "@VERSION@" "${PROJECT_VERSION}" depends "${P_DEPENDS}")
   string(REPLACE ";" ", " depends "${depends}")
   set(${prefix}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
   set(${prefix}_PACKAGE_SHLIBDEPS ${P_SHLIBDEPS} PARENT_SCOPE)
   if(P_LIBRARY)
      set(${prefix}_PACKAGE_CONTROL_EXTRA ${KR_DEBIAN_DIR}/triggers PARENT_SCOPE)
   endif()
   set(CPACK_DEBIAN_${C}_DESCRIPTION "${P_SUMMARY}\n${P_DESCRIPTION}" PARENT_SCOPE)
   install(FILES ${KR_DEBIAN_DIR}/copyright ${KR_DEBIAN_CHANGELOG}
           DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${P_PACKAGE} COMPONENT ${component}
           PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
   set(KR_DEBIAN_COMPONENTS ${KR_DEBIAN_COMPONENTS} ${component} PARENT_SCOPE)
endfunction()

kr_debian_package(library PACKAGE libkrjexfu3 SECTION libs SHLIBDEPS LIBRARY
   SUMMARY "finds the hardware of cabled PXI links (library)"
   DESCRIPTION "krjexfu finds, in a PXI measurement system, the remote PXI controllers\nreached over cabled Jex links and the host-side upstream boards of those\nlinks, by matching hardware description files against the PCI hierarchy.\nOn Linux it works over a virtual system described in a JSON file.\n\nThis package holds the shared library.")
kr_debian_package(development PACKAGE libkrjexfu-dev SECTION libdevel
   DEPENDS "libkrjexfu3 (= @VERSION@)"
   SUMMARY "finds the hardware of cabled PXI links (development files)"
   DESCRIPTION "krjexfu finds, in a PXI measurement system, the remote PXI controllers\nreached over cabled Jex links and the host-side upstream boards of those\nlinks.\n\nThis package holds the C headers, the link to the library, the pkg-config\nfile and the CMake package.")
kr_debian_package(tool PACKAGE krjexfu SECTION utils SHLIBDEPS
   DEPENDS "libkrjexfu3 (= @VERSION@)"
   SUMMARY "lists the remote PXI controllers and upstream Jex boards of a system"
   DESCRIPTION "The krjexfu tool lists what the krjexfu library finds in a PXI system, as\ntext, as a tree or as JSON, checks hardware description files and shows the\nlibrary's interface version. An example virtual PXI system comes with it.")

# The library's settings file on a Linux host, as a commented example: the tool's package
# installs it as a conffile (a library package of one soname may not own a file that the next
# one needs too). It lies in /etc for the prefix /usr, as the FHS puts it, and in PREFIX/etc for
# any other prefix.
install(CODE "
   if(\"\${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
      set(krSettingsDir /etc/krjexfu)
   else()
      set(krSettingsDir \"\${CMAKE_INSTALL_PREFIX}/etc/krjexfu\")
   endif()
   file(INSTALL DESTINATION \"\${krSettingsDir}\" TYPE FILE
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        FILES \"${KR_DEBIAN_DIR}/krjexfu.conf\")"
   COMPONENT tool)
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA ${KR_DEBIAN_DIR}/conffiles)

# Pure Python: the same files on every architecture. The package finds the library through the
# system's loader; the path beside it that the installation notes serves other prefixes.
kr_debian_package(python PACKAGE python3-krjexfu SECTION python ARCHITECTURE all
   DEPENDS "python3 (>= 3.9)" "libkrjexfu3 (= @VERSION@)"
   SUMMARY "finds the hardware of cabled PXI links (Python 3 package)"
   DESCRIPTION "krjexfu finds, in a PXI measurement system, the remote PXI controllers\nreached over cabled Jex links and the host-side upstream boards of those\nlinks.\n\nThis package holds the Python 3 package krjexfu, which calls the library\nthrough its C interface (ctypes), and python3 -m krjexfu list, a mirror of\nthe tool's list command.")
# Maintainer scripts by their Debian names: the byte-compilation of the modules and its removal.
set(KR_DEBIAN_PYTHON_SCRIPTS ${PROJECT_BINARY_DIR}/debian/python3-krjexfu)
foreach(script postinst prerm)
   configure_file(${KR_DEBIAN_DIR}/python3-krjexfu.${script} ${KR_DEBIAN_PYTHON_SCRIPTS}/${script}
                  COPYONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${KR_DEBIAN_PYTHON_SCRIPTS}/postinst
    ${KR_DEBIAN_PYTHON_SCRIPTS}/prerm)

set(CPACK_PACKAGE_NAME krjexfu)
set(CPACK_PACKAGE_VENDOR "Korvath")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KR_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KR_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE krjexfu)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvath.com/krjexfu")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# cpack adds ldconfig calls as maintainer scripts to every package with a shared object below
# /usr/lib; the library's ldconfig trigger does that work, so the packages leave cpack with no
# maintainer scripts.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/dropLdconfigScripts.cmake)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_COMPONENTS_ALL ${KR_DEBIAN_COMPONENTS})
# dpkg-shlibdeps runs in a package's staging folder: it finds the library in the staging folder
# of its own package and the tool's private checker module in the tool's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ../library/usr/${CMAKE_INSTALL_LIBDIR} usr/${CMAKE_INSTALL_LIBDIR}/krjexfu)
include(CPack)
