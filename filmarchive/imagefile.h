// Writing the archive's pictures: 8- or 16-bit RGB as PNG (libspng) or TIFF
// (libtiff, Deflate), with the colour encoding declared in the file and the
// key metadata embedded.
#pragma once

#include "colour.h"

#include <cstdint>
#include <string>
#include <vector>

namespace filmarchive {

enum class Format { Png, Tiff };
const char* formatextension(Format format);  // "png", "tif"

// Deflate effort: none (PNG: stored blocks; TIFF: uncompressed), fast
// (fastest level, PNG looking for runs only), small (a middle level).
enum class Compression { None, Fast, Small };
const char* compressionname(Compression compression);  // "none", "fast", "small"
Compression defaultcompression(Format format);         // PNG none, TIFF fast

struct RgbImage {
    int width = 0;
    int height = 0;
    int depth = 16;                      // 8 or 16
    std::vector<std::uint16_t> samples;  // R, G, B per pixel, rows top to bottom
};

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

// Writes the file and gives the hex SHA-256 of its bytes; false with a
// message when the library refused.
bool writeimage(const std::string& path, Format format, Compression compression,
                const RgbImage& image, Encoding encoding, const EmbeddedText& text,
                std::string& digest, std::string& message);

}  // namespace filmarchive
