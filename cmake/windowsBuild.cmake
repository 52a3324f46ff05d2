# The Windows build (included by the top-level CMakeLists.txt after the library targets):
#  - krjexfu.dll, named like that, with the export table of a module-definition file;
#  - the bridge-access library krpxibaf.dll imported by ordinal, through an import library that
#    dlltool makes from a module-definition file of ordinals without names;
#  - the system libraries of the Win32 backend;
#  - krjexfu.lib beside krjexfu.dll: the import library that a Microsoft-toolchain project links
#    with, made from the DLL's export table.
# Every program and DLL lands in one folder, so that the test programs find the DLLs there.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

if(NOT CMAKE_DLLTOOL)
   find_program(CMAKE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
endif()

# ---- krpxibaf.dll, imported by ordinal ------------------------------------------------------
set(KR_PXIBAF_DEF ${PROJECT_SOURCE_DIR}/src/krpxibaf/win32/krpxibaf.def)
set(KR_PXIBAF_IMPORT_DIR ${PROJECT_BINARY_DIR}/krpxibaf-import)
set(KR_PXIBAF_IMPORT_LIBRARY ${KR_PXIBAF_IMPORT_DIR}/libkrpxibaf.a)
add_custom_command(OUTPUT ${KR_PXIBAF_IMPORT_LIBRARY}
   COMMAND ${CMAKE_COMMAND} -E make_directory ${KR_PXIBAF_IMPORT_DIR}
   COMMAND ${CMAKE_DLLTOOL} --input-def ${KR_PXIBAF_DEF} --dllname krpxibaf.dll
           --output-lib ${KR_PXIBAF_IMPORT_LIBRARY}
   DEPENDS ${KR_PXIBAF_DEF}
   COMMENT "Import library of krpxibaf.dll (by ordinal)")
add_custom_target(krpxibaf_import_library DEPENDS ${KR_PXIBAF_IMPORT_LIBRARY})
add_library(krpxibaf_imports UNKNOWN IMPORTED)
set_target_properties(krpxibaf_imports PROPERTIES IMPORTED_LOCATION ${KR_PXIBAF_IMPORT_LIBRARY})
add_dependencies(krpxibaf_imports krpxibaf_import_library)

add_dependencies(krjexfu_core krpxibaf_import_library)
target_link_libraries(krjexfu_core PUBLIC krpxibaf_imports setupapi advapi32)

# ---- krjexfu.dll ----------------------------------------------------------------------------
set(KR_EXPORTS_DEF ${PROJECT_SOURCE_DIR}/src/source/finder/win32/krjexfu.def)
set_target_properties(krjexfu PROPERTIES PREFIX "" OUTPUT_NAME krjexfu
   RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin LINK_DEPENDS ${KR_EXPORTS_DEF})
if(EXISTS ${KR_EXPORTS_DEF})
   target_sources(krjexfu PRIVATE ${KR_EXPORTS_DEF})
endif()

# ---- krjexfu.lib, for Microsoft-toolchain callers ------------------------------------------
# llvm-dlltool writes the short import format of the Microsoft tools; the cross dlltool's
# import library serves when it is missing. The LLVM tools that build the Microsoft-mode caller
# of the tests are looked up here too (Debian packages clang-14, lld-14, llvm-14).
find_program(KR_LLVM_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool)
find_program(KR_CLANG NAMES clang-14 clang)
find_program(KR_LLD_LINK NAMES lld-link-14 lld-link)
if(KR_LLVM_DLLTOOL)
   set(KR_MSVC_DLLTOOL ${KR_LLVM_DLLTOOL})
else()
   set(KR_MSVC_DLLTOOL ${CMAKE_DLLTOOL})
endif()
set(KR_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/bin/krjexfu.lib)
add_custom_command(OUTPUT ${KR_MSVC_IMPORT_LIBRARY}
   COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:krjexfu> -DOBJDUMP=${CMAKE_OBJDUMP}
           -DDLLTOOL=${KR_MSVC_DLLTOOL} -DDEF=${PROJECT_BINARY_DIR}/krjexfu-exports.def
           -DOUTPUT=${KR_MSVC_IMPORT_LIBRARY} -P ${PROJECT_SOURCE_DIR}/cmake/msvcImportLibrary.cmake
   DEPENDS krjexfu ${PROJECT_SOURCE_DIR}/cmake/msvcImportLibrary.cmake
   COMMENT "Import library krjexfu.lib from the export table of krjexfu.dll")
add_custom_target(krjexfu_msvc_import_library ALL DEPENDS ${KR_MSVC_IMPORT_LIBRARY})

# ---- The stand-in krpxibaf.dll --------------------------------------------------------------
# The nine operations over the PCI model of the virtual system read from KRJEXFU_SYSTEM. Its
# portable units (the model, the file loader and its PCI sources) are built for Windows here; the loader needs
# the header-only JSON library of the build machine, which is offered alone, without the rest
# of the build machine's headers.
set(KR_VIRTUAL_DIR ${PROJECT_SOURCE_DIR}/src/krapal/os/virtual)
file(GLOB KR_PCI_SOURCE_UNITS CONFIGURE_DEPENDS ${KR_VIRTUAL_DIR}/pciSources/*.cpp)
file(GLOB KR_SYSTEM_FILE_UNITS CONFIGURE_DEPENDS ${KR_VIRTUAL_DIR}/systemFile/*.cpp)
set(KR_STANDIN_SOURCES
   ${PROJECT_SOURCE_DIR}/src/krpxibaf/win32/standin/krpxibafStandIn.cpp
   ${KR_PCI_SOURCE_UNITS}
   ${KR_VIRTUAL_DIR}/virtualSystem.cpp
   ${KR_VIRTUAL_DIR}/virtualText.cpp
   ${KR_VIRTUAL_DIR}/registryTree.cpp
   ${KR_VIRTUAL_DIR}/pciNames.cpp
   ${KR_VIRTUAL_DIR}/driverReply.cpp
   ${KR_VIRTUAL_DIR}/hexGuid.cpp
   ${KR_SYSTEM_FILE_UNITS}
   ${PROJECT_SOURCE_DIR}/src/krpxibaf/virtual/cPciModel.cpp
   ${KR_PXIBAF_DEF})
add_library(krpxibaf_standin SHARED ${KR_STANDIN_SOURCES})
set_target_properties(krpxibaf_standin PROPERTIES PREFIX "" OUTPUT_NAME krpxibaf
   ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/krpxibaf-standin
   LINK_DEPENDS ${KR_PXIBAF_DEF})
target_include_directories(krpxibaf_standin PRIVATE ${PROJECT_SOURCE_DIR}/src
                           ${PROJECT_SOURCE_DIR}/include)
find_path(KR_HOST_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include /usr/local/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(KR_HOST_JSON_INCLUDE)
   set(KR_JSON_ONLY_INCLUDE ${PROJECT_BINARY_DIR}/json-include)
   file(MAKE_DIRECTORY ${KR_JSON_ONLY_INCLUDE})
   file(CREATE_LINK ${KR_HOST_JSON_INCLUDE}/nlohmann ${KR_JSON_ONLY_INCLUDE}/nlohmann SYMBOLIC)
   target_include_directories(krpxibaf_standin SYSTEM PRIVATE ${KR_JSON_ONLY_INCLUDE})
   target_compile_definitions(krpxibaf_standin PRIVATE KRJEXFU_HAVE_JSON=1)
else()
   message(WARNING "nlohmann/json.hpp not found: the stand-in krpxibaf.dll cannot read "
                   "KRJEXFU_SYSTEM files (Debian package nlohmann-json3-dev)")
endif()
# krjexfu.dll finds the stand-in beside it whenever it is built.
add_dependencies(krjexfu krpxibaf_standin)
