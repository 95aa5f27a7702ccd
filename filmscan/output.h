// Writing the finished planes: the walk of each plane for the orientation and
// the flips, and the PPM and PGM writers.
#pragma once

#include "geometry.h"
#include "planes.h"

#include <cstdint>
#include <cstdio>

extern std::FILE* outputstream;  // absent until a driver opens it; set back to
                                 // absent when a PPM or PGM writer has closed it

// Opens the output named by the settings, standard output when none is named.
void openoutput();

// How a format writer reads one plane: output pixel (c, r) lies at
// start + r * rowstep + c * samplestep.
struct Walk {
    const std::uint8_t* start;
    std::int32_t rowstep;
    std::int32_t samplestep;
};

void writepicture(std::FILE* stream, const ImageGeometry& geometry, Plane* lumaplane,
                  Plane* chroma1plane, Plane* chroma2plane, int orientation);

// PPM (ppm and ycc) and PGM writers; both close the stream through the library.
void writeppm(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3);
void writepgm(std::FILE* stream, int width, int height, Walk walk);
