// Operations on planes: allocation, halving, interpolation, filling, cutting
// and pasting, and the search for the 16Base section.
#pragma once

#include "geometry.h"
#include "planes.h"

#include <cstdint>

void planealloc(Plane* plane, std::uint32_t width, std::uint32_t height);
void halve(Plane* plane);
void interpolate(Plane* plane);
void planefill(Plane* plane, std::uint8_t value);
int find16base();
void crop(ImageGeometry& geometry, Plane* lumaplane, Plane* chroma1plane, Plane* chroma2plane);
void shrink(ImageGeometry& geometry, Plane* lumaplane, Plane* chroma1plane, Plane* chroma2plane);
void planepaste(Plane* destination, std::uint32_t cellleft, std::uint32_t cellwidth,
                std::uint32_t celltop, std::uint32_t cellheight, const Plane* source,
                int orientation);
