// What the public interface answers about the found devices, collected once and then printed
// as text, as a JSON document or as a tree.
#pragma once

#include "pci/linkHealth.h"
#include "pci/pciSelect.h"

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

struct tPciIds {
   uint16_t vendor = 0;
   uint16_t device = 0;
};

struct tDeviceFacts {
   std::string name;
   // The top bridge: its place, from the location that ends the name ("04/00/0"), and its
   // identifiers from the PCI hierarchy of the same machine.
   std::optional<tPciAddress> topBridge;
   std::optional<tPciIds> topBridgeIds;
   // The PCI Express link at the top bridge, and for an upstream board at its external bridge
   // (the end of its slot path, where the cable leaves), from the same machine's hierarchy.
   std::optional<tLinkHealth> link;
   std::optional<tPciAddress> externalBridge;
   std::optional<tLinkHealth> cableLink;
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
   size_t found = 0;       // devices the list gave, before -s and -d chose among them
   int32_t listStatus = 0; // only meaningful when initializeStatus is not negative
   std::vector<tDeviceFacts> devices;

   bool failed() const { return initializeStatus < 0 || listStatus < 0; }
   int32_t status() const { return initializeStatus < 0 ? initializeStatus : listStatus; }
};

// A description folder that could not be read, for the family whose kinds live there.
struct tFolderTrouble {
   std::string folder; // empty when the base directory is unknown
   int32_t code = 0;
   bool controllers = false; // the folder of the remote controller kinds
};

// What the library makes of the machine's description files.
struct tDescriptionFacts {
   size_t foldersRead = 0; // folders listed; the counts below are of their files
   size_t files = 0;
   size_t skipped = 0;
   std::vector<tFolderTrouble> troubles;
};

struct tSystemFacts {
   std::string system;     // the virtual system file, or what the library uses without one
   std::string systemFile; // the file itself; empty for the machine as it is
   int32_t loadStatus = 0; // of an explicit --system file
   bool selected = false;  // -s or -d chose among the devices
   std::optional<tDescriptionFacts> descriptions;
   tFamilyFacts controllers;
   tFamilyFacts upstreamBoards;
};

// Asks the library, through its exported functions only, everything it answers about the
// devices of both families. Initialises and finalises both families.
void collectFacts(tSystemFacts& facts);

} // namespace nKrjexfuTool
