/*
 * Decides which system a command works on, has the library load it, and turns a failed load into
 * output and an exit status. chooseSystem fills a tSystemChoice, and loadSystem branches on its
 * file member, where an empty string stands for the machine itself. On failure loadSystem fetches
 * the library's message and passes it to systemLoadFailed, so its caller only has to return the
 * status it gets.
 */
#include "common/systemLoad.h"

#include "commands.h"
#include "common/statusCodes.h"
#include "common/toolOutput.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <vector>

#if !defined(_WIN32)
#include "krjexfu/bridge_access.h"
#include "krjexfu/virtual_system.h"
#endif

namespace nKrjexfuTool {

tSystemChoice chooseSystem(const std::string& option) {
   tSystemChoice choice;
#if !defined(_WIN32)
   if (!option.empty()) {
      choice.file = option;
      choice.shown = option;
      return choice;
   }
   // A variable that is set but empty counts as unset.
   if (const char* env = std::getenv("KRJEXFU_SYSTEM"); env != nullptr && *env != '\0') {
      choice.file = env;
      choice.shown = choice.file + " (from KRJEXFU_SYSTEM)";
      choice.fromEnvironment = true;
      return choice;
   }
#else
   (void)option;
#endif
   choice.shown = "the machine as it is";
   return choice;
}

std::string lastLoadMessage() {
#if defined(_WIN32)
   return "";
#else
   std::vector<char> buffer(1024);
   for (;;) {
      int32_t status = 0;
      KrVirtualSystem_GetLoadMessage(buffer.data(), uint32_t(buffer.size()), &status);
      // A status of -1 is taken as a message that did not fit: the buffer grows from 1024 to 4096
      // and on up to 16 MiB, where the text is returned as it stands.
      if (status == -1 && buffer.size() < (1u << 24)) {
         buffer.resize(buffer.size() * 4);
         continue;
      }
      return buffer.data();
   }
#endif
}

int systemLoadFailed(const tSystemChoice& choice, int32_t status, const std::string& message,
                     bool json) {
   if (json) {
      nlohmann::ordered_json j;
      j["system"] = choice.shown;
      j["status"] = {{"code", status}, {"meaning", statusMeaning(status)}};
      j["message"] = message;
      printJson(std::cout, j);
   }
   // The library has written its reason to standard error already.
   if (choice.file.empty()) {
      std::cerr << "krjexfu: cannot read " << choice.shown << " (" << describeStatus(status)
                << ")\n";
   } else {
      std::cerr << "krjexfu: cannot load the virtual system " << choice.shown << " ("
                << describeStatus(status) << ")\n";
   }
   return kExitLibraryError;
}

int loadSystem(const tSystemChoice& choice, bool json) {
#if !defined(_WIN32)
   if (!choice.file.empty()) {
      int32_t status = 0;
      KrVirtualSystem_Load(choice.file.c_str(), &status);
      // Only a negative status is a failure; a positive one passes.
      if (status < 0) {
         return systemLoadFailed(choice, status, lastLoadMessage(), json);
      }
   } else {
      // The machine as it is is read at the library's first service; a broken settings file or
      // an unreadable PCI folder leaves it empty and keeps the reason as the load message.
      KrBridgeAccess_Initialize();
      KrBridgeAccess_Finalize();
      // Neither call's outcome is looked at, so a message that is not empty is the one sign of
      // failure.
      if (const std::string message = lastLoadMessage(); !message.empty()) {
         return systemLoadFailed(choice, KRJEXFU_LIVE_MACHINE_INVALID, message, json);
      }
   }
#else
   (void)choice;
   (void)json;
#endif
   return -1;
}

} // namespace nKrjexfuTool
