// The decoder's answer: a raw PPM of PhotoYCC samples (L, C1, C2, maxval 255)
// read through lumora a row at a time, its size checked against the size
// asked for and against the bytes the file holds before anything is
// allocated for it. A malformed file fails that one picture; it never ends
// the run.
#pragma once

#include <lumora/lumora.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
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

// The decoder's picture file, open and read row by row, so that a picture
// never needs its whole size in memory. Several threads may each read their
// own at once: they take turns in the library.
class DecodedPicture {
public:
    // Opens the file and reads its header; false with the reason when it is
    // not a raw PPM of maxval 255 of the size asked for, or is cut short.
    bool open(const std::string& path, const PictureSize& asked, std::string& message);
    int width() const { return width_; }
    int height() const { return height_; }
    // Reads the next row into `samples` (3 x width: L, C1, C2 a pixel);
    // false when the library refused it.
    bool readrow(std::uint8_t* samples);

private:
    struct LibraryClose {
        void operator()(std::FILE* stream) const;
    };
    std::unique_ptr<std::FILE, LibraryClose> stream_;
    int width_ = 0;
    int height_ = 0;
    int format_ = 0;
    std::vector<pixel> row_;
};

}  // namespace filmarchive
