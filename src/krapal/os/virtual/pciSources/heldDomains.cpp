// The message of a PCI source that holds functions, but none in the domain asked for.
#include <cstdio>

#include "krapal/os/virtual/pciSources/pciSources.h"

namespace nKRJEX_3_0 {
namespace nVirtual {

namespace {

// Enough to tell a machine's domains apart; a source of thousands of domains keeps the message
// to a line.
constexpr size_t kDomainsNamed = 16;

std::string domainText(uint32_t domain) {
   char buf[16];
   std::snprintf(buf, sizeof buf, "%04x", domain);
   return buf;
}

} // namespace

std::string domainNotHeld(const std::string& name, uint32_t domain,
                          const std::vector<uint32_t>& held) {
   std::string list;
   for (size_t i = 0; i < held.size() && i < kDomainsNamed; ++i) {
      list += (i == 0 ? "" : ", ") + domainText(held[i]);
   }
   if (held.size() > kDomainsNamed) {
      list += " and " + std::to_string(held.size() - kDomainsNamed) + " more";
   }
   return name + ": holds no function in PCI domain " + domainText(domain) + " (it holds " +
          (held.size() == 1 ? "domain " : "domains ") + list + ")";
}

} // namespace nVirtual
} // namespace nKRJEX_3_0
