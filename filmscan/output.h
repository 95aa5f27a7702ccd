// Writing the finished planes: the walk of each plane for the orientation and
// the flips, and the PPM and PGM writers.
#pragma once

#include "geometry.h"
#include "paper.h"
#include "planes.h"

#include <cstdint>
#include <cstdio>

// How a format writer reads one plane: output pixel (c, r) lies at
// start + r * rowstep + c * samplestep.
struct Walk {
    const std::uint8_t* start;
    std::int32_t rowstep;
    std::int32_t samplestep;
};

// Who finishes the stream after a picture has been written: the PPM and PGM
// writers close it through the library; the PostScript writers leave it open
// for the caller to flush or close.
enum class StreamAfterWrite { open, closed };

// Writes the cut of the planes in the orientation, in the output type of the
// settings; the PostScript types place it on `paper`. With `convertrgb` (PPM,
// PostScript and EPS colour output only) the planes still hold YCC and are
// converted to RGB as they are written (see colconvert).
// With `halfchroma` as well (upright output only) the chroma planes hold half
// the picture's size and are interpolated row by row as they are converted.
StreamAfterWrite writepicture(std::FILE* stream, const ImageGeometry& geometry, Plane* lumaplane,
                              Plane* chroma1plane, Plane* chroma2plane, int orientation,
                              const Paper& paper, bool convertrgb = false, bool halfchroma = false);

// PPM (ppm and ycc) and PGM writers; both close the stream through the
// library. They take the paper only to have the shape of every writer.
void writeppm(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3,
              const Paper& paper);
void writepgm(std::FILE* stream, int width, int height, Walk walk, const Paper& paper);
// The PPM writer for upright output of YCC planes: each row is converted to
// RGB straight into the output row; it closes the stream like the others.
// With `halfchroma` the chroma planes hold half the picture's size.
struct RgbConversion;
void writergb(std::FILE* stream, int width, int height, const RgbConversion& conversion,
              const Plane* lumaplane, const Plane* chroma1plane, const Plane* chroma2plane,
              bool halfchroma, const Paper& paper);
// The YCC writer for upright output: each row of the planes interleaved
// straight into the output row. It takes a conversion only to have the shape
// of the other row writers.
void writeycc(std::FILE* stream, int width, int height, const RgbConversion& conversion,
              const Plane* lumaplane, const Plane* chroma1plane, const Plane* chroma2plane,
              bool halfchroma, const Paper& paper);
