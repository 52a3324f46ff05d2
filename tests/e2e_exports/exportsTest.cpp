// The dynamic symbols that libkrjexfu.so defines are exactly its public interface, and the
// upstream names of the shared entry points are the controller entry points themselves.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "krjexfu/krjexfu.h"

namespace {

// The names of every defined global or weak symbol of the dynamic symbol table.
std::set<std::string> definedDynamicSymbols(const std::string& path) {
   std::ifstream file(path, std::ios::binary);
   // The whole file is held in memory, so every file offset below is an index into bytes. The
   // extra parentheses around the first iterator keep this line from being parsed as a function
   // declaration. A file that cannot be opened gives an empty vector, which the size test below
   // reports.
   const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
   std::set<std::string> names;
   if (bytes.size() < sizeof(Elf64_Ehdr)) {
      ADD_FAILURE() << "cannot read " << path;
      return names;
   }
   Elf64_Ehdr header;
   // Headers and symbols are copied out with memcpy because a char buffer guarantees no alignment
   // for the ELF structures.
   std::memcpy(&header, bytes.data(), sizeof(header));
   // The magic and the class come first: only in a 64-bit ELF file do e_shoff and e_shnum lie
   // where Elf64_Ehdr has them. The last condition keeps the copy of the section table inside the
   // buffer.
   if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
       header.e_ident[EI_CLASS] != ELFCLASS64 ||
       header.e_shoff + uint64_t(header.e_shnum) * sizeof(Elf64_Shdr) > bytes.size()) {
      ADD_FAILURE() << path << " is no 64-bit ELF object";
      return names;
   }
   std::vector<Elf64_Shdr> sections(header.e_shnum);
   std::memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
   for (const Elf64_Shdr& section : sections) {
      // The sh_link of a dynamic symbol table is the index of its string table, so it must be a
      // valid section index. The ordinary symbol table has another type and is passed over, so
      // names found only there do not count as exports.
      if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) {
         continue;
      }
      const Elf64_Shdr& strings = sections[section.sh_link];
      // An Elf64_Sym takes 24 bytes, so a section of 240 bytes holds 10 entries. Entry 0 is the
      // reserved null symbol; it is undefined and drops out below.
      const size_t count = section.sh_size / sizeof(Elf64_Sym);
      for (size_t i = 0; i < count; ++i) {
         Elf64_Sym symbol;
         std::memcpy(&symbol, bytes.data() + section.sh_offset + i * sizeof(Elf64_Sym),
                     sizeof(symbol));
         // The binding is the upper four bits of st_info: 0x12 gives 1, STB_GLOBAL.
         const unsigned binding = ELF64_ST_BIND(symbol.st_info);
         // Undefined symbols are imports from other libraries. Absolute ones have no section
         // behind them, such as the version names a linker may add, so they are not counted as
         // entry points.
         if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS ||
             (binding != STB_GLOBAL && binding != STB_WEAK) || symbol.st_name >= strings.sh_size) {
            continue;
         }
         // The name is read up to its terminating zero. The set keeps one copy if a name occurs
         // more than once, for instance under two symbol versions.
         names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
      }
   }
   return names;
}

// C++ functions stand here under their mangled names, because that is how the dynamic table stores
// them. Changing a parameter type therefore changes the export: the final Ri is the int&
// parameter.
const std::set<std::string> kInterface = {
    "KrPxiControllerFinder_Initialize",
    "KrPxiControllerFinder_Finalize",
    "KrPxiControllerFinder_GetControllerList",
    "KrPxiControllerFinder_GetControllerSlotPath",
    "KrPxiControllerFinder_GetControllerVendorName",
    "KrPxiControllerFinder_GetControllerModelName",
    "KrPxiControllerFinder_GetControllerType",
    "KrPxiControllerFinder_GetControllerIDSELMap",
    "KrPxiControllerFinder_GetControllerIniFile",
    "KrPxiControllerFinder_GetConnectionStats",
    "KrPxiUpstreamJexFinder_Initialize",
    "KrPxiUpstreamJexFinder_Finalize",
    "KrPxiUpstreamJexFinder_GetUpstreamJexList",
    "KrPxiUpstreamJexFinder_GetUpstreamJexSerialNumber",
    "KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath",
    "KrPxiUpstreamJexFinder_GetUpstreamJexVendorName",
    "KrPxiUpstreamJexFinder_GetUpstreamJexModelName",
    // The bridge-access operations (krjexfu/bridge_access.h).
    "KrBridgeAccess_Initialize",
    "KrBridgeAccess_Finalize",
    "KrBridgeAccess_GetRootBuses",
    "KrBridgeAccess_OpenFunction",
    "KrBridgeAccess_GetFunctionIds",
    "KrBridgeAccess_GetBridgeProperty",
    "KrBridgeAccess_GetDomain",
    "KrBridgeAccess_GetFunctionLink",
    "KrBridgeAccess_GetFunctionClass",
    // nKRJEX_3_0::getCurrentVersion(int&), getOldestCompatibleVersion(int&),
    // compareVersion(tSSVersion const&, tSSVersion const&, int&, char const*)
    "_ZN10nKRJEX_3_017getCurrentVersionERi",
    "_ZN10nKRJEX_3_026getOldestCompatibleVersionERi",
    "_ZN10nKRJEX_3_014compareVersionERK10tSSVersionS2_RiPKc",
};

TEST(Exports, TheDynamicSymbolsAreExactlyTheInterface) {
   const std::set<std::string> defined = definedDynamicSymbols(KRJEXFU_SHARED_LIBRARY);
   std::set<std::string> unexpected;
   for (const std::string& name : defined) {
      // With start position 0, rfind can match only at the beginning, so this is a prefix test
      // that does not search the rest of the name.
      const bool virtualSystem = name.rfind("KrVirtualSystem_", 0) == 0;
      if (kInterface.count(name) == 0 && !virtualSystem) {
         unexpected.insert(name);
      }
   }
   for (const std::string& name : kInterface) {
      EXPECT_EQ(defined.count(name), 1u) << "missing export " << name;
   }
   for (const std::string& name : unexpected) {
      ADD_FAILURE() << "unexpected export " << name;
   }
   // The prefix exempts these names from the unexpected list, and they are not in kInterface, so
   // the two that must exist are asked for by name.
   EXPECT_EQ(defined.count("KrVirtualSystem_Load"), 1u);
   EXPECT_EQ(defined.count("KrVirtualSystem_GetLoadMessage"), 1u);
}

TEST(Exports, SharedUpstreamNamesHaveTheAddressOfTheControllerEntryPoints) {
   // RTLD_NOLOAD gives a handle only if the library is already in the process. The addresses
   // compared below thus belong to the copy this program is linked with, not to one loaded for the
   // test.
   void* library = dlopen(KRJEXFU_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
   ASSERT_NE(library, nullptr) << dlerror();
   const char* pairs[][2] = {
       {"KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath",
        "KrPxiControllerFinder_GetControllerSlotPath"},
       {"KrPxiUpstreamJexFinder_GetUpstreamJexVendorName",
        "KrPxiControllerFinder_GetControllerVendorName"},
       {"KrPxiUpstreamJexFinder_GetUpstreamJexModelName",
        "KrPxiControllerFinder_GetControllerModelName"},
   };
   for (const auto& pair : pairs) {
      void* upstream = dlsym(library, pair[0]);
      void* controller = dlsym(library, pair[1]);
      // Checking one side for null is enough: if the controller name were missing, the comparison
      // below would fail against a non-null address.
      ASSERT_NE(upstream, nullptr) << pair[0];
      EXPECT_EQ(upstream, controller) << pair[0];
   }
   // Distinct functions keep distinct addresses.
   EXPECT_NE(dlsym(library, "KrPxiUpstreamJexFinder_GetUpstreamJexList"),
             dlsym(library, "KrPxiControllerFinder_GetControllerList"));
   // The linked program sees the same entry points.
   EXPECT_EQ(dlsym(library, "KrPxiControllerFinder_GetControllerSlotPath"),
             reinterpret_cast<void*>(&KrPxiUpstreamJexFinder_GetUpstreamJexSlotPath));
   // This gives back only the reference taken by dlopen above; the program's own link keeps the
   // library loaded.
   dlclose(library);
}

} // namespace
