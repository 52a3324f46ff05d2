/*
 * Turns a picture whose boxes, groups and cables already have coordinates into SVG text on a
 * stream. writeSvg builds a cWriter for one call; its write settles the page size, then emits the
 * header, the legend and the tree layer by layer, and because SVG paints in document order, that
 * order decides what covers what. Text from the picture goes through xmlText, which relies on
 * utf8Sequence, and coordinates go through number. A group's border is walked by outline and
 * around, then trimmed by path. The legend's samples repeat the colours of the drawn shapes, so
 * the two must change together.
 */
#include "draw/svgWriter.h"
#include "draw/treeLayout.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace nKrjexfuDraw {

namespace {

constexpr double kMargin = 16;
constexpr double kTitleSize = 15;

// Okabe and Ito's palette, told apart by readers with any kind of colour blindness; each kind
// of group has its own outline as well.
constexpr const char* kControllerStroke = "#0072B2";
constexpr const char* kControllerFill = "#DCEBF6";
constexpr const char* kBoardStroke = "#D55E00";
constexpr const char* kBoardFill = "#FBE6D6";
constexpr const char* kBoardDash = "7 3";
constexpr const char* kInk = "#1A1A1A";
// A degraded link: a dark orange that stays dark in grey print, dashed, with the word.
constexpr const char* kDegraded = "#B33C00";
constexpr const char* kDegradedDash = "5 3";

// Rounds to one decimal and drops a trailing ".0", which keeps the document short: 12.04 gives
// "12" and 12.06 gives "12.1". A small negative such as -0.04 prints as "-0.0", shrinks to "-0"
// and comes out as "0".
std::string number(double v) {
   char text[32];
   std::snprintf(text, sizeof text, "%.1f", v);
   std::string s = text;
   if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) {
      s.resize(s.size() - 2);
   }
   return s == "-0" ? "0" : s;
}

// The three bytes are U+FFFD in UTF-8.
void appendReplacement(std::string& out) {
   out += "\xEF\xBF\xBD";
}

// The length of the valid UTF-8 sequence at `i` and its code point, or 0.
size_t utf8Sequence(const std::string& s, size_t i, uint32_t& cp) {
   const auto c = static_cast<unsigned char>(s[i]);
   size_t n = 0;
   if (c < 0x80) {
      cp = c;
      return 1;
   }
   // C0 and C1 are left out because they could only start overlong forms of ASCII characters. The
   // mask keeps the payload bits of the lead byte: C3 A9 starts with cp = 3, and the loop below
   // makes it (3 << 6) | 0x29 = 0xE9.
   if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
   } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
   } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
   } else {
      return 0;
   }
   // A sequence cut off by the end of the text counts as invalid; this test also keeps the loop
   // below from reading past the end.
   if (i + n > s.size()) {
      return 0;
   }
   for (size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) {
         return 0;
      }
      cp = (cp << 6) | (d & 0x3F);
   }
   // The lead byte alone cannot rule these out. E0 80 AF has the right shape but decodes to 0x2F,
   // which needs one byte, and F4 90 80 80 decodes to 0x110000, beyond the last code point.
   // Surrogates are no characters in UTF-8.
   const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
   if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return 0;
   }
   return n;
}

// Holds references to the picture, the subtitle and the stream, so the three must outlive it.
class cWriter {
public:
   cWriter(const tPicture& p, const std::vector<std::string>& subtitle, std::ostream& out)
       : p_(p), subtitle_(subtitle), out_(out) {}

   void write() {
      // Must agree with header(): the last subtitle baseline lies at kMargin + kTitleSize + 8 + n
      // * kLineHeight, and the final 10 separates it from the legend.
      const double headerHeight = kTitleSize + 8 + double(subtitle_.size()) * kLineHeight + 10;
      const double legendHeight = 26;
      treeTop_ = kMargin + headerHeight + legendHeight + 18;
      // A dry run: with `draw` false the legend writes nothing and gives its width, which the svg
      // element needs before anything is drawn.
      const double legendWidth = legend(false, 0);
      // The widest of tree, legend and title sets the page, so a narrow tree does not cut off a
      // long title or the legend.
      double width = std::max({p_.width, legendWidth, titleWidth()}) + 2 * kMargin;
      double height = treeTop_ + p_.height + kMargin;
      // Room for the one line of text that stands in for the tree below.
      if (p_.roots.empty()) {
         height += kLineHeight;
      }
      out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << number(width)
           << "\" height=\"" << number(height) << "\" viewBox=\"0 0 " << number(width) << ' '
           << number(height) << "\" font-family=\"DejaVu Sans Mono, Menlo, Consolas, monospace\" "
           << "font-size=\"" << number(kFontSize) << "\" fill=\"" << kInk << "\">\n"
           << "<title>" << xmlText(p_.title) << "</title>\n"
           << "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
      header();
      legend(true, kMargin + headerHeight);
      // The layout counts from 0,0 at the top left of the tree, so the shift is made once here and
      // the methods below use the layout's coordinates as they are.
      out_ << "<g class=\"tree\" transform=\"translate(" << number(kMargin) << ','
           << number(treeTop_) << ")\">\n";
      if (p_.roots.empty()) {
         out_ << "<text x=\"0\" y=\"" << number(kLineHeight)
              << "\">The bridge-access operations show no PCI functions.</text>\n";
      }
      // Back to front: the fills must come before the lines and boxes they would otherwise hide,
      // boxes cover the ends of edges, and labels come last so that no line runs through them.
      groupFills();
      edges();
      cables();
      boxes();
      groupOutlines();
      linkLabels();
      out_ << "</g>\n</svg>\n";
   }

private:
   double titleWidth() const {
      // textWidth measures at kFontSize, while the title is set at kTitleSize, so its width is
      // scaled by the ratio of the two.
      double w = textWidth(p_.title) * kTitleSize / kFontSize;
      for (const auto& s : subtitle_) {
         w = std::max(w, textWidth(s));
      }
      return w;
   }

   void header() {
      out_ << "<text class=\"title\" x=\"" << number(kMargin) << "\" y=\""
           << number(kMargin + kTitleSize) << "\" font-size=\"" << number(kTitleSize)
           << "\" font-weight=\"bold\">" << xmlText(p_.title) << "</text>\n";
      double y = kMargin + kTitleSize + 8;
      for (const auto& s : subtitle_) {
         // y is a baseline, not a top edge, so it moves down before the line is written.
         y += kLineHeight;
         out_ << "<text x=\"" << number(kMargin) << "\" y=\"" << number(y) << "\">" << xmlText(s)
              << "</text>\n";
      }
   }

   // One row of samples with their meaning. Gives the row's width; draws it when `draw`.
   double legend(bool draw, double top) {
      struct tEntry {
         const char* text;
         int sample;
      };
      // The numbers select a case in sample(); 6 has no case of its own there and takes the
      // default, the cable.
      std::vector<tEntry> entries = {{"root bus", 0},       {"bridge", 1},
                                     {"end function", 2},   {"remote controller", 4},
                                     {"upstream board", 5}, {"cable", 6}};
      bool collapsed = std::any_of(p_.boxes.begin(), p_.boxes.end(), [](const tBox& b) {
         return b.shown && b.kind == tBoxKind::kCollapsed;
      });
      if (collapsed) {
         // Placed after "end function", so the box kinds stay together ahead of the groups. The
         // entry appears only when the picture shows such a box, as does the one for degraded
         // links below.
         entries.insert(entries.begin() + 3, {"functions without found devices", 3});
      }
      if (std::any_of(p_.boxes.begin(), p_.boxes.end(),
                      [](const tBox& b) { return b.shown && b.linkDegraded; })) {
         entries.push_back({"degraded link", 7});
      }
      double x = kMargin;
      const double sampleWidth = 30;
      const double sampleHeight = 16;
      if (draw) {
         out_ << "<g class=\"legend\">\n";
      }
      for (const auto& e : entries) {
         if (draw) {
            const double y = top;
            sample(e.sample, x, y, sampleWidth, sampleHeight);
            out_ << "<text x=\"" << number(x + sampleWidth + 6) << "\" y=\""
                 << number(y + sampleHeight - 4) << "\">" << e.text << "</text>\n";
         }
         // Advances by the same amount whether drawing or measuring, so the width reported by the
         // dry run fits the row drawn later. The gap of 18 after the last entry is counted too.
         x += sampleWidth + 6 + textWidth(e.text) + 18;
      }
      if (draw) {
         out_ << "</g>\n";
      }
      // Given without the left margin, since write() adds both margins itself.
      return x - kMargin;
   }

   // Boxes and groups are drawn here with the same fills, strokes and dashes as in boxes(),
   // groupFills() and groupOutlines(); a change of style there has to be repeated here.
   void sample(int kind, double x, double y, double w, double h) {
      const std::string at = "x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" +
                             number(w) + "\" height=\"" + number(h) + "\"";
      switch (kind) {
      case 0:
         out_ << "<rect " << at << " rx=\"3\" fill=\"#333333\" stroke=\"#333333\"/>\n";
         break;
      case 1:
         out_ << "<rect " << at << " rx=\"3\" fill=\"#FFFFFF\" stroke=\"" << kInk
              << "\" stroke-width=\"1.4\"/>\n";
         break;
      case 2:
         out_ << "<rect " << at << " rx=\"3\" fill=\"#EEEEEE\" stroke=\"#666666\" "
              << "stroke-width=\"0.8\"/>\n";
         break;
      case 3:
         out_ << "<rect " << at << " rx=\"3\" fill=\"#FFFFFF\" stroke=\"#666666\" "
              << "stroke-dasharray=\"2 2\"/>\n";
         break;
      case 4:
         out_ << "<rect " << at << " rx=\"5\" fill=\"" << kControllerFill << "\" stroke=\""
              << kControllerStroke << "\" stroke-width=\"2.2\"/>\n";
         break;
      case 5:
         out_ << "<rect " << at << " rx=\"5\" fill=\"" << kBoardFill << "\" stroke=\""
              << kBoardStroke << "\" stroke-width=\"2.2\" stroke-dasharray=\"" << kBoardDash
              << "\"/>\n";
         break;
      case 7:
         degradedStroke("M" + number(x) + ',' + number(y + h / 2) + " H" + number(x + w));
         break;
      default: {
         // A level line through the middle of the sample's area: x = 16, y = 50, w = 30 and h = 16
         // give "M16,58 H46".
         const std::string d = "M" + number(x) + ',' + number(y + h / 2) + " H" + number(x + w);
         cableStroke(d);
         break;
      }
      }
   }

   void degradedStroke(const std::string& d) {
      out_ << "<path class=\"degraded\" d=\"" << d << "\" fill=\"none\" stroke=\"" << kDegraded
           << "\" stroke-width=\"2.4\" stroke-dasharray=\"" << kDegradedDash << "\"/>\n";
   }

   // The label of the link that leads to a box: beside the end of its edge, in the colour and
   // with the word of a degraded link where it is one.
   void linkLabel(const tBox& b, double x, double y) {
      if (b.link.empty()) {
         return;
      }
      // The white stroke is painted before the letters' fill (paint-order), which leaves a halo
      // that keeps the label readable where it crosses a line.
      out_ << "<text class=\"link" << (b.linkDegraded ? " degraded" : "") << "\" x=\"" << number(x)
           << "\" y=\"" << number(y) << "\" font-size=\"" << number(kFontSize - 1)
           << "\" stroke=\"#FFFFFF\" stroke-width=\"3\" paint-order=\"stroke\"";
      if (b.linkDegraded) {
         out_ << " fill=\"" << kDegraded << "\" font-weight=\"bold\"";
      }
      out_ << ">" << xmlText(b.link) << (b.linkDegraded ? " degraded" : "") << "</text>\n";
   }

   // The same path twice: a wide black line, then a thin dashed white one along its middle. The
   // order matters, as the black would cover the white.
   void cableStroke(const std::string& d) {
      out_ << "<path class=\"cable\" d=\"" << d
           << "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"5\"/>\n"
           << "<path d=\"" << d
           << "\" fill=\"none\" stroke=\"#FFFFFF\" stroke-width=\"1.6\" "
              "stroke-dasharray=\"4 3\"/>\n";
   }

   // The outline of a group: the border of its pieces (tOutlinePiece) and of the strips that
   // hang each piece below the piece of its parents. A strip is as wide as the two pieces
   // overlap; that overlap holds the parent's centre, which stands above its children. Pieces
   // and strips make a tree in which only joined parts touch, so the border is one polygon,
   // traced clockwise: along the top of a piece, down its right side, then leftwards along its
   // bottom, going down and round each piece below it on the way, and up its left side.
   std::string outline(const tGroup& g) const {
      const std::vector<tOutlinePiece>& pieces = g.pieces;
      // The reverse of the `parent` links. The layout adds pieces in pre-order, so each list runs
      // from left to right, which around() counts on.
      std::vector<std::vector<size_t>> below(pieces.size());
      for (size_t i = 0; i < pieces.size(); ++i) {
         if (pieces[i].parent != kNone) {
            below[pieces[i].parent].push_back(i);
         }
      }
      std::string d;
      // Each piece without a parent starts a closed subpath of its own, so a group in separate
      // parts still gives one `d` string.
      for (size_t i = 0; i < pieces.size(); ++i) {
         if (pieces[i].parent == kNone) {
            std::vector<tPoint> points{{pieces[i].left, pieces[i].top}};
            around(pieces, below, i, points);
            d += (d.empty() ? "" : " ") + path(points);
         }
      }
      return d;
   }

   struct tPoint {
      double x, y;
   };

   // From the top left corner of piece `at` (already in `points`) round it and everything
   // below it, up to its bottom left corner.
   static void around(const std::vector<tOutlinePiece>& pieces,
                      const std::vector<std::vector<size_t>>& below, size_t at,
                      std::vector<tPoint>& points) {
      // Example: a parent from 0,0 to 100,40 with a child from 20,70 to 60,110. The walk goes
      // 100,0 and 100,40, then down the strip at 60,40 and 60,70, round the child by 60,110 and
      // 20,110, back up by 20,70 and 20,40, and ends at 0,40.
      const tOutlinePiece& p = pieces[at];
      points.push_back({p.right, p.top});
      points.push_back({p.right, p.bottom});
      // From the last child to the first, because a clockwise walk passes the bottom side from
      // right to left.
      for (size_t k = below[at].size(); k-- > 0;) {
         const tOutlinePiece& c = pieces[below[at][k]];
         const double left = std::max(p.left, c.left);
         const double right = std::min(p.right, c.right);
         points.push_back({right, p.bottom});
         points.push_back({right, c.top});
         around(pieces, below, below[at][k], points);
         // The recursive call stops at the child's bottom left corner, so its top left corner is
         // added here before the walk returns along the strip.
         points.push_back({c.left, c.top});
         points.push_back({left, c.top});
         points.push_back({left, p.bottom});
      }
      points.push_back({p.left, p.bottom});
   }

   // The closed path through the points, without repeated points or points in the middle of a
   // straight side.
   static std::string path(const std::vector<tPoint>& in) {
      std::vector<tPoint> points;
      for (const tPoint& q : in) {
         // Where a child's side lines up with its strip, around() adds the same corner twice.
         // Exact comparison is enough, since both points copy the same stored value.
         if (!points.empty() && points.back().x == q.x && points.back().y == q.y) {
            continue;
         }
         // Sides are level or upright, so three points in line share an x or a y. It loops because
         // dropping one point can put the two before it in line with `q`. In the example at
         // around(), 60,70 goes and the side runs straight from 60,40 to 60,110.
         while (points.size() >= 2) {
            const tPoint& a = points[points.size() - 2];
            const tPoint& b = points.back();
            if ((a.x == b.x && b.x == q.x) || (a.y == b.y && b.y == q.y)) {
               points.pop_back();
            } else {
               break;
            }
         }
         points.push_back(q);
      }
      // The sides that meet at the start and at the end of the walk.
      while (points.size() > 2 && points.back().x == points.front().x &&
             points.back().y == points.front().y) {
         points.pop_back();
      }
      // The loop above saw no neighbours across the closing side, so the last point and then the
      // first are tested here. Stopping at three points keeps a polygon.
      while (points.size() > 3) {
         const tPoint& a = points[points.size() - 2];
         const tPoint& b = points.back();
         const tPoint& c = points.front();
         if ((a.x == b.x && b.x == c.x) || (a.y == b.y && b.y == c.y)) {
            points.pop_back();
            continue;
         }
         const tPoint& e = points[1];
         if ((b.x == c.x && c.x == e.x) || (b.y == c.y && c.y == e.y)) {
            points.erase(points.begin());
            continue;
         }
         break;
      }
      std::string d;
      for (const tPoint& q : points) {
         d += (d.empty() ? "M" : " L") + number(q.x) + ',' + number(q.y);
      }
      // Z draws the side back to the first point, which is why that point is not repeated at the
      // end.
      return d + " Z";
   }

   void groupFills() {
      for (const tGroup& g : p_.groups) {
         // A group without members has nothing to surround, and groupOutlines() reads its first
         // member, so both methods skip it.
         if (g.members.empty()) {
            continue;
         }
         const bool controller = g.kind == tDeviceKind::kController;
         // No stroke here: the border is drawn by groupOutlines() after the boxes, so edges and
         // boxes cannot cover it.
         out_ << "<path d=\"" << outline(g) << "\" fill=\""
              << (controller ? kControllerFill : kBoardFill) << "\" stroke=\"none\"/>\n";
      }
   }

   void groupOutlines() {
      for (const tGroup& g : p_.groups) {
         if (g.members.empty()) {
            continue;
         }
         const bool controller = g.kind == tDeviceKind::kController;
         out_ << "<g class=\"device\">\n<path class=\"group "
              << (controller ? "controller" : "board") << "\" data-device=\"" << xmlText(g.name)
              << "\" data-members=\"";
         for (size_t i = 0; i < g.members.size(); ++i) {
            // Box keys separated by single spaces, in the order of `members`.
            out_ << (i > 0 ? " " : "") << xmlText(p_.boxes[g.members[i]].key);
         }
         out_ << "\" d=\"" << outline(g) << "\" fill=\"none\" stroke=\""
              << (controller ? kControllerStroke : kBoardStroke) << "\" stroke-width=\"2.2\""
              << (controller ? "" : std::string(" stroke-dasharray=\"") + kBoardDash + "\"")
              << " stroke-linejoin=\"round\"/>\n";
         // The layout enlarges the slot of the first member to hold the group's label and sets the
         // box at the bottom of it, so the lines fill the space from slotY down to the box.
         const tBox& top = p_.boxes[g.members.front()];
         double y = top.slotY;
         for (size_t i = 0; i < g.lines.size(); ++i) {
            y += kLineHeight;
            out_ << "<text x=\"" << number(top.slotX + top.slotWidth / 2) << "\" y=\""
                 << number(y - 3) << "\" text-anchor=\"middle\""
                 << (i == 0 ? " font-weight=\"bold\"" : "") << '>' << xmlText(g.lines[i])
                 << "</text>\n";
         }
         out_ << "</g>\n";
      }
   }

   // By box: the box its cable leads to, or kNone. With several cables from one box the last one
   // counts.
   std::vector<size_t> cableTargets() const {
      std::vector<size_t> to(p_.boxes.size(), kNone);
      for (const tCable& c : p_.cables) {
         to[c.from] = c.to;
      }
      return to;
   }

   void edges() {
      const std::vector<size_t> cableTo = cableTargets();
      // Ordinary edges share one path element, so pieces are appended to its `d` until the quote
      // is closed after the loop; no other element may be written in between.
      out_ << "<path class=\"edges\" fill=\"none\" stroke=\"#555555\" stroke-width=\"1\" d=\"";
      bool first = true;
      for (size_t i = 0; i < p_.boxes.size(); ++i) {
         const tBox& b = p_.boxes[i];
         if (!b.shown || b.children.empty()) {
            continue;
         }
         const double cx = b.x + b.width / 2;
         const double bottom = b.y + b.height;
         // By the height of their line: the bar over the children of that line.
         std::map<double, std::pair<double, double>> bars;
         for (size_t c : b.children) {
            // The cable itself is this child's connection, and cables() draws it.
            if (c == cableTo[i]) {
               continue;
            }
            const tBox& child = p_.boxes[c];
            const double ccx = child.x + child.width / 2;
            // Halfway up the gap above the child's row. Children in one row have the same slotY,
            // so the value is identical for them and can serve as a map key.
            const double mid = child.slotY - kRowGap / 2;
            auto& bar = bars.emplace(mid, std::make_pair(ccx, ccx)).first->second;
            bar.first = std::min(bar.first, ccx);
            bar.second = std::max(bar.second, ccx);
            // The child still widens the bar, but its drop is left to the second loop, which draws
            // it in another style.
            if (!child.linkDegraded) {
               out_ << (first ? "" : " ") << 'M' << number(ccx) << ',' << number(mid) << " V"
                    << number(child.slotY);
               first = false;
            }
         }
         // Happens when the sole child hangs on a cable; a stem would lead nowhere.
         if (bars.empty()) {
            continue;
         }
         // The map is sorted by height, so its first key is the bar nearest the box.
         const double top = bars.begin()->first;
         out_ << (first ? "" : " ") << 'M' << number(cx) << ',' << number(bottom) << " V"
              << number(top);
         first = false;
         for (const auto& [mid, bar] : bars) {
            double low = bar.first;
            double high = bar.second;
            // The stem comes down at the box's centre, which need not lie between the children's
            // centres: children at 50 and 90 under a centre of 120 need a bar from 50 to 120.
            if (mid == top) {
               low = std::min(low, cx);
               high = std::max(high, cx);
            }
            // With children in several lines, each bar reaches left to the trunk, the upright that
            // joins the bars below.
            if (bars.size() > 1) {
               low = std::min(low, b.trunkX);
            }
            out_ << " M" << number(low) << ',' << number(mid) << " H" << number(high);
         }
         if (bars.size() > 1) {
            out_ << " M" << number(b.trunkX) << ',' << number(top) << " V"
                 << number(bars.rbegin()->first);
         }
      }
      out_ << "\"/>\n";
      // A degraded link drawn apart over its edge.
      for (size_t i = 0; i < p_.boxes.size(); ++i) {
         for (size_t c : p_.boxes[i].children) {
            const tBox& child = p_.boxes[c];
            // These need their own path elements, so they wait until the shared one is closed;
            // coming later, they also lie on top of it. The drop has the same ends as an ordinary
            // one.
            if (c != cableTo[i] && child.shown && p_.boxes[i].shown && child.linkDegraded) {
               const double ccx = child.x + child.width / 2;
               degradedStroke("M" + number(ccx) + ',' + number(child.slotY - kRowGap / 2) + " V" +
                              number(child.slotY));
            }
         }
      }
   }

   // Each link's label beside the end of its edge or cable, over everything else.
   void linkLabels() {
      for (size_t i = 0; i < p_.boxes.size(); ++i) {
         if (!p_.boxes[i].shown) {
            continue;
         }
         for (size_t c : p_.boxes[i].children) {
            const tBox& child = p_.boxes[c];
            if (child.shown) {
               // 6 to the right of the drop and 13 below its bar, so the label stands beside the
               // last stretch of the link.
               linkLabel(child, child.x + child.width / 2 + 6, child.slotY - kRowGap / 2 + 13);
            }
         }
      }
   }

   void cables() {
      for (const tCable& c : p_.cables) {
         const tBox& from = p_.boxes[c.from];
         const tBox& to = p_.boxes[c.to];
         const double fx = from.x + from.width / 2;
         const double tx = to.x + to.width / 2;
         const double mid = to.slotY - kRowGap / 2;
         std::string d = "M" + number(fx) + ',' + number(from.y + from.height);
         // A box straight above its target gets one upright line; otherwise the cable turns at the
         // height of the bars, as in "M40,60 V80 H120 V95".
         if (fx != tx) {
            d += " V" + number(mid) + " H" + number(tx);
         }
         // Stops kGroupPadding above the slot, which is where the layout puts the top border of a
         // group's piece.
         d += " V" + number(to.slotY - kGroupPadding);
         cableStroke(d);
         // Narrower than the cable, so black stays visible on both sides of the orange dashes.
         if (to.linkDegraded) {
            degradedStroke(d);
         }
      }
   }

   void boxes() {
      for (const tBox& b : p_.boxes) {
         if (!b.shown) {
            continue;
         }
         // Stays as it is for kFunction, whose case below sets just the style.
         const char* kind = "function";
         std::string style;
         const char* text = kInk;
         switch (b.kind) {
         case tBoxKind::kRootBus:
            kind = "root";
            style = "fill=\"#333333\" stroke=\"#333333\"";
            text = "#FFFFFF";
            break;
         case tBoxKind::kBridge:
            kind = "bridge";
            style = std::string("fill=\"#FFFFFF\" stroke=\"") + kInk + "\" stroke-width=\"1.4\"";
            break;
         case tBoxKind::kFunction:
            style = "fill=\"#EEEEEE\" stroke=\"#666666\" stroke-width=\"0.8\"";
            break;
         case tBoxKind::kCollapsed:
            kind = "collapsed";
            style = "fill=\"#FFFFFF\" stroke=\"#666666\" stroke-dasharray=\"2 2\"";
            break;
         }
         out_ << "<rect class=\"box " << kind << "\"";
         if (!b.key.empty()) {
            out_ << " data-key=\"" << xmlText(b.key) << '"';
         }
         // The number of functions this one box stands for.
         if (b.kind == tBoxKind::kCollapsed) {
            out_ << " data-functions=\"" << b.functions << '"';
         }
         out_ << " x=\"" << number(b.x) << "\" y=\"" << number(b.y) << "\" width=\""
              << number(b.width) << "\" height=\"" << number(b.height) << "\" rx=\"3\" " << style
              << "/>\n";
         out_ << "<text fill=\"" << text << "\">";
         // Matches the layout's box height, lines * kLineHeight + 2 * kBoxPadding, so the last
         // line ends above the lower padding. The 3 lifts the baseline to leave room for
         // descenders.
         double y = b.y + kBoxPadding;
         for (size_t i = 0; i < b.lines.size(); ++i) {
            y += kLineHeight;
            out_ << "<tspan x=\"" << number(b.x + kBoxPadding) << "\" y=\"" << number(y - 3) << '"'
                 << (i == 0 ? " font-weight=\"bold\"" : "") << '>' << xmlText(b.lines[i])
                 << "</tspan>";
         }
         out_ << "</text>\n";
      }
   }

   const tPicture& p_;
   const std::vector<std::string>& subtitle_;
   std::ostream& out_;
   // Top of the tree on the page, set by write() before the group's shift uses it.
   double treeTop_ = 0;
};

} // namespace

std::string xmlText(const std::string& text) {
   std::string out;
   out.reserve(text.size());
   for (size_t i = 0; i < text.size();) {
      uint32_t cp = 0;
      const size_t n = utf8Sequence(text, i, cp);
      if (n == 0) {
         // Moves on by one byte, so decoding picks up at the next valid character: E2 82 followed
         // by "A" gives two U+FFFD and then the "A".
         appendReplacement(out);
         ++i;
         continue;
      }
      // Of the control characters below 0x20 just the tab passes; a line break is replaced too, so
      // the result stays on one line. Surrogates never get here, as utf8Sequence refuses them.
      if ((cp < 0x20 && cp != '\t') || cp == 0xFFFE || cp == 0xFFFF) {
         appendReplacement(out);
      } else if (cp == '&') {
         out += "&amp;";
      } else if (cp == '<') {
         out += "&lt;";
      } else if (cp == '>') {
         out += "&gt;";
      } else if (cp == '"') {
         out += "&quot;";
      } else {
         out.append(text, i, n);
      }
      i += n;
   }
   return out;
}

// `picture` must have been through the layout, because positions and sizes are read and not
// computed here. Write errors show in the state of `out`.
void writeSvg(const tPicture& picture, const std::vector<std::string>& subtitle,
              std::ostream& out) {
   cWriter(picture, subtitle, out).write();
}

} // namespace nKrjexfuDraw
