// Description texts for the database tests.
#include "database/dbMachine.h"

namespace nDbTest {

// Inserts its arguments unchecked, so a test can produce invalid descriptions on purpose. The
// arguments "V", "M" and "RequireUserID=No" give the lines Vendor=V, Model=M and RequireUserID=No.
std::string controllerIni(const std::string& vendor, const std::string& model,
                          const std::string& requireUserIdLine, const std::string& extra) {
   std::string text = "[Controller]\n"
                      "Type=Bridge\n"
                      "Vendor=" +
                      vendor + "\nModel=" + model + "\n";
   // Empty text leaves the key out altogether, which differs from a key with an empty value.
   if (!requireUserIdLine.empty()) {
      text += requireUserIdLine + "\n";
   }
   // Has to be added before the closing text, which starts [Bridge]; lines placed after that would
   // belong to another section.
   if (!extra.empty()) {
      text += extra + "\n";
   }
   text += "PossibleLinkTypes=Copper,Fiber\n"
           "\n"
           "[Bridge]\n"
           "FunctionList=0\n"
           "\n"
           "[Function0]\n"
           "Type=ExternalBridge\n"
           "ManufCode=10B5\n"
           "ModelCode=8111\n";
   return text;
}

// Works like controllerIni, but for the upstream section. `extra` may hold several lines if they
// are separated by newlines, since only the last newline is added here.
std::string upstreamIni(const std::string& vendor, const std::string& model,
                        const std::string& interfaceToHostLine, const std::string& extra) {
   std::string text = "[UpstreamJEX]\n"
                      "Vendor=" +
                      vendor + "\nModel=" + model + "\n";
   if (!interfaceToHostLine.empty()) {
      text += interfaceToHostLine + "\n";
   }
   if (!extra.empty()) {
      text += extra + "\n";
   }
   text += "PossibleLinkTypes=Copper\n"
           "\n"
           "[Bridge]\n"
           "FunctionList=0\n"
           "\n"
           "[Function0]\n"
           "Type=InternalBridge\n"
           "ManufCode=10B5\n"
           "ModelCode=8111\n"
           "DeviceList=\"\"\n";
   return text;
}

} // namespace nDbTest
