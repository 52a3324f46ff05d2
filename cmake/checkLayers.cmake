cmake_minimum_required(VERSION 3.25)
# Checks that every include below src/ runs downwards through the layers: a unit may include
# from its own folder below src/, from the folders of the layers beneath it and from the public
# interface (krjexfu/). Run as a test: cmake -DSOURCE_DIR=<checkout> -P checkLayers.cmake.
#
# The layers, each with what it may include besides itself and krjexfu/:
set(KR_LAYER_source pxiHardwareDatabase pxidrivertools krpxibaf krapal)
set(KR_LAYER_pxiHardwareDatabase pxidrivertools krapal)
set(KR_LAYER_pxidrivertools krapal)
set(KR_LAYER_krpxibaf krapal)
set(KR_LAYER_krapal "")
# Includes that run upwards all the same, each named with its reason; nothing else may.
#  - the live Linux machine reads its settings file with the INI engine of the driver tools.
set(KR_LAYER_EXCEPTIONS
    "krapal/os/virtual/liveMachine.cpp -> pxidrivertools/inifile/iniEngine.h")

if(NOT SOURCE_DIR)
   message(FATAL_ERROR "checkLayers.cmake: give -DSOURCE_DIR=<checkout>")
endif()
file(GLOB_RECURSE units RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h
     ${SOURCE_DIR}/src/*.c)
set(faults "")
set(checked 0)
foreach(unit IN LISTS units)
   string(REGEX MATCH "^[^/]+" layer "${unit}")
   if(unit STREQUAL layer)
      continue() # a file directly in src/ belongs to no layer
   endif()
   if(NOT DEFINED KR_LAYER_${layer})
      list(APPEND faults "${unit}: the folder ${layer}/ is in no layer of cmake/checkLayers.cmake")
      continue()
   endif()
   file(STRINGS ${SOURCE_DIR}/src/${unit} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
   foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      math(EXPR checked "${checked} + 1")
      if(NOT header MATCHES "/")
         continue() # beside the unit
      endif()
      string(REGEX MATCH "^[^/]+" to "${header}")
      if(to STREQUAL layer OR to STREQUAL "krjexfu" OR to IN_LIST KR_LAYER_${layer})
         continue()
      endif()
      if("${unit} -> ${header}" IN_LIST KR_LAYER_EXCEPTIONS)
         continue()
      endif()
      list(APPEND faults "${unit} includes \"${header}\": ${to}/ is not below ${layer}/")
   endforeach()
endforeach()
if(checked EQUAL 0)
   message(FATAL_ERROR "checkLayers.cmake: found no include below ${SOURCE_DIR}/src")
endif()
if(faults)
   list(JOIN faults "\n" text)
   message(FATAL_ERROR "Includes that run against the layers:\n${text}")
endif()
message(STATUS "${checked} includes below src/ run downwards")
