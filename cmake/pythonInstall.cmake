# Installs the Python package (included by the install script, cmake/krjexfuPython.cmake). The
# folder is where a Python of the installation prefix looks, asked of the first of these
# interpreters that exists (cmake/pythonSiteDir.py):
#   - PREFIX/bin/python3, the prefix's own (a virtual environment; /usr on Debian);
#   - for PREFIX/local, the interpreter of PREFIX (/usr/bin/python3 for /usr/local);
#   - KR_PYTHON, the python3 found when configuring.
# On Debian that is /usr/lib/python3/dist-packages for /usr and
# /usr/local/lib/python3.X/dist-packages for /usr/local. KR_PYTHON_SITE_DIR, when not empty,
# names the folder instead (below the prefix unless absolute).
cmake_policy(VERSION 3.25)
set(krPrefix "${CMAKE_INSTALL_PREFIX}")
set(krSite "${KR_PYTHON_SITE_DIR}")
if(krSite STREQUAL "")
   set(krInterpreters "${krPrefix}/bin/python3")
   get_filename_component(krParent "${krPrefix}" DIRECTORY)
   get_filename_component(krLast "${krPrefix}" NAME)
   if(krLast STREQUAL "local")
      list(APPEND krInterpreters "${krParent}/bin/python3")
   endif()
   list(APPEND krInterpreters "${KR_PYTHON}")
   foreach(krPython IN LISTS krInterpreters)
      if(EXISTS "${krPython}" AND NOT IS_DIRECTORY "${krPython}")
         execute_process(COMMAND "${krPython}" -I "${CMAKE_CURRENT_LIST_DIR}/pythonSiteDir.py"
                                 "${krPrefix}"
                         OUTPUT_VARIABLE krSite OUTPUT_STRIP_TRAILING_WHITESPACE
                         RESULT_VARIABLE krResult)
         if(krResult EQUAL 0 AND IS_ABSOLUTE "${krSite}")
            break()
         endif()
         set(krSite "")
      endif()
   endforeach()
   if(krSite STREQUAL "")
      set(krSite "${krPrefix}/lib/python3/dist-packages")
      message(STATUS "No Python to ask for ${krPrefix}: the Python package goes to ${krSite}")
   endif()
elseif(NOT IS_ABSOLUTE "${krSite}")
   set(krSite "${krPrefix}/${krSite}")
endif()

# The package finds the library relative to itself.
set(krLibraryDir "${KR_LIBRARY_DIR}")
if(NOT IS_ABSOLUTE "${krLibraryDir}")
   set(krLibraryDir "${krPrefix}/${krLibraryDir}")
endif()
file(RELATIVE_PATH krRelative "${krSite}/krjexfu" "${krLibraryDir}")
# Removed first: a build folder once installed from as root may hold it as root's.
file(REMOVE "${KR_INSTALLED_MODULE}")
file(WRITE "${KR_INSTALLED_MODULE}" "\"\"\"Written by the installation: where the library lies.\"\"\"\n\n# Relative to this folder.\nLIBRARY_DIR = \"${krRelative}\"\n")

file(INSTALL DESTINATION "${krSite}" TYPE DIRECTORY FILES "${KR_PYTHON_PACKAGE}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIR_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                     WORLD_EXECUTE
     PATTERN "__pycache__" EXCLUDE PATTERN "*.pyc" EXCLUDE)
file(INSTALL DESTINATION "${krSite}/krjexfu" TYPE FILE FILES "${KR_INSTALLED_MODULE}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
