# Cross build for 64-bit Windows with MinGW-w64 (Debian package g++-mingw-w64-x86-64).
# The posix thread model gives the full standard thread library (std::mutex). Everything is
# linked statically against the compiler's runtime, so krjexfu.dll and the test programs need
# nothing beside the system DLLs. Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KR_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KR_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${KR_MINGW_TRIPLET}-dlltool CACHE FILEPATH "dlltool of the cross tool chain")
set(CMAKE_OBJDUMP ${KR_MINGW_TRIPLET}-objdump CACHE FILEPATH "objdump of the cross tool chain")

set(CMAKE_FIND_ROOT_PATH /usr/${KR_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine. The caller gives each run its own WINEPREFIX.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
   find_program(KR_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
   if(KR_WINE)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${KR_WINE})
   endif()
endif()
