# Installs the build into a fresh prefix, builds the C consumer against the installed tree
# through find_package and through pkg-config, runs both on the example system, runs the
# installed tool, and makes the Debian package.
cmake_minimum_required(VERSION 3.25)

function(run)
   cmake_parse_arguments(R "" "OUTPUT;WORKING_DIRECTORY" "COMMAND;ENV" ${ARGN})
   if(NOT R_WORKING_DIRECTORY)
      set(R_WORKING_DIRECTORY ${WORK_DIR})
   endif()
   execute_process(COMMAND ${CMAKE_COMMAND} -E env ${R_ENV} ${R_COMMAND}
      WORKING_DIRECTORY ${R_WORKING_DIRECTORY}
      RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
   if(NOT result EQUAL 0)
      message(FATAL_ERROR "failed (${result}): ${R_COMMAND}\n${out}\n${err}")
   endif()
   if(R_OUTPUT)
      set(${R_OUTPUT} "${out}" PARENT_SCOPE)
   endif()
endfunction()

function(expect text what)
   foreach(needle IN LISTS ARGN)
      string(FIND "${text}" "${needle}" at)
      if(at EQUAL -1)
         message(FATAL_ERROR "${what}: '${needle}' missing in:\n${text}")
      endif()
   endforeach()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(system ${SOURCE_DIR}/examples/demo/system.json)

run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/krjexfu/krjexfu.h include/krjexfu/virtual_system.h bin/krjexfu)
   if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
   endif()
endforeach()
file(GLOB_RECURSE pcFiles ${prefix}/*/krjexfu.pc)
file(GLOB_RECURSE configFiles ${prefix}/*/krjexfuConfig.cmake)
file(GLOB_RECURSE libraries ${prefix}/*/libkrjexfu.so)
if(NOT pcFiles OR NOT configFiles OR NOT libraries)
   message(FATAL_ERROR "pkg-config file, CMake package or library not installed")
endif()
list(GET pcFiles 0 pcFile)
get_filename_component(pcDir ${pcFile} DIRECTORY)
list(GET libraries 0 library)
get_filename_component(libDir ${library} DIRECTORY)

set(expected "controllers: status 0, count 2"
    "Korvath PXI-JEX-2 0a/00/0: bus 00 path E1,00"
    "Korvath PXI-JEX-4 04/00/0: bus 00 path E0,00,08,00,08"
    "upstream boards: status 0, count 1"
    "Korvath PCIe-JEX-4 02/00/0: bus 00 path E0,00,08")

# find_package(krjexfu)
run(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-consumer -G ${GENERATOR}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix})
run(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-consumer)
run(COMMAND ${WORK_DIR}/cmake-consumer/consumer ${system} OUTPUT out)
expect("${out}" "find_package consumer" ${expected})

# pkg-config
run(COMMAND pkg-config --cflags --libs krjexfu ENV PKG_CONFIG_PATH=${pcDir} OUTPUT flags)
string(STRIP "${flags}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(COMMAND ${C_COMPILER} ${CONSUMER_DIR}/consumer.c -o ${WORK_DIR}/pc-consumer ${flags})
run(COMMAND ${WORK_DIR}/pc-consumer ${system} ENV LD_LIBRARY_PATH=${libDir} OUTPUT out)
expect("${out}" "pkg-config consumer" ${expected})

# The installed tool finds its library and checker without help.
run(COMMAND ${prefix}/bin/krjexfu version OUTPUT out)
expect("${out}" "installed tool" "0x0E00C000")

# The Debian package.
run(COMMAND cpack -G DEB -B ${WORK_DIR}/deb --config ${BUILD_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${BUILD_DIR})
file(GLOB debs ${WORK_DIR}/deb/*.deb)
if(NOT debs)
   message(FATAL_ERROR "cpack made no Debian package")
endif()
list(GET debs 0 deb)
run(COMMAND dpkg-deb --contents ${deb} OUTPUT contents)
expect("${contents}" "Debian package" "./usr/bin/krjexfu" "/libkrjexfu.so" "krjexfu.pc"
       "krjexfuConfig.cmake" "./usr/include/krjexfu/krjexfu.h")
