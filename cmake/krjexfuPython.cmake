# The Python package krjexfu (python/krjexfu, pure Python over the exported C interface) is
# installed where the Python of the installation prefix looks for packages, with a small
# generated module that tells the package where the library lies relative to it. The folder is
# chosen when installing, for the prefix of that install (`cmake --install --prefix DIR`
# included), by cmake/pythonInstall.cmake.
include(GNUInstallDirs)

set(KRJEXFU_PYTHON_SITE_DIR "" CACHE STRING
    "Where the Python package is installed, below the prefix unless absolute (empty: where the prefix's Python looks)")
find_program(KRJEXFU_PYTHON NAMES python3
             DOC "The Python asked where packages go when the installation prefix has none")

install(CODE "
   set(KR_PYTHON_PACKAGE \"${PROJECT_SOURCE_DIR}/python/krjexfu\")
   set(KR_PYTHON_SITE_DIR \"${KRJEXFU_PYTHON_SITE_DIR}\")
   set(KR_PYTHON \"${KRJEXFU_PYTHON}\")
   set(KR_LIBRARY_DIR \"${CMAKE_INSTALL_LIBDIR}\")
   set(KR_INSTALLED_MODULE \"${PROJECT_BINARY_DIR}/python/krjexfu/_installed.py\")
   include(\"${CMAKE_CURRENT_LIST_DIR}/pythonInstall.cmake\")"
   COMPONENT python)
