// Internals of the decoder and the writers that only their tests and
// benchmarks look at; no unit of the program includes this header except the
// ones that define these.
#pragma once

#include "output.h"
#include "paper.h"
#include "planes.h"

#include <cstdint>
#include <cstdio>

// The decoders' code lookup of one channel, indexed by the next 16 stream
// bits: 0 where no code matches, else (length << 8) | (residual & 0xFF).
struct CodeLookup {
    std::uint16_t slots[65536];
};
extern CodeLookup codelookups[3];  // luma, chroma 1, chroma 2

// The decoders' several-code lookup of one channel, indexed by the next 12
// stream bits, made by buildlookup from the 16-bit lookup. An entry holds the
// codes (up to three) that those bits decide, as the one-code path would take
// them one by one: their residuals + 128 in bits 0..23 (128 where there is
// none), their total length in bits 24..27 and their number in bits 28..31;
// 0 when no code is decided by the 12 bits alone.
struct FastLookup {
    static constexpr int bits = 12;
    static constexpr int codes = 3;
    std::uint32_t entries[1 << bits];
};
extern FastLookup fastlookups[3];

// Fills the channel's code lookup and several-code lookup from its table.
void buildlookup(int channel);

using MonoWriter = void (*)(std::FILE* stream, int width, int height, Walk walk,
                            const Paper& paper);
using ColorWriter = void (*)(std::FILE* stream, int width, int height, Walk plane1, Walk plane2,
                             Walk plane3, const Paper& paper);
// The flips of the finished, rotated output: top to bottom, left to right.
struct Flips {
    bool vertical = false;
    bool horizontal = false;
};
void orientmono(MonoWriter writer, std::FILE* stream, int width, int height, Plane* plane,
                int orientation, Flips flips, const Paper& paper = Paper{});
void orientcolor(ColorWriter writer, std::FILE* stream, int width, int height, Plane* plane1,
                 Plane* plane2, Plane* plane3, int orientation, Flips flips,
                 const Paper& paper = Paper{});

// The dither tone table: the value fed to the error diffusion for each grey
// sample.
extern const std::int32_t dithertone[256];
// Thresholds raster row `row` held in cells 1 .. width of `current` (cells 0
// and width + 1 are guards) and diffuses the error into it and into `next`;
// even rows run right to left, odd rows left to right.
void diffuserow(std::int32_t* current, std::int32_t* next, int width, int row);
