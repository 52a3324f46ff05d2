// The "interfaces" section of a virtual system file: device interfaces, their hardware keys and
// the drivers behind them.
#include "krapal/os/virtual/systemFile/formatReader.h"

#if defined(KRJEXFU_HAVE_JSON)

namespace nKRJEX_3_0 {
namespace nVirtual {
namespace nSystemFile {

using namespace nKRAPAL000::nOs;

// Reads the "value" and "status" words of one driver reply. interfaces() calls it on the reply
// object itself for an immediate answer and on the "pending" object for a delayed one, so both
// spell their words alike. Either key may be absent, and the field then keeps what `reply` held on
// entry. After a false return `reply` may be half filled, so the caller must not store it.
bool cFormatReader::replyWords(const tNode& object, tDriverReply& reply) {
   uint64_t v = 0;
   if (const tNode* value = member(object, "value")) {
      // The range joins the signed and the unsigned 32-bit ranges, so a word may be written either
      // way; the cast below keeps its low 32 bits.
      if (!number(*value, INT32_MIN, UINT32_MAX, "\"value\"", v)) {
         return false;
      }
      reply.value = uint32_t(v);
   }
   if (const tNode* status = member(object, "status")) {
      if (status->kind == tNode::tKind::kString && status->text == "echo") {
         // "echo" sets only the flag; reply.status keeps its former value.
         reply.echo = true;
      } else if (status->kind == tNode::tKind::kString &&
                 (status->text.size() < 2 || status->text[0] != '0' ||
                  (status->text[1] != 'x' && status->text[1] != 'X'))) {
         // A string that is neither "echo" nor starts with 0x gets a message naming both choices.
         // The size test comes first so that text[0] and text[1] exist. "0x1F" passes on to
         // number(), as does a status that is no string.
         return fail(status->offset, "\"status\" must be a number or \"echo\"");
      } else {
         if (!number(*status, INT32_MIN, UINT32_MAX, "\"status\"", v)) {
            return false;
         }
         reply.status = uint32_t(v);
      }
   }
   return true;
}

// Builds one tDeviceInterface for each array element and hands it over only after its whole entry
// has been read. The first fault ends the section with false, while interfaces added before it
// stay in `out_`. Checks between entries wait for validate(), which read() calls after all
// sections.
bool cFormatReader::interfaces(const tNode& n) {
   if (!expect(n, tNode::tKind::kArray, "\"interfaces\"")) {
      return false;
   }
   for (const tNode& i : n.members) {
      if (!expect(i, tNode::tKind::kObject, "an interface") ||
          !keysOf(i, {"class", "path", "present", "function", "hardwareKey", "driver"},
                  "an interface")) {
         return false;
      }
      const tNode* cls = member(i, "class");
      const tNode* path = member(i, "path");
      // Presence is tested before the kinds, because expect() below takes references and these
      // pointers may be null.
      if (cls == nullptr || path == nullptr) {
         return fail(i.offset, "an interface needs \"class\" and \"path\"");
      }
      if (!expect(*cls, tNode::tKind::kString, "\"class\"") ||
          !expect(*path, tNode::tKind::kString, "\"path\"")) {
         return false;
      }
      const auto guid = parseGuid(cls->text);
      if (!guid) {
         return fail(cls->offset, "\"class\" \"" + cls->text +
                                      "\" is no GUID {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
      }
      if (path->text.empty()) {
         return fail(path->offset, "\"path\" is empty");
      }
      tDeviceInterface d;
      d.classGuid = *guid;
      d.path = path->text;
      if (const tNode* present = member(i, "present")) {
         if (!expect(*present, tNode::tKind::kBool, "\"present\"")) {
            return false;
         }
         d.present = present->boolean;
      }
      if (const tNode* fn = member(i, "function")) {
         tPciLocation l;
         if (!location(*fn, "\"function\"", l)) {
            return false;
         }
         d.function = l;
      }
      if (const tNode* hw = member(i, "hardwareKey")) {
         // Set before the keys are read, so an empty "hardwareKey" object still counts as a
         // hardware key, unlike an absent one. The `false` passed below makes registryKeys() take
         // the paths as written, with no machine prefix removed and no test for a blank path.
         d.hasHardwareKey = true;
         if (!registryKeys(d.hardwareKey, *hw, "\"hardwareKey\"", false)) {
            return false;
         }
      }
      if (const tNode* drv = member(i, "driver")) {
         if (!expect(*drv, tNode::tKind::kObject, "\"driver\"") ||
             !keysOf(*drv, {"openError", "requests"}, "\"driver\"")) {
            return false;
         }
         // Collected apart from `d` and assigned at the end. An empty "driver" object therefore
         // still gives the interface a driver with default settings, whereas leaving the key out
         // leaves d.driver as constructed.
         tDriver driver;
         uint64_t v = 0;
         if (const tNode* oe = member(*drv, "openError")) {
            if (!number(*oe, 0, UINT32_MAX, "\"openError\"", v)) {
               return false;
            }
            driver.openError = uint32_t(v);
         }
         if (const tNode* reqs = member(*drv, "requests")) {
            if (!expect(*reqs, tNode::tKind::kObject, "\"requests\"")) {
               return false;
            }
            for (const tNode& r : reqs->members) {
               // JSON object keys are strings, so the control code is converted here by hand
               // rather than through number(), which takes a node's value.
               const std::string& codeText = r.key;
               uint64_t code = 0;
               bool ok = false;
               if (codeText.size() > 2 && codeText[0] == '0' &&
                   (codeText[1] == 'x' || codeText[1] == 'X')) {
                  // A bare "0x" has only two characters, so it goes to the decimal branch and
                  // fails there on the x.
                  ok = parseHex(std::string_view(codeText).substr(2), code);
               } else if (!codeText.empty() && codeText.size() <= 10) {
                  // Ten digits are enough for 4294967295 and cannot overflow 64 bits, so
                  // std::stoull does not throw. It runs only once every character is known to be a
                  // digit. "9999999999" converts, then is refused by the UINT32_MAX test.
                  ok = codeText.find_first_not_of("0123456789") == std::string::npos;
                  code = ok ? std::stoull(codeText) : 0;
               }
               if (!ok || code > UINT32_MAX) {
                  return fail(r.keyOffset, "the control code \"" + codeText +
                                               "\" is no 32-bit number (\"0x...\" or decimal)");
               }
               // Compares numbers, not spellings: "0x10" and "16" are different JSON keys, which
               // the tree reader lets through, but both mean code 16.
               if (driver.requests.count(uint32_t(code)) != 0) {
                  return fail(r.keyOffset, "the control code \"" + codeText + "\" appears twice");
               }
               if (!expect(r, tNode::tKind::kObject, "a reply") ||
                   !keysOf(r, {"value", "status", "error", "pending"}, "a reply")) {
                  return false;
               }
               tDriverReply reply;
               const tNode* value = member(r, "value");
               const tNode* status = member(r, "status");
               const tNode* error = member(r, "error");
               const tNode* pending = member(r, "pending");
               if (pending != nullptr && pending->kind != tNode::tKind::kObject &&
                   pending->kind != tNode::tKind::kBool) {
                  return fail(pending->offset, std::string("\"pending\" must be a boolean or an "
                                                           "object, not ") +
                                                   kindName(pending->kind));
               }
               // "pending": false counts as if the key were absent, so {"pending": false, "value":
               // 1} is an ordinary reply. An object counts as pending whatever it holds.
               const bool isPending = pending != nullptr &&
                                      (pending->kind == tNode::tKind::kObject || pending->boolean);
               // The three forms exclude one another: "error" or an active "pending" bars "value"
               // and "status" beside it, and those two bar each other. Words inside the "pending"
               // object are not members of `r`, so they do not clash here.
               if ((error != nullptr || isPending) &&
                   (value != nullptr || status != nullptr || (error != nullptr && isPending))) {
                  return fail(r.offset, "a reply has \"value\" and \"status\", or \"error\", or "
                                        "\"pending\", not several");
               }
               if (isPending && pending->kind == tNode::tKind::kObject) {
                  // Completes after "afterMs" with the words of the object.
                  if (!keysOf(*pending, {"afterMs", "value", "status"}, "\"pending\"")) {
                     return false;
                  }
                  const tNode* after = member(*pending, "afterMs");
                  if (after == nullptr) {
                     return fail(pending->offset, "\"pending\" needs \"afterMs\" (or is true)");
                  }
                  // `v` still holds the delay when it is stored below, because replyWords() works
                  // on a `v` of its own.
                  if (!number(*after, 0, UINT32_MAX, "\"afterMs\"", v) ||
                      !replyWords(*pending, reply)) {
                     return false;
                  }
                  reply.kind = tDriverReply::tKind::kPending;
                  reply.completes = true;
                  reply.afterMs = uint32_t(v);
               } else if (isPending) {
                  // Plain true gives neither a delay nor words, so the ready-made pending reply is
                  // used as it is.
                  reply = tDriverReply::pending();
               } else if (error != nullptr) {
                  // The range starts at 1, so an error reply cannot carry 0, although "openError"
                  // above accepts it.
                  if (!number(*error, 1, UINT32_MAX, "\"error\"", v)) {
                     return false;
                  }
                  // Replaces the whole reply, which loses nothing since "value" and "status" were
                  // ruled out beside "error".
                  reply = tDriverReply::failing(uint32_t(v));
               } else if (!replyWords(r, reply)) {
                  // Also takes an empty reply object, which leaves the defaults of tDriverReply.
                  return false;
               }
               driver.requests[uint32_t(code)] = reply;
            }
         }
         d.driver = driver;
      }
      out_.addInterface(d);
      // Must stay paired with addInterface(): read() uses the index that validate() reports to
      // look up this offset, so a missed or extra entry would make later faults point at the wrong
      // place.
      interfaceOffsets_.push_back(i.offset);
   }
   return true;
}

} // namespace nSystemFile
} // namespace nVirtual
} // namespace nKRJEX_3_0

#endif
