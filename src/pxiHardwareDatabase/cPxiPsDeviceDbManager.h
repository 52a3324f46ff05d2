// The hardware description database of the process: one manager, created when the library is
// loaded and destroyed when it is unloaded. It finds the description directories from the
// registry, loads the description files of each kind into an index keyed by vendor and model,
// rescans a kind's directory when its last-write time changes, and answers the finders' queries.
//
// Nothing is ever removed from the index while the manager lives: the key texts and description
// objects it hands out stay valid until the manager is destroyed.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/cppNewDelete/memoryAllocation.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {

class iPxiDeviceIni;

// A kind of description: one bit of a 32-bit mask.
using tPxiPsDeviceKind = int32_t;

inline constexpr tPxiPsDeviceKind kPxi1RemoteControllerUserIdNotRequired = 0x0004;
inline constexpr tPxiPsDeviceKind kPxi1RemoteControllerUserIdRequired = 0x0008;
inline constexpr tPxiPsDeviceKind kUpstreamJexPxi1 = 0x0020;
inline constexpr tPxiPsDeviceKind kUpstreamJexPxie = 0x0040;
inline constexpr tPxiPsDeviceKind kUpstreamJexOther = 0x0080;

// The masks of the two finders.
inline constexpr tPxiPsDeviceKind kPxi1RemoteControllers = 0x000C;
inline constexpr tPxiPsDeviceKind kUpstreamJex = 0x00E0;

inline constexpr const char* kPxiPsDeviceDbManagerFile =
    "pxiHardwareDatabase/cPxiPsDeviceDbManager";

// Codes of the database.
inline constexpr int32_t kStatusDbDirectoryTimeUnknown = 313300; // warning
inline constexpr int32_t kStatusDbPathValueUnreadable = -313301;
inline constexpr int32_t kStatusDbNoManager = -313328;
inline constexpr int32_t kStatusDbRegistryKeyMissing = -313329;
inline constexpr int32_t kStatusDbNotAccepted = -313330;
inline constexpr int32_t kStatusDbUnknownDevice = -313331;

// The key of a description: vendor first, model second.
struct tPxiPsDeviceKey {
   nKRAPAL000::tWString vendor;
   nKRAPAL000::tWString model;

   bool allocationFailed() const noexcept {
      return vendor.allocationFailed() || model.allocationFailed();
   }
};

// A key to look up without copying its texts.
struct tPxiPsDeviceKeyView {
   std::u16string_view vendor;
   std::u16string_view model;
};

// Orders keys by vendor, then by model, code unit by code unit as unsigned 16-bit values; a
// prefix orders first. Exact and case-sensitive.
struct tPxiPsDeviceKeyLess {
   using is_transparent = void;
   bool operator()(const tPxiPsDeviceKeyView& a, const tPxiPsDeviceKeyView& b) const noexcept;
   bool operator()(const tPxiPsDeviceKey& a, const tPxiPsDeviceKey& b) const noexcept {
      return (*this)(viewOf(a), viewOf(b));
   }
   bool operator()(const tPxiPsDeviceKey& a, const tPxiPsDeviceKeyView& b) const noexcept {
      return (*this)(viewOf(a), b);
   }
   bool operator()(const tPxiPsDeviceKeyView& a, const tPxiPsDeviceKey& b) const noexcept {
      return (*this)(a, viewOf(b));
   }
   static tPxiPsDeviceKeyView viewOf(const tPxiPsDeviceKey& key) noexcept {
      return {key.vendor.view(), key.model.view()};
   }
};

// One entry of a key list: the index's own vendor and model texts (NUL-terminated), not copies.
using tPxiPsDeviceKeyRef = std::pair<const char16_t*, const char16_t*>;
using tPxiPsDeviceKeyList = nKRAPAL000::tVector<tPxiPsDeviceKeyRef>;

class cPxiPsDeviceDbManager {
public:
   KR_PLATFORM_ALLOCATED

   // The descriptions of one kind, by key. The set owns its objects.
   using tDescriptionMap = nKRAPAL000::tMap<tPxiPsDeviceKey, iPxiDeviceIni*, tPxiPsDeviceKeyLess>;
   struct tDescriptionSet {
      KR_PLATFORM_ALLOCATED
      tDescriptionMap entries;
   };
   // Kind to its set (owned), ascending by kind. A kind is present once its first scan completed.
   using tDescriptionIndex = nKRAPAL000::tMap<tPxiPsDeviceKind, tDescriptionSet*>;
   // Kind to the last-write time of its directory as last seen (FILETIME, high word above low).
   using tDirectoryTimeTable = nKRAPAL000::tMap<tPxiPsDeviceKind, uint64_t>;

   // Reads nothing: the index and the directory-time table start empty.
   cPxiPsDeviceDbManager() noexcept;
   // Destroys every description object (ascending kind, ascending key), then the directory-time
   // table, then the index with its sets and key texts.
   virtual ~cPxiPsDeviceDbManager();

   cPxiPsDeviceDbManager(const cPxiPsDeviceDbManager&) = delete;
   cPxiPsDeviceDbManager& operator=(const cPxiPsDeviceDbManager&) = delete;

   // The process's manager; -313328 while none exists.
   static void getInstance(cPxiPsDeviceDbManager*& manager, nKRAPAL000::tStatus& status);

   // ---- Load and unload of the library --------------------------------------------------
   // The library's load stores the manager it created here, and the unload stores null after
   // destroying it. The manager does not own the process pointer: these only set and read it.
   static void setInstance(cPxiPsDeviceDbManager* manager) noexcept;
   static cPxiPsDeviceDbManager* instancePointer() noexcept;
   // Releases the cached base directory of the description files, so a new load reads the
   // registry again. Safe at any point of the process's end (the cache is no static object).
   static void releaseBaseDirectory() noexcept;

   // ---- Another machine --------------------------------------------------------------------
   // Forgets everything learnt from the machine before: destroys every description object,
   // empties the index and the directory-time table and releases the cached base directory, so
   // that the next query starts as in a fresh process. Only while no finder holds an instance:
   // the description pointers handed out before become invalid.
   void forgetEverything() noexcept;

   // ---- Queries ----------------------------------------------------------------------------
   // Appends the keys of every description of the kinds in the mask: kinds from the highest
   // bit down, keys ascending within a kind. The list is not cleared first.
   void getDeviceList(tPxiPsDeviceKind mask, tPxiPsDeviceKeyList& keys,
                      nKRAPAL000::tStatus& status);
   // The description of the key (exact texts) in the highest kind of the mask that holds it;
   // -313331 when none does. Nothing is done when `device` is null; it is written on success.
   void getDevice(tPxiPsDeviceKind mask, const char16_t* vendor, const char16_t* model,
                  iPxiDeviceIni** device, nKRAPAL000::tStatus& status);

   // ---- Loading ----------------------------------------------------------------------------
   // Brings the set of one kind up to date: scans the kind's directory on its first use and
   // whenever the directory's last-write time changed; a scan only adds new keys.
   void refresh(tPxiPsDeviceKind kind, nKRAPAL000::tStatus& status);
   // True when the directory must be scanned. A directory time that cannot be read leaves the
   // warning 313300 and counts as unchanged.
   bool hasDirectoryChanged(tPxiPsDeviceKind kind, const nKRAPAL000::tWString& directory,
                            nKRAPAL000::tStatus& status);
   // The directory of a kind's description files, with a trailing backslash.
   void getDescriptionDirectory(tPxiPsDeviceKind kind, nKRAPAL000::tWString& directory,
                                nKRAPAL000::tStatus& status);
   // Constructs the description class of the kind, opens it from the path and applies the
   // kind's acceptance check. On success *description holds the new object (the caller owns
   // it); on failure it is null and the status is negative. Nothing is done when
   // `description` is null. `listedSize`, when given, is the file's size from the listing of
   // its folder, so that the file's entry is not looked up again.
   void createDescription(tPxiPsDeviceKind kind, const char16_t* path, iPxiDeviceIni** description,
                          nKRAPAL000::tStatus& status, const uint64_t* listedSize = nullptr);

   // The kind's acceptance check on the value that sets apart the kinds sharing a description
   // class ("RequireUserID" of [Controller], "InterfaceToHost" of [UpstreamJEX]): exact
   // comparison, same bytes and length. False for a kind without a class.
   static bool acceptsValue(tPxiPsDeviceKind kind, const nKRAPAL000::tString& value);

   // ---- Inspection (read-only) -------------------------------------------------------------
   const tDescriptionIndex& descriptionIndex() const noexcept { return index_; }
   const tDirectoryTimeTable& directoryTimes() const noexcept { return directoryTimes_; }

private:
   // Destroys every description object, then empties the directory-time table and the index.
   void destroyEverything() noexcept;
   // Destroys one description object through its virtual destructor.
   static void destroyDescription(iPxiDeviceIni* description) noexcept;
   // Destroys a set and every object in it.
   static void destroySet(tDescriptionSet* set) noexcept;
   // The key (vendor, model) that a loaded description declares.
   static void describeKey(iPxiDeviceIni& description, tPxiPsDeviceKey& key,
                           nKRAPAL000::tStatus& status);
   // Makes the recorded directory time of a kind match no directory, so that the next refresh
   // scans the kind again.
   void forgetDirectoryTime(tPxiPsDeviceKind kind) noexcept;
   // Tries every "*.ini" file of the directory as a description of the kind and adds those
   // with a new key to the set.
   void scan(tPxiPsDeviceKind kind, const nKRAPAL000::tWString& directory, tDescriptionSet& set,
             nKRAPAL000::tStatus& status);

   tDescriptionIndex index_;
   tDirectoryTimeTable directoryTimes_;
};

} // namespace nKRJEX_3_0
