// The decoder's answer: a raw PPM of PhotoYCC samples (L, C1, C2, maxval 255)
// read a row at a time by a reader of the archiver's own, which reads the
// header as lumora does, checks its size against the size asked for and
// against the bytes the file holds before anything is allocated for it, and
// reads the raster in large blocks. It holds no state outside the picture
// it reads, so the workers read theirs side by side. A malformed file fails
// that one picture; it never ends the run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace filmarchive {

// The size of picture the decoder was asked for: exactly `width` by
// `height`, or with `heightatmost` `width` wide and 1 to `height` rows high
// (a contact sheet, whose height follows the number of thumbnails).
struct PictureSize {
    int width = 0;
    int height = 0;
    bool heightatmost = false;
};

bool fitsasked(const PictureSize& asked, int width, int height);

// A PBM, PGM or PPM header as lumora reads it: the magic number ("P1" to
// "P6"), width, height and (but for PBM) maxval as decimal fields between
// whitespace and "#" comments, the last one ended by one whitespace
// character, a comment or the end of the file.
struct PnmHeader {
    char kind = 0;            // '1' to '6'
    std::uint32_t width = 0;  // 1 to INT_MAX
    std::uint32_t height = 0;
    std::uint32_t maxval = 0;  // 1 to 65535; 1 for PBM
    std::size_t rasterstart = 0;  // the offset of the raster
};
// Reads the header at the start of `bytes`; false when it is malformed or
// does not end within them.
bool readpnmheader(std::string_view bytes, PnmHeader& header);

// The decoder's picture file, open and read row by row, so that a picture
// never needs its whole size in memory.
class DecodedPicture {
public:
    DecodedPicture() = default;
    DecodedPicture(DecodedPicture&& other) noexcept;
    DecodedPicture& operator=(DecodedPicture&& other) noexcept;
    DecodedPicture(const DecodedPicture&) = delete;
    DecodedPicture& operator=(const DecodedPicture&) = delete;
    ~DecodedPicture();

    // Opens the file and reads its header; false with the reason when it is
    // not a raw PPM of maxval 255 of the size asked for, or is cut short.
    bool open(const std::string& path, const PictureSize& asked, std::string& message);
    int width() const { return width_; }
    int height() const { return height_; }
    // Reads the next row into `samples` (3 x width: L, C1, C2 a pixel);
    // false when the file ends or cannot be read.
    bool readrow(std::uint8_t* samples);

private:
    // Fills the buffer from the file; false at its end or on an error.
    bool refill();

    int fd_ = -1;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;  // the first byte not yet handed out
    std::size_t end_ = 0;    // past the last byte read
};

}  // namespace filmarchive
