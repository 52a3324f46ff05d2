// The tool's private copy of the library's core. The parts of the tool that run the library's
// own classes (the description check, the pass explainer, the machine recorder of gather and,
// on Windows, the PCI walk) are built with the static core into shared modules of their own:
// krjexfu_check (on Linux also krjexfu_explain). Each exports only the entry points marked
// here, so that none of the core's symbols can stand in for the library's.
#pragma once

// An entry point of a module: exported by the module that defines KRJEXFU_MODULE_BUILDING,
// imported by the tool.
#if defined(_WIN32) && defined(KRJEXFU_MODULE_BUILDING)
#define KRJEXFU_MODULE_API __declspec(dllexport)
#elif defined(_WIN32)
#define KRJEXFU_MODULE_API __declspec(dllimport)
#elif defined(__GNUC__)
#define KRJEXFU_MODULE_API __attribute__((visibility("default")))
#else
#define KRJEXFU_MODULE_API
#endif

// The PCI walk: on Windows part of krjexfu_check.dll (krjexfu.dll exports no bridge-access
// entries); on Linux the tool's own, through the library's exported bridge-access operations.
#if defined(_WIN32)
#define KRJEXFU_PCI_WALK_API KRJEXFU_MODULE_API
#else
#define KRJEXFU_PCI_WALK_API
#endif
