// The base of the descriptions of Jex link hardware: a description with a component tree.
#pragma once

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/status/stlStatus.h"
#include "pxiHardwareDatabase/cJexComponentNode.h"
#include "pxiHardwareDatabase/iPxiDeviceIni.h"

namespace nKRJEX_3_0 {

class iPxiJexIni : public iPxiDeviceIni {
public:
   ~iPxiJexIni() override = default;

   // Slot 9: replaces out with the top-level nodes, in the order validation created them. The
   // nodes stay owned by the description.
   virtual void getComponents(nKRAPAL000::tList<cJexComponentNode*>& out,
                              nKRAPAL000::tStatus& status) = 0;
   // Slot 10: replaces out with copies of the possible link types, in file order.
   virtual void getPossibleLinkTypes(nKRAPAL000::tList<nKRAPAL000::tString>& out,
                                     nKRAPAL000::tStatus& status) = 0;

   // The numbers that the description's lists repeat (the first few, in reading order, and
   // their count): each names a device or function that was already read, and was ignored.
   const tRepeatedNumberList& repeatedNumbers() const noexcept { return repeatedNumbers_; }

protected:
   // Reads "FunctionList" of `bridgeSection` and one top-level node per number f from the
   // section "Function<f>", appending them to `components`; a repeated number is read once. Stops
   // at the first failure; the nodes read before it stay. `file` is the source unit of the codes
   // set here.
   void readTopLevelComponents(const char* bridgeSection,
                               nKRAPAL000::tList<cJexComponentNode*>& components, const char* file,
                               nKRAPAL000::tStatus& status);

   // "PossibleLinkTypes" is required, but nothing in the library asks for it often: the list is
   // not kept beside the document (one node per entry would cost many times the text), it is
   // read from the document when asked for. requireLinkTypes checks that the key is there;
   // readLinkTypes replaces out with its parts, or leaves it as it was on failure.
   void requireLinkTypes(const char* section, nKRAPAL000::tStatus& status);
   void readLinkTypes(const char* section, nKRAPAL000::tList<nKRAPAL000::tString>& out,
                      nKRAPAL000::tStatus& status);

   // The copies handed out by the accessors: out is replaced, or left as it was with -52000.
   static void copyText(const nKRAPAL000::tWString& from, nKRAPAL000::tWString& out,
                        const char* file, nKRAPAL000::tStatus& status);
   static void copyComponents(const nKRAPAL000::tList<cJexComponentNode*>& from,
                              nKRAPAL000::tList<cJexComponentNode*>& out, const char* file,
                              nKRAPAL000::tStatus& status);

private:
   tRepeatedNumberList repeatedNumbers_;
};

} // namespace nKRJEX_3_0
