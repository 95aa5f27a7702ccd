// Image pack decoding: plain stored pictures, Huffman tables, and the residual
// sequences of the image pack and of the 64Base extension files.
#pragma once

#include "errors.h"
#include "extension.h"
#include "geometry.h"
#include "planes.h"

#include <cstdint>
#include <cstdio>

// ErrorCode::none when everything was read, ErrorCode::reading when a read or
// skip failed.
ErrorCode readplain(const ImageGeometry& geometry, int step, Plane* lumaplane, Plane* chroma1plane,
                    Plane* chroma2plane);

struct HuffmanEntry {
    std::uint16_t code = 0;   // left-aligned in 16 bits
    std::uint8_t length = 0;  // 1..16
    std::int8_t value = 0;
};

struct HuffmanTable {
    int count = 0;  // 0 before any table was parsed, else 1..256
    HuffmanEntry entries[256];
};

extern HuffmanTable huffmantables[3];  // luma, chroma 1, chroma 2

void readhqt(int tables);
// Parses tables from the first `validbytes` bytes of sectorbuffer.
void readhqtx(int tables, int validbytes);

// The residual decoders (residuals.cpp) add the residuals of the region to
// the planes. With `repair` (option -rep) damaged data is reported and
// stepped over instead of ending the run. The fast paths are asked for once
// per call (pm_fastpaths).
void decode(const ImageGeometry& geometry, int step, Plane* lumaplane, Plane* chroma1plane,
            Plane* chroma2plane, int seeksync, bool repair);

// `files` is a list of open streams ended by a null entry.
void decodex(std::FILE* const* files, int channel, const ChannelDescriptor& descriptor,
             const ImageGeometry& geometry, int step, Plane* plane, int seeksync, bool repair);
