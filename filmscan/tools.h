// Operations on planes: allocation, halving, interpolation, filling, cutting
// and pasting.
#pragma once

#include "geometry.h"
#include "planes.h"

#include <cstdint>
#include <vector>

void planealloc(Plane* plane, std::uint32_t width, std::uint32_t height);
void halve(Plane* plane);
void interpolate(Plane* plane);

struct InterpolationKernels;

// The rows of a chroma plane as a colour writer reads them, top to bottom:
// straight from a plane of the picture's size, or, from a plane that still
// holds half of it (`half`), each made as interpolate() would make it.
class ChromaRows {
public:
    ChromaRows(const Plane* plane, bool half);
    // Row `y` of the full-size plane; valid until the next call. Rows must be
    // asked for in order.
    const std::uint8_t* row(std::uint32_t y);

private:
    const std::uint8_t* widenedrow(std::uint32_t j);

    const Plane* plane;
    bool half;
    const InterpolationKernels* kernels;  // of the fast-path level when made
    std::vector<std::uint8_t> widened[2];
    std::uint32_t widenedindex[2] = {UINT32_MAX, UINT32_MAX};
    std::vector<std::uint8_t> between;
};
void planefill(Plane* plane, std::uint8_t value);
// The plane holds data of exactly the geometry's region size.
bool hasregionsize(const Plane* plane, const ImageGeometry& geometry);
// The plane holds data of exactly half the region size each way.
bool hashalfregionsize(const Plane* plane, const ImageGeometry& geometry);
// Both cut the planes to the final picture; the chroma planes must hold the
// region too unless the output is monochrome and they are absent.
void crop(ImageGeometry& geometry, bool monochrome, Plane* lumaplane, Plane* chroma1plane,
          Plane* chroma2plane);
void shrink(ImageGeometry& geometry, bool monochrome, Plane* lumaplane, Plane* chroma1plane,
            Plane* chroma2plane);
void planepaste(Plane* destination, std::uint32_t cellleft, std::uint32_t cellwidth,
                std::uint32_t celltop, std::uint32_t cellheight, const Plane* source,
                int orientation);
