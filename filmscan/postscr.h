// The PostScript and EPS writers: colour, grey and dithered black and white,
// each placing the picture on the paper it is given. They leave the stream
// open.
#pragma once

#include "paper.h"
#include "planes.h"
#include "walk.h"

#include <cstdint>
#include <cstdio>

void writeps(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3,
             const Paper& paper);
void writeeps(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3,
              const Paper& paper);
// The colour writers for upright output of YCC planes: each row is converted
// to RGB as it is written (see writergb).
struct RgbConversion;
void writepsrgb(std::FILE* stream, int width, int height, const RgbConversion& conversion,
                const Plane* lumaplane, const Plane* chroma1plane, const Plane* chroma2plane,
                bool halfchroma, const Paper& paper);
void writeepsrgb(std::FILE* stream, int width, int height, const RgbConversion& conversion,
                 const Plane* lumaplane, const Plane* chroma1plane, const Plane* chroma2plane,
                 bool halfchroma, const Paper& paper);
void writepsg(std::FILE* stream, int width, int height, Walk walk, const Paper& paper);
void writeepsg(std::FILE* stream, int width, int height, Walk walk, const Paper& paper);
void writepsd(std::FILE* stream, int width, int height, Walk walk, const Paper& paper);
void writeepsd(std::FILE* stream, int width, int height, Walk walk, const Paper& paper);

// Everything the dithered writers refuse before they write a byte, for a
// width x height output picture: bad printing values are
// ErrorCode::printing. Run before the output file is created, so that a
// refused picture leaves an existing file untouched.
void checkdithering(const Paper& paper, int width, int height);

// The dither tone table: the value fed to the error diffusion for each grey
// sample.
extern const std::int32_t dithertone[256];
// Thresholds raster row `row` held in cells 1 .. width of `current` (cells 0
// and width + 1 are guards) and diffuses the error into it and into `next`;
// even rows run right to left, odd rows left to right.
void diffuserow(std::int32_t* current, std::int32_t* next, int width, int row);
