// Reading back the archive's picture files as this program writes them,
// 8- or 16-bit RGB, PNG or TIFF (told by their first bytes), a row at a
// time, so that a picture is never held whole: a kept picture's thumbnail
// and access copy are made from its file this way.
#pragma once

#include "imagefile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace filmarchive {

// The largest picture read, in pixels: a contact sheet of all the
// thumbnails an overview file can hold has about 50 million.
constexpr std::size_t largestpicturepixels = std::size_t{64} << 20;

class PictureReader {
public:
    struct State;  // the file's library and its row, in imageread.cpp

    PictureReader();
    ~PictureReader();
    // Opens the file and reads its header. False with a message for any
    // other file (interlaced PNG, tiled TIFF, other samples) and for one of
    // more than largestpicturepixels, refused before anything is allocated
    // for it.
    bool open(const std::string& path, std::string& message);
    const PictureShape& shape() const { return shape_; }
    // The next row, top to bottom: R, G, B a pixel (0 .. 255 at depth 8).
    bool readrow(std::uint16_t* samples, std::string& message);

private:
    std::unique_ptr<State> state_;
    PictureShape shape_;
};

// The whole picture, read through PictureReader (for small ones and tests).
bool readimage(const std::string& path, RgbImage& image, std::string& message);

}  // namespace filmarchive
