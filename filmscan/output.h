// Writing the finished planes: the walk of each plane for the orientation and
// the flips, the choice of the writer of the output type, and the PPM and PGM
// writers.
#pragma once

#include "geometry.h"
#include "paper.h"
#include "planes.h"
#include "walk.h"

#include <cstdint>
#include <cstdio>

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

// The flips of the finished, rotated output: top to bottom, left to right.
struct Flips {
    bool vertical = false;
    bool horizontal = false;
};
// Hands the writer the walks of the planes for the orientation and the flips.
void orientmono(MonoWriter writer, std::FILE* stream, int width, int height, Plane* plane,
                int orientation, Flips flips, const Paper& paper = Paper{});
void orientcolor(ColorWriter writer, std::FILE* stream, int width, int height, Plane* plane1,
                 Plane* plane2, Plane* plane3, int orientation, Flips flips,
                 const Paper& paper = Paper{});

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

// Stores `width` pixels, a b c, from the three rows into `out`, which must
// have room for four bytes more: the row interleaving of the PPM writers.
using InterleaveRow = void (*)(const std::uint8_t* first, const std::uint8_t* second,
                               const std::uint8_t* third, std::uint8_t* out, int width);
// The form for the fast-path level in force.
InterleaveRow interleaverow();
