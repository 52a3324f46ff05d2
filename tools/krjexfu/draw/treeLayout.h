// A tidy top-down layout of the picture's tree. Each subtree gets its own band of columns, side
// by side with its siblings, and each parent sits centred above its children (or straight above
// the next box of its group, so that a group stays one column). Where the picture would grow
// wider than kAspect times its height, the children of wide buses stand in several lines, each
// line below the subtrees of the one before it, indented so that the trunk of their edges runs
// left of them. Boxes of one line of one parent share a row. So no two boxes overlap and no two
// edges cross. Each group's outline is made of pieces, one per run of its members that stand
// next to each other in a row; the children of a group's member, and the members of one group
// among a bus's children, always stand in one line.
#pragma once

#include "draw/picture.h"

namespace nKrjexfuDraw {

// Text metrics of the layout, which the SVG writer shares: a monospaced font of this size.
inline constexpr double kFontSize = 11;
inline constexpr double kCharWidth = 6.8; // a little more than 0.6 em, the advance of the font
inline constexpr double kLineHeight = 14;
inline constexpr double kBoxPadding = 6;
inline constexpr double kGroupPadding = 7;  // between a group's outline and its boxes
inline constexpr double kSiblingGap = 22;   // horizontal, between neighbouring subtrees
inline constexpr double kRowGap = 44;       // vertical, between rows
inline constexpr double kGroupLabelGap = 4; // between a group's label and its top box
inline constexpr double kAspect = 2;        // the widest the tree is drawn, by its height

double textWidth(const std::string& text);

// Sizes and places every shown box reachable from the roots, cuts each group's outline into
// its pieces and sets the picture's extent. A layout takes linear time; a wide tree is laid out
// again, with narrower lines each time, a bounded number of times.
void layOut(tPicture& picture);

} // namespace nKrjexfuDraw
