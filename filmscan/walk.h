// The walk of a plane, the way every format writer reads the picture: a start
// address, a row step and a sample step that fold the orientation and the
// flips in; and the shapes of the writers that take walks.
#pragma once

#include "paper.h"

#include <cstdint>
#include <cstdio>

// Output pixel (c, r) lies at start + r * rowstep + c * samplestep.
struct Walk {
    const std::uint8_t* start;
    std::int32_t rowstep;
    std::int32_t samplestep;
};

// A writer of one plane (grey and dithered output) and one of three (colour).
using MonoWriter = void (*)(std::FILE* stream, int width, int height, Walk walk,
                            const Paper& paper);
using ColorWriter = void (*)(std::FILE* stream, int width, int height, Walk plane1, Walk plane2,
                             Walk plane3, const Paper& paper);
