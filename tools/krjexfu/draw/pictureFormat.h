// The file formats `krjexfu draw` writes: SVG always, PNG and PDF where the tool is built with
// librsvg and cairo, which render the SVG. The name of the file says which.
#pragma once

#include <string>

namespace nKrjexfuDraw {

enum class tPictureFormat { kSvg, kPng, kPdf };

// The format a file name asks for by its extension (any case): ".svg", ".png" or ".pdf"; a name
// without an extension (a device, a FIFO) gets SVG. False, with `error` saying which formats
// this build writes, for an extension of another format or one this build does not write.
bool formatOfName(const std::string& name, tPictureFormat& format, std::string& error);

// "SVG, PNG and PDF", or "SVG" alone.
std::string formatsWritten();

// `svg` rendered as `format` into `bytes` (SVG: the text itself). False, with `error`, when the
// renderer refuses it.
bool renderPicture(const std::string& svg, tPictureFormat format, std::string& bytes,
                   std::string& error);

} // namespace nKrjexfuDraw
