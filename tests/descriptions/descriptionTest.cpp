/*
 * Checks how description files become objects: a controller or upstream board opens an INI file,
 * validates its keys and builds a tree of component nodes from sections named after their parents.
 * Most tests take an example file, edit some lines, write it to the test folder and compare the
 * status code, the reporting unit and the resulting tree. Others read a single node directly from
 * an open INI file to test codes, numbers and limits. The last groups bound what one file may cost
 * in depth, nodes, bytes and allocations, and use the allocation hooks to show that nothing is
 * left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ini/testFolder.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "pxiHardwareDatabase/cJexComponentNode.h"
#include "pxiHardwareDatabase/cPxi1RemoteControllerIni.h"
#include "pxiHardwareDatabase/cPxiUpstreamJexIni.h"

using namespace nKRJEX_3_0;
using nKRJEX_3_0::nKRAPAL000::tAllocationHooks;
using nKRJEX_3_0::nKRAPAL000::tList;
using nKRJEX_3_0::nKRAPAL000::tStatus;
using nKRJEX_3_0::nKRAPAL000::tString;
using nKRJEX_3_0::nKRAPAL000::tWString;
using nKrPxiDriverTools_1_0::cIniFile;
using nKrTest::cTestFolder;

namespace {

// These are the texts found in status.file. They tell which layer refused a file: the INI reader
// for missing or malformed values, the node or description class for values it does not accept.
constexpr const char* kIniUnit = "pxidrivertools/inifile/cIniFile";
constexpr const char* kNodeUnit = "pxiHardwareDatabase/cJexComponentNode";
constexpr const char* kControllerUnit = "pxiHardwareDatabase/cPxi1RemoteControllerIni";
constexpr const char* kUpstreamUnit = "pxiHardwareDatabase/cPxiUpstreamJexIni";

std::string example(const std::string& name) {
   // Binary mode keeps the line ends of the example as they are on disk. A missing file gives
   // empty text, which the expectation below reports with the file's name.
   std::ifstream in(std::string(KRJEXFU_TEST_DATA_DIR) + "/data/descriptions/" + name,
                    std::ios::binary);
   std::stringstream s;
   s << in.rdbuf();
   EXPECT_FALSE(s.str().empty()) << name;
   return s.str();
}

// Replaces the first line that starts with `prefix` by `line` (or removes it when `line` is
// empty); appends `line` when no line starts with `prefix`.
std::string withLine(const std::string& text, const std::string& prefix, const std::string& line) {
   std::istringstream in(text);
   std::string out;
   std::string l;
   bool done = false;
   while (std::getline(in, l)) {
      // rfind with start position 0 can match only at the beginning, so this is a plain test for
      // the prefix. Only the first hit is edited: with the prefix "Vendor", a later line that
      // starts the same way stays.
      if (!done && l.rfind(prefix, 0) == 0) {
         done = true;
         if (!line.empty()) {
            out += line + "\n";
         }
         continue;
      }
      out += l + "\n";
   }
   // When nothing matched and `line` is empty, this adds a blank line. A replacement may itself
   // contain a line feed and so bring in several keys at once.
   if (!done) {
      out += line + "\n";
   }
   return out;
}

std::string wide(const tWString& s) {
   return std::string(s.begin(), s.end()); // the test texts are ASCII
}

// The unit and component are compared only for errors, which are negative. Success leaves them
// empty, so the success cases pass a null unit.
void expectStatus(const tStatus& status, int32_t code, const char* unit) {
   EXPECT_EQ(status.code, code) << status.file << ":" << status.line;
   if (code < 0 && unit != nullptr) {
      EXPECT_STREQ(status.file, unit);
      EXPECT_STREQ(status.component, "krjexfu");
   }
}

// Base of the tests that need files. A fatal failure in SetUp keeps the test body from running
// without its folder.
class Descriptions : public ::testing::Test {
protected:
   void SetUp() override { ASSERT_TRUE(folder_.installed()); }
   cTestFolder folder_;
};

// ---- The examples -------------------------------------------------------------------------

TEST_F(Descriptions, ControllerExampleReadsItsWholeTree) {
   const std::string path = folder_.write("c.ini", example("korvath-pxi-jex-4.ini"));
   cPxi1RemoteControllerIni d;
   tStatus status;
   d.open(path.c_str(), 0, status);
   ASSERT_EQ(status.code, 0) << status.file << ":" << status.line;
   EXPECT_EQ(d.controllerType, kControllerTypeBridge);
   EXPECT_TRUE(d.option1());
   EXPECT_FALSE(d.supportsSysMon());
   // The old text shows that a getter replaces its output string instead of appending to it.
   tWString vendor(u"previous text");
   tWString model;
   d.getVendor(vendor, status);
   d.getModel(model, status);
   EXPECT_EQ(wide(vendor), "Korvath");
   EXPECT_EQ(wide(model), "PXI-JEX-4");
   tList<tString> links;
   d.getPossibleLinkTypes(links, status);
   ASSERT_EQ(links.size(), 2u);
   EXPECT_EQ(links.front(), "x1");
   // The list is split at the comma alone and entries are not trimmed, so the blank after the
   // comma stays part of the second link type.
   EXPECT_EQ(links.back(), " x4");
   tList<cJexComponentNode*> top;
   d.getComponents(top, status);
   ASSERT_EQ(top.size(), 1u);
   // The expected tree has one internal bridge at the top with two children. The device at number
   // 0 carries subsystem codes, while the external bridge at number 1 ends its branch.
   const cJexComponentNode& bridge = *top.front();
   EXPECT_EQ(bridge.type, kInternalBridge);
   EXPECT_EQ(bridge.manufCode, 0x10B5);
   EXPECT_EQ(bridge.modelCode, 0x8111);
   EXPECT_FALSE(bridge.hasSubsystemCodes);
   EXPECT_EQ(bridge.device, 0);
   EXPECT_EQ(bridge.function, 0);
   ASSERT_EQ(bridge.children.size(), 2u);
   const cJexComponentNode& link = *bridge.children.front();
   EXPECT_EQ(link.type, kDevice);
   EXPECT_EQ(link.device, 0);
   EXPECT_EQ(link.modelCode, 0x7121);
   EXPECT_TRUE(link.hasSubsystemCodes);
   EXPECT_EQ(link.subsystemManufCode, 0x1093);
   EXPECT_EQ(link.subsystemModelCode, 0x7222);
   const cJexComponentNode& external = *bridge.children.back();
   EXPECT_EQ(external.type, kExternalBridge);
   EXPECT_EQ(external.device, 1);
   EXPECT_EQ(external.modelCode, 0x8112);
   EXPECT_EQ(status.code, 0);
}

// One example file with what it should yield. `upstream` selects the class that opens it, and
// `topNodes` is 0 where the board describes no bridge of its own.
struct tExampleCase {
   const char* file;
   bool upstream;
   const char* model;
   size_t topNodes;
   size_t linkTypes;
};

class Examples : public Descriptions, public ::testing::WithParamInterface<tExampleCase> {};

// Opened from a wide path, each description is validated once: its lists hold each entry once.
TEST_P(Examples, WideOpenValidatesOnce) {
   const auto& c = GetParam();
   folder_.write("d.ini", example(c.file));
   cPxi1RemoteControllerIni controller;
   cPxiUpstreamJexIni upstream;
   // The two classes are different types, so one operand is cast to the common base for the
   // conditional to yield a reference. Both objects exist in each run, but only the chosen one is
   // opened.
   iPxiJexIni& d = c.upstream ? static_cast<iPxiJexIni&>(upstream) : controller;
   tStatus status;
   const std::u16string path = cTestFolder::widePath("d.ini");
   d.open(path.c_str(), 0, status);
   ASSERT_EQ(status.code, 0) << status.file << ":" << status.line;
   tWString model;
   d.getModel(model, status);
   EXPECT_EQ(wide(model), c.model);
   tList<cJexComponentNode*> first;
   tList<cJexComponentNode*> second;
   d.getComponents(first, status);
   d.getComponents(second, status);
   // The second call on the same list must replace its content. If it appended, `second` would
   // hold each node twice and differ from `first`.
   d.getComponents(second, status);
   EXPECT_EQ(first.size(), c.topNodes);
   // Pointers are compared, not contents: the description keeps its nodes and hands out the same
   // ones each time, so a caller must not use them after the description is gone.
   EXPECT_EQ(std::vector<cJexComponentNode*>(first.begin(), first.end()),
             std::vector<cJexComponentNode*>(second.begin(), second.end()));
   tList<tString> links;
   d.getPossibleLinkTypes(links, status);
   EXPECT_EQ(links.size(), c.linkTypes);
   EXPECT_EQ(status.code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, Examples,
    ::testing::Values(tExampleCase{"korvath-pxi-jex-4.ini", false, "PXI-JEX-4", 1, 2},
                      tExampleCase{"korvath-pxi-jex-8-userid.ini", false, "PXI-JEX-8", 1, 2},
                      tExampleCase{"korvath-jex-8370-pxie.ini", true, "JEX-8370", 1, 2},
                      tExampleCase{"korvath-jex-8330-implicit.ini", true, "JEX-8330", 0, 1}));

// A description whose validation counts its runs.
class cCountingController : public cPxi1RemoteControllerIni {
public:
   // open reaches this override through the virtual call. It passes the work on to the base class,
   // so the status and the data are those of a real open.
   void validate(tStatus& status) override {
      ++validations;
      cPxi1RemoteControllerIni::validate(status);
   }
   int validations = 0;
};

TEST_F(Descriptions, EachOpenFormValidatesExactlyOnce) {
   const std::string path = folder_.write("c.ini", example("korvath-pxi-jex-4.ini"));
   cCountingController narrow;
   tStatus s1;
   narrow.open(path.c_str(), 0, s1);
   EXPECT_EQ(s1.code, 0);
   EXPECT_EQ(narrow.validations, 1);
   cCountingController wideForm;
   tStatus s2;
   // If the wide form went through the narrow one and then validated again, the count would be 2
   // and the lists would be filled twice.
   wideForm.open(cTestFolder::widePath("c.ini").c_str(), 0, s2);
   EXPECT_EQ(s2.code, 0);
   EXPECT_EQ(wideForm.validations, 1);
   cCountingController empty;
   tStatus s3;
   // The empty path is refused before there is any content, so validate must not run at all.
   empty.open(u"", 0, s3);
   expectStatus(s3, -313315, kIniUnit);
   EXPECT_EQ(empty.validations, 0);
}

TEST_F(Descriptions, MissingFileFailsTheOpen) {
   cPxiUpstreamJexIni d;
   tStatus status;
   d.open("T:\\absent.ini", 0, status);
   expectStatus(status, -313316, kIniUnit);
}

// ---- Remote controller validation ---------------------------------------------------------

struct tEditCase {
   const char* name;
   std::vector<std::pair<std::string, std::string>> edits; // line prefix -> replacement
   // Expected status of the open; 0 means that the edited file is still accepted.
   int32_t code;
   const char* unit;
   // Looked at only when `code` is 0, so the 0 in the failing cases carries no meaning.
   size_t topNodes;
};

// The edits are applied in order, each to the result of the one before, so a later prefix can
// match a line that an earlier edit brought in. `text` is taken by value and serves as the working
// copy.
std::string edited(std::string text, const std::vector<std::pair<std::string, std::string>>& e) {
   for (const auto& [prefix, line] : e) {
      text = withLine(text, prefix, line);
   }
   return text;
}

// Opens the example `file` with the case's edits as a `T`: the open gives the case's code and,
// when it succeeds, the case's number of top-level nodes.
template <class T>
void expectEditedOpen(cTestFolder& folder, const char* name, const char* file, const tEditCase& c) {
   // The example is read afresh for each case, so edits of one case do not reach the next.
   const std::string path = folder.write(name, edited(example(file), c.edits));
   T d;
   tStatus status;
   d.open(path.c_str(), 0, status);
   // The component list is read only after a successful open, since a rejected file promises no
   // usable tree.
   expectStatus(status, c.code, c.unit);
   if (c.code == 0) {
      tList<cJexComponentNode*> top;
      d.getComponents(top, status);
      EXPECT_EQ(top.size(), c.topNodes);
   }
}

class ControllerValidation : public Descriptions,
                             public ::testing::WithParamInterface<tEditCase> {};

// Covers the controller's keys one at a time: the rest of the example stays valid, so the code can
// come only from the edited lines.
TEST_P(ControllerValidation, GivesItsCode) {
   expectEditedOpen<cPxi1RemoteControllerIni>(folder_, "c.ini", "korvath-pxi-jex-4.ini",
                                              GetParam());
}

// -313322 stands for a missing section or key, and -313323 for text that is not Yes or No or not a
// number list. -313320 is a value that is read but not accepted, such as ModelCode 17121, which is
// hexadecimal and above FFFF. The value of Type is also the section name to read, so ComplexBridge
// with only a [Bridge] section fails. "0;1" counts as the single number 0, whereas "0,3" fails
// because [Function3] does not exist. Section names and values are compared with case.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, ControllerValidation,
    ::testing::Values(
        tEditCase{"Example", {}, 0, nullptr, 1},
        tEditCase{"ComplexBridgeReadsItsOwnSection",
                  {{"Type = Bridge", "Type = ComplexBridge"}, {"[Bridge]", "[ComplexBridge]"}},
                  0,
                  nullptr,
                  1},
        tEditCase{"ComplexBridgeIgnoresTheBridgeSection",
                  {{"Type = Bridge", "Type = ComplexBridge"}},
                  -313322,
                  kIniUnit,
                  0},
        tEditCase{
            "TypeInOtherCase", {{"Type = Bridge", "Type = bridge"}}, -313320, kControllerUnit, 0},
        tEditCase{
            "TypeUnknown", {{"Type = Bridge", "Type = Embedded"}}, -313320, kControllerUnit, 0},
        tEditCase{"TypeMissing", {{"Type = Bridge", ""}}, -313322, kIniUnit, 0},
        tEditCase{"SectionInOtherCase", {{"[Controller]", "[controller]"}}, -313322, kIniUnit, 0},
        tEditCase{"VendorMissing", {{"Vendor", ""}}, -313322, kIniUnit, 0},
        tEditCase{"ModelMissing", {{"Model", ""}}, -313322, kIniUnit, 0},
        tEditCase{
            "OptionalYesNoKeysMissing", {{"RequireUserID", ""}, {"Integrated", ""}}, 0, nullptr, 1},
        tEditCase{"RequireUserIdInOtherCase",
                  {{"RequireUserID", "RequireUserID = yes"}},
                  -313323,
                  kControllerUnit,
                  0},
        tEditCase{"IntegratedNeitherYesNorNo",
                  {{"Integrated", "Integrated = True"}},
                  -313323,
                  kControllerUnit,
                  0},
        tEditCase{"IntegratedYes", {{"Integrated", "Integrated = Yes"}}, 0, nullptr, 1},
        tEditCase{"PossibleLinkTypesMissing", {{"PossibleLinkTypes", ""}}, -313322, kIniUnit, 0},
        tEditCase{"PossibleLinkTypesEmpty",
                  {{"PossibleLinkTypes", "PossibleLinkTypes = \"\""}},
                  0,
                  nullptr,
                  1},
        tEditCase{
            "FunctionListEmpty", {{"FunctionList = 0", "FunctionList = \"\""}}, 0, nullptr, 0},
        tEditCase{"FunctionListMissing", {{"FunctionList = 0", ""}}, -313322, kIniUnit, 0},
        tEditCase{"FunctionListTextAfterANumberIsIgnored",
                  {{"FunctionList = 0", "FunctionList = 0;1"}},
                  0,
                  nullptr,
                  1},
        tEditCase{"FunctionListNamesAMissingSection",
                  {{"FunctionList = 0", "FunctionList = 0,3"}},
                  -313322,
                  kIniUnit,
                  0},
        tEditCase{"FunctionListNotANumber",
                  {{"FunctionList = 0", "FunctionList = zero"}},
                  -313323,
                  kIniUnit,
                  0},
        tEditCase{"NodeCodeTooLarge",
                  {{"ModelCode = 7121", "ModelCode = 17121"}},
                  -313320,
                  kNodeUnit,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Descriptions, InvalidControllerTypeClearsTheType) {
   const std::string path = folder_.write(
       "c.ini", withLine(example("korvath-pxi-jex-4.ini"), "Type = Bridge", "Type = Other"));
   cPxi1RemoteControllerIni d;
   tStatus status;
   d.open(path.c_str(), 0, status);
   EXPECT_EQ(status.code, -313320);
   // The type is reset to 0 on failure, so a rejected description does not show a type it never
   // had.
   EXPECT_EQ(d.controllerType, 0);
   // The section and key of the failed read stay available after the open, for a message that
   // names the faulty entry.
   EXPECT_STREQ(d.failedSection(), "Controller");
   EXPECT_STREQ(d.failedKey(), "Type");
}

// A missing optional key clears the whole record, a warning that stood in it included.
TEST_F(Descriptions, MissingOptionalKeyClearsAWarning) {
   const std::string full = example("korvath-pxi-jex-4.ini");
   const std::string without = withLine(withLine(full, "RequireUserID", ""), "Integrated", "");
   for (const bool missing : {false, true}) {
      const std::string path = folder_.write("c.ini", missing ? without : full);
      cPxi1RemoteControllerIni d;
      tStatus status;
      // The warning is set before the open. With all keys present nothing touches the record, and
      // the warning is still there afterwards with its own unit.
      nKRAPAL000::setCode(status, 313300, "krjexfu", "earlier/unit", 7);
      d.open(path.c_str(), 0, status);
      if (missing) {
         EXPECT_EQ(status.code, 0);
         EXPECT_STREQ(status.file, "");
         EXPECT_EQ(status.line, 0u);
         EXPECT_STREQ(d.failedKey(), ""); // a forgiven miss is no failed read
      } else {
         EXPECT_EQ(status.code, 313300);
         EXPECT_STREQ(status.file, "earlier/unit");
      }
   }
}

// ---- Upstream board validation ------------------------------------------------------------

class UpstreamValidation : public Descriptions, public ::testing::WithParamInterface<tEditCase> {};

// Starts from the PXIe board example, whose own lines name a bridge, so cases that keep it expect
// one top-level node.
TEST_P(UpstreamValidation, GivesItsCode) {
   expectEditedOpen<cPxiUpstreamJexIni>(folder_, "u.ini", "korvath-jex-8370-pxie.ini", GetParam());
}

// DownstreamImplicit = Yes means that neither the bridge section nor its function list is read,
// which leaves no nodes; No reads them as usual. TopologyDepth is required only for the exact text
// PXI1: "pxi1" and "Thunderbolt" pass without it. The replacement "InterfaceToHost =
// PXI1\nTopologyDepth = -3" puts in two lines, and the negative depth is accepted. 2147483648 is
// one more than a signed 32-bit number holds and fails, as does "3x".
INSTANTIATE_TEST_SUITE_P(
    Descriptions, UpstreamValidation,
    ::testing::Values(
        tEditCase{"Example", {}, 0, nullptr, 1},
        tEditCase{
            "ImplicitWithoutBridgeSection",
            {{"IsController", "DownstreamImplicit = Yes"}, {"[Bridge]", ""}, {"FunctionList", ""}},
            0,
            nullptr,
            0},
        tEditCase{"ImplicitNoReadsTheBridge",
                  {{"IsController", "DownstreamImplicit = No"}},
                  0,
                  nullptr,
                  1},
        tEditCase{"ImplicitInOtherCase",
                  {{"IsController", "DownstreamImplicit = YES"}},
                  -313323,
                  kUpstreamUnit,
                  0},
        tEditCase{"Pxi1WithoutTopologyDepth",
                  {{"InterfaceToHost", "InterfaceToHost = PXI1"}},
                  -313322,
                  kIniUnit,
                  0},
        tEditCase{"Pxi1WithTopologyDepth",
                  {{"InterfaceToHost", "InterfaceToHost = PXI1\nTopologyDepth = -3"}},
                  0,
                  nullptr,
                  1},
        tEditCase{"Pxi1WithMalformedTopologyDepth",
                  {{"InterfaceToHost", "InterfaceToHost = PXI1\nTopologyDepth = 3x"}},
                  -313320,
                  kIniUnit,
                  0},
        tEditCase{"Pxi1WithTopologyDepthOutOfRange",
                  {{"InterfaceToHost", "InterfaceToHost = PXI1\nTopologyDepth = 2147483648"}},
                  -313320,
                  kIniUnit,
                  0},
        tEditCase{"Pxi1InOtherCaseNeedsNoTopologyDepth",
                  {{"InterfaceToHost", "InterfaceToHost = pxi1"}},
                  0,
                  nullptr,
                  1},
        tEditCase{"OtherInterfaceNeedsNoTopologyDepth",
                  {{"InterfaceToHost", "InterfaceToHost = Thunderbolt"}},
                  0,
                  nullptr,
                  1},
        tEditCase{"InterfaceToHostMissing", {{"InterfaceToHost", ""}}, -313322, kIniUnit, 0},
        tEditCase{"InterfaceToHostMissingWhenImplicit",
                  {{"InterfaceToHost", ""}, {"IsController", "DownstreamImplicit = Yes"}},
                  -313322,
                  kIniUnit,
                  0},
        tEditCase{"IsControllerMissing", {{"IsController", ""}}, 0, nullptr, 1},
        tEditCase{"IsControllerNeitherYesNorNo",
                  {{"IsController", "IsController = 1"}},
                  -313323,
                  kUpstreamUnit,
                  0},
        tEditCase{"VendorMissing", {{"Vendor", ""}}, -313322, kIniUnit, 0},
        tEditCase{"ModelMissing", {{"Model", ""}}, -313322, kIniUnit, 0},
        tEditCase{"PossibleLinkTypesMissing", {{"PossibleLinkTypes", ""}}, -313322, kIniUnit, 0},
        tEditCase{"BridgeSectionMissing", {{"[Bridge]", "[Bridges]"}}, -313322, kIniUnit, 0},
        tEditCase{"SubsystemCodeTooLarge",
                  {{"SubsystemModelCode", "SubsystemModelCode = 0x10000"}},
                  -313320,
                  kNodeUnit,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Component nodes ----------------------------------------------------------------------

struct tNodeCase {
   const char* name;
   std::string sections; // the text of the file; the node is read from [Function0]
   // For a failing case only this code and the unit are compared; the fields after them are
   // placeholders, because the test returns before it looks at the node.
   int32_t code;
   const char* unit;
   tComponentType type;
   uint16_t manuf;
   bool hasSubsystem;
   uint16_t subsystemManuf;
   // Subsystem codes are expected as 0 when the file gives none, so a reader has to look at
   // `hasSubsystem` to tell absent from zero.
   uint16_t subsystemModel;
   std::vector<std::pair<uint16_t, uint16_t>> children; // device, model code
};

class ComponentNodes : public Descriptions, public ::testing::WithParamInterface<tNodeCase> {};

TEST_P(ComponentNodes, ReadAsTheFileSays) {
   const auto& c = GetParam();
   const std::string path = folder_.write("n.ini", c.sections);
   cIniFile ini;
   tStatus status;
   // The file is opened with exact names, the way the description classes treat sections: a name
   // in other case is not found.
   ini.open(path.c_str(), nKrPxiDriverTools_1_0::kIniExactNames, status);
   ASSERT_EQ(status.code, 0);
   cJexComponentNode node;
   // The device and function numbers are handed in by the caller, not taken from the section name.
   node.read(ini, "Function0", 0, 5, status);
   expectStatus(status, c.code, c.unit);
   if (c.code != 0) {
      return;
   }
   EXPECT_EQ(node.type, c.type);
   // 5 although the section is called Function0, which shows that the argument is what counts.
   EXPECT_EQ(node.function, 5);
   EXPECT_EQ(node.manufCode, c.manuf);
   EXPECT_EQ(node.hasSubsystemCodes, c.hasSubsystem);
   EXPECT_EQ(node.subsystemManufCode, c.subsystemManuf);
   EXPECT_EQ(node.subsystemModelCode, c.subsystemModel);
   // Device and model code together identify a child here and also show the order, which has to
   // follow the lists in the file.
   std::vector<std::pair<uint16_t, uint16_t>> children;
   for (const cJexComponentNode* child : node.children) {
      children.emplace_back(child->device, child->modelCode);
   }
   EXPECT_EQ(children, c.children);
}

// The model codes A0 and A1 differ so that a child read from the wrong device section would be
// noticed.
const std::string kLeaf0 = "[Function0Device0]\nFunctionList=0\n"
                           "[Function0Device0Function0]\nType=Device\nManufCode=1\nModelCode=A0\n";
const std::string kLeaf1 = "[Function0Device1]\nFunctionList=0\n"
                           "[Function0Device1Function0]\nType=Device\nManufCode=1\nModelCode=A1\n";

// ManufCode and ModelCode are hexadecimal, with or without 0x, and must fit 16 bits: FFFF passes,
// 10000 and -1 do not. SubsystemManufCode decides about the pair: alone it makes the missing model
// code an error, while SubsystemModelCode alone is ignored. DeviceList matters for internal
// bridges only. The section name is built from the full number and only the stored number is cut,
// so -1 reads [Function0Device-1] and becomes 0xFFFF, and 65537 reads [Function0Device65537] and
// becomes 1.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, ComponentNodes,
    ::testing::Values(
        tNodeCase{"DeviceIgnoresItsDeviceList",
                  "[Function0]\nType=Device\nManufCode=FFFF\nModelCode=1\nDeviceList=0,9\n",
                  0,
                  nullptr,
                  kDevice,
                  0xFFFF,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"ExternalBridgeHasNoChildren",
                  "[Function0]\nType=ExternalBridge\nManufCode=2\nModelCode=1\nDeviceList=0\n" +
                      kLeaf0,
                  0,
                  nullptr,
                  kExternalBridge,
                  2,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"ManufCodeTooLarge",
                  "[Function0]\nType=Device\nManufCode=10000\nModelCode=1\n",
                  -313320,
                  kNodeUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"ModelCodeTooLarge",
                  "[Function0]\nType=Device\nManufCode=1\nModelCode=10000\n",
                  -313320,
                  kNodeUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"HugeCodeSaturatesAndIsRejected",
                  "[Function0]\nType=Device\nManufCode=1\nModelCode=1000000000000\n",
                  -313320,
                  kNodeUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"NegativeCodeIsRejected",
                  "[Function0]\nType=Device\nManufCode=-1\nModelCode=1\n",
                  -313320,
                  kNodeUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"ManufCodeNotHex",
                  "[Function0]\nType=Device\nManufCode=zz\nModelCode=1\n",
                  -313323,
                  kIniUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"ModelCodeMissing",
                  "[Function0]\nType=Device\nManufCode=1\n",
                  -313322,
                  kIniUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"TypeMissing",
                  "[Function0]\nManufCode=1\nModelCode=1\n",
                  -313322,
                  kIniUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"SectionMissing",
                  "[Function1]\nType=Device\nManufCode=1\nModelCode=1\n",
                  -313322,
                  kIniUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"TypeInOtherCase",
                  "[Function0]\nType=device\nManufCode=1\nModelCode=1\n",
                  -313320,
                  kNodeUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"TypeUnknown",
                  "[Function0]\nType=Switch\nManufCode=1\nModelCode=1\n",
                  -313320,
                  kNodeUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"SubsystemCodes",
                  "[Function0]\nType=Device\nManufCode=1\nModelCode=1\n"
                  "SubsystemManufCode=0x1093\nSubsystemModelCode=FFFF\n",
                  0,
                  nullptr,
                  kDevice,
                  1,
                  true,
                  0x1093,
                  0xFFFF,
                  {}},
        tNodeCase{"SubsystemModelCodeAloneIsIgnored",
                  "[Function0]\nType=Device\nManufCode=1\nModelCode=1\nSubsystemModelCode=7\n",
                  0,
                  nullptr,
                  kDevice,
                  1,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"SubsystemManufCodeAloneFails",
                  "[Function0]\nType=Device\nManufCode=1\nModelCode=1\nSubsystemManufCode=7\n",
                  -313322,
                  kIniUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"SubsystemManufCodeTooLarge",
                  "[Function0]\nType=Device\nManufCode=1\nModelCode=1\n"
                  "SubsystemManufCode=10000\nSubsystemModelCode=1\n",
                  -313320,
                  kNodeUnit,
                  kDevice,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"BridgeWithEmptyDeviceList",
                  "[Function0]\nType=InternalBridge\nManufCode=3\nModelCode=1\nDeviceList=\"\"\n",
                  0,
                  nullptr,
                  kInternalBridge,
                  3,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"BridgeWithoutDeviceList",
                  "[Function0]\nType=InternalBridge\nManufCode=3\nModelCode=1\n",
                  -313322,
                  kIniUnit,
                  kInternalBridge,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"BridgeWithTwoDevices",
                  "[Function0]\nType=InternalBridge\nManufCode=3\nModelCode=1\nDeviceList=0,1\n" +
                      kLeaf0 + kLeaf1,
                  0,
                  nullptr,
                  kInternalBridge,
                  3,
                  false,
                  0,
                  0,
                  {{0, 0xA0}, {1, 0xA1}}},
        tNodeCase{"DeviceSectionMissing",
                  "[Function0]\nType=InternalBridge\nManufCode=3\nModelCode=1\nDeviceList=0,1\n" +
                      kLeaf0,
                  -313322,
                  kIniUnit,
                  kInternalBridge,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"FunctionListMalformed",
                  "[Function0]\nType=InternalBridge\nManufCode=3\nModelCode=1\nDeviceList=0\n"
                  "[Function0Device0]\nFunctionList=0,,1\n",
                  -313323,
                  kIniUnit,
                  kInternalBridge,
                  0,
                  false,
                  0,
                  0,
                  {}},
        tNodeCase{"NegativeDeviceNumberKeepsItsSign",
                  "[Function0]\nType=InternalBridge\nManufCode=3\nModelCode=1\nDeviceList=-1\n"
                  "[Function0Device-1]\nFunctionList=0\n"
                  "[Function0Device-1Function0]\nType=Device\nManufCode=1\nModelCode=B\n",
                  0,
                  nullptr,
                  kInternalBridge,
                  3,
                  false,
                  0,
                  0,
                  {{0xFFFF, 0xB}}},
        tNodeCase{"DeviceNumberIsCutTo16Bits",
                  "[Function0]\nType=InternalBridge\nManufCode=3\nModelCode=1\nDeviceList=65537\n"
                  "[Function0Device65537]\nFunctionList=0\n"
                  "[Function0Device65537Function0]\nType=Device\nManufCode=1\nModelCode=C\n",
                  0,
                  nullptr,
                  kInternalBridge,
                  3,
                  false,
                  0,
                  0,
                  {{1, 0xC}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses Function2 as root to show that child sections take the parent's full name as prefix and not
// a fixed Function0.
TEST_F(Descriptions, ChildrenComeFromTheSectionsNamedAfterTheParent) {
   const std::string path = folder_.write(
       "n.ini", "[Function2]\nType=InternalBridge\nManufCode=1\nModelCode=1\nDeviceList=0,1\n"
                "[Function2Device0]\nFunctionList=0\n[Function2Device1]\nFunctionList=0\n"
                "[Function2Device0Function0]\nType=Device\nManufCode=1\nModelCode=20\n"
                "[Function2Device1Function0]\nType=Device\nManufCode=1\nModelCode=21\n");
   cIniFile ini;
   tStatus status;
   ini.open(path.c_str(), nKrPxiDriverTools_1_0::kIniExactNames, status);
   cJexComponentNode node;
   node.read(ini, "Function2", 0, 2, status);
   ASSERT_EQ(status.code, 0);
   ASSERT_EQ(node.children.size(), 2u);
   EXPECT_EQ(node.children.front()->device, 0);
   EXPECT_EQ(node.children.front()->modelCode, 0x20);
   EXPECT_EQ(node.children.back()->device, 1);
   EXPECT_EQ(node.children.back()->modelCode, 0x21);
}

// A chain of internal bridges `levels` deep, ending in a device.
std::string chain(int levels) {
   std::string text;
   std::string section = "Function0";
   for (int level = 1; level <= levels; ++level) {
      // The last level is a device without a DeviceList, so chain(1) is a single device with no
      // bridge above it.
      const bool last = level == levels;
      text += "[" + section + "]\nType=" + (last ? "Device" : "InternalBridge") +
              "\nManufCode=10B5\nModelCode=8111\n" + (last ? "" : "DeviceList=0\n");
      if (!last) {
         text += "[" + section + "Device0]\nFunctionList=0\n";
         // Each level makes the name longer. chain(3) describes Function0,
         // Function0Device0Function0 and Function0Device0Function0Device0Function0, and a
         // [..Device0] section stands between each pair.
         section += "Device0Function0";
      }
   }
   return text;
}

class DepthBound : public Descriptions, public ::testing::WithParamInterface<int> {};

// The bound keeps the recursion of the node reader finite for a small file that nests very deeply.
// The root counts as level 1, so 256 is the last depth accepted.
TEST_P(DepthBound, TreesDeeperThan256LevelsAreRejected) {
   const int levels = GetParam();
   const std::string path = folder_.write("deep.ini", chain(levels));
   cIniFile ini;
   tStatus status;
   ini.open(path.c_str(), nKrPxiDriverTools_1_0::kIniExactNames, status);
   ASSERT_EQ(status.code, 0);
   cJexComponentNode node;
   node.read(ini, "Function0", 0, 0, status);
   if (levels <= 256) {
      EXPECT_EQ(status.code, 0);
      int depth = 1;
      // Walks down the only child of each node. The count starts at 1 for the root, so chain(256)
      // must give exactly 256 and no level may be lost near the limit.
      for (const cJexComponentNode* n = &node; !n->children.empty(); n = n->children.front()) {
         ++depth;
      }
      EXPECT_EQ(depth, levels);
   } else {
      expectStatus(status, -313320, kNodeUnit);
      // The error points to the DeviceList, the key that leads one level too deep.
      EXPECT_STREQ(ini.failedKey(), "DeviceList");
   }
}

// 255, 256 and 257 surround the limit, and 400 shows that a tree far beyond it ends the same way.
INSTANTIATE_TEST_SUITE_P(Descriptions, DepthBound, ::testing::Values(1, 2, 255, 256, 257, 400));

// "n,n,...,n" with `count` numbers.
std::string repeated(size_t count, const char* number) {
   std::string list;
   for (size_t i = 0; i < count; ++i) {
      // The comma goes before each number but the first: three times "0" gives "0,0,0", and a
      // count of 0 gives empty text.
      list += (i == 0 ? "" : ",") + std::string(number);
   }
   return list;
}

// A controller whose tree repeats device and function numbers: `levels` internal bridges, each
// naming the section below it `devices` times as device and `functions` times as function, and
// `topLevel` top-level functions of that one tree.
std::string repeatingController(int levels, size_t devices, size_t functions, size_t topLevel) {
   // The file grows only with the sum of its lists, while the places they spell multiply per level
   // when each repeat is followed.
   std::string text = "[Controller]\nType=Bridge\nVendor=V\nModel=M\nPossibleLinkTypes=x\n"
                      "[Bridge]\nFunctionList=" +
                      repeated(topLevel, "0") + "\n";
   std::string section = "Function0";
   for (int level = 0; level < levels; ++level) {
      text += "[" + section + "]\nType=InternalBridge\nManufCode=1\nModelCode=2\nDeviceList=" +
              repeated(devices, "0") + "\n[" + section +
              "Device0]\nFunctionList=" + repeated(functions, "0") + "\n";
      section += "Device0Function0";
   }
   return text + "[" + section + "]\nType=Device\nManufCode=1\nModelCode=3\n";
}

// A number repeated in a list names the same device or function again: it is read once, so a
// small file that repeats numbers at every level spells one node per place, not a tree that
// grows with the power of its depth. The repeats are kept for the checker.
TEST_F(Descriptions, RepeatedNumbersAreReadOnce) {
   // Following each repeat would mean 3 * (30 * 30)^4, about 2 * 10^12 leaf nodes. Read once, the
   // same file gives five nodes: four bridges and the device at the end.
   const std::string path = folder_.write("wide.ini", repeatingController(4, 30, 30, 3));
   cPxi1RemoteControllerIni d;
   tStatus status;
   d.open(path.c_str(), 0, status);
   ASSERT_EQ(status.code, 0);
   tList<cJexComponentNode*> top;
   d.getComponents(top, status);
   ASSERT_EQ(top.size(), 1u);
   int levels = 0;
   const cJexComponentNode* node = top.front();
   // The loop stops at the first node that is not an internal bridge, here the device. The
   // assertion on the size also guards the use of front().
   for (; node->type == kInternalBridge; node = node->children.front()) {
      ASSERT_EQ(node->children.size(), 1u) << "level " << levels;
      ++levels;
   }
   EXPECT_EQ(levels, 4);
   EXPECT_EQ(node->modelCode, 3);
   // 2 top-level repeats, and 29 device and 29 function repeats at each of the four levels.
   const tRepeatedNumberList& repeats = d.repeatedNumbers();
   // The total is 234. It counts every repeat, also those that are not kept.
   EXPECT_EQ(repeats.count, 2u + 4u * 58u);
   // Only the first kMaxKeptRepeats entries are stored, which bounds the memory that a file full
   // of repeats can take.
   ASSERT_EQ(repeats.first.size(), size_t(tRepeatedNumberList::kMaxKeptRepeats));
   // In reading order, depth first: the deepest device's function list is the first to repeat.
   const tRepeatedNumber& first = repeats.first.front();
   // The first 0 of a list is followed to the bottom before the second 0 is looked at. The
   // innermost list therefore meets its repeat before any list above it does.
   EXPECT_STREQ(first.section.c_str(),
                "Function0Device0Function0Device0Function0Device0Function0Device0");
   EXPECT_STREQ(first.key, "FunctionList");
   EXPECT_EQ(first.number, 0);
}

// Numbers are places cut to 16 bits: 65536 and -65536 name device 0 again, and a repeat in a
// function list of one device is no repeat in that of another.
TEST_F(Descriptions, ARepeatIsTheSamePlaceUnderTheSameParent) {
   const std::string path = folder_.write(
       "n.ini", "[Function0]\nType=InternalBridge\nManufCode=1\nModelCode=1\n"
                "DeviceList=0,1,65536,0,-65536\n"
                "[Function0Device0]\nFunctionList=0,2,0\n[Function0Device1]\nFunctionList=0\n"
                "[Function0Device0Function0]\nType=Device\nManufCode=1\nModelCode=20\n"
                "[Function0Device0Function2]\nType=Device\nManufCode=1\nModelCode=22\n"
                "[Function0Device1Function0]\nType=Device\nManufCode=1\nModelCode=21\n");
   cIniFile ini;
   tStatus status;
   ini.open(path.c_str(), nKrPxiDriverTools_1_0::kIniExactNames, status);
   cJexComponentNode node;
   // The budget is passed by reference and goes down by one for each child created; the node that
   // the caller reads itself costs nothing.
   uint32_t nodesLeft = 100;
   tRepeatedNumberList repeats;
   node.read(ini, "Function0", 0, 0, nodesLeft, status, &repeats);
   ASSERT_EQ(status.code, 0);
   std::vector<std::pair<int, int>> places;
   for (const cJexComponentNode* child : node.children) {
      places.emplace_back(child->device, child->modelCode);
   }
   // Of the five device numbers only 0 and 1 remain. Function 0 appears under both devices and is
   // kept both times, because repeats are judged within one parent.
   EXPECT_EQ(places, (std::vector<std::pair<int, int>>{{0, 0x20}, {0, 0x22}, {1, 0x21}}));
   // 100 minus the three children; the four repeats cost nothing.
   EXPECT_EQ(nodesLeft, 97u);
   std::vector<std::string> noted;
   for (const tRepeatedNumber& r : repeats.first) {
      noted.push_back(std::string(r.section.c_str()) + " " + r.key + " " +
                      std::to_string(r.number));
   }
   // Device 0's own list is read as soon as that device is met, so its repeat comes before those
   // of the outer list. The numbers are noted as written, so 65536 and -65536 can still be told
   // from a plain 0.
   EXPECT_EQ(noted, (std::vector<std::string>{
                        "Function0Device0 FunctionList 0", "Function0 DeviceList 65536",
                        "Function0 DeviceList 0", "Function0 DeviceList -65536"}));
   EXPECT_EQ(repeats.count, 4u);
}

// An internal bridge with `devices` devices of `functions` functions each, all numbers distinct,
// and then the device numbers of `repeats` again.
std::string distinctTree(int devices, int functions, const std::string& repeats) {
   std::string text = "[Function0]\nType=InternalBridge\nManufCode=1\nModelCode=2\nDeviceList=";
   for (int d = 0; d < devices; ++d) {
      text += (d == 0 ? "" : ",") + std::to_string(d);
   }
   // `repeats` has to bring its own leading comma. distinctTree(2, 1, ",0") writes
   // DeviceList=0,1,0.
   text += repeats + "\n";
   // Sections are written for the distinct devices only; a repeated number refers to one of them
   // and needs no section of its own.
   for (int d = 0; d < devices; ++d) {
      const std::string device = "Function0Device" + std::to_string(d);
      text += "[" + device + "]\nFunctionList=";
      for (int f = 0; f < functions; ++f) {
         text += (f == 0 ? "" : ",") + std::to_string(f);
      }
      text += "\n";
      for (int f = 0; f < functions; ++f) {
         text += "[" + device + "Function" + std::to_string(f) +
                 "]\nType=Device\nManufCode=1\nModelCode=3\n";
      }
   }
   return text;
}

// One tree and the budget it is read with. It contains devices * functions nodes below the bridge,
// so a `nodesLeft` of that product is just enough.
struct tSizeCase {
   const char* name;
   int devices;
   int functions;
   uint32_t nodesLeft; // the nodes that may still be created below the bridge
   // Empty, or numbers that each follow a comma, because the test counts the commas to know the
   // number of repeats.
   const char* repeats;
   int32_t code;
};

class SizeBound : public Descriptions, public ::testing::WithParamInterface<tSizeCase> {};

// No PCI hierarchy holds more than 65536 functions, so a description may have at most that many
// nodes in all; a tree that has more is rejected as soon as its count is exceeded. The count is
// shared by all the nodes of a description: here the bridge may create `nodesLeft` children.
TEST_P(SizeBound, TreesOfMoreNodesThanLeftAreRejected) {
   const auto& c = GetParam();
   const std::string path =
       folder_.write("wide.ini", distinctTree(c.devices, c.functions, c.repeats));
   cIniFile ini;
   tStatus status;
   ini.open(path.c_str(), nKrPxiDriverTools_1_0::kIniExactNames, status);
   ASSERT_EQ(status.code, 0);
   cJexComponentNode node;
   // A copy, because the reader counts it down and the check below needs the starting value.
   uint32_t nodesLeft = c.nodesLeft;
   tRepeatedNumberList repeats;
   node.read(ini, "Function0", 0, 0, nodesLeft, status, &repeats);
   expectStatus(status, c.code, c.code == 0 ? nullptr : kNodeUnit);
   if (c.code == 0) {
      EXPECT_EQ(node.children.size(), size_t(c.devices * c.functions));
      // For the case Largest, 35 - 5 * 7 leaves exactly 0: using up the budget is allowed, and
      // only asking for one node more is an error.
      EXPECT_EQ(nodesLeft, c.nodesLeft - uint32_t(c.devices * c.functions));
      // Each comma stands for one repeat, so ",4,0,4" expects 3.
      EXPECT_EQ(repeats.count,
                size_t(std::count(c.repeats, c.repeats + std::strlen(c.repeats), ',')));
   } else {
      EXPECT_STREQ(ini.failedSection(), "Function0");
      // The error is reported at the bridge's DeviceList, although it is a function below it that
      // no longer fits.
      EXPECT_STREQ(ini.failedKey(), "DeviceList");
   }
}

// 35 and 34 nodes left for a tree of 35 lie on either side of the limit, and a budget of 0 refuses
// even a single child. AWholeBus uses 32 * 8 = 256 nodes.
INSTANTIATE_TEST_SUITE_P(Descriptions, SizeBound,
                         ::testing::Values(tSizeCase{"Largest", 5, 7, 35, "", 0},
                                           tSizeCase{"OneNodeTooMany", 5, 7, 34, "", -313320},
                                           tSizeCase{"NothingLeft", 1, 1, 0, "", -313320},
                                           // Repeats cost no node.
                                           tSizeCase{"Repeats", 5, 7, 35, ",4,0,4", 0},
                                           // More numbers in a list than it keeps inline.
                                           tSizeCase{"AWholeBus", 32, 8, 256, ",31,16,0", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Memory shortage ----------------------------------------------------------------------

// Every allocation of opening the controller example fails in turn: each run ends cleanly with
// an allocation failure (-52000, also when the INI engine runs out, so that the database never
// takes memory that ran out for a broken file) or with the whole description, and nothing is
// left allocated.
TEST_F(Descriptions, EveryFailedAllocationOfTheControllerOpenEndsCleanly) {
   const std::string path = folder_.write("c.ini", example("korvath-pxi-jex-4.ini"));
   const std::u16string widePath = cTestFolder::widePath("c.ini");
   // The balance is taken after the paths are built, so later counts are compared with a state
   // that already includes them.
   const int64_t before = tAllocationHooks::liveBlocks();
   bool completed = false;
   uint64_t runs = 0;
   // Run n lets the n-th allocation fail. The loop ends with the first n that is greater than the
   // number of allocations, and 5000 only keeps it from running on if that is never reached.
   for (uint64_t n = 1; !completed && n < 5000; ++n) {
      // Reset before each run, so that n counts from the start of this run and not from the start
      // of the test.
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(n);
      {
         // The block ends before the balance is checked, so what the status and the lists hold has
         // been released by then.
         tStatus status;
         // This form of new reports a shortage in the status and returns null, which is why the
         // open below is guarded.
         cPxi1RemoteControllerIni* d = new (status) cPxi1RemoteControllerIni();
         if (d != nullptr) {
            d->open(widePath.c_str(), 0, status);
         }
         // Must be read before the hook is switched off and before the checks allocate anything
         // themselves: it tells whether the failure was reached during the open.
         completed = tAllocationHooks::failedCount() == 0;
         // From here on allocations succeed again; otherwise a check or its message could meet the
         // failure meant for the code under test.
         tAllocationHooks::setFailure(0);
         const bool allowed = status.code == 0 || status.code == -52000;
         EXPECT_TRUE(allowed) << "allocation " << n << ": " << status.code << " " << status.file
                              << ":" << status.line;
         if (!completed) {
            // A failed allocation must surface as an error. A status of 0 here would mean a
            // description that lacks a part without saying so.
            EXPECT_LT(status.code, 0) << "allocation " << n << " failed unnoticed";
         } else {
            EXPECT_EQ(status.code, 0);
            tList<cJexComponentNode*> top;
            // `d` is not null in this branch, because no allocation failed in this run.
            d->getComponents(top, status);
            ASSERT_EQ(top.size(), 1u);
            EXPECT_EQ(top.front()->children.size(), 2u);
         }
         delete d;
      }
      ++runs;
      EXPECT_EQ(tAllocationHooks::liveBlocks(), before) << "allocation " << n;
   }
   // Tells a loop that ran through all allocations from one that was stopped by the cap.
   EXPECT_TRUE(completed);
   // Guards against a test that proves nothing: if the hooks did not see the allocations, the very
   // first run would count as completed.
   EXPECT_GT(runs, 20u);
}

} // namespace

namespace {

// ---- What one file may cost ----------------------------------------------------------------

// The example controller padded with a comment to exactly `bytes` bytes.
std::string controllerOfSize(size_t bytes) {
   std::string text = example("korvath-pxi-jex-4.ini") + ";";
   // The text needs room for its closing line feed; with fewer bytes the unsigned subtraction
   // below would wrap around.
   EXPECT_LE(text.size() + 1, bytes);
   // The 1 is kept back for the line feed. With 1000 bytes of text and 4096 wanted, 3095 letters
   // and the line feed make up the rest.
   text += std::string(bytes - text.size() - 1, 'x') + "\n";
   return text;
}

// A file size and the status its open should give; the name becomes part of the test's name.
struct tFileSizeCase {
   const char* name;
   size_t bytes;
   int32_t code;
};

// Stands apart from Descriptions because it has no SetUp, so the test itself checks that the
// folder is installed.
class DescriptionSize : public ::testing::TestWithParam<tFileSizeCase> {
protected:
   cTestFolder folder_;
};

TEST_P(DescriptionSize, AFileOverOneMegabyteIsNoDescription) {
   const tFileSizeCase& c = GetParam();
   ASSERT_TRUE(folder_.installed());
   folder_.write("c.ini", controllerOfSize(c.bytes));
   tStatus status;
   cPxi1RemoteControllerIni d;
   d.open(cTestFolder::widePath("c.ini").c_str(), 0, status);
   // The refusal comes from the common base of the descriptions, not from the INI reader.
   expectStatus(status, c.code, "pxiHardwareDatabase/iPxiDeviceIni");
   tWString vendor;
   // A second status is used, since the first may already hold the error of the open.
   tStatus read;
   d.getVendor(vendor, read);
   // The getter leaves the string empty when the open was refused, so a caller sees no half-read
   // vendor.
   EXPECT_EQ(wide(vendor), c.code == 0 ? "Korvath" : "");
   // A file that is too large is not read at all.
   EXPECT_EQ(d.isOpen(), c.code == 0);
}

// The limit itself is still accepted, and one byte more gives -313332.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DescriptionSize,
    ::testing::Values(tFileSizeCase{"Small", 4096, 0},
                      tFileSizeCase{"ExactlyTheLimit", size_t(kMaxDescriptionFileBytes), 0},
                      tFileSizeCase{"OneByteOver", size_t(kMaxDescriptionFileBytes) + 1, -313332},
                      tFileSizeCase{"FourMegabytes", 4 * size_t(kMaxDescriptionFileBytes),
                                    -313332}),
    [](const auto& info) { return std::string(info.param.name); });

// A description keeps what the library needs of it: a list of possible link types as long as
// one file allows is not copied into one block per entry, and is still handed out whole.
TEST_F(Descriptions, AHugeListOfLinkTypesCostsNoBlockPerEntry) {
   constexpr size_t kTypes = 200000;
   std::string types = "PossibleLinkTypes = first";
   // With "first" in front and "last" behind, the loop adds kTypes - 2 entries, so the list has
   // exactly 200000.
   for (size_t i = 1; i + 1 < kTypes; ++i) {
      types += ",t";
   }
   types += ",last";
   const std::string text = withLine(example("korvath-pxi-jex-4.ini"), "PossibleLinkTypes", types);
   // At two bytes per entry the list takes about 400000 bytes. Above the limit the open would fail
   // for its size, and the test would say nothing about blocks.
   ASSERT_LT(text.size(), kMaxDescriptionFileBytes);
   folder_.write("c.ini", text);
   const int64_t before = tAllocationHooks::liveBlocks();
   {
      tStatus status;
      auto* d = new (status) cPxi1RemoteControllerIni();
      ASSERT_NE(d, nullptr);
      d->open(cTestFolder::widePath("c.ini").c_str(), 0, status);
      // The status is checked before the blocks are counted, because a failed open would also
      // leave few blocks.
      ASSERT_EQ(status.code, 0);
      // The description, its INI document in a few large blocks, its tree and texts.
      EXPECT_LT(tAllocationHooks::liveBlocks() - before, 1000);
      // Declared inside the block so that the 200000 strings handed out are freed before the final
      // balance.
      tList<tString> out;
      d->getPossibleLinkTypes(out, status);
      ASSERT_EQ(status.code, 0);
      ASSERT_EQ(out.size(), kTypes);
      // The first and last entries have their own texts, so a list cut short or shifted at either
      // end would be noticed.
      EXPECT_EQ(std::string(out.front().view()), "first");
      EXPECT_EQ(std::string(out.back().view()), "last");
      delete d;
   }
   // Back at the starting balance: neither the description nor the copied list has left a block.
   EXPECT_EQ(tAllocationHooks::liveBlocks(), before);
}

} // namespace
