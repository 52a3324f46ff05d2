// The picture that `krjexfu draw` writes: the PCI hierarchy as a tree of boxes, the found
// devices as groups over the boxes of their functions, and the cables between them. The layout
// (treeLayout.h) places the boxes; the SVG writer (svgWriter.h) draws them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nKrjexfuDraw {

inline constexpr size_t kNone = size_t(-1);

enum class tBoxKind { kRootBus, kBridge, kFunction, kCollapsed };

struct tBox {
   tBoxKind kind = tBoxKind::kFunction;
   std::string key;                // "0000:00:1c.0"; "bus 0000:00" for a root bus; empty else
   std::vector<std::string> lines; // the text in the box, the first line in bold
   size_t parent = kNone;
   std::vector<size_t> children; // left to right
   size_t group = kNone;         // the device whose group holds this box
   size_t functions = 1;         // a collapsed box: how many functions it holds
   // The link on the edge (or cable) that leads to the box from its parent: "2.5GT/s x1", and
   // whether it trained below what both of its ends can do.
   std::string link;
   bool linkDegraded = false;
   bool shown = true; // false: inside a collapsed box
   // Set by the layout. The box itself, and its slot: the box with the label of its group above
   // it when it is the group's top box.
   double x = 0, y = 0, width = 0, height = 0;
   double slotX = 0, slotY = 0, slotWidth = 0, slotHeight = 0;
   // Set by the layout when the children stand in several lines, one below the other's
   // subtrees: the edges reach the lines below the first down a trunk at this x, left of them.
   bool stacked = false;
   double trunkX = 0;
};

enum class tDeviceKind { kController, kUpstreamBoard };

// One piece of a group's outline: a padded rectangle over member boxes that stand next to each
// other in one row, hung below the piece of their parents by a strip across the gap between
// the rows. Members of one row split into several pieces where another box stands between them
// or where their parents lie in different pieces.
struct tOutlinePiece {
   double left = 0, right = 0, top = 0, bottom = 0;
   size_t parent = kNone; // the piece above; kNone for the top box's piece
};

struct tGroup {
   tDeviceKind kind = tDeviceKind::kController;
   std::string name;
   std::vector<std::string> lines; // the label: the name first
   // The boxes the device consists of: its top bridge first, then the rest of them in the order
   // of the tree, each below another member or another function of the top bridge's device.
   std::vector<size_t> members;
   // Set by the layout: the outline, the top box's piece first and every piece after the one
   // it hangs below, pieces below one piece from left to right.
   std::vector<tOutlinePiece> pieces;
};

// A cable: from an upstream board's external bridge to the top bridge of the controller behind
// it. It replaces the ordinary edge between the two boxes.
struct tCable {
   size_t from = kNone;
   size_t to = kNone;
};

struct tPicture {
   std::string title;
   std::vector<tBox> boxes;
   std::vector<size_t> roots; // the root bus boxes, left to right
   std::vector<tGroup> groups;
   std::vector<tCable> cables;
   // Set by the layout: the extent of the tree, from (0, 0).
   double width = 0, height = 0;
};

} // namespace nKrjexfuDraw
