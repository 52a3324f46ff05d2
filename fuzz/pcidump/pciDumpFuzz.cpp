// libFuzzer target of the lspci dump reader. Besides not crashing, the answer must not depend on
// what the format says is no part of it: the same text with CR LF line ends, with a verbose line
// after each function line, or with unrelated lines between the functions reads the same; an
// accepted dump gives functions (at least one) in bus order, each once, each a complete record,
// and the PCI model walks them down from the root buses without end even where bridges loop; a
// refusal is a fault of the text, the same in every domain, or a domain the text does not hold.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "krapal/os/virtual/pciSources/pciSources.h"

using namespace nKRJEX_3_0::nVirtual;

namespace {

void check(bool condition) {
   if (!condition) {
      __builtin_trap();
   }
}

struct tAnswer {
   bool accepted = false;
   std::vector<tPciFunction> functions;
   std::string error;
};

tAnswer read(std::string_view text, uint32_t domain) {
   tAnswer a;
   a.accepted = readLspciDump(text, "fuzz", domain, a.functions, a.error);
   return a;
}

// Refused only because the functions lie in other domains than the one asked for.
bool missesDomain(const tAnswer& a) {
   return !a.accepted && a.error.rfind("fuzz: holds no function in PCI domain ", 0) == 0;
}

bool same(const tAnswer& a, const tAnswer& b) {
   if (a.accepted != b.accepted || a.functions.size() != b.functions.size()) {
      return false;
   }
   for (size_t i = 0; i < a.functions.size(); ++i) {
      const tPciFunction& x = a.functions[i];
      const tPciFunction& y = b.functions[i];
      if (!(x.at == y.at) || x.vendorId != y.vendorId || x.deviceId != y.deviceId ||
          x.subsystemVendorId != y.subsystemVendorId || x.subsystemId != y.subsystemId ||
          x.secondaryBus != y.secondaryBus || x.subordinateBus != y.subordinateBus) {
         return false;
      }
   }
   return true;
}

// The text with `insert` after every line that `after` accepts.
template <typename tWhich>
std::string withLines(std::string_view text, const std::string& insert, tWhich after) {
   std::string out;
   size_t start = 0;
   while (start < text.size()) {
      size_t end = text.find('\n', start);
      const bool last = end == std::string_view::npos;
      end = last ? text.size() : end;
      const std::string_view line = text.substr(start, end - start);
      out += line;
      out += '\n';
      if (after(line)) {
         out += insert;
      }
      start = end + 1;
   }
   return out;
}

bool startsFunction(std::string_view line) {
   return line.size() >= 8 && line[2] == ':' && line[5] == '.';
}

// Down from the root buses through the secondary buses, each bus once: the walk of a view.
void walk(const std::vector<tPciFunction>& functions) {
   auto system = std::make_shared<cVirtualSystem>();
   for (const tPciFunction& f : functions) {
      system->addPciFunction(f);
   }
   std::string why;
   check(system->validate(why));
   cPciModel pci(system);
   uint8_t roots[256];
   uint32_t count = 256;
   check(pci.getRootBuses(roots, &count) == 0);
   std::vector<uint8_t> pending(roots, roots + count);
   std::set<uint8_t> seen;
   size_t visits = 0;
   while (!pending.empty()) {
      const uint8_t bus = pending.back();
      pending.pop_back();
      if (!seen.insert(bus).second) {
         continue;
      }
      for (uint32_t device = 0; device < 32; ++device) {
         for (uint8_t function = 0; function < 8; ++function) {
            uint32_t handle = 0, secondary = 0;
            if (pci.openFunction(&handle, bus, device, function) != 0) {
               continue;
            }
            ++visits;
            if (pci.getBridgeProperty(handle, 3, &secondary) == 0) {
               pending.push_back(uint8_t(secondary));
            }
         }
      }
   }
   check(visits <= functions.size());
}

// "fuzz:LINE: reason", the place of a fault in the text.
bool locatedAtALine(const std::string& error) {
   if (error.rfind("fuzz:", 0) != 0) {
      return false;
   }
   size_t at = 5;
   while (at < error.size() && error[at] >= '0' && error[at] <= '9') {
      ++at;
   }
   return at > 5 && error.compare(at, 2, ": ") == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const std::string_view text(reinterpret_cast<const char*>(data), size);
   const tAnswer plain = read(text, 0);
   if (!plain.accepted) {
      check(locatedAtALine(plain.error) ||
            plain.error == "fuzz: holds no PCI function (is it `lspci -x` output?)" ||
            missesDomain(plain));
      check(plain.functions.empty());
   } else {
      check(!plain.functions.empty());
      std::set<uint32_t> places;
      for (size_t i = 0; i < plain.functions.size(); ++i) {
         const tPciFunction& f = plain.functions[i];
         check(f.fromSource && f.at.device < 32 && f.at.function < 8);
         check(f.secondaryBus.has_value() == f.subordinateBus.has_value());
         check(places.insert(pciHandleOf(f.at)).second);
         check(i == 0 || pciHandleOf(plain.functions[i - 1].at) < pciHandleOf(f.at));
      }
      walk(plain.functions);
   }
   if (text.find('\r') == std::string_view::npos) {
      std::string crlf;
      for (char c : text) {
         crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      }
      check(same(read(crlf, 0), plain));
      // Verbose lines may follow a function line, and headings may stand between functions
      // (after an empty line, where no function is open).
      check(same(read(withLines(text, "\tFlags: fast devsel\n", startsFunction), 0), plain));
      check(same(
          read(withLines(text, "Bus dump 1\n", [](std::string_view l) { return l.empty(); }), 0),
          plain));
   }
   // The verdict on the text does not depend on the domain asked for, but for the domain
   // itself: a fault of the text is the same fault in every domain.
   const tAnswer other = read(text, 1);
   const bool faulty = !plain.accepted && !missesDomain(plain);
   check(faulty == (!other.accepted && !missesDomain(other)));
   check(!faulty || other.error == plain.error);
   return 0;
}
