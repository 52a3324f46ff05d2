// The fuzz targets' walk over the exported interface: both families initialised, listed, and
// every query asked of every name found, with the answers written down as one transcript. Along
// the way it checks what the interface promises whatever the machine: a text that does not fit
// gives -1 and the size it needs, and fits in exactly that size with the same answer; an error
// on entry writes nothing; a finalised handle is no live handle. A broken promise traps.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "krjexfu/krjexfu.h"

namespace nKrFuzz {

// Drives the exported C interface through a full life cycle and records the answers as text,
// trapping through check when a result breaks a rule. exportedPass starts both families and hands
// each handle to listNames; the names found go to controllerAnswers or upstreamAnswers, which
// build one transcript line each from the query helpers. The order matters: names come from a live
// handle, queries need both, and finalising comes last so that the old handles can be tried once
// more.
inline void check(bool condition) {
   if (!condition) {
      __builtin_trap();
   }
}

constexpr int32_t kBufferTooSmall = -1;
constexpr int32_t kNotALiveHandle = -3;
// Buffers are filled with this before a call. Being nonzero, it cannot pass for a terminator the
// query failed to write.
constexpr uint8_t kFill = 0x5A;

using tNarrowQuery = void (*)(KrJexFinderHandle, const char*, char*, uint32_t*, int32_t*);

// A text query: with a large buffer, then with exactly the size it asks for, then one short.
inline std::string narrowText(tNarrowQuery query, KrJexFinderHandle handle, const char* name) {
   std::vector<char> big(4096, char(kFill));
   uint32_t size = uint32_t(big.size());
   int32_t status = 0;
   query(handle, name, big.data(), &size, &status);
   std::string answer = " " + std::to_string(status);
   // Too small is not an end here: size then holds the need, and the exact-size call below must
   // succeed with it. Other errors leave nothing to compare.
   if (status < 0 && status != kBufferTooSmall) {
      return answer;
   }
   // The size counts the terminator, so an empty text needs 1 and size - 1 below cannot wrap.
   check(size >= 1);
   if (status >= 0) {
      // The size is bounded before it is used as an index, and the terminator is confirmed before
      // strlen runs. For "Korvath" the size is 8, the zero sits at index 7 and strlen gives 7; an
      // earlier zero would fail the last test.
      check(size <= big.size() && big[size - 1] == '\0' && std::strlen(big.data()) == size - 1);
      answer += " \"" + std::string(big.data()) + "\"";
   }
   // Allocated at exactly the reported size, so a write of even one byte more leaves the
   // allocation.
   std::vector<char> exact(size, char(kFill));
   uint32_t exactSize = size;
   int32_t exactStatus = 0;
   query(handle, name, exact.data(), &exactSize, &exactStatus);
   check(exactStatus >= 0 && exactSize == size && std::strlen(exact.data()) == size - 1);
   if (status >= 0) {
      check(exactStatus == status && std::string(exact.data()) == std::string(big.data()));
   }
   // The buffer keeps its full size while the call is told one less, so element 0 exists even when
   // size is 1 and the stated room is 0.
   std::vector<char> shortBuffer(size, char(kFill));
   uint32_t shortSize = size - 1;
   int32_t shortStatus = 0;
   query(handle, name, shortBuffer.data(), &shortSize, &shortStatus);
   check(shortStatus == kBufferTooSmall && shortSize == size);
   // A refused call must not leave a truncated text: its first character would replace the fill
   // here.
   check(shortBuffer[0] == char(kFill));
   return answer;
}

inline std::string slotPath(KrJexFinderHandle handle, const char* name) {
   uint8_t rootBus = 0xEE;
   char text[1024];
   uint32_t size = sizeof text;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerSlotPath(handle, name, &rootBus, text, &size, &status);
   std::string answer = " " + std::to_string(status);
   if (status >= 0) {
      check(size >= 1 && size <= sizeof text && std::strlen(text) == size - 1);
      answer += " " + std::to_string(rootBus) + " \"" + text + "\"";
      // The upstream family's entry point is the same function.
      char again[1024];
      uint32_t againSize = sizeof again;
      int32_t againStatus = 0;
      // Starts at 0 where rootBus starts at 0xEE, so the two cannot compare equal if neither call
      // writes its bus.
      uint8_t againBus = 0;
      KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath(handle, name, &againBus, again, &againSize,
                                                    &againStatus);
      check(againStatus == status && againBus == rootBus && std::strcmp(again, text) == 0);
   }
   return answer;
}

// An error on entry: the query returns at once, with nothing written.
inline void refusedOnEntry(KrJexFinderHandle handle, const char* name) {
   char text[64];
   std::memset(text, kFill, sizeof text);
   uint32_t size = sizeof text;
   // A value other than the codes tested elsewhere in this pass, so finding it unchanged shows the
   // query did not put its own error over it.
   int32_t status = -7;
   KrPxiControllerFinder_GetControllerVendorName(handle, name, text, &size, &status);
   check(status == -7 && size == sizeof text && uint8_t(text[0]) == kFill);
   uint32_t first = 0xA5A5A5A5u;
   uint32_t second = 0xA5A5A5A5u;
   KrPxiControllerFinder_GetConnectionStats(handle, name, &first, &second, &status);
   check(status == -7 && first == 0xA5A5A5A5u && second == 0xA5A5A5A5u);
}

using tListQuery = void (*)(KrJexFinderHandle, char (*)[KRJEXFU_NAME_SIZE], uint32_t*, int32_t*);

// The names of one list call; a failed call writes no count.
inline std::vector<std::string> listNames(tListQuery list, KrJexFinderHandle handle,
                                          int32_t& status) {
   // With more than 64 devices the call reports too small and the returned list is empty, so none
   // of them is queried.
   std::vector<std::array<char, KRJEXFU_NAME_SIZE>> entries(64);
   uint32_t count = uint32_t(entries.size());
   status = 0;
   // Each array entry is one fixed-size name, so the vector's storage serves as the contiguous
   // rows the C interface takes.
   list(handle, reinterpret_cast<char(*)[KRJEXFU_NAME_SIZE]>(entries.data()), &count, &status);
   std::vector<std::string> names;
   if (status == kBufferTooSmall) {
      check(count > entries.size());
   } else if (status < 0) {
      check(count == entries.size());
   } else {
      check(count <= entries.size());
      for (uint32_t i = 0; i < count; ++i) {
         // A terminator must lie within the row before the string is built, or the copy would run
         // into the next name.
         check(std::memchr(entries[i].data(), 0, KRJEXFU_NAME_SIZE) != nullptr);
         names.emplace_back(entries[i].data());
      }
   }
   return names;
}

inline std::string controllerAnswers(KrJexFinderHandle handle, const std::string& name) {
   const char* n = name.c_str();
   std::string t = "controller \"" + name + "\"";
   t += slotPath(handle, n);
   t += narrowText(&KrPxiControllerFinder_GetControllerVendorName, handle, n);
   t += narrowText(&KrPxiControllerFinder_GetControllerModelName, handle, n);
   uint32_t type = 0xA5A5A5A5u;
   int32_t status = 0;
   KrPxiControllerFinder_GetControllerType(handle, n, &type, &status);
   // The value is added only on success; on failure type may still hold its preset pattern.
   t += " type " + std::to_string(status) + (status >= 0 ? " " + std::to_string(type) : "");
   uint8_t map[KRJEXFU_IDSEL_MAP_SIZE];
   std::memset(map, kFill, sizeof map);
   status = 0;
   KrPxiControllerFinder_GetControllerIDSELMap(handle, n, map, &status);
   t += " idsel " + std::to_string(status);
   for (size_t i = 0; status >= 0 && i < sizeof map; ++i) {
      static const char digits[] = "0123456789abcdef";
      t += i == 0 ? " " : "";
      // High half first, so a map byte of 0x1f is written as "1f".
      t += digits[map[i] >> 4];
      t += digits[map[i] & 0xF];
   }
   KrJexWChar path[1024];
   uint32_t length = 1024;
   status = 0;
   KrPxiControllerFinder_GetControllerIniFile(handle, n, path, &length, &status);
   t += " ini " + std::to_string(status);
   if (status >= 0) {
      check(length >= 1 && length <= 1024 && path[length - 1] == 0);
      // Only the length enters the transcript, not the path itself; it counts KrJexWChar elements
      // including the final zero.
      t += " " + std::to_string(length);
   }
   uint32_t first = 0xA5A5A5A5u;
   uint32_t second = 0xA5A5A5A5u;
   status = 0;
   KrPxiControllerFinder_GetConnectionStats(handle, n, &first, &second, &status);
   // Written even after a failure, so outputs the call left alone show as 2779096485, which is
   // 0xA5A5A5A5.
   t += " stats " + std::to_string(status) + " " + std::to_string(first) + " " +
        std::to_string(second);
   // Uses a handle and name that came from a successful list, so the error status passed in is the
   // reason left for refusing.
   refusedOnEntry(handle, n);
   return t + "\n";
}

inline std::string upstreamAnswers(KrJexFinderHandle handle, const std::string& name) {
   const char* n = name.c_str();
   std::string t = "upstream \"" + name + "\"";
   t += slotPath(handle, n);
   t += narrowText(&KrPxiUpstreamJexFinder_GetUpstreamJexVendorName, handle, n);
   t += narrowText(&KrPxiUpstreamJexFinder_GetUpstreamJexModelName, handle, n);
   t += narrowText(&KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber, handle, n);
   return t + "\n";
}

// An empty name list can mean no device, a failed start or a failed list call; the statuses in the
// transcript tell these apart.
struct tPassResult {
   std::string transcript;
   std::vector<std::string> controllers;
   std::vector<std::string> upstreamBoards;
};

// Both families on the installed machine: initialised, each listed twice (the second list must
// repeat the first), every name asked everything, a name no device has, and finalised.
inline tPassResult exportedPass() {
   tPassResult result;
   KrJexFinderHandle controllers = nullptr;
   KrJexFinderHandle upstream = nullptr;
   int32_t status = 0;
   KrPxiControllerFinder_Initialize(&controllers, &status);
   const int32_t controllerInit = status;
   // Cleared so that the second family's start is judged by itself and not by the first one's
   // result.
   status = 0;
   KrPxiUpstreamJexFinder_Initialize(&upstream, &status);
   const int32_t upstreamInit = status;
   result.transcript =
       "init " + std::to_string(controllerInit) + " " + std::to_string(upstreamInit) + "\n";
   if (controllerInit >= 0) {
      int32_t listStatus = 0;
      result.controllers =
          listNames(&KrPxiControllerFinder_GetControllerList, controllers, listStatus);
      result.transcript += "controllers " + std::to_string(listStatus) + "\n";
      for (const std::string& name : result.controllers) {
         result.transcript += controllerAnswers(controllers, name);
      }
      // Listing again after all the queries also shows that asking them did not change the names
      // or their order. Only the signs of the two statuses must agree, so differing non-negative
      // codes pass.
      int32_t againStatus = 0;
      check(listNames(&KrPxiControllerFinder_GetControllerList, controllers, againStatus) ==
                result.controllers &&
            (againStatus < 0) == (listStatus < 0));
      char text[64];
      uint32_t size = sizeof text;
      status = 0;
      KrPxiControllerFinder_GetControllerVendorName(controllers, "no such device", text, &size,
                                                    &status);
      // With a live handle and enough room, an unknown name must give exactly -2.
      check(status == -2);
   }
   if (upstreamInit >= 0) {
      int32_t listStatus = 0;
      result.upstreamBoards =
          listNames(&KrPxiUpstreamJexFinder_GetUpstreamJexList, upstream, listStatus);
      result.transcript += "upstream " + std::to_string(listStatus) + "\n";
      for (const std::string& name : result.upstreamBoards) {
         result.transcript += upstreamAnswers(upstream, name);
      }
      int32_t againStatus = 0;
      check(listNames(&KrPxiUpstreamJexFinder_GetUpstreamJexList, upstream, againStatus) ==
                result.upstreamBoards &&
            (againStatus < 0) == (listStatus < 0));
   }
   // Finalising waits until both families have been queried, so neither is asked anything after
   // the other has gone.
   if (controllerInit >= 0) {
      KrPxiControllerFinder_Finalize();
      int32_t after = 0;
      // The variable still holds the old handle value. Besides the code tested below, listNames
      // checks that the refused call left the count at 64.
      listNames(&KrPxiControllerFinder_GetControllerList, controllers, after);
      check(after == kNotALiveHandle);
   }
   if (upstreamInit >= 0) {
      KrPxiUpstreamJexFinder_Finalize();
      int32_t after = 0;
      listNames(&KrPxiUpstreamJexFinder_GetUpstreamJexList, upstream, after);
      check(after == kNotALiveHandle);
   }
   return result;
}

} // namespace nKrFuzz
