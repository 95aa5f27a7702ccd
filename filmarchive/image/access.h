// Access copies and thumbnails: an archive picture as an 8-bit sRGB JPEG
// (libjpeg-turbo), made smaller by averaging in linear light when asked
// (srgbrows), with the sRGB profile (APP2), the picture's EXIF block and
// XMP packet (APP1) embedded, written a row at a time as the picture's rows come.
#pragma once

#include "imagefile.h"
#include "srgbrows.h"

#include <cstdint>
#include <memory>
#include <string>

namespace filmarchive {

constexpr int smallestquality = 1;
constexpr int largestquality = 100;
constexpr int defaultquality = 90;
constexpr int thumbnailedge = 256;  // the index page's thumbnails
constexpr int thumbnailquality = 80;
constexpr int largestjpegedge = 65500;  // JPEG's own limit on either side
// Copies of up to this many pixels get Huffman tables made for them, for
// which libjpeg holds the whole copy's coefficients (3 bytes a pixel);
// larger ones are written with the standard tables, a few rows at a time.
constexpr std::size_t optimisedpixels = std::size_t{1} << 20;

struct AccessOptions {
    int quality = defaultquality;  // JPEG quality, smallestquality..largestquality
    int longedge = 0;              // largest width or height; 0 keeps the picture's size
};

// The access copy of a picture written to a file as the picture's rows come:
// SrgbRows at options.longedge into a baseline JPEG (4:2:0 chroma) at the
// quality asked, with the sRGB profile, the EXIF block and the XMP packet of
// `text`, and its density in pixels per inch (pixelsperinch at the copy's
// size) when the scanner's is known.
class AccessWriter {
public:
    AccessWriter();
    ~AccessWriter();
    // Creates `path` for a copy of a picture of `shape`. False with a message
    // for a depth other than 8 or 16, no pixels, options out of range, a
    // copy larger than JPEG allows, an EXIF block or XMP packet too long for
    // one APP1 segment, or a file that cannot be created.
    bool begin(const std::string& path, const PictureShape& shape, Encoding encoding,
               const AccessOptions& options, const EmbeddedText& text, std::string& message);
    // The picture's next row, R, G, B a pixel.
    bool row(const std::uint16_t* samples, std::string& message);
    // Ends the file after the picture's last row and gives the hex SHA-256 of
    // its bytes, hashed as they were written.
    bool finish(std::string& digest, std::string& message);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The access copy of a picture held whole: AccessWriter with the metadata
// of `text`. False with a message also for a picture
// whose samples do not fill its size.
bool writeaccess(const std::string& path, const RgbImage& image, Encoding encoding,
                 const AccessOptions& options, const EmbeddedText& text, std::string& digest,
                 std::string& message);

}  // namespace filmarchive
