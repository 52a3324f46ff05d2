/*
 * Walks the present device interfaces of one class by index and reads the device path or a
 * registry value of the current one. The constructor obtains the device set and fetches element 0;
 * next and moveTo fetch another element into the same interfaceData_ and record in valid_ whether
 * there was one. getDevicePath and getProperty work from that element, and set an error when
 * valid_ is 0. The object owns the set until its destructor.
 */
#include "krapal/protons/enumeration/windows/tDeviceInterfaceIterator.h"

#include <cstring>

#include "krapal/protons/driver/tWinRegistryKey.h"

namespace nKRJEX_3_0 {
namespace nKRAPAL000 {

namespace {

// The setup call expects the size of the fixed structure in cbSize, not that of the whole buffer.
// The text starts at the offset of DevicePath, which can be smaller than this size because of
// padding.
constexpr uint32_t kDetailDataSize = sizeof(nOs::tSpDeviceInterfaceDetailDataA);
constexpr uint32_t kDevicePathOffset = offsetof(nOs::tSpDeviceInterfaceDetailDataA, DevicePath);

void resetInterfaceData(nOs::tSpDeviceInterfaceData& data) {
   std::memset(&data, 0, sizeof(data));
   data.cbSize = sizeof(nOs::tSpDeviceInterfaceData);
}

} // namespace

tDeviceInterfaceIterator::tDeviceInterfaceIterator(const nOs::tGuid& interfaceClass,
                                                   tStatus& status)
    : interfaceClass_{}, deviceSet_(nOs::invalidHandleValue()), index_(0), interfaceData_{},
      valid_(0) {
   // Runs before the status check, so cbSize is set even when construction stops early; the
   // enumeration calls require it.
   resetInterfaceData(interfaceData_);
   if (status.code < 0) {
      return;
   }
   interfaceClass_ = interfaceClass;
   deviceSet_ = nOs::setupDiGetClassDevsW(&interfaceClass_, nullptr, nullptr,
                                          nOs::kDigcfPresent | nOs::kDigcfDeviceInterface);
   if (deviceSet_ == nOs::invalidHandleValue()) {
      KR_SET_OS_ERROR(status, nOs::getLastError(), kDeviceInterfaceIteratorFile);
      return;
   }
   // A class without present devices is no error: valid_ becomes 0 and the status stays as it was.
   valid_ =
       nOs::setupDiEnumDeviceInterfaces(deviceSet_, nullptr, &interfaceClass_, 0, &interfaceData_);
}

tDeviceInterfaceIterator::~tDeviceInterfaceIterator() {
   if (deviceSet_ != nOs::invalidHandleValue()) {
      nOs::setupDiDestroyDeviceInfoList(deviceSet_);
   }
   deviceSet_ = nOs::invalidHandleValue();
   index_ = 0xFFFFFFFFu;
   valid_ = 0;
}

void tDeviceInterfaceIterator::next() {
   if (deviceSet_ == nOs::invalidHandleValue()) {
      valid_ = 0;
      return;
   }
   // The index also advances past the end. With three interfaces, next from index 2 gives index 3
   // and valid_ 0, and moveTo(0) makes the iterator valid again.
   ++index_;
   valid_ = nOs::setupDiEnumDeviceInterfaces(deviceSet_, nullptr, &interfaceClass_, index_,
                                             &interfaceData_);
}

void tDeviceInterfaceIterator::moveTo(uint32_t index) {
   if (deviceSet_ == nOs::invalidHandleValue()) {
      valid_ = 0;
      return;
   }
   index_ = index;
   valid_ = nOs::setupDiEnumDeviceInterfaces(deviceSet_, nullptr, &interfaceClass_, index_,
                                             &interfaceData_);
}

void tDeviceInterfaceIterator::getDevicePath(tDevicePath& out, tStatus& status) {
   if (status.code < 0) {
      return;
   }
   if (valid_ == 0) {
      KR_SET_OS_ERROR(status, nOs::kErrorNoMoreItems, kDeviceInterfaceIteratorFile);
      return;
   }
   // The caller's path buffer doubles as the detail structure, so its old content is lost even
   // when the call fails.
   auto* detail = reinterpret_cast<nOs::tSpDeviceInterfaceDetailDataA*>(out.path);
   detail->cbSize = kDetailDataSize;
   uint32_t requiredSize = 0;
   const nOs::tBool ok = nOs::setupDiGetDeviceInterfaceDetailA(
       deviceSet_, &interfaceData_, detail, kDevicePathBufferSize, &requiredSize, nullptr);
   // Tested before `ok`, since a buffer that is too small also fails the call and would otherwise
   // be reported as a converted system error.
   if (requiredSize > kDevicePathBufferSize) {
      KR_SET_CODE(status, kStatusBufferTooSmall, kDeviceInterfaceIteratorFile);
      return;
   }
   if (ok == 0) {
      KR_SET_OS_ERROR(status, nOs::getLastError(), kDeviceInterfaceIteratorFile);
      return;
   }
   // The text behind the size field is at most 251 characters and its NUL.
   constexpr size_t kRoom = kDevicePathBufferSize - kDevicePathOffset;
   const char* text = out.path + kDevicePathOffset;
   const void* end = std::memchr(text, '\0', kRoom);
   if (end == nullptr) {
      KR_SET_CODE(status, kStatusBufferTooSmall, kDeviceInterfaceIteratorFile);
      return;
   }
   const size_t length = static_cast<size_t>(static_cast<const char*>(end) - text);
   // Source and target overlap, hence memmove. A path of 10 characters moves 11 bytes with its
   // NUL, and out.length becomes 11.
   std::memmove(out.path, out.path + kDevicePathOffset, length + 1);
   out.length = length + 1;
}

void tDeviceInterfaceIterator::getProperty(const char* subkeyName, const char* valueName,
                                           void* buffer, uint32_t bufferSize, uint64_t* outSize,
                                           tStatus& status) {
   if (status.code < 0) {
      return;
   }
   if (valid_ == 0) {
      KR_SET_OS_ERROR(status, nOs::kErrorNoMoreItems, kDeviceInterfaceIteratorFile);
      return;
   }
   // Only the device information is wanted; without a detail buffer the call itself reports a
   // too-small buffer, which is expected.
   nOs::tSpDevInfoData deviceInfo{};
   deviceInfo.cbSize = sizeof(nOs::tSpDevInfoData);
   nOs::setupDiGetDeviceInterfaceDetailW(deviceSet_, &interfaceData_, nullptr, 0, nullptr,
                                         &deviceInfo);
   nOs::tHkey hardwareKey = nOs::setupDiOpenDevRegKey(deviceSet_, &deviceInfo, nOs::kDicsFlagGlobal,
                                                      0, nOs::kDiregDev, nOs::kKeyRead);
   // This call signals failure with the invalid handle value, not with null.
   if (hardwareKey == nOs::invalidHandleValue()) {
      KR_SET_OS_ERROR(status, nOs::getLastError(), kDeviceInterfaceIteratorFile);
      return;
   }
   tWinRegistryKey::readSubkeyValue(hardwareKey, subkeyName, valueName, buffer, bufferSize, outSize,
                                    status);
   // Reached after a failed read too, so the key opened above is released on both outcomes.
   nOs::regCloseKey(hardwareKey);
}

} // namespace nKRAPAL000
} // namespace nKRJEX_3_0
