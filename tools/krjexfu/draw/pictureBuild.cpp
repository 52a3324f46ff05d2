#include "draw/pictureBuild.h"

#include <algorithm>
#include <cstdio>

namespace nKrjexfuDraw {

namespace {

std::string hex(unsigned value, int digits) {
   char text[16];
   std::snprintf(text, sizeof text, "%0*x", digits, value);
   return text;
}

std::string location(uint32_t domain, const tPciFunctionView& f) {
   return hex(domain, 4) + ':' + hex(f.bus, 2) + ':' + hex(f.device, 2) + '.' + hex(f.function, 1);
}

std::vector<std::string> functionLines(const tPciFunctionView& f) {
   std::vector<std::string> lines;
   lines.push_back(hex(f.bus, 2) + ':' + hex(f.device, 2) + '.' + hex(f.function, 1));
   lines.push_back(f.idsKnown ? hex(f.vendorId, 4) + ':' + hex(f.deviceId, 4) : "ids unknown");
   if (f.idsKnown && f.subsystemVendorId != 0 && f.subsystemVendorId != 0xFFFF) {
      lines.push_back("sub " + hex(f.subsystemVendorId, 4) + ':' + hex(f.subsystemId, 4));
   }
   if (f.secondaryBus) {
      std::string buses = "bus " + hex(*f.secondaryBus, 2);
      if (f.subordinateBus && *f.subordinateBus != *f.secondaryBus) {
         buses += "-" + hex(*f.subordinateBus, 2);
      }
      lines.push_back(buses);
   }
   return lines;
}

// The steps of a slot path text: "E0,00,08" is device * 8 + function per step.
bool slotSteps(const std::string& text, std::vector<uint8_t>& steps) {
   steps.clear();
   size_t i = 0;
   while (i < text.size()) {
      unsigned value = 0;
      int used = 0;
      if (std::sscanf(text.c_str() + i, "%2x%n", &value, &used) != 1 || used != 2) {
         return false;
      }
      steps.push_back(uint8_t(value));
      i += 2;
      if (i < text.size()) {
         if (text[i] != ',') {
            return false;
         }
         ++i;
      }
   }
   return !steps.empty();
}

class cBuilder {
public:
   cBuilder(const tPciView& pci, tBuildResult& r) : pci_(pci), r_(r) {}

   void boxes() {
      tPicture& p = r_.picture;
      boxOfFunction_.assign(pci_.functions.size(), kNone);
      for (const auto& root : pci_.roots) {
         tBox b;
         b.kind = tBoxKind::kRootBus;
         b.key = "bus " + hex(pci_.domain, 4) + ':' + hex(root.bus, 2);
         b.lines = {"root bus " + hex(root.bus, 2), "domain " + hex(pci_.domain, 4)};
         b.functions = 0;
         p.roots.push_back(p.boxes.size());
         p.boxes.push_back(std::move(b));
         const size_t index = p.boxes.size() - 1;
         for (size_t f : root.functions) {
            add(f, index);
         }
      }
   }

   // The boxes of the functions the walk matched, the top bridge first and the rest in the
   // order of the tree; empty unless every one of them is in the hierarchy and hangs below
   // another of them or is another function of the top bridge's own device (a description's
   // top level may hold several functions).
   std::vector<size_t> matchedBoxes(const tDeviceView& d, size_t top) const {
      const tPicture& p = r_.picture;
      std::vector<size_t> boxes;
      for (const tPciLocation& l : d.matched) {
         const size_t box = l.device < 32 && l.function < 8
                                ? boxAt_[size_t(l.bus) * 256 + l.device * 8u + l.function]
                                : kNone;
         if (box == kNone) {
            return {};
         }
         boxes.push_back(box);
      }
      // Boxes are numbered in the order of the tree, parents before children.
      std::sort(boxes.begin(), boxes.end());
      boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
      const auto at = std::lower_bound(boxes.begin(), boxes.end(), top);
      if (at == boxes.end() || *at != top) {
         return {};
      }
      const tPciFunctionView& topFunction = pci_.functions[functionOfBox_[top]];
      for (size_t box : boxes) {
         const tPciFunctionView& f = pci_.functions[functionOfBox_[box]];
         const bool besideTop = p.boxes[box].parent == p.boxes[top].parent &&
                                f.bus == topFunction.bus && f.device == topFunction.device;
         if (box != top && !besideTop &&
             !std::binary_search(boxes.begin(), boxes.end(), p.boxes[box].parent)) {
            return {};
         }
      }
      std::rotate(boxes.begin(), at, at + 1);
      return boxes;
   }

   // A device's group: the functions its walk matched, or else from its top bridge down its
   // slot path.
   void group(const tDeviceView& d) {
      tPicture& p = r_.picture;
      std::vector<uint8_t> steps;
      std::vector<size_t> chain;
      if (d.slotRootBus && slotSteps(d.slotPath, steps)) {
         size_t at = kNone;
         for (size_t root : p.roots) {
            if (p.boxes[root].key == "bus " + hex(pci_.domain, 4) + ':' + hex(*d.slotRootBus, 2)) {
               at = root;
            }
         }
         for (size_t s = 0; at != kNone && s < steps.size(); ++s) {
            size_t next = kNone;
            for (size_t c : p.boxes[at].children) {
               const tPciFunctionView& f = pci_.functions[functionOfBox_[c]];
               if (f.device == steps[s] / 8 && f.function == steps[s] % 8) {
                  next = c;
               }
            }
            at = next;
            if (at != kNone) {
               chain.push_back(at);
            }
         }
         if (chain.size() != steps.size()) {
            chain.clear();
         }
      }
      size_t top = kNone;
      if (d.topBus && d.topDevice && d.topFunction && *d.topDevice < 32 && *d.topFunction < 8) {
         top = boxAt_[size_t(*d.topBus) * 256 + *d.topDevice * 8u + *d.topFunction];
      }
      tGroup g;
      g.kind = d.kind;
      g.name = d.name;
      g.lines.push_back(d.name);
      for (const auto& fact : d.facts) {
         g.lines.push_back(fact);
      }
      if (!d.slotPath.empty()) {
         g.lines.push_back("slot path " + d.slotPath);
      }
      size_t start = chain.size();
      for (size_t i = 0; i < chain.size(); ++i) {
         if (chain[i] == top) {
            start = i;
         }
      }
      std::vector<size_t> matched = top == kNone ? std::vector<size_t>() : matchedBoxes(d, top);
      if (!d.matched.empty() && matched.empty()) {
         r_.notes.push_back(d.name +
                            ": the functions its walk matched are not a subtree of the "
                            "PCI hierarchy below its top bridge; drawn over its slot path");
      }
      if (!matched.empty()) {
         g.members = std::move(matched);
      } else if (start < chain.size()) {
         g.members.assign(chain.begin() + long(start), chain.end());
      } else if (top != kNone) {
         g.members.push_back(top);
         r_.notes.push_back(d.name + ": its slot path does not lead down from its top bridge; "
                                     "drawn over its top bridge alone");
      } else {
         r_.notes.push_back(d.name + ": its top bridge is not in the PCI hierarchy; not drawn");
         return;
      }
      for (size_t m : g.members) {
         if (p.boxes[m].group != kNone) {
            r_.notes.push_back(d.name + ": shares bridges with " + p.groups[p.boxes[m].group].name +
                               "; not drawn");
            return;
         }
      }
      for (size_t m : g.members) {
         p.boxes[m].group = p.groups.size();
      }
      p.groups.push_back(std::move(g));
   }

   // Below a member of a group, the children in the same group stand side by side first, so
   // that no other box comes between them in their row; the other functions of a group's top
   // bridge's device that belong to the group stand right after the top bridge.
   void gatherMembers() {
      tPicture& p = r_.picture;
      for (tBox& b : p.boxes) {
         if (b.group != kNone) {
            std::stable_partition(b.children.begin(), b.children.end(),
                                  [&](size_t c) { return p.boxes[c].group == b.group; });
         }
      }
      for (size_t g = 0; g < p.groups.size(); ++g) {
         const size_t top = p.groups[g].members.front();
         if (p.boxes[top].parent == kNone) {
            continue;
         }
         auto& row = p.boxes[p.boxes[top].parent].children;
         const auto at = std::find(row.begin(), row.end(), top);
         std::stable_partition(at + 1, row.end(), [&](size_t c) { return p.boxes[c].group == g; });
         std::stable_partition(row.begin(), at, [&](size_t c) { return p.boxes[c].group != g; });
      }
   }

   // A controller whose top bridge hangs on a bridge of an upstream board's group (its external
   // bridge) is behind that board's cable.
   void cables() {
      tPicture& p = r_.picture;
      for (const tGroup& g : p.groups) {
         if (g.kind != tDeviceKind::kController) {
            continue;
         }
         const size_t top = g.members.front();
         const size_t parent = p.boxes[top].parent;
         if (parent == kNone || p.boxes[parent].group == kNone) {
            continue;
         }
         const tGroup& board = p.groups[p.boxes[parent].group];
         if (board.kind == tDeviceKind::kUpstreamBoard) {
            p.cables.push_back({parent, top});
         }
      }
   }

   // Below each bus, the subtrees that hold no group member become one box that counts their
   // functions. Children come after their parents, so one backward sweep sums the subtrees.
   void collapse() {
      tPicture& p = r_.picture;
      const size_t n = p.boxes.size();
      std::vector<size_t> count(n, 0);
      std::vector<char> holds(n, 0);
      for (size_t i = n; i-- > 0;) {
         count[i] += p.boxes[i].kind == tBoxKind::kRootBus ? 0 : 1;
         holds[i] = holds[i] || p.boxes[i].group != kNone;
         if (p.boxes[i].parent != kNone) {
            count[p.boxes[i].parent] += count[i];
            holds[p.boxes[i].parent] = holds[p.boxes[i].parent] || holds[i];
         }
      }
      for (size_t i = 0; i < n; ++i) {
         tBox& b = p.boxes[i];
         if (!b.shown || b.children.empty()) {
            continue;
         }
         size_t hidden = 0;
         for (size_t c : b.children) {
            hidden += holds[c] ? 0 : count[c];
         }
         // A single function stands for itself better than a box that counts it.
         if (hidden <= 1) {
            continue;
         }
         std::vector<size_t> kept;
         for (size_t c : b.children) {
            if (holds[c]) {
               kept.push_back(c);
            } else {
               hide(c);
            }
         }
         tBox box;
         box.kind = tBoxKind::kCollapsed;
         box.functions = hidden;
         box.parent = i;
         box.lines = {std::to_string(hidden) + " functions", "no found device"};
         kept.push_back(p.boxes.size());
         r_.collapsedFunctions += hidden;
         p.boxes.push_back(std::move(box)); // `b` is not used past this point
         p.boxes[i].children = std::move(kept);
      }
   }

private:
   void add(size_t function, size_t parent) {
      tPicture& p = r_.picture;
      // A walk visits every function once; a view that repeats one is drawn once.
      if (boxOfFunction_[function] != kNone) {
         return;
      }
      const tPciFunctionView& f = pci_.functions[function];
      tBox b;
      b.kind = f.secondaryBus ? tBoxKind::kBridge : tBoxKind::kFunction;
      b.key = location(pci_.domain, f);
      b.lines = functionLines(f);
      b.link = f.link;
      b.linkDegraded = f.linkDegraded;
      b.parent = parent;
      const size_t index = p.boxes.size();
      boxOfFunction_[function] = index;
      if (f.device < 32 && f.function < 8) {
         boxAt_[size_t(f.bus) * 256 + f.device * 8u + f.function] = index;
      }
      functionOfBox_.resize(index + 1, kNone);
      functionOfBox_[index] = function;
      p.boxes.push_back(std::move(b));
      p.boxes[parent].children.push_back(index);
      ++r_.functions;
      for (size_t c : f.children) {
         add(c, index);
      }
   }

   void hide(size_t box) {
      std::vector<size_t> stack{box};
      while (!stack.empty()) {
         const size_t b = stack.back();
         stack.pop_back();
         r_.picture.boxes[b].shown = false;
         for (size_t c : r_.picture.boxes[b].children) {
            stack.push_back(c);
         }
      }
   }

   const tPciView& pci_;
   tBuildResult& r_;
   std::vector<size_t> boxOfFunction_;
   std::vector<size_t> functionOfBox_;
   std::vector<size_t> boxAt_ = std::vector<size_t>(256 * 256, kNone); // by bus, device, function
};

} // namespace

tBuildResult buildPicture(const tPciView& pci, const std::vector<tDeviceView>& devices,
                          size_t collapseAbove) {
   tBuildResult r;
   cBuilder b(pci, r);
   b.boxes();
   // Upstream boards first, so that cables find them.
   for (const auto kind : {tDeviceKind::kUpstreamBoard, tDeviceKind::kController}) {
      for (const auto& d : devices) {
         if (d.kind == kind) {
            b.group(d);
         }
      }
   }
   b.gatherMembers();
   b.cables();
   if (r.functions > collapseAbove) {
      b.collapse();
   }
   return r;
}

} // namespace nKrjexfuDraw
