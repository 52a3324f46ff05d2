# What the Windows build installs, and its zip (`cpack` in the build folder of the preset
# "mingw-release"): krjexfu.dll with its two import libraries and the headers, for programs
# that use the library, and krjexfu.exe with krjexfu_check.dll beside it.
#
#   bin/krjexfu.dll                 the library
#   bin/krjexfu.exe                 the tool, and its private module krjexfu_check.dll
#   lib/libkrjexfu.dll.a            import library for MinGW-w64 (-lkrjexfu)
#   lib/krjexfu.lib                 import library for the Microsoft tools
#   include/krjexfu/krjexfu.h       the C interface
#
# The bridge-access library krpxibaf.dll is the machine's own; the stand-in that the tests
# build is not installed.
install(TARGETS krjexfu RUNTIME DESTINATION bin COMPONENT library
        ARCHIVE DESTINATION lib COMPONENT development)
install(FILES ${KR_MSVC_IMPORT_LIBRARY} DESTINATION lib COMPONENT development)
# The virtual system and the bridge-access entries are the Linux library's only.
install(FILES ${PROJECT_SOURCE_DIR}/include/krjexfu/krjexfu.h DESTINATION include/krjexfu
        COMPONENT development)
if(TARGET krjexfu_tool)
   install(TARGETS krjexfu_tool krjexfu_check RUNTIME DESTINATION bin COMPONENT tool)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT library)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME krjexfu)
set(CPACK_PACKAGE_VENDOR "Korvath")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME krjexfu-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
