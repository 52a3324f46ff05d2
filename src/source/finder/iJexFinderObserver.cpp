/*
 * Gives the observer callbacks empty bodies, so an observer that follows only some of the walk's
 * reports can leave the rest to these.
 */
#include "source/finder/iJexFinderObserver.h"

namespace nKRJEX_3_0 {

using nKRAPAL000::tStatus;
using nKRAPAL000::tString;

// The status is const, so an observer can read the outcome but not alter it through this argument.
void iJexFinderObserver::onDescription(iPxiJexIni&, const tString&, const tString&,
                                       const tStatus&) {}
void iJexFinderObserver::onBridgeSearch(const cJexComponentNode&, uint32_t, const tStatus&) {}
void iJexFinderObserver::onFoundBridge(const cJexComponentNode&, uint32_t, uint32_t, uint32_t, bool,
                                       const tStatus&) {}
void iJexFinderObserver::onBridgeNode(const cJexComponentNode&, const tBridgeNodeFact&) {}
// The iterator comes as a pointer, which may be null by its type; test it before use.
void iJexFinderObserver::onDeviceNode(const cJexComponentNode&, uint32_t, uint32_t,
                                      const tDeviceSearch&, nKRAPAL000::tDeviceInterfaceIterator*,
                                      const tStatus&) {}
void iJexFinderObserver::onSlotPath(const cJexComponentNode&,
                                    const nKrPxiDriverTools_1_0::cSlotPath*, const tStatus&) {}
void iJexFinderObserver::onWalkEnd(const cJexComponentNode&, const tWalkEnd&) {}

} // namespace nKRJEX_3_0
