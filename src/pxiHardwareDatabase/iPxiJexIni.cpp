/*
 * Builds the component tree of a Jex description and provides the reading and copying steps its
 * derived classes share. readTopLevelComponents turns a list of function numbers into nodes, each
 * of which reads its own section from the same document. The other methods build their result
 * aside and swap or move it into the caller's object only when complete, so a failure leaves that
 * object as it was.
 */
#include "pxiHardwareDatabase/iPxiJexIni.h"

#include <charconv>

namespace nKRJEX_3_0 {

using nKRAPAL000::kStatusAllocationFailed;
using nKRAPAL000::tList;
using nKRAPAL000::tStatus;
using nKRAPAL000::tString;
using nKRAPAL000::tWString;

void iPxiJexIni::readTopLevelComponents(const char* bridgeSection,
                                        tList<cJexComponentNode*>& components, const char* file,
                                        tStatus& status) {
   if (status.code < 0) {
      return;
   }
   tList<int32_t> functions;
   getIntList(bridgeSection, "FunctionList", functions, status);
   if (status.code < 0) {
      return;
   }
   // getIntList does not report a list that ran out of memory; the failure is only in the list's
   // flag and has to be merged here.
   if (functions.allocationFailed()) {
      KR_SET_CODE(status, kStatusAllocationFailed, file);
      return;
   }
   tString section;
   uint32_t nodesLeft = kMaxComponentNodes; // for the whole description
   // Starts afresh, so that the repeats noted belong to this reading alone.
   repeatedNumbers_.first.clear();
   repeatedNumbers_.count = 0;
   tPlaceSet seen;
   for (const int32_t f : functions) {
      if (!seen.insert(static_cast<uint16_t>(f), status)) {
         if (status.code < 0 || !noteRepeatedNumber(&repeatedNumbers_, bridgeSection,
                                                    "FunctionList", f, file, status)) {
            return;
         }
         continue; // the function was read at its first mention
      }
      if (nodesLeft == 0) {
         KR_SET_CODE(status, kStatusComponentInvalid, file);
         noteFailedRead(bridgeSection, "FunctionList");
         return;
      }
      --nodesLeft;
      // The longest int32_t text, "-2147483648", has 11 characters, so the conversion cannot run
      // out of room. to_chars writes no terminator, hence the explicit length: 12 gives
      // "Function12".
      char digits[16];
      const auto result = std::to_chars(digits, digits + sizeof(digits), f);
      section.clear();
      section.append("Function");
      section.append(digits, size_t(result.ptr - digits));
      if (section.allocationFailed()) {
         KR_SET_CODE(status, kStatusAllocationFailed, file);
         return;
      }
      cJexComponentNode* node = new (status) cJexComponentNode();
      if (node == nullptr) {
         return;
      }
      node->read(*this, section.c_str(), 0, static_cast<uint16_t>(f), nodesLeft, status,
                 &repeatedNumbers_);
      // Until push_back succeeds the node belongs to this method, which must delete it on failure;
      // afterwards it goes with the list.
      if (status.code < 0) {
         delete node;
         return;
      }
      if (!components.push_back(node)) {
         delete node;
         KR_SET_CODE(status, kStatusAllocationFailed, file);
         return;
      }
   }
}

namespace {
constexpr const char* kLinkTypesKey = "PossibleLinkTypes";
} // namespace

void iPxiJexIni::requireLinkTypes(const char* section, tStatus& status) {
   // The text is dropped: only the status matters, and an absent key fails it.
   tString text;
   getString(section, kLinkTypesKey, text, status);
}

void iPxiJexIni::readLinkTypes(const char* section, tList<tString>& out, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   // getStringList appends, so a fresh list is needed for out to be replaced and not extended.
   tList<tString> parts;
   getStringList(section, kLinkTypesKey, parts, status);
   if (status.code < 0) {
      return;
   }
   out.swap(parts);
}

void iPxiJexIni::copyText(const tWString& from, tWString& out, const char* file, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   // The copy reports lack of memory through its flag, which must be tested before out is touched.
   tWString copy(from);
   if (copy.allocationFailed()) {
      KR_SET_CODE(status, kStatusAllocationFailed, file);
      return;
   }
   out = std::move(copy);
}

void iPxiJexIni::copyComponents(const tList<cJexComponentNode*>& from,
                                tList<cJexComponentNode*>& out, const char* file, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   tList<cJexComponentNode*> copy(from);
   if (copy.allocationFailed()) {
      KR_SET_CODE(status, kStatusAllocationFailed, file);
      return;
   }
   out.swap(copy);
}

} // namespace nKRJEX_3_0
