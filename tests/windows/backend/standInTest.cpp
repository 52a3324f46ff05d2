// The stand-in krpxibaf.dll as krjexfu binds it: by ordinal only, no names, and the PCI
// hierarchy of the system file that KRJEXFU_SYSTEM names, read at the first initialisation.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using tInitialize = int32_t (*)();
using tFindBridgesById = int32_t (*)(uint32_t*, uint32_t*, uint16_t, uint16_t);
using tGetBridgeLocation = int32_t (*)(uint32_t, uint8_t*, uint8_t*, uint8_t*);
using tOpenFunction = int32_t (*)(uint32_t*, uint32_t, uint32_t, uint8_t);
using tGetFunctionIds = int32_t (*)(uint32_t, uint16_t*, uint16_t*, uint16_t*, uint16_t*);
using tGetBridgeProperty = int32_t (*)(uint32_t, uint32_t, uint32_t*);
using tGetRootBuses = int32_t (*)(uint8_t*, uint32_t*);
using tGetParentBridge = int32_t (*)(uint32_t*, uint8_t);

// Looks up an export by number: MAKEINTRESOURCEA puts the ordinal where GetProcAddress otherwise
// expects a name. Nothing checks that tFunction fits the export, so the caller has to pair type
// and ordinal correctly. An unknown ordinal gives null, which the caller must test before calling.
template <class tFunction>
tFunction byOrdinal(HMODULE module, WORD ordinal) {
   return reinterpret_cast<tFunction>(
       reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

// Writes the text to a file in the temporary directory and returns its path, which the caller
// deletes. Binary mode keeps the bytes as given, without turning line ends into CR LF. The path
// comes back even if the file could not be opened.
std::wstring tempFile(const wchar_t* name, const char* text) {
   wchar_t temp[MAX_PATH];
   GetTempPathW(MAX_PATH, temp);
   const std::wstring path =
       std::wstring(temp) + L"krjexfu-standin-" + std::to_wstring(GetCurrentProcessId()) + name;
   FILE* f = _wfopen(path.c_str(), L"wb");
   if (f != nullptr) {
      std::fwrite(text, 1, std::strlen(text), f);
      std::fclose(f);
   }
   return path;
}

// The steps form one test because the module keeps its state between calls: refused before
// initialisation, failed on a bad file, initialised from a good one, then queried and finalised.
// Reordering them changes what the calls return.
TEST(StandInBridgeAccess, AnswersByOrdinalFromTheSystemFile) {
   // This is well-formed JSON; what breaks the format is the unknown entry inside "pci".
   const std::wstring broken =
       tempFile(L"-broken.json", "{ \"format\": 1, \"pci\": { \"typo\": 1 } }");
   // Bus numbers are hexadecimal in "at" but decimal in "secondaryBus". The function at 0a:00.0
   // therefore sits on bus 10, behind the bridge 00:1c.0, and leads on to bus 11.
   const std::wstring system = tempFile(L"-system.json", R"({
     "format": 1,
     "pci": {
       "functions": [
         { "at": "00:1c.0", "id": "8086:2448", "secondaryBus": 10 },
         { "at": "00:1d.0", "id": "8086:2448", "secondaryBus": 20 },
         { "at": "0a:00.0", "id": "10b5:8111", "subsystem": "1093:7222", "secondaryBus": 11 }
       ],
       "faults": [ { "op": "getParentBridge", "bus": 0, "code": -313099 } ]
     }
   })");

   HMODULE module = LoadLibraryW(L"krpxibaf.dll");
   ASSERT_NE(module, nullptr);
   EXPECT_EQ(GetProcAddress(module, "krpxibafInitializeBridgeAccess"), nullptr)
       << "the functions have no exported names";

   auto initialize = byOrdinal<tInitialize>(module, 1023);
   auto finalize = byOrdinal<tInitialize>(module, 1024);
   auto findBridgesById = byOrdinal<tFindBridgesById>(module, 1003);
   auto getBridgeLocation = byOrdinal<tGetBridgeLocation>(module, 1009);
   auto openFunction = byOrdinal<tOpenFunction>(module, 1002);
   auto getFunctionIds = byOrdinal<tGetFunctionIds>(module, 1011);
   auto getBridgeProperty = byOrdinal<tGetBridgeProperty>(module, 1022);
   auto getRootBuses = byOrdinal<tGetRootBuses>(module, 1014);
   auto getParentBridge = byOrdinal<tGetParentBridge>(module, 1006);
   ASSERT_TRUE(initialize && finalize && findBridgesById && getBridgeLocation && openFunction &&
               getFunctionIds && getBridgeProperty && getRootBuses && getParentBridge);

   uint32_t handles[4] = {};
   uint32_t count = 4;
   // Only the sign is checked, not the code. `count` goes in as the capacity 4 and is used again
   // below without being set anew.
   EXPECT_LT(findBridgesById(handles, &count, 0x10B5, 0x8111), 0) << "not initialised yet";

   ASSERT_EQ(_wputenv_s(L"KRJEXFU_SYSTEM", broken.c_str()), 0);
   EXPECT_EQ(initialize(), -313009) << "a file that does not follow the format";

   // No finalize comes between the two calls, so the failed attempt must not have left the module
   // initialised with the broken file.
   ASSERT_EQ(_wputenv_s(L"KRJEXFU_SYSTEM", system.c_str()), 0);
   ASSERT_EQ(initialize(), 0) << "the next initialisation reads the file again";

   // The fill pattern makes an unwanted write visible, since the call must leave the array alone
   // when the room is too small.
   uint32_t one[1] = {0xAAAAAAAAu};
   uint32_t room = 1;
   EXPECT_EQ(findBridgesById(one, &room, 0x8086, 0x2448), -313002) << "two bridges, room for one";
   EXPECT_EQ(room, 2u) << "the count it needs";
   EXPECT_EQ(one[0], 0xAAAAAAAAu) << "nothing written";
   room = 2;
   ASSERT_EQ(findBridgesById(handles, &room, 0x8086, 0x2448), 0) << "asked again with that room";
   ASSERT_EQ(room, 2u);
   EXPECT_NE(handles[0], handles[1]);

   // One of the three functions has this id, so the capacity turns into 1 and handles[0] now
   // stands for the bridge at 0a:00.0 instead of a 2448 one.
   ASSERT_EQ(findBridgesById(handles, &count, 0x10B5, 0x8111), 0);
   ASSERT_EQ(count, 1u);
   uint8_t bus = 0, device = 0, function = 0;
   ASSERT_EQ(getBridgeLocation(handles[0], &bus, &device, &function), 0);
   EXPECT_EQ(bus, 0x0A);
   EXPECT_EQ(device, 0);
   EXPECT_EQ(function, 0);

   uint32_t handle = 0;
   // Opens by location the same function that was just found by id, so both ways have to lead to
   // the same entry.
   ASSERT_EQ(openFunction(&handle, 0x0A, 0, 0), 0);
   uint16_t vendor = 0, deviceId = 0, subVendor = 0, subsystem = 0;
   ASSERT_EQ(getFunctionIds(handle, &vendor, &deviceId, &subVendor, &subsystem), 0);
   EXPECT_EQ(vendor, 0x10B5);
   EXPECT_EQ(deviceId, 0x8111);
   EXPECT_EQ(subVendor, 0x1093);
   EXPECT_EQ(subsystem, 0x7222);
   uint32_t secondary = 0;
   // The expected 11 is the "secondaryBus" of the entry at 0a:00.0.
   ASSERT_EQ(getBridgeProperty(handle, 3, &secondary), 0);
   EXPECT_EQ(secondary, 11u);
   // The file lists only device 0 on bus 0x0A, so device 1 is empty.
   EXPECT_EQ(openFunction(&handle, 0x0A, 1, 0), -313003) << "no function answers there";

   // Buses 10, 11 and 20 each lie behind a bridge, which leaves bus 0 as the only root. Starting
   // from 0xFF shows that the 0 was really written.
   uint8_t roots[1] = {0xFF};
   uint32_t rootCount = 1;
   ASSERT_EQ(getRootBuses(roots, &rootCount), 0);
   EXPECT_EQ(rootCount, 1u);
   EXPECT_EQ(roots[0], 0);

   uint32_t parent = 0;
   // Bus 0x0A is 10, the secondary bus of 00:1c.0, so that bridge has to be the parent.
   ASSERT_EQ(getParentBridge(&parent, 0x0A), 0);
   ASSERT_EQ(getBridgeLocation(parent, &bus, &device, &function), 0);
   EXPECT_EQ(bus, 0);
   EXPECT_EQ(device, 0x1C);
   // The fault is tied to bus 0, which is why the same function succeeded for bus 0x0A just
   // before.
   EXPECT_EQ(getParentBridge(&parent, 0), -313099) << "the fault of the system file";

   // Has to come before FreeLibrary, after which the function pointers no longer point to loaded
   // code.
   EXPECT_EQ(finalize(), 0);
   FreeLibrary(module);
   _wputenv_s(L"KRJEXFU_SYSTEM", L"");
   DeleteFileW(broken.c_str());
   DeleteFileW(system.c_str());
}

} // namespace
