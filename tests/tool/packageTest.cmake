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

# Without a system, the installed tool points at its own example.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KRJEXFU_SYSTEM ${prefix}/bin/krjexfu list
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT result EQUAL 1)
   message(FATAL_ERROR "installed tool without a system: exit ${result}\n${err}")
endif()
expect("${err}" "installed tool without a system"
       "the installed example ${prefix}/share/krjexfu/examples/demo/system.json")

# The CMake package names each include folder once, and the pkg-config file names plain paths.
file(GLOB_RECURSE targetFiles ${prefix}/*/krjexfuTargets.cmake)
file(STRINGS ${targetFiles} includeLine REGEX "INTERFACE_INCLUDE_DIRECTORIES")
if(NOT includeLine MATCHES "INTERFACE_INCLUDE_DIRECTORIES \"\\\${_IMPORT_PREFIX}/include\"$")
   message(FATAL_ERROR "CMake package include folders: ${includeLine}")
endif()
file(READ ${pcFile} pc)
expect("${pc}" "pkg-config file" "prefix=${prefix}\n" "includedir=\${prefix}/include\n")
if(pc MATCHES "\\.\\.")
   message(FATAL_ERROR "pkg-config file with '..':\n${pc}")
endif()

# The Python package goes where the prefix's Python looks: installed with DESTDIR for the system
# prefixes, its folder is on the search path of the system's python3 (Debian's:
# /usr/local/lib/python3.X/dist-packages and /usr/lib/python3/dist-packages), and the library
# folder that it notes holds the library.
if(EXISTS /usr/bin/python3)
   execute_process(COMMAND /usr/bin/python3 -I -c "import sys; print(chr(10).join(sys.path))"
                   OUTPUT_VARIABLE systemPath)
   string(REPLACE "\n" ";" systemPath "${systemPath}")
   foreach(systemPrefix /usr/local /usr)
      string(MAKE_C_IDENTIFIER ${systemPrefix} name)
      set(destdir ${WORK_DIR}/destdir${name})
      foreach(component library python)
         run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${systemPrefix}
                     --component ${component} ENV DESTDIR=${destdir} OUTPUT out)
         if(out MATCHES "ldconfig")
            message(FATAL_ERROR "ldconfig run for an install into DESTDIR:\n${out}")
         endif()
      endforeach()
      file(GLOB init ${destdir}${systemPrefix}/lib/python*/*/krjexfu/__init__.py)
      list(LENGTH init count)
      if(NOT count EQUAL 1)
         message(FATAL_ERROR "Python package for ${systemPrefix}: ${init}")
      endif()
      get_filename_component(package ${init} DIRECTORY)
      get_filename_component(site ${package} DIRECTORY)
      string(REPLACE "${destdir}" "" site "${site}")
      if(NOT site IN_LIST systemPath)
         message(FATAL_ERROR "Python package for ${systemPrefix} in ${site}, which "
                             "/usr/bin/python3 does not search: ${systemPath}")
      endif()
      file(STRINGS ${package}/_installed.py libraryLine REGEX "^LIBRARY_DIR = ")
      string(REGEX REPLACE "^LIBRARY_DIR = \"(.*)\"$" "\\1" noted "${libraryLine}")
      if(NOT EXISTS ${package}/${noted}/libkrjexfu.so.3)
         message(FATAL_ERROR "Python package for ${systemPrefix}: no library in '${noted}'")
      endif()
   endforeach()
else()
   message(STATUS "no /usr/bin/python3: the Python folders of the system prefixes are not checked")
endif()

# The man page and the bash completion.
foreach(f share/man/man1/krjexfu.1.gz share/bash-completion/completions/krjexfu)
   if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "not installed: ${f}")
   endif()
endforeach()

# The Debian packages, one per part, as Debian splits a library.
run(COMMAND cpack -G DEB -B ${WORK_DIR}/deb --config ${BUILD_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${BUILD_DIR})
set(packages libkrjexfu3 libkrjexfu-dev krjexfu python3-krjexfu)
set(debs "")
foreach(p IN LISTS packages)
   file(GLOB deb ${WORK_DIR}/deb/${p}_*.deb)
   if(NOT deb)
      message(FATAL_ERROR "cpack made no package ${p}")
   endif()
   list(APPEND debs ${deb})
   run(COMMAND dpkg-deb --contents ${deb} OUTPUT contents${p})
   run(COMMAND dpkg-deb --field ${deb} OUTPUT fields${p})
   expect("${contents${p}}" "${p}" "./usr/share/doc/${p}/copyright"
          "./usr/share/doc/${p}/changelog.gz")
endforeach()
expect("${contentslibkrjexfu3}" "libkrjexfu3" "/libkrjexfu.so.3 -> libkrjexfu.so.3.")
expect("${contentslibkrjexfu-dev}" "libkrjexfu-dev" "./usr/include/krjexfu/krjexfu.h"
       "/libkrjexfu.so -> libkrjexfu.so.3" "/pkgconfig/krjexfu.pc" "/krjexfuConfig.cmake")
expect("${contentskrjexfu}" "krjexfu" "./usr/bin/krjexfu" "./usr/share/man/man1/krjexfu.1.gz"
       "./usr/share/bash-completion/completions/krjexfu"
       "./usr/share/krjexfu/examples/demo/system.json" "./etc/krjexfu/krjexfu.conf")
file(GLOB toolDeb ${WORK_DIR}/deb/krjexfu_*.deb)
run(COMMAND dpkg-deb --info ${toolDeb} conffiles OUTPUT toolConffiles)
expect("${toolConffiles}" "krjexfu conffiles" "/etc/krjexfu/krjexfu.conf")
expect("${contentspython3-krjexfu}" "python3-krjexfu"
       "./usr/lib/python3/dist-packages/krjexfu/__init__.py"
       "./usr/lib/python3/dist-packages/krjexfu/status_codes.txt")
expect("${fieldspython3-krjexfu}" "python3-krjexfu" "Architecture: all" "python3"
       "libkrjexfu3 (= ")
expect("${fieldslibkrjexfu-dev}" "libkrjexfu-dev" "Depends: libkrjexfu3 (= ")
expect("${fieldskrjexfu}" "krjexfu" "libkrjexfu3 (= " "libc6")
list(GET debs 0 libraryDeb)
run(COMMAND dpkg-deb --info ${libraryDeb} shlibs OUTPUT shlibs)
expect("${shlibs}" "shlibs" "libkrjexfu 3 libkrjexfu3")
run(COMMAND dpkg-deb --info ${libraryDeb} triggers OUTPUT triggers)
expect("${triggers}" "triggers" "activate-noawait ldconfig")

# lintian, when the machine has it (scripts/bootstrap installs it), finds no error or warning.
find_program(LINTIAN lintian)
if(LINTIAN)
   # lintian's scratch files stay in the work folder.
   file(MAKE_DIRECTORY ${WORK_DIR}/lintian-tmp)
   execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK_DIR}/lintian-tmp
                           ${LINTIAN} --fail-on error,warning ${debs}
                   RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
   if(NOT result EQUAL 0)
      message(FATAL_ERROR "lintian:\n${out}\n${err}")
   endif()
else()
   message(STATUS "lintian is not installed: the packages are not checked by it")
endif()

# As root: install the three packages with dpkg, use them, remove them, and find nothing left.
# The packages must not be there before; one such test at a time on the machine, and a dpkg
# that another program holds is waited for.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")
   message(STATUS "not root: the packages are not installed")
   return()
endif()

function(dpkg)
   foreach(attempt RANGE 60)
      execute_process(COMMAND dpkg ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out
                      ERROR_VARIABLE err)
      if(result EQUAL 0)
         return()
      endif()
      if(NOT err MATCHES "lock")
         break()
      endif()
      execute_process(COMMAND sleep 2)
   endforeach()
   message(FATAL_ERROR "dpkg ${ARGN} failed:\n${out}\n${err}")
endfunction()

file(LOCK /var/lock/krjexfu-package-test.lock GUARD PROCESS TIMEOUT 600)
foreach(p IN LISTS packages)
   execute_process(COMMAND dpkg-query -W "-f=\${Status}" ${p} OUTPUT_VARIABLE status ERROR_QUIET)
   if(status MATCHES "installed")
      message(STATUS "${p} is installed on this machine already: the packages are not installed")
      return()
   endif()
endforeach()

# The install into /usr/local that docs/installing.md shows, as root: a program built with
# pkg-config starts without help (the install ran ldconfig), and the system's python3 imports the
# package. Everything installed is removed again.
file(GLOB localLeft /usr/local/lib/*/libkrjexfu* /usr/local/lib/libkrjexfu* /usr/local/include/krjexfu
     /usr/local/lib/python3*/dist-packages/krjexfu)
if(localLeft)
   message(STATUS "krjexfu is installed below /usr/local already (${localLeft}): not installed there")
else()
   # Shared folders that the install may make: removed again when it made them.
   execute_process(COMMAND /usr/bin/python3 -c "import sys; print('%d.%d' % sys.version_info[:2])"
                   OUTPUT_VARIABLE pythonVersion OUTPUT_STRIP_TRAILING_WHITESPACE)
   set(sharedFolders "")
   foreach(folder ${libDir}/pkgconfig ${libDir}/cmake ${libDir} lib/python${pythonVersion}/dist-packages
                  lib/python${pythonVersion} share/bash-completion/completions share/bash-completion
                  share/man/man1 share/man include bin share/doc)
      string(REPLACE "${prefix}/" "" folder "${folder}")
      if(NOT IS_DIRECTORY /usr/local/${folder})
         list(APPEND sharedFolders /usr/local/${folder})
      endif()
   endforeach()
   execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr/local
                   RESULT_VARIABLE localResult OUTPUT_VARIABLE localOut ERROR_VARIABLE localErr)
   file(GLOB_RECURSE localPc /usr/local/*/krjexfu.pc)
   get_filename_component(localPcDir "${localPc}" DIRECTORY)
   execute_process(COMMAND env PKG_CONFIG_PATH=${localPcDir} pkg-config --cflags --libs krjexfu
                   OUTPUT_VARIABLE localFlags OUTPUT_STRIP_TRAILING_WHITESPACE)
   separate_arguments(localFlags UNIX_COMMAND "${localFlags}")
   execute_process(COMMAND ${C_COMPILER} ${CONSUMER_DIR}/consumer.c -o ${WORK_DIR}/local-consumer
                           ${localFlags} RESULT_VARIABLE localCcResult ERROR_VARIABLE localCcErr)
   execute_process(COMMAND env -u LD_LIBRARY_PATH ${WORK_DIR}/local-consumer ${system}
                   RESULT_VARIABLE localRunResult OUTPUT_VARIABLE localRunOut
                   ERROR_VARIABLE localRunErr)
   execute_process(COMMAND env -u PYTHONPATH -u KRJEXFU_LIBRARY /usr/bin/python3 -c
                           "import krjexfu; print(krjexfu.version()[0])"
                   WORKING_DIRECTORY / RESULT_VARIABLE localPythonResult
                   OUTPUT_VARIABLE localPythonOut ERROR_VARIABLE localPythonErr)
   # Removed: every file that the install wrote, the folders of its own, and the loader's cache.
   file(STRINGS ${BUILD_DIR}/install_manifest.txt localFiles)
   file(REMOVE ${localFiles})
   file(GLOB localFolders /usr/local/include/krjexfu /usr/local/lib/*/cmake/krjexfu
        /usr/local/lib/*/krjexfu /usr/local/share/krjexfu /usr/local/share/doc/*krjexfu*
        /usr/local/lib/python3*/dist-packages/krjexfu)
   file(REMOVE_RECURSE ${localFolders})
   foreach(folder IN LISTS sharedFolders)
      file(GLOB inside ${folder}/*)
      if(IS_DIRECTORY ${folder} AND NOT inside)
         file(REMOVE ${folder})
         file(REMOVE_RECURSE ${folder})
      endif()
   endforeach()
   execute_process(COMMAND ldconfig)
   if(NOT localResult EQUAL 0 OR NOT localOut MATCHES "ldconfig")
      message(FATAL_ERROR "install into /usr/local (${localResult}), ldconfig not run:\n"
                          "${localOut}\n${localErr}")
   endif()
   if(NOT localCcResult EQUAL 0)
      message(FATAL_ERROR "pkg-config consumer against /usr/local: ${localFlags}\n${localCcErr}")
   endif()
   if(NOT localRunResult EQUAL 0)
      message(FATAL_ERROR "pkg-config consumer against /usr/local does not start "
                          "(${localRunResult}):\n${localRunOut}\n${localRunErr}")
   endif()
   expect("${localRunOut}" "pkg-config consumer against /usr/local" ${expected})
   if(NOT localPythonResult EQUAL 0 OR NOT localPythonOut MATCHES "^234930176")
      message(FATAL_ERROR "python3 -c 'import krjexfu' after the install into /usr/local "
                          "(${localPythonResult}):\n${localPythonOut}\n${localPythonErr}")
   endif()
endif()

dpkg(-i ${debs})
execute_process(COMMAND /usr/bin/krjexfu list --system /usr/share/krjexfu/examples/demo/system.json
                RESULT_VARIABLE listResult OUTPUT_VARIABLE out ERROR_VARIABLE err)
execute_process(COMMAND env PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_PATH= pkg-config --cflags
                        --libs krjexfu OUTPUT_VARIABLE flags RESULT_VARIABLE pcResult)
execute_process(COMMAND bash -c "source /usr/share/bash-completion/completions/krjexfu && complete -p krjexfu"
                OUTPUT_VARIABLE completion RESULT_VARIABLE completionResult)
execute_process(COMMAND man -w krjexfu OUTPUT_VARIABLE manPage ERROR_QUIET)
execute_process(COMMAND env -u PYTHONPATH -u KRJEXFU_LIBRARY /usr/bin/python3 -m krjexfu list
                        --system /usr/share/krjexfu/examples/demo/system.json
                WORKING_DIRECTORY / RESULT_VARIABLE pythonResult OUTPUT_VARIABLE pythonOut
                ERROR_VARIABLE pythonErr)
dpkg(--purge python3-krjexfu krjexfu libkrjexfu-dev libkrjexfu3)

expect("${out}" "installed tool" "Korvath PXI-JEX-4 04/00/0")
if(NOT listResult EQUAL 0)
   message(FATAL_ERROR "installed tool failed (${listResult}):\n${out}\n${err}")
endif()
if(NOT pythonResult EQUAL 0 OR NOT pythonOut STREQUAL out)
   message(FATAL_ERROR "installed Python package (${pythonResult}):\n${pythonOut}\n${pythonErr}")
endif()
if(NOT pcResult EQUAL 0 OR NOT flags MATCHES "^-I/usr/include -lkrjexfu")
   message(FATAL_ERROR "pkg-config of the installed package: '${flags}'")
endif()
if(NOT completionResult EQUAL 0 OR NOT completion MATCHES "_krjexfu krjexfu")
   message(FATAL_ERROR "bash completion: '${completion}'")
endif()
find_program(MAN man)
if(MAN AND NOT manPage MATCHES "/usr/share/man/man1/krjexfu.1.gz")
   message(FATAL_ERROR "man -w krjexfu: '${manPage}'")
endif()

# Nothing left: every file of the packages is gone, and so is every folder of their own.
foreach(p IN LISTS packages)
   string(REPLACE "\n" ";" lines "${contents${p}}")
   foreach(line IN LISTS lines)
      if(line MATCHES " \\./(.+)$")
         string(REGEX REPLACE " -> .*$" "" path "${CMAKE_MATCH_1}")
         string(REGEX REPLACE "/$" "" path "${path}")
         if(path MATCHES "krjexfu" AND (EXISTS /${path} OR IS_SYMLINK /${path}))
            message(FATAL_ERROR "left behind by ${p}: /${path}")
         endif()
      endif()
   endforeach()
endforeach()
