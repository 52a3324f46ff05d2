# The Python package krjexfu (python/krjexfu, pure Python over the exported C interface) is
# installed where Debian keeps Python packages, with a small generated module that tells the
# package where the library lies relative to it.
include(GNUInstallDirs)

set(KRJEXFU_PYTHON_INSTALL_DIR "lib/python3/dist-packages"
    CACHE STRING "Where the Python package is installed, below the prefix")

if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
   set(KR_PYTHON_LIBRARY_DIR "${CMAKE_INSTALL_LIBDIR}")
elseif(IS_ABSOLUTE "${KRJEXFU_PYTHON_INSTALL_DIR}")
   set(KR_PYTHON_LIBRARY_DIR "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
else()
   file(RELATIVE_PATH KR_PYTHON_LIBRARY_DIR /${KRJEXFU_PYTHON_INSTALL_DIR}/krjexfu
        /${CMAKE_INSTALL_LIBDIR})
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/python/krjexfu/_installed.py
     CONTENT "\"\"\"Written by the installation: where the library lies.\"\"\"\n\n# Relative to this folder.\nLIBRARY_DIR = \"@KR_PYTHON_LIBRARY_DIR@\"\n"
     @ONLY)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/krjexfu
        DESTINATION ${KRJEXFU_PYTHON_INSTALL_DIR} COMPONENT python
        PATTERN "__pycache__" EXCLUDE
        PATTERN "*.pyc" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/python/krjexfu/_installed.py
        DESTINATION ${KRJEXFU_PYTHON_INSTALL_DIR}/krjexfu COMPONENT python)
