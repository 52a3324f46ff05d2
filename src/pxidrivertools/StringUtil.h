// Conversion between the narrow texts (UTF-8) and the wide texts (UTF-16) of the library, through
// the system's UTF-8 code page.
#pragma once

#include "krapal/protons/containers/containers.h"
#include "krapal/protons/status/stlStatus.h"

namespace nKRJEX_3_0 {
namespace nKrPxiDriverTools_1_0 {

inline constexpr const char* kStringUtilFile = "pxidrivertools/StringUtil";

// Codes of the conversions.
inline constexpr int32_t kStatusNoUnicodeTranslation = -313325;
inline constexpr int32_t kStatusConversionFailed = -313328;

// UTF-8 to UTF-16. On success the content of `out` is replaced; on failure it is left as it was.
// A null text converts like the empty text.
void toWide(const char* text, nKRAPAL000::tWString& out, nKRAPAL000::tStatus& status);

// UTF-16 to UTF-8, under the same rules.
void toNarrow(const char16_t* text, nKRAPAL000::tString& out, nKRAPAL000::tStatus& status);

} // namespace nKrPxiDriverTools_1_0
} // namespace nKRJEX_3_0
