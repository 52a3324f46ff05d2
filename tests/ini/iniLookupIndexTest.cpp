// The lookup index of the INI engine against the plain search: on generated documents with
// repeated and case-folded names, names with blanks around them, joined "Line" runs, small and
// large sections, both name comparisons and a comparison switched after the load, every lookup
// gives the very section and entry that the search in file order gives.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "pxidrivertools/inifile/iniEngine.h"

using namespace nKRJEX_3_0::nKrPxiDriverTools_1_0;
using nKRJEX_3_0::nKRAPAL000::tAllocationHooks;

namespace {

struct tDocumentDeleter {
   void operator()(IniDocument* d) const { iniFree(d); }
};
using tDocument = std::unique_ptr<IniDocument, tDocumentDeleter>;

// Names that collide under one comparison and not under the other.
const std::vector<std::string> kNamePool = {
    "Key",         "key",         "KEY",       " Key",    "Key ",    "K ey",     "Device0",
    "device0",     "Function1",   "FUNCTION1", "x",       "X",       "Model",    "Model Line1",
    "Model Line2", "model line1", "Line1",     "A Line1", "A Line2", "A  Line1", "A\tB",
    "a\tb",        "Vendor",      "vendor ",   "[odd",    "=",
};

std::string pick(std::mt19937& random, const std::vector<std::string>& pool) {
   return pool[random() % pool.size()];
}

// A name from the pool, or a numbered one so that sections and keys grow past the sizes at which
// the index takes over.
std::string name(std::mt19937& random, size_t spread) {
   if (random() % 3 == 0) {
      return pick(random, kNamePool);
   }
   std::string n = (random() % 2 == 0 ? "Name" : "NAME") + std::to_string(random() % spread);
   if (random() % 5 == 0) {
      n += " Line" + std::to_string(1 + random() % 3);
   }
   return n;
}

std::string generatedText(std::mt19937& random) {
   const size_t sections = 1 + random() % 40;
   const size_t spread = 4 + random() % 60;
   std::string text;
   for (size_t i = 0; i < sections; ++i) {
      const std::string header = name(random, spread);
      text += (random() % 4 == 0 ? "[ " : "[") + header + (random() % 4 == 0 ? " ]\n" : "]\n");
      const size_t entries = random() % 4 == 0 ? 17 + random() % 40 : random() % 12;
      for (size_t j = 0; j < entries; ++j) {
         text += name(random, spread) + " = v" + std::to_string(i) + "_" + std::to_string(j);
         text += random() % 3 == 0 ? "\r\n" : "\n";
      }
   }
   return text;
}

// Each name, also in upper case and with blanks around it, then the pool and names the document
// does not hold.
std::vector<std::string> withVariants(std::vector<std::string> names) {
   const size_t stored = names.size();
   for (size_t i = 0; i < stored; ++i) {
      std::string upper = names[i];
      for (char& c : upper) {
         c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
      }
      names.push_back(upper);
      names.push_back(" " + names[i] + "\t");
   }
   names.insert(names.end(), kNamePool.begin(), kNamePool.end());
   names.push_back("");
   names.push_back("Missing");
   return names;
}

// The section names asked for: every stored one with its variants.
std::vector<std::string> wantedNames(const IniDocument* d) {
   std::vector<std::string> out;
   for (size_t i = 0; i < d->sectionCount; ++i) {
      out.emplace_back(d->sections[i].name, d->sections[i].nameLength);
   }
   return withVariants(std::move(out));
}

// The key names asked for in a section: its own with their variants.
std::vector<std::string> wantedKeys(const IniSection& s) {
   std::vector<std::string> out;
   for (size_t j = 0; j < s.entryCount; ++j) {
      out.emplace_back(s.entries[j].name, s.entries[j].nameLength);
   }
   return withVariants(std::move(out));
}

// Every lookup of every wanted name against the plain search; the number of lookups compared.
size_t compareLookups(IniDocument* d, const std::vector<std::string>& wanted,
                      const std::string& text) {
   size_t compared = 0;
   for (const std::string& section : wanted) {
      IniSection* plain = iniSearchSection(d, section.c_str());
      IniSection* found = iniFindSection(d, section.c_str());
      EXPECT_EQ(found, plain) << "section \"" << section << "\" in\n" << text;
      ++compared;
      if (plain == nullptr) {
         continue;
      }
      for (const std::string& key : wantedKeys(*plain)) {
         EXPECT_EQ(iniFindEntry(plain, key.c_str()), iniSearchEntry(plain, key.c_str()))
             << "key \"" << key << "\" of section \"" << section << "\" in\n"
             << text;
         ++compared;
      }
   }
   return compared;
}

TEST(IniLookupIndex, GivesTheAnswersOfThePlainSearchOnGeneratedDocuments) {
   std::mt19937 random(20261223);
   size_t indexed = 0;
   size_t compared = 0;
   for (int round = 0; round < 120 && !HasFailure(); ++round) {
      const std::string text = generatedText(random);
      const bool exact = random() % 2 == 0;
      tDocument d(iniNew());
      ASSERT_NE(d, nullptr);
      iniSetExactNames(d.get(), exact);
      ASSERT_EQ(iniLoadBuffer(d.get(), text.data(), text.size()), 0);
      indexed += d->lookup != nullptr ? 1 : 0;
      const std::vector<std::string> wanted = wantedNames(d.get());
      compared += compareLookups(d.get(), wanted, text);
      // The other comparison after the load: the index built under the first one must not
      // answer for it.
      iniSetExactNames(d.get(), !exact);
      compared += compareLookups(d.get(), wanted, text);
   }
   // The generated documents took both paths.
   EXPECT_GT(indexed, 30u);
   EXPECT_LT(indexed, 120u);
   EXPECT_GT(compared, 50000u);
}

TEST(IniLookupIndex, KeepsTheFirstOfNamesThatOnlyTheLooseComparisonJoins) {
   // Under the loose comparison "Name " (a joined run's name keeps the blank before " Line")
   // and "name" are one name: the first in file order answers, as the plain search says.
   std::string text;
   for (int i = 0; i < 12; ++i) {
      text += "[S" + std::to_string(i) + "]\nk = 1\n";
   }
   text += "[Big]\nName  Line1 = joined\n";
   for (int i = 0; i < 20; ++i) {
      text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
   }
   text += "name = plain\n[s3]\nk = 2\n";
   tDocument d(iniNew());
   ASSERT_EQ(iniLoadBuffer(d.get(), text.data(), text.size()), 0);
   ASSERT_NE(d->lookup, nullptr);
   IniSection* big = iniFindSection(d.get(), "BIG");
   ASSERT_NE(big, nullptr);
   IniEntry* e = iniFindEntry(big, "NAME");
   ASSERT_NE(e, nullptr);
   EXPECT_STREQ(e->value, "joined");
   EXPECT_EQ(e, iniSearchEntry(big, "NAME"));
   const char* value = nullptr;
   ASSERT_EQ(iniGetString(d.get(), "S3", "k", &value), kIniFound);
   EXPECT_STREQ(value, "2"); // a repeated header continues the earlier section
}

TEST(IniLookupIndex, ASmallDocumentHasNone) {
   // A description of a real device has a handful of sections: the direct search serves it and
   // it carries no index.
   const std::string text = "[Controller]\nType = Bridge\n[Bridge]\nFunctionList = 0\n"
                            "[Function0]\nType = Device\nManufCode = 1093\nModelCode = 7121\n";
   tDocument d(iniNew());
   ASSERT_EQ(iniLoadBuffer(d.get(), text.data(), text.size()), 0);
   EXPECT_EQ(d->lookup, nullptr);
   const char* value = nullptr;
   ASSERT_EQ(iniGetString(d.get(), "function0", "MODELCODE", &value), kIniFound);
   EXPECT_STREQ(value, "7121");
}

TEST(IniLookupIndex, WithoutMemoryForItTheSearchAnswers) {
   // Each allocation of a load fails in turn: a load that fails keeps what it parsed, and one
   // whose index could not be had succeeds without it; either way every lookup gives the plain
   // search's answer, and a complete load gives the values of the document loaded in full.
   std::string text;
   for (int i = 0; i < 20; ++i) {
      text += "[S" + std::to_string(i) + "]\n";
      for (int k = 0; k < (i == 7 ? 30 : 2); ++k) {
         text += "k" + std::to_string(k) + " = " + std::to_string(i * 100 + k) + "\n";
      }
   }
   tAllocationHooks::resetCounter();
   tDocument reference(iniNew());
   ASSERT_EQ(iniLoadBuffer(reference.get(), text.data(), text.size()), 0);
   const uint64_t allocations = tAllocationHooks::count();
   ASSERT_NE(reference->lookup, nullptr);
   const std::vector<std::string> wanted = wantedNames(reference.get());
   bool sawUnindexedSuccess = false;
   for (uint64_t failAt = 3; failAt <= allocations; ++failAt) {
      tAllocationHooks::resetCounter();
      tAllocationHooks::setFailure(failAt);
      tDocument d(iniNew()); // allocations 1 and 2
      ASSERT_NE(d, nullptr);
      const int rc = iniLoadBuffer(d.get(), text.data(), text.size());
      tAllocationHooks::setFailure(0);
      ASSERT_TRUE(rc == 0 || rc == kIniOutOfMemory) << rc;
      compareLookups(d.get(), wanted, text);
      if (rc == 0) {
         sawUnindexedSuccess = sawUnindexedSuccess || d->lookup == nullptr;
         const char* value = nullptr;
         ASSERT_EQ(iniGetString(d.get(), "s7", "K29", &value), kIniFound);
         EXPECT_STREQ(value, "729");
      } else {
         EXPECT_EQ(d->lookup, nullptr);
      }
   }
   EXPECT_TRUE(sawUnindexedSuccess);
}

} // namespace
