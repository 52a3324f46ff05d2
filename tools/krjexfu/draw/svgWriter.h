// Writes a laid-out picture as one self-contained SVG document: real text in a monospaced
// font, no scripts, no external fonts or images, and a legend. Controllers and upstream boards
// differ by outline (solid and dashed) as well as by colour, so a grey print tells them apart.
#pragma once

#include "draw/picture.h"

#include <ostream>
#include <string>
#include <vector>

namespace nKrjexfuDraw {

// `subtitle` lines go under the title, above the legend.
void writeSvg(const tPicture& picture, const std::vector<std::string>& subtitle, std::ostream& out);

// Text made fit for XML character data and attribute values: markup characters escaped,
// invalid UTF-8 and characters that XML does not allow replaced by U+FFFD.
std::string xmlText(const std::string& text);

} // namespace nKrjexfuDraw
