// Colour conversion and tone correction of the YCC planes, cropping and
// sharpening before the picture is written.
#pragma once

#include "geometry.h"
#include "planes.h"

#include <cstddef>
#include <cstdint>

// Cuts, sharpens and converts the planes for the output type of the settings.
// With `rgbbywriter`, PPM and colour PostScript output is left in YCC for the
// writer, which converts each row as it writes it (writepicture with its
// `convertrgb`).
// With `halfchroma` as well (upright output of the whole region, no -crop)
// the chroma planes still hold half the region's size; the writer
// interpolates them too.
void colconvert(ImageGeometry& geometry, Plane* lumaplane, Plane* chroma1plane, Plane* chroma2plane,
                bool rgbbywriter = false, bool halfchroma = false);

// The YCC to RGB conversion through the tone table of one correction.
struct RgbKernels;
struct RgbConversion {
    const std::uint8_t* tone;   // 1024 entries
    bool linear;                // the tone table is the linear one (entry i is i / 4)
    const RgbKernels* kernels;  // the row kernels of the fast-path level in force when made
};
// The conversion for a correction, with the kernels the fast-path switch
// allows at this moment.
RgbConversion rgbconversion(int correction);
// Converts `width` pixels and stores them interleaved, red, green, blue, in
// `out`, which must have room for four bytes more.
void rgbrow(const RgbConversion& conversion, const std::uint8_t* luma, const std::uint8_t* chroma1,
            const std::uint8_t* chroma2, std::uint8_t* out, std::size_t width);
// In place: plane 1 becomes red, plane 2 green, plane 3 blue.
void ycctorgb(int correction, Plane* plane1, Plane* plane2, Plane* plane3);
void convertplanes(const RgbConversion& conversion, Plane* plane1, Plane* plane2, Plane* plane3);
void monocorr(int correction, Plane* plane1);
void sharpit(Plane* plane);
// The 1024-entry tone table of a correction setting (correctlinear ...).
const std::uint8_t* tonetable(int correction);
