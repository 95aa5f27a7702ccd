// Access copies and thumbnails: an archive picture as an 8-bit sRGB JPEG
// (libjpeg-turbo), made smaller by averaging in linear light when asked,
// with the sRGB profile (APP2) and the picture's XMP packet (APP1) embedded.
#pragma once

#include "imagefile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace filmarchive {

constexpr int smallestquality = 1;
constexpr int largestquality = 100;
constexpr int defaultquality = 90;
constexpr int thumbnailedge = 256;  // the index page's thumbnails
constexpr int thumbnailquality = 80;
constexpr int largestjpegedge = 65500;  // JPEG's own limit on either side

struct AccessOptions {
    int quality = defaultquality;  // JPEG quality, smallestquality..largestquality
    int longedge = 0;              // largest width or height; 0 keeps the picture's size
};

// The size a picture of width x height takes with its long edge limited to
// `longedge` (0: no limit; never enlarged): the short edge in proportion,
// rounded, one pixel at least.
void accesssize(int width, int height, int longedge, int& outwidth, int& outheight);

// The picture (samples in `encoding`, 8 or 16 bits, as checked by the
// caller) as 8-bit sRGB of accesssize(): at the same size every sample is
// converted on its own; smaller, every output pixel is the average, in linear
// light, of the source area it covers (a box filter over fractional pixels).
RgbImage srgbcopy(const RgbImage& image, Encoding encoding, int longedge);

// Baseline JPEG bytes of an 8-bit RGB image at the given quality (libjpeg's
// 4:2:0 chroma, optimised Huffman tables), with the sRGB profile and, when
// not empty, the XMP packet. False with a message when the encoder refused or
// the packet is too long for one APP1 segment.
bool encodejpeg(const RgbImage& image, int quality, const std::string& xmp,
                std::vector<std::uint8_t>& bytes, std::string& message);

// Writes the access copy of an archive picture to `path`: srgbcopy() at
// options.longedge, encodejpeg() with the XMP packet of `text` (media type
// image/jpeg), and gives the hex SHA-256 of the file. False with a message
// for a picture whose size, depth or samples do not agree, for options out of
// range, and when writing fails.
bool writeaccess(const std::string& path, const RgbImage& image, Encoding encoding,
                 const AccessOptions& options, const EmbeddedText& text, std::string& digest,
                 std::string& message);

}  // namespace filmarchive
