// The picture of one resolution and the part of it (-S) that is decoded and
// written.
#pragma once

#include <cstdint>

// The picture of one resolution and the part of it that is decoded and
// written, in the stored (landscape) orientation.
struct ImageGeometry {
    std::int32_t fullwidth = 0;
    std::int32_t fullheight = 0;
    std::int32_t regionx = 0;
    std::int32_t regionwidth = 0;
    std::int32_t regiony = 0;
    std::int32_t regionheight = 0;
    std::int32_t cutx = 0;
    std::int32_t cutwidth = 0;
    std::int32_t cuty = 0;
    std::int32_t cutheight = 0;
};

// One -S bound parsed against one dimension.
struct Bound {
    std::int32_t regionstart;
    std::int32_t regionlength;
    std::int32_t cutoffset;
    std::int32_t cutlength;
    bool operator==(const Bound&) const = default;
};

// The whole picture when no bounds are given (null), else the part the -S
// bounds name, its region widened to multiples of `alignment`.
void makegeometry(ImageGeometry& geometry, int width, int height, int alignment,
                  const char* subrecthori, const char* subrectvert);
Bound parsebound(const char* text, int size, int alignment);
