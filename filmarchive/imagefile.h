// Writing the archive's pictures: 8- or 16-bit RGB as PNG (libspng) or TIFF
// (libtiff, Deflate), with the colour encoding declared in the file and the
// key metadata embedded. The rows are asked for one at a time as they are
// written, so that no whole picture need be held.
#pragma once

#include "colour.h"

#include <cstdint>
#include <functional>
#include <string>

namespace filmarchive {

enum class Format { Png, Tiff };
const char* formatextension(Format format);  // "png", "tif"

// Deflate effort: none (PNG: stored blocks; TIFF: uncompressed), fast
// (fastest level, PNG looking for runs only), small (a middle level).
enum class Compression { None, Fast, Small };
const char* compressionname(Compression compression);  // "none", "fast", "small"
Compression defaultcompression(Format format);         // PNG none, TIFF fast

struct PictureShape {
    int width = 0;
    int height = 0;
    int depth = 16;  // 8 or 16
};

// Gives the next row, top to bottom: R, G, B a pixel (3 x width samples,
// 0 .. 255 at depth 8); false with a message stops the writing.
using RowSource = std::function<bool(std::uint16_t* samples, std::string& message)>;

// Metadata embedded in the file; empty fields are left out.
struct EmbeddedText {
    std::string title;        // the picture's name on the disc
    std::string software;     // this program and the decoder
    std::string datetime;     // scan time, "YYYY-MM-DDTHH:MM:SSZ"
    std::string make;         // scanner vendor
    std::string model;        // scanner product
    std::string description;  // film, medium, photofinisher in one line
    std::string metadata;     // the whole sidecar as compact JSON (PNG only)
};

// Writes the file and gives the hex SHA-256 of its bytes (PNG only; empty
// for TIFF); false with a message when the library refused or the rows ran
// out.
bool writeimage(const std::string& path, Format format, Compression compression,
                const PictureShape& shape, const RowSource& rows, Encoding encoding,
                const EmbeddedText& text, std::string& digest, std::string& message);

}  // namespace filmarchive
