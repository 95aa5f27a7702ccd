// An archive picture as 8-bit sRGB, the way access copies and thumbnails
// are made: at the size asked (never enlarged), made smaller by averaging in
// linear light, a row at a time as the picture's rows come, top to bottom,
// so that neither the picture nor the copy is ever held whole.
#pragma once

#include "imagefile.h"

#include <cstdint>
#include <memory>

namespace filmarchive {

// The size a picture of width x height takes with its long edge limited to
// `longedge` (0: no limit; never enlarged): the short edge in proportion,
// rounded, one pixel at least.
void accesssize(int width, int height, int longedge, int& outwidth, int& outheight);

// The rows of a picture (samples in `encoding`, 8 or 16 bits, as checked by
// the caller) as 8-bit sRGB rows of accesssize(): at the same size every
// sample is converted on its own; smaller, every output pixel is the
// average, in linear light, of the source area it covers (a box filter over
// fractional pixels). Only the output rows being made are held: a source
// row adds to the one or two output rows it covers.
class SrgbRows {
public:
    SrgbRows(const PictureShape& source, Encoding encoding, int longedge);
    ~SrgbRows();
    int width() const;  // of the copy
    int height() const;
    // Takes the picture's next row (3 x its width samples) and gives the
    // copy's row it completes (3 x width() bytes, valid until the next
    // call), or null when it completes none.
    const std::uint8_t* add(const std::uint16_t* samples);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A picture held whole, copied through SrgbRows.
RgbImage srgbcopy(const RgbImage& image, Encoding encoding, int longedge);

}  // namespace filmarchive
