/*
 * Queries the finder library for remote controllers and then for upstream boards, and stores each
 * answer beside the status its query reported. collectFacts opens a family, listNames fetches its
 * instance names, and a collect function then asks for the facts of one device, with the name as
 * the key of each query. Text of unknown length goes through queryGrowing, while values of fixed
 * size are fetched directly. A negative status leaves that one value empty and does not stop the
 * queries after it.
 */
#include "list/deviceFacts.h"
#include "common/utfText.h"

#include <krjexfu/krjexfu.h>

#include <cstring>

namespace nKrjexfuTool {

using nKrjexfuText::toUtf8;

namespace {

constexpr uint32_t kFirstTextSize = 64;

// A list call that grows its entry array until every name fits. Each call runs a discovery
// pass, so the array is sized from the count of the call before.
template <class tListFunction>
void listNames(tListFunction listFunction, KrJexFinderHandle handle, tFamilyFacts& family,
               std::vector<std::string>& names) {
   using tEntry = char[KRJEXFU_NAME_SIZE];
   uint32_t capacity = 16;
   for (int attempt = 0; attempt < 8; ++attempt) {
      // A fresh zeroed array for each attempt, laid out as `capacity` rows of KRJEXFU_NAME_SIZE
      // characters, which is what the cast to tEntry relies on.
      std::vector<char> entries(size_t(capacity) * KRJEXFU_NAME_SIZE, '\0');
      auto* table = reinterpret_cast<tEntry*>(entries.data());
      uint32_t count = capacity;
      int32_t status = 0;
      listFunction(handle, table, &count, &status);
      // -1 asks for more room only when the count also exceeds what was offered: with 16 entries
      // and a count of 20 the next call offers 20. A -1 with a count of 16 or less is an ordinary
      // failure and is stored as the list status.
      if (status == -1 && count > capacity) {
         capacity = count;
         continue;
      }
      family.listStatus = status;
      if (status >= 0) {
         // Bounded by both numbers, so a successful call that reports more than it was offered is
         // read only up to the array's end. strnlen does the same for a name that fills its entry
         // without a terminator.
         for (uint32_t i = 0; i < count && i < capacity; ++i) {
            names.emplace_back(table[i], strnlen(table[i], KRJEXFU_NAME_SIZE));
         }
      }
      return;
   }
   // Eight attempts were all too small: the family counts as failed and `names` stays empty.
   family.listStatus = -1;
}

// Text queries answer -1 with the size needed when the buffer is too small. Calls
// `query(buffer, &size, &status)` with a buffer of `firstSize` characters that grows while they
// do (four tries at most); on success `make(text, length)` turns the text up to its terminator
// into the value.
template <class tChar, class tValue, class tQuery, class tMake>
tAnswer<tValue> queryGrowing(size_t firstSize, tQuery query, tMake make) {
   tAnswer<tValue> answer;
   std::vector<tChar> buffer(firstSize);
   for (int attempt = 0; attempt < 4; ++attempt) {
      // `size` goes in as the room offered and comes back as the room needed, so it is set anew
      // from the buffer for each try.
      uint32_t size = static_cast<uint32_t>(buffer.size());
      int32_t status = 0;
      query(buffer.data(), &size, &status);
      if (status == -1 && size > buffer.size()) {
         buffer.resize(size);
         continue;
      }
      answer.status = status;
      if (status >= 0) {
         size_t n = 0;
         // The length comes from the terminator and not from `size`; the bound ends the scan when
         // the buffer holds no terminator.
         while (n < buffer.size() && buffer[n] != 0) {
            ++n;
         }
         answer.value = make(buffer.data(), n);
      }
      return answer;
   }
   answer.status = -1;
   return answer;
}

template <class tTextFunction>
tAnswer<std::string> queryText(tTextFunction textFunction, KrJexFinderHandle handle,
                               const std::string& name) {
   return queryGrowing<char, std::string>(
       kFirstTextSize,
       [&](char* text, uint32_t* size, int32_t* status) {
          textFunction(handle, name.c_str(), text, size, status);
       },
       [](const char* text, size_t length) { return std::string(text, length); });
}

tAnswer<tSlotPath> querySlotPath(KrJexFinderHandle handle, const std::string& name) {
   uint8_t rootBus = 0;
   return queryGrowing<char, tSlotPath>(
       kFirstTextSize,
       [&](char* text, uint32_t* size, int32_t* status) {
          // Cleared before each try, so a bus number written by a try that was too small cannot
          // reach the result. The second lambda reads `rootBus` by reference, after the successful
          // call has set it.
          rootBus = 0;
          KrPxiControllerFinder_GetControllerSlotPath(handle, name.c_str(), &rootBus, text, size,
                                                      status);
       },
       [&](const char* text, size_t length) {
          return tSlotPath{rootBus, std::string(text, length)};
       });
}

tAnswer<std::string> queryDescriptionFile(KrJexFinderHandle handle, const std::string& name) {
   // Sizes here count KrJexWChar units, not bytes; the path becomes UTF-8 only once its full
   // length is known.
   return queryGrowing<KrJexWChar, std::string>(
       260,
       [&](KrJexWChar* path, uint32_t* length, int32_t* status) {
          KrPxiControllerFinder_GetControllerIniFile(handle, name.c_str(), path, length, status);
       },
       [](const KrJexWChar* path, size_t length) { return toUtf8(path, length); });
}

tDeviceFacts collectController(KrJexFinderHandle handle, const std::string& name) {
   tDeviceFacts device;
   device.name = name;
   device.slotPath = querySlotPath(handle, name);
   device.vendor = queryText(KrPxiControllerFinder_GetControllerVendorName, handle, name);
   device.model = queryText(KrPxiControllerFinder_GetControllerModelName, handle, name);

   int32_t status = 0;
   uint32_t type = 0;
   KrPxiControllerFinder_GetControllerType(handle, name.c_str(), &type, &status);
   device.controllerType.status = status;
   // A positive status still carries a value, so only negative ones leave it empty. The status is
   // kept in both cases.
   if (status >= 0) {
      device.controllerType.value = type;
   }

   // Reset before each direct call, so that the outcome of the query before is not handed in.
   status = 0;
   std::vector<uint8_t> map(KRJEXFU_IDSEL_MAP_SIZE, 0);
   KrPxiControllerFinder_GetControllerIDSELMap(handle, name.c_str(), map.data(), &status);
   device.idselMap.status = status;
   if (status >= 0) {
      // The zeroed map is stored only on success; after a failure the value stays empty and cannot
      // pass for a map of zeros.
      device.idselMap.value = map;
   }

   device.descriptionFile = queryDescriptionFile(handle, name);

   status = 0;
   tLinkStats stats;
   KrPxiControllerFinder_GetConnectionStats(handle, name.c_str(), &stats.first, &stats.second,
                                            &status);
   device.linkStats.status = status;
   if (status >= 0) {
      device.linkStats.value = stats;
   }
   return device;
}

// The controller-only facts keep their defaults here, status 0 without a value, so output code has
// to choose its fields by family and not by status.
tDeviceFacts collectUpstreamBoard(KrJexFinderHandle handle, const std::string& name) {
   tDeviceFacts device;
   device.name = name;
   device.slotPath = querySlotPath(handle, name);
   device.vendor = queryText(KrPxiUpstreamJexFinder_GetUpstreamJexVendorName, handle, name);
   device.model = queryText(KrPxiUpstreamJexFinder_GetUpstreamJexModelName, handle, name);
   device.serialNumber = queryText(KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber, handle, name);
   return device;
}

} // namespace

// Devices are appended, so `facts` should arrive with empty lists. A failed list call leaves
// `names` empty, and the family then ends with no devices and a negative listStatus.
void collectFacts(tSystemFacts& facts) {
   KrJexFinderHandle controllers = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&controllers, &status);
   facts.controllers.initializeStatus = status;
   if (status >= 0) {
      std::vector<std::string> names;
      listNames(KrPxiControllerFinder_GetControllerList, controllers, facts.controllers, names);
      for (const auto& name : names) {
         facts.controllers.devices.push_back(collectController(controllers, name));
      }
   }

   KrJexFinderHandle upstream = nullptr;
   status = 0;
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   facts.upstreamBoards.initializeStatus = status;
   if (status >= 0) {
      std::vector<std::string> names;
      listNames(KrPxiUpstreamJexFinder_GetUpstreamJexList, upstream, facts.upstreamBoards, names);
      for (const auto& name : names) {
         facts.upstreamBoards.devices.push_back(collectUpstreamBoard(upstream, name));
      }
      KrPxiUpstreamJexFinder_Finalize();
   }
   // `status` now belongs to the upstream family, so the stored initializeStatus decides. The
   // controller family is finalised last, and only if its initialisation succeeded.
   if (facts.controllers.initializeStatus >= 0) {
      KrPxiControllerFinder_Finalize();
   }
}

} // namespace nKrjexfuTool
