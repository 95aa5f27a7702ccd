// Writing the archive's pictures: 8- or 16-bit RGB as PNG (libspng) or TIFF
// (libtiff), with the colour encoding declared in the file and the key
// metadata embedded, also as XMP and, in TIFF, as an EXIF directory.
#pragma once

#include "colour.h"
#include "xmp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace filmarchive {

enum class Format { Png, Tiff };
const char* formatextension(Format format);  // "png", "tif"

// Deflate effort: none (PNG: stored blocks; TIFF: uncompressed, baseline
// TIFF), fast (fastest level, PNG looking for runs only), small (a middle
// level). TIFF with Deflate is not baseline TIFF; some readers refuse it.
enum class Compression { None, Fast, Small };
const char* compressionname(Compression compression);  // "none", "fast", "small"
Compression defaultcompression(Format format);         // none for both

struct RgbImage {
    int width = 0;
    int height = 0;
    int depth = 16;                      // 8 or 16
    std::vector<std::uint16_t> samples;  // R, G, B per pixel, rows top to bottom
};

// The ICC profile declaring an encoding: sRGB, or linear light with sRGB
// primaries and D65 white. The same bytes every time.
const std::vector<std::uint8_t>& iccprofile(Encoding encoding);

// TIFF strips hold whole rows, about this many bytes each (one row at least).
constexpr std::size_t tiffstripbytes = 128 * 1024;

// Writes the file; for PNG also gives the hex SHA-256 of its bytes, hashed
// as they are written (empty for TIFF, whose writer seeks back). False with a
// message when the library refused.
bool writeimage(const std::string& path, Format format, Compression compression,
                const RgbImage& image, Encoding encoding, const EmbeddedText& text,
                std::string& digest, std::string& message);

// The largest picture readimage() takes, in pixels: a contact sheet of all
// the thumbnails an overview file can hold has about 50 million.
constexpr std::size_t largestpicturepixels = std::size_t{64} << 20;

// Reads back a picture file as this program writes them: 8- or 16-bit RGB,
// PNG or TIFF (told by its first bytes), TIFF in strips of whole rows. False
// with a message for any other file and for one of more than
// largestpicturepixels, which is refused before anything is allocated for it.
bool readimage(const std::string& path, RgbImage& image, std::string& message);

}  // namespace filmarchive
