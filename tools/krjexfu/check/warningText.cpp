#include "check/warningText.h"

namespace nKrjexfuTool {

using nKrjexfuCheck::tDescriptionWarning;
using nlohmann::ordered_json;

namespace {

std::string quoted(const std::string& s) {
   return "\"" + s + "\"";
}

// The texts joined as "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& texts) {
   std::string out;
   for (size_t i = 0; i < texts.size(); ++i) {
      out += (i == 0 ? "" : i + 1 == texts.size() ? " and " : ", ") + quoted(texts[i]);
   }
   return out;
}

// What follows when an optional key is missing because it is misspelt.
std::string missingEffect(const std::string& key) {
   if (key == "SubsystemManufCode") {
      return ", so the subsystem is not compared";
   }
   if (key == "Integrated" || key == "IsController" || key == "DownstreamImplicit") {
      return ", so it counts as \"No\"";
   }
   return "";
}

std::string unreadKeyText(const tDescriptionWarning& w) {
   if (w.reason == "onlyWithPxi1") {
      return "not read: the library reads it only when InterfaceToHost is \"PXI1\"";
   }
   if (w.reason == "onlyWithSubsystemManufCode") {
      return "not read: the library reads it only beside SubsystemManufCode, so the subsystem "
             "is not compared";
   }
   if (w.reason == "onlyInternalBridge") {
      return "not read: only an InternalBridge node has devices behind it";
   }
   if (w.reason == "notReadHere") {
      return "not read here";
   }
   std::string text = "no kind reads this key in this section";
   if (w.nearest.empty()) {
      return text + ": the library ignores it";
   }
   if (w.letterCase) {
      text += "; the library reads " + w.nearest + " (names match exactly, letter case included)";
   } else {
      text += "; the nearest key that the library reads here is " + w.nearest;
   }
   return text + (w.nearestMissing ? missingEffect(w.nearest) : "");
}

std::string unreachedText(const tDescriptionWarning& w) {
   std::string text = "the library reads nothing of this section: no DeviceList or FunctionList "
                      "leads to it";
   if (w.reason == "notNamed") {
      return text + " ([" + w.parent + "] " + w.parentKey + " does not name " +
             std::to_string(w.number) + ")";
   }
   if (w.reason == "parentNotBridge") {
      return text + " ([" + w.parent + "] is no InternalBridge, so its DeviceList is not read)";
   }
   if (w.reason == "downstreamImplicit") {
      return text + " (DownstreamImplicit is \"Yes\", so no Bridge section is read)";
   }
   return text;
}

} // namespace

std::string warningText(const tDescriptionWarning& w) {
   std::string text = "[" + w.section + "]" + (w.key.empty() ? "" : " " + w.key) + ": ";
   if (w.what == "partialNumber") {
      return text + "the library reads " + quoted(w.value) + " as " + w.read + " and ignores " +
             joined(w.notRead);
   }
   if (w.what == "unreadKey") {
      return text + unreadKeyText(w);
   }
   return text + unreachedText(w);
}

std::string locatedWarning(const std::string& file, const tDescriptionWarning& w) {
   return file + ":" + (w.line != 0 ? std::to_string(w.line) + ":" : "") +
          " warning: " + warningText(w);
}

ordered_json warningsJson(const std::vector<tDescriptionWarning>& list) {
   auto array = ordered_json::array();
   for (const auto& w : list) {
      ordered_json j;
      j["warning"] = w.what;
      j["section"] = w.section;
      j["key"] = w.key.empty() ? ordered_json(nullptr) : ordered_json(w.key);
      j["line"] = w.line == 0 ? ordered_json(nullptr) : ordered_json(w.line);
      if (w.what == "partialNumber") {
         j["value"] = w.value;
         j["read"] = w.read;
         j["notRead"] = w.notRead;
      } else if (w.what == "unreadKey") {
         j["reason"] = w.reason;
         j["nearest"] = w.nearest.empty() ? ordered_json(nullptr) : ordered_json(w.nearest);
         j["letterCase"] = w.letterCase;
      } else {
         j["reason"] = w.reason.empty() ? ordered_json(nullptr) : ordered_json(w.reason);
         j["parent"] =
             w.parent.empty()
                 ? ordered_json(nullptr)
                 : ordered_json(
                       {{"section", w.parent}, {"key", w.parentKey}, {"number", w.number}});
      }
      j["message"] = warningText(w);
      array.push_back(j);
   }
   return array;
}

} // namespace nKrjexfuTool
