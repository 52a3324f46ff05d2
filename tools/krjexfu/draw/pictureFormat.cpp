/*
 * Picks the picture format from the extension of a file name and turns finished SVG text into the
 * bytes of that format. formatOfName comes first and refuses what the build cannot write;
 * renderPicture then takes the format it chose. SVG passes through unchanged, while PNG and PDF
 * are drawn by librsvg onto a cairo surface whose output is gathered in a string. Without librsvg
 * only the SVG path is left.
 */
#include "draw/pictureFormat.h"

#include <cctype>
#include <cstring>

#if defined(KRJEXFU_HAVE_RSVG)
#include <cairo-pdf.h>
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace nKrjexfuDraw {

namespace {

#if defined(KRJEXFU_HAVE_RSVG)
constexpr bool kRenders = true;
#else
constexpr bool kRenders = false;
#endif

// The extension of the last part of a path, without the dot, in lower case; "" for none.
std::string extensionOf(const std::string& name) {
   // Both kinds of slash end a folder, so the dot in "out.d/tree" is not taken for an extension.
   const size_t slash = name.find_last_of("/\\");
   const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
   const size_t dot = last.rfind('.');
   // A leading or a final dot gives no extension: ".svg" and "tree." both count as names without
   // one, and are written as SVG.
   if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) {
      return "";
   }
   std::string extension = last.substr(dot + 1);
   for (char& c : extension) {
      // tolower is undefined for negative values, which a plain char can hold for bytes above 127.
      c = char(std::tolower(static_cast<unsigned char>(c)));
   }
   return extension;
}

#if defined(KRJEXFU_HAVE_RSVG)
// cairo hands over the output in pieces, for PNG and PDF alike, so each call appends.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
   static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
   return CAIRO_STATUS_SUCCESS;
}

bool render(const std::string& svg, tPictureFormat format, std::string& bytes, std::string& error) {
   GError* gerror = nullptr;
   RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()),
                                                  gsize(svg.size()), &gerror);
   if (handle == nullptr) {
      error = gerror != nullptr ? gerror->message : "the SVG is not read";
      g_clear_error(&gerror);
      return false;
   }
   gdouble width = 0;
   gdouble height = 0;
   if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height) || width <= 0 ||
       height <= 0) {
      g_object_unref(handle);
      error = "the SVG has no size";
      return false;
   }
   // PNG: a pixel per SVG pixel. PDF: in points, 72 to the inch, where SVG has 96 pixels.
   const double scale = format == tPictureFormat::kPdf ? 0.75 : 1;
   // A picture of 960 by 480 pixels becomes a PDF page of 720 by 360 points.
   cairo_surface_t* surface = nullptr;
   if (format == tPictureFormat::kPdf) {
      surface =
          cairo_pdf_surface_create_for_stream(appendBytes, &bytes, width * scale, height * scale);
   } else {
      // Rounds a broken size up so that no edge is cut off: 100.2 gives 101 pixels, while 100
      // stays 100.
      surface =
          cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width + 0.999), int(height + 0.999));
   }
   cairo_t* cr = cairo_create(surface);
   const RsvgRectangle viewport{0, 0, width * scale, height * scale};
   const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &gerror) != FALSE;
   if (!drawn) {
      error = gerror != nullptr ? gerror->message : "the SVG is not drawn";
      g_clear_error(&gerror);
   }
   cairo_destroy(cr);
   cairo_status_t status = CAIRO_STATUS_SUCCESS;
   if (drawn && format == tPictureFormat::kPng) {
      status = cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
   }
   cairo_surface_finish(surface); // a PDF is written out here
   // A failed PNG write keeps its own status; otherwise the surface is asked, after the finish, so
   // that errors from writing out the PDF count too.
   if (status == CAIRO_STATUS_SUCCESS) {
      status = cairo_surface_status(surface);
   }
   cairo_surface_destroy(surface);
   g_object_unref(handle);
   // When the drawing itself failed, the message from librsvg stays.
   if (drawn && status != CAIRO_STATUS_SUCCESS) {
      error = cairo_status_to_string(status);
   }
   return drawn && status == CAIRO_STATUS_SUCCESS;
}
#endif

} // namespace

std::string formatsWritten() {
   return kRenders ? "SVG, PNG and PDF" : "SVG";
}

// On a refusal format keeps its old value and error holds the reason.
bool formatOfName(const std::string& name, tPictureFormat& format, std::string& error) {
   const std::string extension = extensionOf(name);
   if (extension.empty() || extension == "svg") {
      format = tPictureFormat::kSvg;
      return true;
   }
   if (kRenders && extension == "png") {
      format = tPictureFormat::kPng;
      return true;
   }
   if (kRenders && extension == "pdf") {
      format = tPictureFormat::kPdf;
      return true;
   }
   error = kRenders ? "draw writes SVG, PNG and PDF, named .svg, .png and .pdf; not ." + extension
                    : "this build of draw writes SVG only, named .svg; not ." + extension;
   return false;
}

bool renderPicture(const std::string& svg, tPictureFormat format, std::string& bytes,
                   std::string& error) {
   // appendBytes only adds, so old content would end up in front of the picture.
   bytes.clear();
   if (format == tPictureFormat::kSvg) {
      bytes = svg;
      return true;
   }
#if defined(KRJEXFU_HAVE_RSVG)
   return render(svg, format, bytes, error);
#else
   error = "this build of draw writes SVG only";
   return false;
#endif
}

} // namespace nKrjexfuDraw
