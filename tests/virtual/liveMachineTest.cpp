// The machine as it is on a Linux host: the settings file, the serial number of a configuration
// space, and the machine assembled from folders shaped like /sys.
#include <gtest/gtest.h>

#include <cstdlib>

#include "krapal/os/virtual/liveMachine.h"
#include "krjexfu/virtual_system.h"
#include "shared/liveSysfs.h"

using namespace nKRJEX_3_0::nVirtual;
using nLiveSysfs::cHostFolders;
using nLiveSysfs::tFunction;

namespace {

// The name of a parameterized test holds a slash, as in AreReadOrRefusedWithFileAndLine/Complete.
// It is replaced because the name is handed to cHostFolders, where a slash would read as a path
// separator. Call this only while a test is current, as GoogleTest has no test info otherwise.
std::string currentTestName() {
   std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
   for (char& c : name) {
      if (c == '/') {
         c = '_';
      }
   }
   return name;
}

// Points KRJEXFU_SYSFS and KRJEXFU_CONFIG at the test's folders for its duration.
class LiveMachine : public ::testing::Test {
protected:
   // GoogleTest constructs the fixture when its test is already the current one, so the name is
   // available here.
   LiveMachine() : host_(currentTestName()) {}
   void SetUp() override {
      remember("KRJEXFU_SYSFS", host_.sys().string());
      remember("KRJEXFU_CONFIG", host_.settings().string());
   }
   // A variable that was not set before is removed again, not left as an empty string, since the
   // two can mean different things to the code that reads it.
   void TearDown() override {
      for (const auto& [name, value] : saved_) {
         if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
         } else {
            ::unsetenv(name.c_str());
         }
      }
   }
   // Copies the old value into a string before setenv runs, because the pointer from getenv may
   // not survive the change.
   void remember(const std::string& name, const std::string& value) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
   }
   // Tests write their settings and add their functions first, then call this. A fault is reported
   // with its text, but the system is returned all the same.
   cVirtualSystem assemble() {
      cVirtualSystem system;
      std::string error;
      EXPECT_TRUE(assembleLiveMachine(system, error)) << error;
      return system;
   }
   // Returns "(none)" if the registry has no Path value, which keeps that case apart from a Path
   // that is empty.
   std::string basePath(const cVirtualSystem& system) {
      const tRegistryValue* v = system.registry().findValue(kLiveBaseKey, "Path");
      if (v == nullptr) {
         return "(none)";
      }
      // The value is stored as UTF-16 with the low byte first, so the bytes 2F 00 become a slash.
      // The loop condition ignores an odd byte at the end.
      std::u16string wide;
      for (size_t i = 0; i + 1 < v->data.size(); i += 2) {
         wide.push_back(char16_t(v->data[i] | v->data[i + 1] << 8));
      }
      // Registry strings carry their terminating zero in the data, and it would otherwise end up
      // in the text compared.
      while (!wide.empty() && wide.back() == 0) {
         wide.pop_back();
      }
      return utf16ToUtf8(wide);
   }
   cHostFolders host_;
   // What remember() found, in the order of its calls. No value means that the variable was not
   // set.
   std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---- The settings file ---------------------------------------------------------------------

struct tSettingsCase {
   const char* name;
   const char* text;
   const char* error; // the fault's text after "FILE", or null: read
   const char* path;  // the base as read (relative to the settings' folder: "@/...")
   uint32_t domain;
   // Counts drivers, not classes: three classes spread over two drivers give 2. Like path and
   // domain, it is not looked at if error is set.
   size_t drivers;
};

void PrintTo(const tSettingsCase& c, std::ostream* os) {
   *os << c.name;
}

const tSettingsCase kSettings[] = {
    {"Complete",
     "[Descriptions]\nPath = /opt/kr/           ; the base directory\n"
     "[Interfaces]\n; a kernel driver\nkrlink = {DFC32E22-044D-41A4-831C-A68E8740CC0B}\n"
     "[PCI]\nDomain = 0\n",
     nullptr, "/opt/kr/", 0, 1},
    {"NoPath", "[PCI]\nDomain = 2\n", nullptr, "", 2, 0},
    {"EmptyPath", "[Descriptions]\nPath =\n", nullptr, "", 0, 0},
    {"PathWithoutSlash", "[descriptions]\npath=/opt/kr\n", nullptr, "/opt/kr/", 0, 0},
    {"RelativePath", "[Descriptions]\nPath = kr\r\n", nullptr, "@/kr/", 0, 0},
    {"HexDomain", "[PCI]\nDomain = 0x10000\n", nullptr, "", 0x10000, 0},
    {"TwoClassesAndTwoDrivers",
     "[Interfaces]\na = {DFC32E22-044D-41A4-831C-A68E8740CC0B}, "
     "{0D8FF6E6-A5E6-4624-88A3-4ECF341AC18F}\nb = {0CF2A7C6-A390-44EF-9FAC-B9F44A04C15F}\n",
     nullptr, "", 0, 2},
    {"LineWithoutEquals", "[Descriptions]\nPath /opt/kr/\n", ":2: neither [SECTION]", "", 0, 0},
    {"KeyBeforeSection", "; x\nPath = /opt\n", ":2: the key Path stands before the first section",
     "", 0, 0},
    {"UnknownSection", "[Descriptions]\nPath=/x/\n[Interface]\n", ":3: unknown section [Interface]",
     "", 0, 0},
    {"UnknownKey", "[Descriptions]\nBase = /x/\n", ":2: unknown key Base", "", 0, 0},
    {"OpenHeader", "[PCI\n", ":1: a section header is written [NAME]", "", 0, 0},
    {"DomainNoNumber", "[PCI]\nDomain = 0\nDomain = zero\n", ":3: Domain zero is no number", "", 0,
     0},
    {"ClassNoGuid", "[Interfaces]\n\nkrlink = {DFC32E22-044D}\n",
     ":3: {DFC32E22-044D} is no interface class", "", 0, 0},
    {"DriverWithoutClass", "[Interfaces]\nkrlink = ; none yet\n",
     ":2: the driver krlink is mapped to no interface class", "", 0, 0},
};

// Inherits the folders and the environment from LiveMachine, so each case works on a settings file
// of its own.
class Settings : public LiveMachine, public ::testing::WithParamInterface<tSettingsCase> {};

TEST_P(Settings, AreReadOrRefusedWithFileAndLine) {
   const tSettingsCase& c = GetParam();
   host_.writeSettings(c.text);
   const std::string file = host_.settings().string();
   tLiveSettings settings;
   std::string error;
   const bool read = readLiveSettings(file, settings, error);
   if (c.error != nullptr) {
      ASSERT_FALSE(read);
      // rfind with position 0 tests for a prefix. The message must begin with the file and the
      // line, while the words after the expected part are left open.
      EXPECT_EQ(error.rfind(file + c.error, 0), 0u) << error;
      // The machine is not assembled from broken settings.
      cVirtualSystem system;
      EXPECT_FALSE(assembleLiveMachine(system, error));
      return;
   }
   ASSERT_TRUE(read) << error;
   EXPECT_TRUE(settings.fileFound);
   std::string path = c.path;
   // The table cannot know the test's folder, so "@" stands for it: "@/kr/" becomes that folder
   // followed by /kr/. A relative Path is thus taken from where the settings file lies, not from
   // the working directory.
   if (path.rfind("@", 0) == 0) {
      path = host_.settings().parent_path().string() + path.substr(1);
   }
   EXPECT_EQ(settings.path, path);
   EXPECT_EQ(settings.domain, c.domain);
   EXPECT_EQ(settings.interfaces.size(), c.drivers);
}

// Names each case after its first field, which must therefore be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Settings, ::testing::ValuesIn(kSettings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveMachine, ADriverMappedToTwoClassesKeepsTheirOrder) {
   // The classes are separated by a space here and by a comma in the table above; both are
   // accepted. The second controller's class is written first, so that an order other than that of
   // the file would show.
   host_.writeSettings(std::string("[Interfaces]\nkrlink = ") + nLiveSysfs::kSecondControllerClass +
                       " " + nLiveSysfs::kLinkClass + "\n");
   tLiveSettings settings;
   std::string error;
   ASSERT_TRUE(readLiveSettings(host_.settings().string(), settings, error)) << error;
   ASSERT_EQ(settings.interfaces.size(), 1u);
   EXPECT_EQ(settings.interfaces[0].driver, "krlink");
   ASSERT_EQ(settings.interfaces[0].classes.size(), 2u);
   EXPECT_EQ(settings.interfaces[0].classes[0], *parseGuid(nLiveSysfs::kSecondControllerClass));
   EXPECT_EQ(settings.interfaces[0].classes[1], *parseGuid(nLiveSysfs::kLinkClass));
}

TEST_F(LiveMachine, AMissingSettingsFileIsNoErrorAndAFolderIsOne) {
   tLiveSettings settings;
   std::string error;
   // Nothing has written the file yet. Reading succeeds with fileFound false and an empty path.
   ASSERT_TRUE(readLiveSettings(host_.settings().string(), settings, error)) << error;
   EXPECT_FALSE(settings.fileFound);
   EXPECT_TRUE(settings.path.empty());
   // Puts a folder where the file should be, so the path exists but cannot be read as settings.
   std::filesystem::create_directories(host_.settings());
   EXPECT_FALSE(readLiveSettings(host_.settings().string(), settings, error));
   EXPECT_NE(error.find("cannot read the settings file"), std::string::npos) << error;
}

// ---- The serial number ---------------------------------------------------------------------

TEST(DeviceSerialNumber, FromTheCapabilityWhereTheSpaceHoldsIt) {
   // The last field is the serial number that configOf writes into the space. It is expected back
   // as 16 hexadecimal digits, leading zeros included.
   tFunction f{"03:00.0", 0x1093, 0x75a2, 0, 0, std::nullopt, "", 0x0011223344556677ull};
   std::vector<uint8_t> full = nLiveSysfs::configOf(f, 4096);
   EXPECT_EQ(deviceSerialNumber(full.data(), full.size()), "0011223344556677");
   // Behind another capability.
   std::vector<uint8_t> second = full;
   // The top 12 bits of an extended capability's header hold the offset of the next one, the low
   // 16 bits its id: 0x14010001 is id 1 with the next at 0x140.
   nLiveSysfs::put32(second, 0x100, 0x14010001); // AER, next at 0x140
   // Id 3 is the device serial number, and a next offset of 0 ends the list.
   nLiveSysfs::put32(second, 0x140, 0x00010003);
   // The low half of the number comes first in the space, but the text begins with the high half,
   // hence 01234567 before 89ABCDEF.
   nLiveSysfs::put32(second, 0x144, 0x89ABCDEF);
   nLiveSysfs::put32(second, 0x148, 0x01234567);
   EXPECT_EQ(deviceSerialNumber(second.data(), second.size()), "0123456789ABCDEF");
   // None: cut at 256 bytes, no capability, or a list that loops.
   EXPECT_EQ(deviceSerialNumber(full.data(), 256), "");
   EXPECT_EQ(deviceSerialNumber(full.data(), 64), "");
   std::vector<uint8_t> none(4096, 0);
   EXPECT_EQ(deviceSerialNumber(none.data(), none.size()), "");
   std::vector<uint8_t> loop(4096, 0);
   // The entry names itself as its successor. The walk has to end by itself here, or the test
   // would hang.
   nLiveSysfs::put32(loop, 0x100, 0x10010001); // AER, next at 0x100 again
   EXPECT_EQ(deviceSerialNumber(loop.data(), loop.size()), "");
}

// ---- The machine ---------------------------------------------------------------------------

TEST_F(LiveMachine, NoPciFolderAndNoSettingsIsAnEmptyMachine) {
   // Removes the folder itself; the last of the machine tests covers one that exists but is empty.
   std::filesystem::remove_all(host_.sys());
   cVirtualSystem system = assemble();
   EXPECT_TRUE(system.pciFunctions().empty());
   EXPECT_TRUE(system.interfaces().empty());
   EXPECT_EQ(basePath(system), "(none)");
   EXPECT_EQ(system.rootFolder(), "/");
}

TEST_F(LiveMachine, FunctionsInterfacesAndTheBase) {
   host_.addAll(nLiveSysfs::demoMachine());
   // Path is written without its closing slash, and basePath() below expects it added. KRJEXUP
   // stands last here on purpose, as the interfaces do not follow the order of the drivers.
   host_.writeSettings(std::string("[Descriptions]\nPath = /opt/kr\n[Interfaces]\nkrlink = ") +
                       nLiveSysfs::kLinkClass + " " + nLiveSysfs::kSecondControllerClass +
                       "\nKRJEXUP = " + nLiveSysfs::kUpstreamClass + "\n");
   cVirtualSystem system = assemble();
   EXPECT_EQ(system.pciFunctions().size(), nLiveSysfs::demoMachine().size());
   const tPciFunction* bridge = system.findFunction({2, 0, 0});
   ASSERT_NE(bridge, nullptr);
   EXPECT_EQ(bridge->subsystemId, 0x75a1); // from its capability
   EXPECT_FALSE(bridge->subsystemBeyondConfig);
   EXPECT_EQ(basePath(system), "/opt/kr/");
   // The link device stands in both classes of its driver; the host board's device in one, with
   // its serial number. Drivers without a map give no interface.
   const std::string devices = host_.sys().string() + "/bus/pci/devices/";
   // One interface for the device at 03:00.0 and two for the one at 05:00.0, whose driver is
   // mapped to two classes. The former comes first although its driver is the last in the
   // settings.
   ASSERT_EQ(system.interfaces().size(), 3u);
   const tDeviceInterface& upstream = system.interfaces()[0];
   EXPECT_EQ(upstream.classGuid, *parseGuid(nLiveSysfs::kUpstreamClass));
   EXPECT_EQ(upstream.path, devices + "0000:03:00.0");
   const tRegistryValue* serial =
       upstream.hardwareKey.findValue("DeviceProperties", "serialNumber");
   ASSERT_NE(serial, nullptr);
   EXPECT_EQ(serial->type, nKRJEX_3_0::nKRAPAL000::nOs::kRegSz);
   for (size_t i : {size_t(1), size_t(2)}) {
      const tDeviceInterface& link = system.interfaces()[i];
      EXPECT_EQ(link.path, devices + "0000:05:00.0");
      // Within one device the order is that of the classes in the settings: the link class at
      // index 1, the second controller's at index 2.
      EXPECT_EQ(link.classGuid,
                *parseGuid(i == 1 ? nLiveSysfs::kLinkClass : nLiveSysfs::kSecondControllerClass));
      ASSERT_TRUE(link.function.has_value());
      EXPECT_EQ(*link.function, (tPciLocation{5, 0, 0}));
      // A device without a serial number has no such value at all, not an empty one.
      EXPECT_EQ(link.hardwareKey.findValue("DeviceProperties", "serialNumber"), nullptr);
      ASSERT_TRUE(link.driver.has_value());
      // The interface does have a driver, but one that refuses every open with this error, so the
      // device can be listed and not opened.
      EXPECT_EQ(link.driver->openError, kLiveDeviceOpenError);
   }
   std::string why;
   EXPECT_TRUE(system.validate(why)) << why;
}

TEST_F(LiveMachine, ConfigurationSpacesCutAt64Bytes) {
   // 64 bytes are the standard header alone, which is what Linux lets an unprivileged reader see
   // of a configuration space.
   host_.addAll(nLiveSysfs::demoMachine(), 64);
   cVirtualSystem system = assemble();
   const tPciFunction* bridge = system.findFunction({2, 0, 0});
   ASSERT_NE(bridge, nullptr);
   // The bridge's subsystem id stands in a capability behind the header. The 0 means not known
   // here, and subsystemBeyondConfig is what tells it from an id that is really 0.
   EXPECT_EQ(bridge->subsystemId, 0);
   EXPECT_TRUE(bridge->subsystemBeyondConfig);
   // A bridge without a subsystem capability at all is no such case; nor is a device.
   const tPciFunction* plain = system.findFunction({0, 0x1c, 0});
   ASSERT_NE(plain, nullptr);
   EXPECT_TRUE(plain->subsystemBeyondConfig); // its list (at 0x40) lies past 64 bytes too
   const tPciFunction* device = system.findFunction({3, 0, 0});
   ASSERT_NE(device, nullptr);
   // An ordinary device has its subsystem id within the header, so the cut loses nothing and the
   // flag stays false.
   EXPECT_FALSE(device->subsystemBeyondConfig);
   EXPECT_EQ(device->subsystemId, 0x75a1);
}

TEST_F(LiveMachine, ADomainTheBusDoesNotHoldNamesTheSetting) {
   // The only function lies in domain 0, so Domain = 1 selects nothing. That is an error and not
   // an empty machine, because the setting was given and the bus does hold functions.
   host_.add({"00:00.0", 0x8086, 0x2440, 0, 0, std::nullopt, "", std::nullopt});
   host_.writeSettings("[PCI]\nDomain = 1\n");
   cVirtualSystem system;
   std::string error;
   EXPECT_FALSE(assembleLiveMachine(system, error));
   EXPECT_NE(error.find("holds no function in PCI domain 0001"), std::string::npos) << error;
   // The message has to name the key, the section and the file, so that the user finds the setting
   // to change.
   EXPECT_NE(error.find("Domain in the section [PCI] of " + host_.settings().string()),
             std::string::npos)
       << error;
}

TEST_F(LiveMachine, AnEmptyPciFolderIsAMachineWithoutFunctions) {
   cVirtualSystem system = assemble();
   EXPECT_TRUE(system.pciFunctions().empty());
}

} // namespace

namespace {

// The example that the package installs reads as it says: as shipped it sets nothing; with its
// example lines taken in, each key is read.
TEST_F(LiveMachine, ThePackagedExampleReads) {
   // Read from the source tree, whose path the build passes in as a macro.
   const std::string example = std::string(KRJEXFU_SOURCE_DIR) + "/cmake/debian/krjexfu.conf";
   tLiveSettings settings;
   std::string error;
   ASSERT_TRUE(readLiveSettings(example, settings, error)) << error;
   EXPECT_TRUE(settings.fileFound);
   EXPECT_TRUE(settings.path.empty());
   EXPECT_TRUE(settings.interfaces.empty());
   std::ifstream in(example);
   std::string text, line;
   while (std::getline(in, line)) {
      // Only these three keys lose their semicolon. The section headers are copied as they are, so
      // they must stand uncommented in the example, or the keys would be refused as standing
      // before the first section.
      if (line.rfind(";Path", 0) == 0 || line.rfind(";krlink", 0) == 0 ||
          line.rfind(";Domain", 0) == 0) {
         line.erase(0, 1);
      }
      text += line + "\n";
   }
   host_.writeSettings(text);
   ASSERT_TRUE(readLiveSettings(host_.settings().string(), settings, error)) << error;
   EXPECT_EQ(settings.path, "/opt/kr/");
   ASSERT_EQ(settings.interfaces.size(), 1u);
   EXPECT_EQ(settings.interfaces[0].classes.size(), 1u);
   // Shows that the Domain line was read, which the number alone could not if it equals the
   // default of 0.
   EXPECT_TRUE(settings.domainGiven);
}

} // namespace

namespace {

// Has the plain function signature the debug sink takes. context is the vector that collects the
// messages and must outlive the time the sink is set.
void collect(const char* text, void* context) {
   static_cast<std::vector<std::string>*>(context)->push_back(text);
}

std::string loadMessage() {
   // The text is the calling thread's message, so this must run on the thread that triggered the
   // load.
   char text[4096];
   int32_t status = 0;
   KrVirtualSystem_GetLoadMessage(text, sizeof text, &status);
   return text;
}

// A broken settings file fails every Initialize with the reason told once, as a broken system
// file does; the mended file is the machine at the next Initialize.
TEST_F(LiveMachine, ABrokenSettingsFileFailsUntilItIsMended) {
   namespace nOs = nKRJEX_3_0::nKRAPAL000::nOs;
   std::vector<std::string> told;
   // Set before the first load, so that its message is caught.
   nOs::setDebugOutputSink(collect, &told);
   host_.writeSettings("[Descriptions]\nPath = /opt/kr/\n[PCI\n");
   resetToEnvironment();
   EXPECT_EQ(nOs::machineState().status, KRJEXFU_LIVE_MACHINE_INVALID);
   // Asked twice on purpose: the status repeats, but told must still hold a single message.
   EXPECT_EQ(nOs::machineState().status, KRJEXFU_LIVE_MACHINE_INVALID);
   ASSERT_EQ(told.size(), 1u);
   // Told as compilers locate a fault, and kept as the thread's load message for a caller.
   const std::string reason = host_.settings().string() + ":3: a section header";
   EXPECT_EQ(told[0].rfind(reason, 0), 0u) << told[0];
   EXPECT_EQ(loadMessage().rfind(reason, 0), 0u) << loadMessage();
   EXPECT_EQ(basePath(installedSystem()), "(none)"); // the machine stays empty
   host_.writeSettings("[Descriptions]\nPath = /opt/kr/\n");
   // There is no reset between mending the file and this call, so a failed load is tried again and
   // not remembered.
   EXPECT_EQ(nOs::machineState().status, 0);
   EXPECT_EQ(loadMessage(), "") << "a machine read clears the message";
   EXPECT_EQ(basePath(installedSystem()), "/opt/kr/");
   // The sink holds a pointer to the local vector, so it is taken out before the vector goes.
   nOs::setDebugOutputSink(nullptr, nullptr);
   // Leaves no machine from this test's folders installed for the tests that follow.
   installEmptySystem();
}

} // namespace
