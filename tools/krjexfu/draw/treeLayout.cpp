#include "draw/treeLayout.h"

#include <algorithm>
#include <cmath>

namespace nKrjexfuDraw {

namespace {

// Counts characters, not bytes, of UTF-8 text.
size_t characters(const std::string& text) {
   size_t n = 0;
   for (unsigned char c : text) {
      n += (c & 0xC0) != 0x80 ? 1 : 0;
   }
   return n;
}

double linesWidth(const std::vector<std::string>& lines) {
   double width = 0;
   for (const auto& line : lines) {
      width = std::max(width, textWidth(line));
   }
   return width;
}

// The top box of each group carries the group's label in its slot.
const std::vector<std::string>* labelOf(const tPicture& p, size_t box) {
   const tBox& b = p.boxes[box];
   if (b.group == kNone) {
      return nullptr;
   }
   const tGroup& g = p.groups[b.group];
   return !g.members.empty() && g.members.front() == box ? &g.lines : nullptr;
}

// The children to stand above, the first and the last: those of the same group, or the
// controller at the end of a cable from this box.
std::pair<size_t, size_t> alignedChildren(const tPicture& p, size_t box,
                                          const std::vector<size_t>& cableTo) {
   const tBox& b = p.boxes[box];
   if (b.group != kNone) {
      std::pair<size_t, size_t> members{kNone, kNone};
      for (size_t c : b.children) {
         if (p.boxes[c].group == b.group) {
            members.first = members.first == kNone ? c : members.first;
            members.second = c;
         }
      }
      if (members.first != kNone) {
         return members;
      }
   }
   return {cableTo[box], cableTo[box]};
}

struct tPlace {
   double band = 0;    // width of the subtree's band of columns
   double centre = 0;  // of the box, from the band's left edge
   double offset = 0;  // of the band's left edge, from the parent band's left edge
   double trunk = 0;   // of a stacked box's trunk, from the band's left edge
   size_t rowStep = 1; // rows from the parent's row down to this box's
   size_t span = 1;    // rows the subtree takes, its own included
   size_t row = 0;
};

class cLayout {
public:
   cLayout(tPicture& p, double lineWidth)
       : p_(p), place_(p.boxes.size()), cableTo_(p.boxes.size(), kNone), lineWidth_(lineWidth) {
      for (const tCable& c : p.cables) {
         cableTo_[c.from] = c.to;
      }
   }

   void run() {
      // Sizes, then the bands bottom-up, then rows and absolute places top-down.
      double left = 0;
      for (size_t root : p_.roots) {
         measure(root);
         place_[root].offset = left;
         left += place_[root].band + kSiblingGap;
      }
      rowHeight_.clear();
      for (size_t root : p_.roots) {
         rows(root, 0);
      }
      double top = 0;
      rowTop_.resize(rowHeight_.size());
      for (size_t d = 0; d < rowHeight_.size(); ++d) {
         rowTop_[d] = top;
         top += rowHeight_[d] + kRowGap;
      }
      double width = 0;
      for (size_t root : p_.roots) {
         place(root, 0);
         width = std::max(width, place_[root].offset + place_[root].band);
      }
      for (tGroup& g : p_.groups) {
         g.pieces.clear();
      }
      pieceOf_.assign(p_.boxes.size(), kNone);
      lastInRow_.assign(rowHeight_.size(), kNone);
      for (size_t root : p_.roots) {
         pieces(root);
      }
      p_.width = width;
      p_.height = rowHeight_.empty() ? 0 : top - kRowGap;
   }

private:
   // The lines the children of a box stand in: one, unless they are wider than the line width
   // and the box is no group's member. Members of one group stay together.
   std::vector<std::vector<size_t>> lines(size_t index) const {
      const tBox& b = p_.boxes[index];
      double total = -kSiblingGap;
      for (size_t child : b.children) {
         total += place_[child].band + kSiblingGap;
      }
      if (b.group != kNone || b.children.size() < 2 || total <= lineWidth_) {
         return {b.children};
      }
      std::vector<std::vector<size_t>> out(1);
      double width = 0;
      for (size_t i = 0; i < b.children.size();) {
         size_t end = i + 1;
         double unit = place_[b.children[i]].band;
         const size_t group = p_.boxes[b.children[i]].group;
         while (group != kNone && end < b.children.size() &&
                p_.boxes[b.children[end]].group == group) {
            unit += kSiblingGap + place_[b.children[end]].band;
            ++end;
         }
         if (!out.back().empty() && width + kSiblingGap + unit > lineWidth_) {
            out.emplace_back();
            width = 0;
         }
         width += (out.back().empty() ? 0 : kSiblingGap) + unit;
         out.back().insert(out.back().end(), b.children.begin() + long(i),
                           b.children.begin() + long(end));
         i = end;
      }
      return out;
   }

   // Post order: sizes each box and works out its band and where its children go in it.
   void measure(size_t index) {
      tBox& b = p_.boxes[index];
      tPlace& at = place_[index];
      b.width = linesWidth(b.lines) + 2 * kBoxPadding;
      b.height = double(b.lines.size()) * kLineHeight + 2 * kBoxPadding;
      b.slotWidth = b.width;
      b.slotHeight = b.height;
      if (const auto* label = labelOf(p_, index)) {
         b.slotWidth = std::max(b.width, linesWidth(*label));
         b.slotHeight = b.height + double(label->size()) * kLineHeight + kGroupLabelGap;
      }
      at.span = 1;
      b.stacked = false;
      for (size_t child : b.children) {
         measure(child);
      }
      if (b.children.empty()) {
         at.band = b.slotWidth;
         at.centre = b.slotWidth / 2;
         return;
      }
      const std::vector<std::vector<size_t>> stack = lines(index);
      b.stacked = stack.size() > 1;
      const double indent = b.stacked ? kSiblingGap : 0;
      double childrenWidth = 0;
      size_t rowsAbove = 0;
      for (const auto& line : stack) {
         double next = indent;
         size_t span = 0;
         for (size_t child : line) {
            place_[child].offset = next;
            place_[child].rowStep = 1 + rowsAbove;
            next += place_[child].band + kSiblingGap;
            span = std::max(span, place_[child].span);
         }
         childrenWidth = std::max(childrenWidth, next - kSiblingGap);
         rowsAbove += span;
      }
      at.span = 1 + rowsAbove;
      const auto aligned = alignedChildren(p_, index, cableTo_);
      double centre;
      if (!b.stacked && aligned.first != kNone && p_.boxes[aligned.first].parent == index) {
         const tPlace& first = place_[aligned.first];
         const tPlace& last = place_[aligned.second];
         centre = (first.offset + first.centre + last.offset + last.centre) / 2;
      } else {
         const tPlace& first = place_[stack.front().front()];
         const tPlace& last = place_[stack.front().back()];
         centre = (first.offset + first.centre + last.offset + last.centre) / 2;
      }
      const double left = std::min(0.0, centre - b.slotWidth / 2);
      const double right = std::max(childrenWidth, centre + b.slotWidth / 2);
      for (size_t child : b.children) {
         place_[child].offset -= left;
      }
      at.band = right - left;
      at.centre = centre - left;
      at.trunk = kSiblingGap / 2 - left;
   }

   void rows(size_t index, size_t row) {
      place_[index].row = row;
      if (rowHeight_.size() <= row) {
         rowHeight_.resize(row + 1, 0);
      }
      rowHeight_[row] = std::max(rowHeight_[row], p_.boxes[index].slotHeight);
      for (size_t child : p_.boxes[index].children) {
         rows(child, row + place_[child].rowStep);
      }
   }

   void place(size_t index, double parentLeft) {
      tBox& b = p_.boxes[index];
      const tPlace& at = place_[index];
      const double left = parentLeft + at.offset;
      const double centre = left + at.centre;
      b.slotX = centre - b.slotWidth / 2;
      b.slotY = rowTop_[at.row];
      b.x = centre - b.width / 2;
      b.trunkX = left + at.trunk;
      b.y = b.slotY + b.slotHeight - b.height;
      for (size_t child : b.children) {
         place(child, left);
      }
   }

   // Pre-order, so each row is met from left to right: a member joins the piece of the box met
   // just before it in its row when that box is of its group and hangs below the same piece;
   // otherwise it starts a piece of its own below its parent's.
   void pieces(size_t index) {
      const tBox& b = p_.boxes[index];
      const size_t depth = place_[index].row;
      if (b.group != kNone) {
         tGroup& g = p_.groups[b.group];
         const size_t above =
             g.members.front() == index || b.parent == kNone ? kNone : pieceOf_[b.parent];
         const double left = b.slotX - kGroupPadding;
         const double right = b.slotX + b.slotWidth + kGroupPadding;
         const double top = b.slotY - kGroupPadding;
         const double bottom = b.y + b.height + kGroupPadding;
         const size_t before = lastInRow_[depth];
         if (before != kNone && p_.boxes[before].group == b.group &&
             g.pieces[pieceOf_[before]].parent == above) {
            tOutlinePiece& piece = g.pieces[pieceOf_[before]];
            piece.left = std::min(piece.left, left);
            piece.right = std::max(piece.right, right);
            piece.top = std::min(piece.top, top);
            piece.bottom = std::max(piece.bottom, bottom);
            pieceOf_[index] = pieceOf_[before];
         } else {
            pieceOf_[index] = g.pieces.size();
            g.pieces.push_back({left, right, top, bottom, above});
         }
      }
      lastInRow_[depth] = index;
      for (size_t child : b.children) {
         pieces(child);
      }
   }

   tPicture& p_;
   std::vector<size_t> pieceOf_;   // by box: its piece in its group
   std::vector<size_t> lastInRow_; // by row: the box met last in the pre-order walk
   std::vector<tPlace> place_;
   std::vector<size_t> cableTo_;
   double lineWidth_; // the widest a line of children grows before the next one starts
   std::vector<double> rowHeight_;
   std::vector<double> rowTop_;
};

} // namespace

double textWidth(const std::string& text) {
   return double(characters(text)) * kCharWidth;
}

// The widest lines that keep the tree within kAspect; where no line width does, the one that
// comes nearest. Narrower lines stack more rows, so each try takes lines a step narrower, down
// to lines of one subtree each.
void layOut(tPicture& picture) {
   constexpr double kStep = 0.85;
   constexpr int kTries = 40;
   const auto ratio = [&] { return picture.height > 0 ? picture.width / picture.height : 0; };
   cLayout(picture, HUGE_VAL).run();
   if (ratio() <= kAspect) {
      return;
   }
   double best = HUGE_VAL;
   double bestRatio = ratio();
   double line = picture.width;
   for (int i = 0; i < kTries && line > kSiblingGap; ++i) {
      line *= kStep;
      cLayout(picture, line).run();
      if (ratio() <= kAspect) {
         return;
      }
      if (ratio() < bestRatio) {
         bestRatio = ratio();
         best = line;
      }
   }
   cLayout(picture, best).run();
}

} // namespace nKrjexfuDraw
