// The EXIF block of a PNG (eXIf chunk) or JPEG (APP1 segment) picture, for
// the photo managers that read EXIF and not XMP: a little-endian TIFF
// structure built with libexif, with the scanner, the scan time and its
// offset, the date taken with its offset, the creators, the rights, the
// resolution and the colour space. TIFF files carry the same fields in their
// own directories (imagefile).
#pragma once

#include "colour.h"
#include "xmp.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace filmarchive {

// What EXIF's Artist says of several creators: their names joined by "; ".
std::string exifartist(const std::vector<std::string>& creators);

// The block as PNG's eXIf chunk holds it, from its byte order mark on; empty
// when libexif cannot make it. `pixelsperinch` is left out when empty.
std::vector<std::uint8_t> exifblock(const EmbeddedText& text, Encoding encoding,
                                    std::optional<double> pixelsperinch);

// The same as a JPEG APP1 segment's contents: "Exif", two zero bytes, the
// block, with the fields EXIF asks of a JPEG of this size (at most
// largestjpegedge a side) besides.
std::vector<std::uint8_t> exifsegment(const EmbeddedText& text, Encoding encoding,
                                      std::optional<double> pixelsperinch, int width, int height);

// A resolution as an EXIF or TIFF rational: thousandths of a pixel per inch.
constexpr std::uint32_t resolutiondenominator = 1000;

}  // namespace filmarchive
