// What the public interface answers about the found devices, collected once and then printed
// as text, as a JSON document or as a tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nKrjexfuTool {

// A value that one query of the interface gave, with the status that query reported.
template <class T>
struct tAnswer {
   int32_t status = 0;
   std::optional<T> value;
};

struct tSlotPath {
   uint8_t rootBus = 0;
   std::string text; // "E0,00,08": device * 8 + function per step, in hexadecimal
};

struct tLinkStats {
   uint32_t first = 0;
   uint32_t second = 0;
};

struct tDeviceFacts {
   std::string name;
   tAnswer<tSlotPath> slotPath;
   tAnswer<std::string> vendor;
   tAnswer<std::string> model;
   // Remote controllers only.
   tAnswer<uint32_t> controllerType;
   tAnswer<std::vector<uint8_t>> idselMap;
   tAnswer<std::string> descriptionFile;
   tAnswer<tLinkStats> linkStats;
   // Upstream boards only.
   tAnswer<std::string> serialNumber;
};

struct tFamilyFacts {
   int32_t initializeStatus = 0;
   int32_t listStatus = 0; // only meaningful when initializeStatus is not negative
   std::vector<tDeviceFacts> devices;

   bool failed() const { return initializeStatus < 0 || listStatus < 0; }
   int32_t status() const { return initializeStatus < 0 ? initializeStatus : listStatus; }
};

struct tSystemFacts {
   std::string system;     // the virtual system file, or what the library uses without one
   int32_t loadStatus = 0; // of an explicit --system file
   tFamilyFacts controllers;
   tFamilyFacts upstreamBoards;
};

// Asks the library, through its exported functions only, everything it answers about the
// devices of both families. Initialises and finalises both families.
void collectFacts(tSystemFacts& facts);

} // namespace nKrjexfuTool
