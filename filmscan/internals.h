// Internals of the decoder and the writers that only their tests and
// benchmarks look at; no unit of the program includes this header except the
// ones that define these.
#pragma once

#include "output.h"
#include "planes.h"

#include <cstdint>
#include <cstdio>

// The decoders' code lookup of one channel, indexed by the next 16 stream
// bits: 0 where no code matches, else (length << 8) | (residual & 0xFF).
struct CodeLookup {
    std::uint16_t slots[65536];
};
extern CodeLookup codelookups[3];  // luma, chroma 1, chroma 2
void buildlookup(int channel);

using MonoWriter = void (*)(std::FILE* stream, int width, int height, Walk walk);
using ColorWriter = void (*)(std::FILE* stream, int width, int height, Walk plane1, Walk plane2,
                             Walk plane3);
void orientmono(MonoWriter writer, std::FILE* stream, int width, int height, Plane* plane,
                int orientation);
void orientcolor(ColorWriter writer, std::FILE* stream, int width, int height, Plane* plane1,
                 Plane* plane2, Plane* plane3, int orientation);

// The dither tone table: the value fed to the error diffusion for each grey
// sample.
extern const std::int32_t dithertone[256];
// Thresholds raster row `row` held in cells 1 .. width of `current` (cells 0
// and width + 1 are guards) and diffuses the error into it and into `next`;
// even rows run right to left, odd rows left to right.
void diffuserow(std::int32_t* current, std::int32_t* next, int width, int row);
