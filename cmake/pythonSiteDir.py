"""Prints the folder where this interpreter looks for pure Python packages installed below the
prefix given as the argument (run by `cmake --install`, cmake/krjexfuPython.cmake).

Debian's interpreter keeps the packages of its own prefix /usr in /usr/lib/python3/dist-packages
and those of /usr/local in /usr/local/lib/python3.X/dist-packages; any other prefix gets the
plain layout, PREFIX/lib/python3.X/site-packages (what a virtual environment or another
interpreter installed in PREFIX searches)."""

import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
schemes = sysconfig.get_scheme_names()
base = prefix
scheme = "posix_prefix"
if "deb_system" in schemes and prefix == os.path.normpath(sys.base_prefix):
    scheme = "deb_system"
elif "posix_local" in schemes and prefix == os.path.join(os.path.normpath(sys.base_prefix), "local"):
    scheme = "posix_local"
    base = os.path.normpath(sys.base_prefix)
print(sysconfig.get_path("purelib", scheme, vars={"base": base, "platbase": base}))
