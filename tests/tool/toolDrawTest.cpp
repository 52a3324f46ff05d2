// `krjexfu draw`: the SVG of the example system, of a real machine's lspci dump and of a
// 50,000-function system. The checks read the picture's own coordinates: every function is one
// labelled box, no two boxes overlap, no two edges cross, and each device's outline holds its
// own boxes and no other. xmllint and rsvg-convert must accept the file.
#include "toolRun.h"

#include "../shared/pciDumps.h"

#include "draw/pictureBuild.h"
#include "draw/svgWriter.h"
#include "draw/treeLayout.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>

using namespace nToolTest;

namespace {

namespace fs = std::filesystem;

struct tRect {
   std::string kind;
   std::string key;
   size_t functions = 0;
   std::string text;
   double x = 0, y = 0, w = 0, h = 0;
};

struct tPoint {
   double x = 0, y = 0;
};

struct tDevice {
   std::string kind;
   std::string name;
   std::vector<std::string> members;
   std::vector<tPoint> outline;
   size_t subpaths = 0; // closed paths in the outline's "d"
};

struct tSegment {
   double x1, y1, x2, y2;
};

struct tSvg {
   std::vector<tRect> boxes;
   std::vector<tDevice> devices;
   std::vector<tSegment> edges;
   size_t cables = 0;
};

std::vector<tPoint> pointsOf(const std::string& d) {
   std::vector<tPoint> points;
   static const std::regex point(R"([ML](-?[0-9.]+),(-?[0-9.]+))");
   for (std::sregex_iterator i(d.begin(), d.end(), point), end; i != end; ++i) {
      points.push_back({std::stod((*i)[1]), std::stod((*i)[2])});
   }
   return points;
}

// The edge path: "Mx,y V y2" and "Mx,y H x2" moves.
std::vector<tSegment> segmentsOf(const std::string& d) {
   std::vector<tSegment> out;
   static const std::regex move(R"(M(-?[0-9.]+),(-?[0-9.]+) ([VH])(-?[0-9.]+))");
   for (std::sregex_iterator i(d.begin(), d.end(), move), end; i != end; ++i) {
      const double x = std::stod((*i)[1]);
      const double y = std::stod((*i)[2]);
      const double to = std::stod((*i)[4]);
      if ((*i)[3] == "V") {
         out.push_back({x, std::min(y, to), x, std::max(y, to)});
      } else {
         out.push_back({std::min(x, to), y, std::max(x, to), y});
      }
   }
   return out;
}

std::string attribute(const std::string& element, const std::string& name) {
   const std::string opening = " " + name + "=\"";
   const size_t at = element.find(opening);
   if (at == std::string::npos) {
      return "";
   }
   const size_t from = at + opening.size();
   const size_t end = element.find('"', from);
   return end == std::string::npos ? "" : element.substr(from, end - from);
}

tSvg parse(const std::string& svg) {
   tSvg out;
   static const std::regex rect(R"((<rect class="box [^>]*/>)\n<text[^>]*>(.*?)</text>)");
   for (std::sregex_iterator i(svg.begin(), svg.end(), rect), end; i != end; ++i) {
      const std::string e = (*i)[1];
      tRect r;
      r.kind = attribute(e, "class").substr(4);
      r.key = attribute(e, "data-key");
      const std::string functions = attribute(e, "data-functions");
      r.functions = functions.empty() ? 0 : std::stoul(functions);
      static const std::regex tag("<[^>]*>");
      r.text = std::regex_replace(std::string((*i)[2]), tag, " ");
      r.x = std::stod(attribute(e, "x"));
      r.y = std::stod(attribute(e, "y"));
      r.w = std::stod(attribute(e, "width"));
      r.h = std::stod(attribute(e, "height"));
      out.boxes.push_back(r);
   }
   static const std::regex group(R"(<path class="group [^>]*/>)");
   for (std::sregex_iterator i(svg.begin(), svg.end(), group), end; i != end; ++i) {
      const std::string e = (*i)[0];
      tDevice d;
      d.kind = attribute(e, "class").substr(6);
      d.name = attribute(e, "data-device");
      std::istringstream members(attribute(e, "data-members"));
      for (std::string m; members >> m;) {
         d.members.push_back(m);
      }
      const std::string path = attribute(e, "d");
      d.outline = pointsOf(path);
      d.subpaths = size_t(std::count(path.begin(), path.end(), 'M'));
      out.devices.push_back(d);
   }
   std::smatch m;
   if (std::regex_search(svg, m, std::regex(R"re(<path class="edges"[^>]* d="([^"]*)")re"))) {
      out.edges = segmentsOf(m[1]);
   }
   for (size_t at = svg.find("class=\"cable\""); at != std::string::npos;
        at = svg.find("class=\"cable\"", at + 1)) {
      ++out.cables;
   }
   return out;
}

bool inside(const std::vector<tPoint>& polygon, double x, double y) {
   bool in = false;
   for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
      const tPoint& a = polygon[i];
      const tPoint& b = polygon[j];
      if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) {
         in = !in;
      }
   }
   return in;
}

bool overlaps(const tRect& a, const tRect& b) {
   return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// An axis-parallel outline meets a box when a corner of one lies in the other or an outline
// edge passes through the box.
bool meets(const std::vector<tPoint>& polygon, const tRect& r) {
   for (double x : {r.x, r.x + r.w}) {
      for (double y : {r.y, r.y + r.h}) {
         if (inside(polygon, x, y)) {
            return true;
         }
      }
   }
   for (size_t i = 0; i < polygon.size(); ++i) {
      const tPoint& a = polygon[i];
      const tPoint& b = polygon[(i + 1) % polygon.size()];
      const double lowX = std::min(a.x, b.x), highX = std::max(a.x, b.x);
      const double lowY = std::min(a.y, b.y), highY = std::max(a.y, b.y);
      if (lowX < r.x + r.w && r.x < highX + (a.x == b.x ? 1e-9 : 0) && lowY < r.y + r.h &&
          r.y < highY + (a.y == b.y ? 1e-9 : 0)) {
         return true;
      }
   }
   return false;
}

// The sides of an outline, from each corner to the next.
std::vector<tSegment> sidesOf(const std::vector<tPoint>& polygon) {
   std::vector<tSegment> sides;
   for (size_t i = 0; i < polygon.size(); ++i) {
      const tPoint& a = polygon[i];
      const tPoint& b = polygon[(i + 1) % polygon.size()];
      sides.push_back(
          {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)});
   }
   return sides;
}

// Two axis-parallel sides meet, ends included.
bool touch(const tSegment& a, const tSegment& b) {
   return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// The corners of a polygon: without repeated points and points in the middle of a straight
// side (a point where the side turns back stays).
std::vector<tPoint> cornersOf(const std::vector<tPoint>& polygon) {
   auto between = [](const tPoint& a, const tPoint& b, const tPoint& c) {
      const bool onLine = (a.x == b.x && b.x == c.x) || (a.y == b.y && b.y == c.y);
      return onLine && std::min(a.x, c.x) <= b.x && b.x <= std::max(a.x, c.x) &&
             std::min(a.y, c.y) <= b.y && b.y <= std::max(a.y, c.y);
   };
   std::vector<tPoint> corners = polygon;
   for (bool dropped = true; dropped && corners.size() > 3;) {
      dropped = false;
      for (size_t i = 0; i < corners.size() && corners.size() > 3; ++i) {
         const size_t n = corners.size();
         if (between(corners[(i + n - 1) % n], corners[i], corners[(i + 1) % n])) {
            corners.erase(corners.begin() + long(i));
            dropped = true;
         }
      }
   }
   return corners;
}

// One closed path whose sides are horizontal or vertical, turn at every corner and meet only
// at the corners they share: the outline of one region, without holes, so that what it
// encloses is what its inside test says.
void checkSimpleOutline(const tDevice& d) {
   EXPECT_EQ(d.subpaths, 1u) << d.name;
   const std::vector<tPoint> corners = cornersOf(d.outline);
   const size_t n = corners.size();
   const std::vector<tSegment> sides = sidesOf(corners);
   for (size_t i = 0; i < n; ++i) {
      const tSegment& s = sides[i];
      EXPECT_TRUE(s.x1 == s.x2 || s.y1 == s.y2) << d.name << ": a slanted side";
      const tSegment& next = sides[(i + 1) % n];
      EXPECT_FALSE((s.x1 == s.x2) == (next.x1 == next.x2)) << d.name << ": no turn at a corner";
      for (size_t j = i + 2; j < n; ++j) {
         if (i == 0 && j == n - 1) {
            continue; // the first and the last side share the starting corner
         }
         EXPECT_FALSE(touch(s, sides[j])) << d.name << ": the outline meets itself";
      }
   }
}

// The checks that every picture passes.
void checkGeometry(const tSvg& svg) {
   for (size_t i = 0; i < svg.boxes.size(); ++i) {
      EXPECT_FALSE(svg.boxes[i].text.find_first_not_of(' ') == std::string::npos)
          << "a box without text: " << svg.boxes[i].key;
      for (size_t j = i + 1; j < svg.boxes.size(); ++j) {
         EXPECT_FALSE(overlaps(svg.boxes[i], svg.boxes[j]))
             << svg.boxes[i].key << " and " << svg.boxes[j].key;
      }
   }
   size_t crossings = 0;
   for (const tSegment& h : svg.edges) {
      if (h.y1 != h.y2) {
         continue;
      }
      for (const tSegment& v : svg.edges) {
         if (v.x1 == v.x2 && h.x1 < v.x1 && v.x1 < h.x2 && v.y1 < h.y1 && h.y1 < v.y2) {
            ++crossings;
         }
      }
   }
   EXPECT_EQ(crossings, 0u);
   for (size_t i = 0; i < svg.devices.size(); ++i) {
      const tDevice& d = svg.devices[i];
      ASSERT_GE(d.outline.size(), 4u) << d.name;
      checkSimpleOutline(d);
      // Outlines of two devices neither cross nor hold one another.
      for (size_t j = i + 1; j < svg.devices.size(); ++j) {
         const tDevice& e = svg.devices[j];
         bool meet = inside(d.outline, e.outline[0].x, e.outline[0].y) ||
                     inside(e.outline, d.outline[0].x, d.outline[0].y);
         for (const tSegment& a : sidesOf(d.outline)) {
            for (const tSegment& b : sidesOf(e.outline)) {
               meet = meet || touch(a, b);
            }
         }
         EXPECT_FALSE(meet) << d.name << " and " << e.name;
      }
      std::set<std::string> members(d.members.begin(), d.members.end());
      for (const tRect& r : svg.boxes) {
         if (members.count(r.key) > 0) {
            for (double x : {r.x, r.x + r.w}) {
               for (double y : {r.y, r.y + r.h}) {
                  EXPECT_TRUE(inside(d.outline, x, y)) << d.name << " does not hold " << r.key;
               }
            }
         } else {
            EXPECT_FALSE(meets(d.outline, r)) << d.name << " reaches over " << r.key;
         }
      }
   }
}

// Every key once, and each exactly as one box.
void checkFunctions(const tSvg& svg, const std::vector<std::string>& keys) {
   std::map<std::string, int> drawn;
   for (const tRect& r : svg.boxes) {
      if (r.kind == "bridge" || r.kind == "function") {
         ++drawn[r.key];
      }
   }
   for (const auto& key : keys) {
      EXPECT_EQ(drawn[key], 1) << key;
   }
   EXPECT_EQ(drawn.size(), keys.size());
}

fs::path scratch(const std::string& name) {
   const fs::path dir =
       fs::temp_directory_path() / ("krjexfu-draw-test-" + std::to_string(getpid()) + "-" + name);
   fs::remove_all(dir);
   fs::create_directories(dir);
   return dir;
}

// The picture's width by its height, and whether the tree, not the header and the legend,
// sets its width.
struct tExtent {
   double ratio = 0;
   bool treeSetsWidth = false;
};

tExtent extentOf(const std::string& text, const tSvg& svg) {
   std::smatch m;
   tExtent e;
   if (!std::regex_search(text, m,
                          std::regex(R"re(<svg [^>]* width="([0-9.]+)" height="([0-9.]+)")re"))) {
      ADD_FAILURE() << "no extent";
      return e;
   }
   const double width = std::stod(m[1]);
   double right = 0;
   for (const tRect& r : svg.boxes) {
      right = std::max(right, r.x + r.w);
   }
   e.ratio = width / std::stod(m[2]);
   e.treeSetsWidth = right + 2 * 16 + 1 >= width;
   return e;
}

// xmllint takes the file and rsvg-convert renders it to a PNG.
void checkWellFormedAndRenders(const fs::path& svg) {
   int status = -1;
   nPciDumps::run("xmllint --noout " + quote(svg.string()), &status);
   EXPECT_EQ(status, 0) << "xmllint rejects " << svg << " (Debian libxml2-utils)";
   const fs::path png = fs::path(svg).replace_extension(".png");
   nPciDumps::run("rsvg-convert -o " + quote(png.string()) + " " + quote(svg.string()), &status);
   EXPECT_EQ(status, 0) << "rsvg-convert fails on " << svg << " (Debian librsvg2-bin)";
   const std::string image = readFile(png.string());
   EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

std::vector<std::string> functionsOfPci(const std::string& system) {
   tRun run = runTool({"pci", "--json", "--system", system});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   std::vector<std::string> keys;
   const nlohmann::json doc = nlohmann::json::parse(run.out);
   for (const auto& f : doc["functions"]) {
      keys.push_back("0000:" + f["at"].get<std::string>());
   }
   return keys;
}

const char* const kBoard = "Korvath PCIe-JEX-4 02/00/0";
const char* const kJex4 = "Korvath PXI-JEX-4 04/00/0";
const char* const kJex2 = "Korvath PXI-JEX-2 0a/00/0";

TEST(ToolDraw, ExampleSystem) {
   const fs::path dir = scratch("example");
   const fs::path file = dir / "demo.svg";
   tRun run = runTool({"draw", "--system", kDemoSystem, "-o", file.string()});
   ASSERT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.out, "");
   const std::string text = readFile(file.string());
   checkWellFormedAndRenders(file);
   const tSvg svg = parse(text);
   checkFunctions(svg, functionsOfPci(kDemoSystem));
   EXPECT_EQ(functionsOfPci(kDemoSystem).size(), 13u);
   checkGeometry(svg);

   std::map<std::string, tDevice> devices;
   for (const auto& d : svg.devices) {
      devices[d.name] = d;
   }
   ASSERT_EQ(devices.size(), 3u);
   EXPECT_EQ(devices[kBoard].kind, "board");
   EXPECT_EQ(devices[kBoard].members,
             (std::vector<std::string>{"0000:02:00.0", "0000:03:00.0", "0000:03:01.0"}));
   EXPECT_EQ(devices[kJex4].kind, "controller");
   EXPECT_EQ(devices[kJex4].members,
             (std::vector<std::string>{"0000:04:00.0", "0000:05:00.0", "0000:05:01.0"}));
   EXPECT_EQ(devices[kJex2].members, (std::vector<std::string>{"0000:0a:00.0"}));
   EXPECT_EQ(svg.cables, 2u); // the board's cable, and the sample in the legend
   // Labels: name, serial number, type with statistics, slot paths; the unmatched descriptions
   // are nowhere.
   for (const char* label : {"serial number 01A2B3C4", "type 2, link statistics 1523, 2",
                             "slot path E0,00,08,00,08", "slot path E1,00", "remote controller",
                             "upstream board", "end function", "13 functions", "sub 1093:75a1"}) {
      EXPECT_CONTAINS(text, label);
   }
   EXPECT_NOT_CONTAINS(text, "PXI-JEX-8");
   EXPECT_NOT_CONTAINS(text, "ExpressCard");
   // Each link is labelled at its edge: the root ports' to the board and to the PXI-JEX-2, and
   // the cable, which trained at one lane of four. The degraded one is told apart without
   // colour too: dashed over the cable, with the word, and in the legend.
   std::vector<std::string> labels;
   static const std::regex label(R"(<text class="link( degraded)?"[^>]*>([^<]*)</text>)");
   for (auto it = std::sregex_iterator(text.begin(), text.end(), label);
        it != std::sregex_iterator(); ++it) {
      labels.push_back((*it)[2].str() + ((*it)[1].matched ? " (apart)" : ""));
   }
   std::sort(labels.begin(), labels.end());
   EXPECT_EQ(labels,
             (std::vector<std::string>{"2.5GT/s x1", "2.5GT/s x1 degraded (apart)", "5GT/s x4"}));
   static const std::regex degradedStroke(
       R"(<path class="degraded" d="[^"]*" fill="none" stroke="[^"]*" stroke-width="[^"]*" )"
       R"(stroke-dasharray="[^"]+"/>)");
   EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), degradedStroke),
                           std::sregex_iterator()),
             2); // the cable, and the sample in the legend
   EXPECT_CONTAINS(text, ">degraded link</text>");
   // Self-contained: no scripts, links, images or fonts from elsewhere.
   for (const char* outside : {"<script", "href", "<image", "@import", "url("}) {
      EXPECT_NOT_CONTAINS(text, outside);
   }
   fs::remove_all(dir);
}

TEST(ToolDraw, StandardOutputWithoutAFile) {
   tRun run = runTool({"draw", "--system", kDemoSystem});
   ASSERT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.out.rfind("<?xml", 0), 0u);
   EXPECT_CONTAINS(run.out, kJex4);
   EXPECT_EQ(run.out.substr(run.out.size() - 7), "</svg>\n");
}

TEST(ToolDraw, UnwritableFileIsAnErrorAndLeavesNothing) {
   const fs::path dir = scratch("unwritable");
   const fs::path file = dir / "missing" / "demo.svg";
   tRun run = runTool({"draw", "--system", kDemoSystem, "-o", file.string()});
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_CONTAINS(run.err, "krjexfu: cannot write " + file.string());
   EXPECT_FALSE(fs::exists(file));
   EXPECT_TRUE(fs::is_empty(dir));
   fs::remove_all(dir);
}

TEST(ToolDraw, SystemThatDoesNotLoad) {
   tRun run = runTool({"draw", "--system", kData + "/malformed.json"});
   EXPECT_EQ(run.exitCode, 1);
   EXPECT_CONTAINS(run.err, "krjexfu: cannot load the virtual system");
   EXPECT_EQ(run.out, "");
}

// The file's name says its format: SVG, PNG and PDF where the build renders them (a PNG as
// many pixels as the SVG), SVG for a name without an extension; a name of another format, or of
// one this build does not write, is refused before anything is written and leaves what was
// there.
TEST(ToolDraw, FormatByTheFileName) {
   const fs::path dir = scratch("formats");
   tRun svgRun = runTool({"draw", "--system", kDemoSystem});
   ASSERT_EQ(svgRun.exitCode, 0) << svgRun.err;
   std::smatch size;
   ASSERT_TRUE(std::regex_search(
       svgRun.out, size, std::regex(R"re(<svg [^>]* width="([0-9.]+)" height="([0-9.]+)")re")));
#if defined(KRJEXFU_DRAW_RENDERS)
   const bool renders = true;
#else
   const bool renders = false;
#endif
   // Under LeakSanitizer: what the font libraries keep for the life of the process is theirs.
   const std::string fontLeaks =
       "LSAN_OPTIONS=suppressions=" +
       quote(std::string(KRJEXFU_SOURCE_DIR) + "/tests/tool/fontLibraries.supp");
   struct tCase {
      const char* name;
      bool written;
      std::string start; // of the file
   };
   const tCase cases[] = {
       {"picture.svg", true, "<?xml"},
       {"picture", true, "<?xml"},
       {"picture.png", renders, std::string("\x89PNG\r\n\x1a\n", 8)},
       {"PICTURE.PNG", renders, std::string("\x89PNG\r\n\x1a\n", 8)},
       {"picture.pdf", renders, "%PDF-"},
       {"picture.jpg", false, ""},
       {"picture.svgz", false, ""},
       {"picture.svg.txt", false, ""},
   };
   for (const tCase& c : cases) {
      const fs::path file = dir / c.name;
      std::ofstream(file) << "what was there";
      tRun run = runTool({"draw", "--system", kDemoSystem, "-o", file.string()}, fontLeaks);
      const std::string text = readFile(file.string());
      if (c.written) {
         EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err;
         EXPECT_EQ(text.substr(0, c.start.size()), c.start) << c.name;
         continue;
      }
      EXPECT_EQ(run.exitCode, 2) << c.name;
      EXPECT_CONTAINS(run.err, "krjexfu: cannot write " + file.string() + ": ");
      EXPECT_CONTAINS(run.err, renders ? "draw writes SVG, PNG and PDF, named .svg, .png and .pdf"
                                       : "this build of draw writes SVG only, named .svg");
      EXPECT_EQ(text, "what was there") << c.name;
   }
   if (renders) {
      // The PNG's header: width and height, big-endian, after the signature and "IHDR".
      const std::string png = readFile((dir / "picture.png").string());
      ASSERT_GE(png.size(), 24u);
      auto word = [&](size_t at) {
         return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
                (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
      };
      EXPECT_EQ(png.substr(12, 4), "IHDR");
      EXPECT_EQ(word(16), uint32_t(std::ceil(std::stod(size[1]))));
      EXPECT_EQ(word(20), uint32_t(std::ceil(std::stod(size[2]))));
      const std::string pdf = readFile((dir / "picture.pdf").string());
      EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
   }
   fs::remove_all(dir);
}

// A machine without a description base: the hierarchy is drawn, the failed lists are said.
TEST(ToolDraw, RealDumpWithoutDescriptions) {
   KR_REQUIRE_DUMPS_AND_LSPCI();
   const std::string dump = nPciDumps::dumpPath("tree-asus-p6t6");
   const fs::path dir = scratch("dump");
   const fs::path system = dir / "system.json";
   std::ofstream(system) << nlohmann::json{{"format", 1}, {"pci", {{"lspci", dump}}}}.dump();
   const fs::path file = dir / "machine.svg";
   tRun run = runTool({"draw", "--system", system.string(), "-o", file.string()});
   EXPECT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.err, "krjexfu: no description base (-313329: the KR-RIVAR registry key cannot "
                      "be opened); the PCI hierarchy is drawn without found devices\n");
   checkWellFormedAndRenders(file);
   const tSvg svg = parse(readFile(file.string()));
   std::vector<std::string> keys;
   for (const auto& f : nPciDumps::lspciVerbose(dump)) {
      char key[32];
      std::snprintf(key, sizeof key, "%04x:%02x:%02x.%x", f.domain, f.bus, f.device, f.function);
      keys.push_back(key);
   }
   ASSERT_EQ(keys.size(), 53u);
   checkFunctions(svg, keys);
   checkGeometry(svg);
   EXPECT_TRUE(svg.devices.empty());
   fs::remove_all(dir);
}

TEST(ToolDraw, RealDumpWithAnUpstreamBoard) {
   KR_REQUIRE_DUMPS_AND_LSPCI();
   const fs::path dir = scratch("dump-board");
   fs::create_directories(dir / "KR" / "Hardware Descriptions" / "Controllers");
   fs::create_directories(dir / "KR" / "UpstreamJEX");
   std::ofstream(dir / "KR" / "UpstreamJEX" / "switch.ini") << nPciDumps::kSwitchBoard;
   const fs::path system = dir / "system.json";
   std::ofstream(system)
       << nlohmann::json{{"format", 1},
                         {"drives", {{"C", dir.string()}}},
                         {"registry",
                          {{"SOFTWARE\\WOW6432Node\\Korvath\\KR-RIVAR\\CurrentVersion",
                            {{"Path", "C:\\KR\\"}}}}},
                         {"pci", {{"lspci", nPciDumps::dumpPath("tree-asus-p6t6")}}}}
              .dump();
   const fs::path file = dir / "machine.svg";
   tRun run = runTool({"draw", "--system", system.string(), "-o", file.string()});
   ASSERT_EQ(run.exitCode, 0) << run.err;
   checkWellFormedAndRenders(file);
   const tSvg svg = parse(readFile(file.string()));
   ASSERT_EQ(svg.devices.size(), 1u);
   EXPECT_EQ(svg.devices[0].name, "Acme SWITCH-UP 02/00/0");
   EXPECT_EQ(svg.devices[0].kind, "board");
   EXPECT_EQ(svg.devices[0].members, (std::vector<std::string>{"0000:02:00.0", "0000:03:00.0"}));
   checkGeometry(svg);
   EXPECT_EQ(svg.boxes.size(), 53u + 2u); // and the root buses 00 and ff
   fs::remove_all(dir);
}

// The example's devices among 50,000 more functions on buses of their own: what holds no device
// collapses, one box per bus, and every function is counted once.
TEST(ToolDraw, FiftyThousandFunctions) {
   const fs::path dir = scratch("large");
   std::ifstream in(kDemoSystem);
   nlohmann::json system = nlohmann::json::parse(in, nullptr, true, true);
   system["drives"]["C"] = kDemo + "/c-drive";
   auto& functions = system["pci"]["functions"];
   const size_t extra = 50000;
   const size_t buses = (extra + 255) / 256;
   char text[64];
   size_t written = 0;
   for (size_t b = 0; b < buses; ++b, ++written) {
      std::snprintf(text, sizeof text, "00:%02zx.%zx", 3 + b / 8, b % 8);
      functions.push_back({{"at", text}, {"id", "8086:2448"}, {"secondaryBus", 0x10 + b}});
   }
   for (size_t i = 0; written < extra; ++i, ++written) {
      std::snprintf(text, sizeof text, "%02zx:%02zx.%zx", 0x10 + i / 256, (i / 8) % 32, i % 8);
      functions.push_back({{"at", text}, {"id", "1093:7121"}});
   }
   const fs::path systemFile = dir / "system.json";
   std::ofstream(systemFile) << system.dump();
   const fs::path file = dir / "large.svg";
   tRun run = runTool({"draw", "--system", systemFile.string(), "-o", file.string()});
   ASSERT_EQ(run.exitCode, 0) << run.err;
   checkWellFormedAndRenders(file);
   const std::string svgText = readFile(file.string());
   const tSvg svg = parse(svgText);
   size_t counted = 0;
   size_t collapsed = 0;
   for (const tRect& r : svg.boxes) {
      counted += r.kind == "collapsed" ? r.functions : (r.kind == "root" ? 0 : 1);
      collapsed += r.kind == "collapsed" ? 1 : 0;
   }
   EXPECT_EQ(counted, extra + 13);
   EXPECT_EQ(collapsed, 1u); // the new buses, below bus 0
   // A lone function without a device stays itself: it is not worth a counting box.
   size_t alone = 0;
   for (const tRect& r : svg.boxes) {
      alone += r.key == "0000:03:00.0" || r.key == "0000:06:0d.0" ? 1 : 0;
   }
   EXPECT_EQ(alone, 2u);
   EXPECT_LT(svg.boxes.size(), 40u);
   EXPECT_CONTAINS(svgText, "50013 functions");
   EXPECT_EQ(svg.devices.size(), 3u);
   checkGeometry(svg);
   fs::remove_all(dir);
}

// Every shared dump in a picture no wider than twice its height, unless the header and legend
// alone make it wider; each with the checks every picture passes.
TEST(ToolDraw, EveryDumpWithinTheAspect) {
   KR_REQUIRE_DUMPS_AND_LSPCI();
   const fs::path dir = scratch("aspect");
   size_t drawn = 0;
   for (const std::string& name : nPciDumps::dumpNames()) {
      const fs::path system = dir / (name + ".json");
      std::ofstream(system)
          << nlohmann::json{{"format", 1}, {"pci", {{"lspci", nPciDumps::dumpPath(name)}}}}.dump();
      tRun run = runTool({"draw", "--system", system.string()});
      if (run.err.find("cannot load the virtual system") != std::string::npos) {
         continue; // a domain other than 0000, which a virtual system does not hold
      }
      ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
      ++drawn;
      const tSvg svg = parse(run.out);
      const tExtent e = extentOf(run.out, svg);
      EXPECT_TRUE(e.ratio <= nKrjexfuDraw::kAspect || !e.treeSetsWidth)
          << name << ": " << e.ratio << ":1";
      checkGeometry(svg);
   }
   EXPECT_GT(drawn, 0u);
   fs::remove_all(dir);
}

// A controller whose members stand in one row under two parents, the first of which also has a
// child that is not a member (and that child a child of its own, one row further down): the
// outline leaves both out.
TEST(ToolDraw, MembersOfOneRowUnderDifferentParents) {
   const fs::path dir = scratch("row");
   const fs::path file = dir / "row.svg";
   const std::string system = kData + "/draw-row.json";
   tRun run = runTool({"draw", "--system", system, "-o", file.string()});
   ASSERT_EQ(run.exitCode, 0) << run.err;
   EXPECT_EQ(run.err, "");
   checkWellFormedAndRenders(file);
   const tSvg svg = parse(readFile(file.string()));
   checkFunctions(svg, functionsOfPci(system));
   ASSERT_EQ(svg.devices.size(), 1u);
   EXPECT_EQ(svg.devices[0].name, "Acme ROW-SPLIT 00/01/0");
   EXPECT_EQ(
       svg.devices[0].members,
       (std::vector<std::string>{"0000:00:01.0", "0000:01:00.0", "0000:02:00.0", "0000:04:00.0",
                                 "0000:01:01.0", "0000:03:00.0", "0000:06:00.0"}));
   checkGeometry(svg);
   fs::remove_all(dir);
}

// The picture in docs/ is the one the tool draws now (make picture writes it).
TEST(ToolDraw, DocumentationPictureIsCurrent) {
   tRun run = runTool({"draw", "--system", "examples/demo/system.json"}, "", KRJEXFU_SOURCE_DIR);
   ASSERT_EQ(run.exitCode, 0) << run.err;
   EXPECT_TRUE(run.out == readFile(std::string(KRJEXFU_SOURCE_DIR) + "/docs/example-system.svg"))
       << "docs/example-system.svg is stale: run make picture";
}

// ---- the layout and the writer alone -------------------------------------------------------

using namespace nKrjexfuDraw;

// A bus of many functions whose last one leads, through a bridge with a long label, to a
// device: the aligned column must not push boxes over their neighbours.
TEST(DrawLayout, DeviceAtTheEdgeOfAWideBus) {
   tPciView view;
   view.roots.push_back({0, {}});
   for (uint8_t d = 0; d < 12; ++d) {
      tPciFunctionView f;
      f.device = d;
      f.vendorId = 0x8086;
      if (d == 11 || d == 0) {
         f.secondaryBus = uint8_t(d + 1);
      }
      view.roots[0].functions.push_back(view.functions.size());
      view.functions.push_back(f);
   }
   for (size_t parent : {view.roots[0].functions.front(), view.roots[0].functions.back()}) {
      for (uint8_t d = 0; d < 3; ++d) {
         tPciFunctionView f;
         f.bus = *view.functions[parent].secondaryBus;
         f.device = d;
         view.functions[parent].children.push_back(view.functions.size());
         view.functions.push_back(f);
      }
   }
   tDeviceView device;
   device.kind = tDeviceKind::kController;
   device.name = std::string(60, 'N') + " & <more> 0c/00/0";
   device.topBus = 0x0c;
   device.topDevice = 0;
   device.topFunction = 0;
   device.slotRootBus = 0;
   device.slotPath = "58,00";
   tDeviceView first = device;
   first.name = "first 00/00/0";
   first.topBus = 0;
   first.slotPath = "00";
   tBuildResult built = buildPicture(view, {device, first});
   EXPECT_TRUE(built.notes.empty());
   ASSERT_EQ(built.picture.groups.size(), 2u);
   EXPECT_EQ(built.picture.groups[0].members.size(), 1u);
   layOut(built.picture);
   std::ostringstream out;
   writeSvg(built.picture, {}, out);
   const tSvg svg = parse(out.str());
   EXPECT_EQ(svg.boxes.size(), 1u + 12u + 6u);
   ASSERT_EQ(svg.devices.size(), 2u);
   checkGeometry(svg);
   EXPECT_CONTAINS(out.str(), "NNNN &amp; &lt;more&gt; 0c/00/0");
}

// A bus of 60 functions, some of them bridges to two more, and a controller among them made of
// a bridge, the other function of its device and the two functions behind it: the children
// stand in lines below one another, the picture within the aspect, the controller's members in
// one line inside one outline. Subsystem identifiers are in the boxes where there are some.
TEST(DrawLayout, WideBusStacksWithinTheAspect) {
   tPciView view;
   view.roots.push_back({0, {}});
   uint8_t nextBus = 1;
   for (uint8_t d = 0; d < 30; ++d) {
      for (uint8_t fn = 0; fn < 2; ++fn) {
         tPciFunctionView f;
         f.device = d;
         f.function = fn;
         f.vendorId = 0x8086;
         f.deviceId = uint16_t(0x3400 + d);
         f.subsystemVendorId = d == 1 ? 0xFFFF : 0x1043;
         f.subsystemId = 0x82d4;
         if (fn == 0 && d % 5 == 2) {
            f.secondaryBus = nextBus++;
         }
         view.roots[0].functions.push_back(view.functions.size());
         view.functions.push_back(f);
      }
   }
   for (size_t parent = 0, n = view.functions.size(); parent < n; ++parent) {
      if (view.functions[parent].secondaryBus) {
         for (uint8_t d = 0; d < 2; ++d) {
            tPciFunctionView f;
            f.bus = *view.functions[parent].secondaryBus;
            f.device = d;
            f.vendorId = 0x1093;
            view.functions[parent].children.push_back(view.functions.size());
            view.functions.push_back(f);
         }
      }
   }
   tDeviceView device; // on 00:16.0, the bridge to bus 05
   device.kind = tDeviceKind::kController;
   device.name = "Acme WIDE 00/16/0";
   device.topBus = 0;
   device.topDevice = 0x16;
   device.topFunction = 0;
   device.matched = {{0, 0x16, 0}, {0, 0x16, 1}, {5, 0, 0}, {5, 1, 0}};
   tBuildResult built = buildPicture(view, {device});
   EXPECT_TRUE(built.notes.empty());
   layOut(built.picture);
   EXPECT_LE(built.picture.width, kAspect * built.picture.height);
   std::ostringstream out;
   writeSvg(built.picture, {}, out);
   const tSvg svg = parse(out.str());
   EXPECT_EQ(svg.boxes.size(), 1u + 60u + 12u);
   checkGeometry(svg);
   const tExtent e = extentOf(out.str(), svg);
   EXPECT_TRUE(e.treeSetsWidth);
   EXPECT_LE(e.ratio, kAspect);
   ASSERT_EQ(svg.devices.size(), 1u);
   EXPECT_EQ(svg.devices[0].members, (std::vector<std::string>{"0000:00:16.0", "0000:05:00.0",
                                                               "0000:05:01.0", "0000:00:16.1"}));
   // The functions of bus 0 stand in more than one row.
   std::set<double> rows;
   std::map<std::string, tRect> byKey;
   for (const tRect& r : svg.boxes) {
      byKey[r.key] = r;
      if (r.key.rfind("0000:00:", 0) == 0) {
         rows.insert(r.y);
      }
   }
   EXPECT_GT(rows.size(), 2u);
   EXPECT_LT(std::abs(byKey["0000:00:16.0"].y - byKey["0000:00:16.1"].y), kRowGap); // one row
   EXPECT_CONTAINS(byKey["0000:00:00.0"].text, "sub 1043:82d4");
   EXPECT_NOT_CONTAINS(byKey["0000:00:01.0"].text, "sub "); // ffff: none
   EXPECT_NOT_CONTAINS(byKey["0000:01:00.0"].text, "sub "); // 0000: none
}

// A slot path that leaves the hierarchy draws the device over its top bridge, with a note; a
// top bridge that is not there draws nothing of the device.
TEST(DrawLayout, DevicesThatDoNotFit) {
   tPciView view;
   view.roots.push_back({0, {0}});
   tPciFunctionView bridge;
   bridge.device = 1;
   bridge.secondaryBus = 1;
   view.functions.push_back(bridge);
   tDeviceView lost;
   lost.name = "lost 00/01/0";
   lost.topBus = 0;
   lost.topDevice = 1;
   lost.topFunction = 0;
   lost.slotRootBus = 0;
   lost.slotPath = "08,10";
   tDeviceView absent = lost;
   absent.name = "absent 05/00/0";
   absent.topBus = 5;
   absent.topDevice = 0;
   tBuildResult built = buildPicture(view, {lost, absent});
   ASSERT_EQ(built.picture.groups.size(), 1u);
   EXPECT_EQ(built.picture.groups[0].name, "lost 00/01/0");
   ASSERT_EQ(built.notes.size(), 2u);
   EXPECT_CONTAINS(built.notes[0], "lost 00/01/0: its slot path does not lead down");
   EXPECT_CONTAINS(built.notes[1], "absent 05/00/0: its top bridge is not in the PCI hierarchy");
}

// A device's group holds exactly the functions its walk matched, wherever they stand among the
// others of their bus, the other functions of its top bridge's device included; matched
// functions that are not a subtree below the top bridge fall back to the slot path, with a note.
TEST(DrawLayout, GroupOfTheMatchedFunctions) {
   // 00:01.0 -> bus 01: 01:00.0, 01:01.0 (-> bus 02: 02:00.0), 01:02.0, 01:03.0.
   tPciView view;
   view.roots.push_back({0, {0}});
   tPciFunctionView top;
   top.device = 1;
   top.secondaryBus = 1;
   view.functions.push_back(top);
   for (uint8_t d = 0; d < 4; ++d) {
      tPciFunctionView f;
      f.bus = 1;
      f.device = d;
      if (d == 1) {
         f.secondaryBus = 2;
      }
      view.functions[0].children.push_back(view.functions.size());
      view.functions.push_back(f);
   }
   tPciFunctionView below;
   below.bus = 2;
   view.functions[2].children.push_back(view.functions.size());
   view.functions.push_back(below);
   // Beside the top bridge on bus 00: 00:01.1, 00:01.2 (functions of its device), 00:02.0.
   for (const auto& [d, f] : std::vector<std::pair<uint8_t, uint8_t>>{{1, 1}, {1, 2}, {2, 0}}) {
      tPciFunctionView other;
      other.device = d;
      other.function = f;
      view.roots[0].functions.push_back(view.functions.size());
      view.functions.push_back(other);
   }

   struct tCase {
      std::vector<tPciLocation> matched;
      std::vector<std::string> members;
      bool note;
   };
   for (const tCase& c : std::vector<tCase>{
            {{{0, 1, 0}, {1, 0, 0}, {1, 1, 0}},
             {"0000:00:01.0", "0000:01:00.0", "0000:01:01.0"},
             false},
            // 01:01.0 and 01:02.0 stand between the two members in the hierarchy's order.
            {{{0, 1, 0}, {1, 3, 0}, {1, 0, 0}},
             {"0000:00:01.0", "0000:01:00.0", "0000:01:03.0"},
             false},
            {{{0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {1, 2, 0}},
             {"0000:00:01.0", "0000:01:01.0", "0000:02:00.0", "0000:01:02.0"},
             false},
            // Other functions of the top bridge's device belong to the group too; 00:01.1,
            // which stands between, is left out.
            {{{0, 1, 0}, {0, 1, 2}, {1, 0, 0}},
             {"0000:00:01.0", "0000:01:00.0", "0000:00:01.2"},
             false},
            {{{0, 1, 0}, {0, 1, 1}, {0, 1, 2}},
             {"0000:00:01.0", "0000:00:01.1", "0000:00:01.2"},
             false},
            // Not below the top bridge (nor of its device), not in the hierarchy, or the top
            // bridge missing: the slot path 08,08 (00:01.0, 01:01.0).
            {{{0, 1, 0}, {2, 0, 0}}, {"0000:00:01.0", "0000:01:01.0"}, true},
            {{{0, 1, 0}, {0, 2, 0}}, {"0000:00:01.0", "0000:01:01.0"}, true},
            {{{0, 1, 0}, {1, 9, 0}}, {"0000:00:01.0", "0000:01:01.0"}, true},
            {{{1, 0, 0}}, {"0000:00:01.0", "0000:01:01.0"}, true},
            {{}, {"0000:00:01.0", "0000:01:01.0"}, false},
        }) {
      tDeviceView device;
      device.name = "board 00/01/0";
      device.kind = tDeviceKind::kUpstreamBoard;
      device.topBus = 0;
      device.topDevice = 1;
      device.topFunction = 0;
      device.slotRootBus = 0;
      device.slotPath = "08,08";
      device.matched = c.matched;
      tBuildResult built = buildPicture(view, {device});
      EXPECT_EQ(built.notes.size(), c.note ? 1u : 0u) << c.members.size();
      layOut(built.picture);
      std::ostringstream out;
      writeSvg(built.picture, {}, out);
      const tSvg svg = parse(out.str());
      ASSERT_EQ(svg.devices.size(), 1u);
      EXPECT_EQ(svg.devices[0].members, c.members);
      checkGeometry(svg);
   }
}

// A hierarchy built function by function below the root bus 00; each bridge gets the next bus.
class cTree {
public:
   cTree() { view_.roots.push_back({0, {}}); }

   // A function on the root bus (`parent` kNone) or on the bus behind the bridge `parent`.
   size_t add(size_t parent, bool bridge) {
      std::vector<size_t>& bus =
          parent == kNone ? view_.roots[0].functions : view_.functions[parent].children;
      tPciFunctionView f;
      f.bus = parent == kNone ? 0 : *view_.functions[parent].secondaryBus;
      f.device = uint8_t(bus.size());
      f.vendorId = 0x1ab1;
      f.deviceId = uint16_t(view_.functions.size());
      if (bridge) {
         f.secondaryBus = uint8_t(++lastBus_);
      }
      bus.push_back(view_.functions.size());
      view_.functions.push_back(f);
      return view_.functions.size() - 1;
   }

   bool full(size_t parent) const {
      const auto& bus =
          parent == kNone ? view_.roots[0].functions : view_.functions[parent].children;
      return bus.size() >= 32 || lastBus_ >= 255;
   }

   std::string key(size_t function) const {
      const tPciFunctionView& f = view_.functions[function];
      char text[32];
      std::snprintf(text, sizeof text, "0000:%02x:%02x.%x", f.bus, f.device, f.function);
      return text;
   }

   // A device whose walk matched `members`, the first of them its top bridge.
   tDeviceView device(tDeviceKind kind, const std::vector<size_t>& members) const {
      const tPciFunctionView& top = view_.functions[members.front()];
      tDeviceView d;
      d.kind = kind;
      d.name = "device " + key(members.front());
      d.topBus = top.bus;
      d.topDevice = top.device;
      d.topFunction = top.function;
      for (size_t m : members) {
         const tPciFunctionView& f = view_.functions[m];
         d.matched.push_back({f.bus, f.device, f.function});
      }
      return d;
   }

   const tPciView& view() const { return view_; }

private:
   tPciView view_;
   unsigned lastBus_ = 0;
};

struct tDrawn {
   tBuildResult built;
   tSvg svg;
};

tDrawn draw(const cTree& tree, const std::vector<tDeviceView>& devices,
            size_t collapseAbove = kCollapseAbove) {
   tDrawn d;
   d.built = buildPicture(tree.view(), devices, collapseAbove);
   layOut(d.built.picture);
   std::ostringstream out;
   writeSvg(d.built.picture, {}, out);
   d.svg = parse(out.str());
   return d;
}

// Members of one row under different parents, with other boxes between them in that row or in
// rows below: each run of members that stand side by side below one piece of the row above is
// one piece of the outline, and the outline holds no other box.
TEST(DrawLayout, MembersOfOneRowUnderDifferentParents) {
   // t 00:00.0 -> x 01:00.0 -> a 02:00.0 -> a0 03:00.0, a1 03:01.0
   //                        -> q 02:01.0
   //           -> y 01:01.0 -> b 04:00.0 -> b0 05:00.0
   //                        -> r 04:01.0 -> r0 06:00.0
   //           -> z 01:02.0 -> c 07:00.0 -> c0 08:00.0
   // o 00:01.0 -> o0 09:00.0, o1 09:01.0
   cTree tree;
   const size_t t = tree.add(kNone, true);
   const size_t x = tree.add(t, true);
   const size_t y = tree.add(t, true);
   const size_t z = tree.add(t, true);
   const size_t a = tree.add(x, true);
   const size_t q = tree.add(x, false);
   const size_t b = tree.add(y, true);
   const size_t r = tree.add(y, true);
   const size_t c = tree.add(z, true);
   const size_t a0 = tree.add(a, false);
   const size_t a1 = tree.add(a, false);
   const size_t b0 = tree.add(b, false);
   const size_t r0 = tree.add(r, false);
   const size_t c0 = tree.add(c, false);
   const size_t o = tree.add(kNone, true);
   const size_t o0 = tree.add(o, false);
   const size_t o1 = tree.add(o, false);

   struct tCase {
      const char* what;
      std::vector<std::vector<size_t>> devices; // the members of each, the top first
      std::vector<size_t> pieces;               // of each device's outline
   };
   for (const tCase& k : std::vector<tCase>{
            {"q between a and b", {{t, x, y, a, b}}, {4}},
            {"q and a1 between members", {{t, x, y, a, b, a0, b0}}, {6}},
            {"b, r and c side by side under two parents",
             {{t, x, y, z, a, b, r, c, a0, a1, b0, r0, c0}},
             {6}},
            // a1 and b0 are neighbours, but their parents a and b are pieces apart: joining
            // them would ring q.
            {"neighbours below two pieces", {{t, x, y, a, b, a0, a1, b0}}, {6}},
            {"q a member", {{t, x, a, q, a0}}, {4}},
            {"two devices side by side", {{t, x, y, z, a, b, c}, {o, o1}}, {5, 2}},
            {"a device inside another's row", {{t, x, y, b, r}, {a, a1}}, {3, 2}},
        }) {
      SCOPED_TRACE(k.what);
      std::vector<tDeviceView> devices;
      for (const auto& members : k.devices) {
         devices.push_back(tree.device(tDeviceKind::kController, members));
      }
      const tDrawn d = draw(tree, devices);
      EXPECT_TRUE(d.built.notes.empty());
      ASSERT_EQ(d.built.picture.groups.size(), k.devices.size());
      ASSERT_EQ(d.svg.devices.size(), k.devices.size());
      for (size_t i = 0; i < k.devices.size(); ++i) {
         EXPECT_EQ(d.built.picture.groups[i].pieces.size(), k.pieces[i]) << i;
         std::set<std::string> expected;
         for (size_t m : k.devices[i]) {
            expected.insert(tree.key(m));
         }
         const auto& drawn = d.svg.devices[i].members;
         EXPECT_EQ(std::set<std::string>(drawn.begin(), drawn.end()), expected) << i;
      }
      checkGeometry(d.svg);
   }
   (void)o0;
}

// Random hierarchies with one or two devices of random member sets, some drawn with collapsed
// boxes: every outline holds its members and no other box, and is one region.
TEST(DrawLayout, OutlinesOfRandomGroups) {
   std::mt19937 random(21);
   for (int round = 0; round < 150; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      cTree tree;
      std::vector<size_t> bridges{kNone};
      const size_t n = 4 + random() % 40;
      for (size_t i = 0; i < n; ++i) {
         const size_t parent = bridges[random() % bridges.size()];
         if (tree.full(parent)) {
            continue;
         }
         const size_t f = tree.add(parent, random() % 2 == 0);
         if (tree.view().functions[f].secondaryBus) {
            bridges.push_back(f);
         }
      }
      // Each device: a random bridge and, below each member bridge, each child with odds 2:1.
      std::vector<char> taken(tree.view().functions.size(), 0);
      std::vector<tDeviceView> devices;
      std::map<std::string, std::set<std::string>> expected; // by name
      for (int k = 0; k < 2 && bridges.size() > 1; ++k) {
         const size_t top = bridges[1 + random() % (bridges.size() - 1)];
         if (taken[top]) {
            continue;
         }
         std::vector<size_t> members{top};
         for (size_t i = 0; i < members.size(); ++i) {
            for (size_t child : tree.view().functions[members[i]].children) {
               if (!taken[child] && random() % 3 != 0) {
                  members.push_back(child);
               }
            }
         }
         std::set<std::string> keys;
         for (size_t m : members) {
            taken[m] = 1;
            keys.insert(tree.key(m));
         }
         devices.push_back(tree.device(
             random() % 2 == 0 ? tDeviceKind::kController : tDeviceKind::kUpstreamBoard, members));
         expected[devices.back().name] = keys;
      }
      const tDrawn d = draw(tree, devices, round % 3 == 0 ? 6 : kCollapseAbove);
      EXPECT_TRUE(d.built.notes.empty());
      ASSERT_EQ(d.svg.devices.size(), devices.size());
      for (const tDevice& device : d.svg.devices) {
         EXPECT_EQ(std::set<std::string>(device.members.begin(), device.members.end()),
                   expected[device.name]);
      }
      checkGeometry(d.svg);
      if (::testing::Test::HasFailure()) {
         break;
      }
   }
}

// A root port whose bus holds a whole link and a degraded one: the degraded edge leaves the
// plain edges and is drawn apart, dashed, its label with the word; the legend tells it only
// when the picture has one.
TEST(DrawSvg, ADegradedLinkIsDrawnApart) {
   for (const bool degraded : {true, false}) {
      tPciView view;
      view.roots.push_back({0, {0}});
      tPciFunctionView port;
      port.device = 0x1c;
      port.secondaryBus = 1;
      port.children = {1, 2};
      view.functions.push_back(port);
      for (uint8_t d = 0; d < 2; ++d) {
         tPciFunctionView f;
         f.bus = 1;
         f.device = d;
         f.link = d == 0 ? "8GT/s x4" : "2.5GT/s x4";
         f.linkDegraded = d == 1 && degraded;
         view.functions.push_back(f);
      }
      tBuildResult built = buildPicture(view, {});
      layOut(built.picture);
      std::ostringstream out;
      writeSvg(built.picture, {}, out);
      const std::string text = out.str();
      const tBox& apart = built.picture.boxes[3];
      ASSERT_EQ(apart.key, "0000:01:01.0");
      // The centre of the box, as the writer writes numbers: one decimal, none when it is 0.
      char centre[32];
      std::snprintf(centre, sizeof centre, "%.1f", apart.x + apart.width / 2);
      std::string segment = std::string("M") + centre;
      if (segment.size() > 2 && segment.compare(segment.size() - 2, 2, ".0") == 0) {
         segment.resize(segment.size() - 2);
      }
      segment += ',';
      const size_t edges = text.find("<path class=\"edges\"");
      ASSERT_NE(edges, std::string::npos);
      const std::string edgePath = text.substr(edges, text.find('>', edges) - edges);
      EXPECT_CONTAINS(text, ">8GT/s x4</text>");
      if (degraded) {
         EXPECT_CONTAINS(text, "class=\"link degraded\"");
         EXPECT_CONTAINS(text, ">2.5GT/s x4 degraded</text>");
         EXPECT_CONTAINS(text, ">degraded link</text>");
         EXPECT_NE(text.find("<path class=\"degraded\" d=\"" + segment), std::string::npos);
         EXPECT_EQ(edgePath.find(segment), std::string::npos) << edgePath;
      } else {
         EXPECT_CONTAINS(text, ">2.5GT/s x4</text>");
         EXPECT_NOT_CONTAINS(text, "degraded");
         EXPECT_NE(edgePath.find(segment), std::string::npos) << edgePath;
      }
   }
}

TEST(DrawSvg, TextIsValidXmlWhateverTheName) {
   struct tCase {
      std::string in;
      std::string out;
   };
   for (const tCase& c : std::vector<tCase>{
            {"plain", "plain"},
            {"a&b<c>\"d\"", "a&amp;b&lt;c&gt;&quot;d&quot;"},
            {"Gr\xC3\xBC\xC3\x9F"
             "e",
             "Gr\xC3\xBC\xC3\x9F"
             "e"},
            {"bad\xFF"
             "byte",
             "bad\xEF\xBF\xBD"
             "byte"},
            {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
            {"nul\x01", "nul\xEF\xBF\xBD"},
            {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        }) {
      EXPECT_EQ(xmlText(c.in), c.out) << c.in;
   }
}

} // namespace
