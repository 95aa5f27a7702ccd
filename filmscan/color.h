// Colour conversion and tone correction of the YCC planes, cropping and
// sharpening before the picture is written.
#pragma once

#include "geometry.h"
#include "planes.h"

#include <cstdint>

void colconvert(ImageGeometry& geometry, Plane* lumaplane, Plane* chroma1plane,
                Plane* chroma2plane);
void ycctorgb(Plane* plane1, Plane* plane2, Plane* plane3);
void monocorr(Plane* plane1);
void sharpit(Plane* plane);
// The 1024-entry tone table of a correction setting (correctlinear ...).
const std::uint8_t* tonetable(int correction);
