// The decoder's answer: a raw PPM of PhotoYCC samples (L, C1, C2, maxval 255)
// read through lumora, its size checked against the size asked for before
// anything is allocated for it. A malformed file fails that one picture;
// it never ends the run.
#pragma once

#include <cstdint>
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

struct YccImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> samples;  // L, C1, C2 per pixel, rows top to bottom
};

// Reads the decoder's picture; false with the reason when it is not a raw
// PPM of maxval 255 of the size asked for, or is cut short. Safe to call from
// several threads: they take turns in the library.
bool readdecoded(const std::string& path, const PictureSize& asked, YccImage& image,
                 std::string& message);

}  // namespace filmarchive
