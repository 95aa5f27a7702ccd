// Writing the archive's pictures: 8- or 16-bit RGB as PNG (libspng) or TIFF
// (libtiff), with the colour encoding declared in the file and the key
// metadata embedded, also as XMP and, in TIFF, as an EXIF directory. The
// rows are asked for one at a time as they are written, so that no whole
// picture need be held.
#pragma once

#include "colour.h"
#include "xmp.h"

#include <cstdint>
#include <functional>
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

struct PictureShape {
    int width = 0;
    int height = 0;
    int depth = 16;  // 8 or 16
};

// A picture held whole (a small one: an access copy, a test's).
struct RgbImage {
    int width = 0;
    int height = 0;
    int depth = 16;                      // 8 or 16
    std::vector<std::uint16_t> samples;  // R, G, B per pixel, rows top to bottom
};

// TIFF strips hold whole rows, about this many bytes each (one row at least).
constexpr std::size_t tiffstripbytes = 128 * 1024;

// Gives the next row, top to bottom: R, G, B a pixel (3 x width samples,
// 0 .. 255 at depth 8); false with a message stops the writing.
using RowSource = std::function<bool(std::uint16_t* samples, std::string& message)>;

// Writes the file, asking for its rows one at a time; for PNG also gives
// the hex SHA-256 of its bytes, hashed as they are written (empty for TIFF,
// whose writer seeks back). False with a message when the library refused
// or the rows ran out.
bool writeimage(const std::string& path, Format format, Compression compression,
                const PictureShape& shape, const RowSource& rows, Encoding encoding,
                const EmbeddedText& text, std::string& digest, std::string& message);

// The same for a picture held whole.
bool writeimage(const std::string& path, Format format, Compression compression,
                const RgbImage& image, Encoding encoding, const EmbeddedText& text,
                std::string& digest, std::string& message);

}  // namespace filmarchive
