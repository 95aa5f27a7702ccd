// Image pack decoding: plain stored pictures, and the Huffman tables of the
// residual sequences with the code lookups the residual decoders use.
#pragma once

#include "geometry.h"
#include "planes.h"
#include "reporter.h"
#include "streams.h"

#include <cstdint>
#include <memory>

// Reads the stored picture at the input's position into the planes (the
// region of the geometry at `step`). ErrorCode::none when everything was
// read, ErrorCode::reading when a read or skip failed.
ErrorCode readplain(Input& input, const ImageGeometry& geometry, int step, Plane* lumaplane,
                    Plane* chroma1plane, Plane* chroma2plane);

constexpr int huffmanchannels = 3;  // luma, chroma 1, chroma 2

struct HuffmanEntry {
    std::uint16_t code = 0;   // left-aligned in 16 bits
    std::uint8_t length = 0;  // 1..16
    std::int8_t value = 0;
};

struct HuffmanTable {
    int count = 0;  // 0 when no table was read, else 1..256
    HuffmanEntry entries[256];
};

// The decoders' code lookup of one channel, indexed by the next 16 stream
// bits: 0 where no code matches, else (length << 8) | (residual & 0xFF).
struct CodeLookup {
    std::uint16_t slots[65536];
};

// The decoders' several-code lookup of one channel, indexed by the next 12
// stream bits, made from the 16-bit lookup. An entry holds the codes (up to
// three) that those bits decide, as the one-code path would take them one by
// one: their residuals + 128 in bits 0..23 (128 where there is none), their
// total length in bits 24..27 and their number in bits 28..31; 0 when no code
// is decided by the 12 bits alone.
struct FastLookup {
    static constexpr int bits = 12;
    static constexpr int codes = 3;
    std::uint32_t entries[1 << bits];
};

// The Huffman tables of a sequence and the lookups made from them when they
// were read: a value the caller hands to each decode call. The lookups
// (about 430 KiB) live on the heap. A channel whose table was not read has an
// empty table and lookups in which no code matches.
struct HuffmanTables {
    struct Lookups {
        CodeLookup codes[huffmanchannels];
        FastLookup several[huffmanchannels];
    };
    HuffmanTable tables[huffmanchannels];
    std::unique_ptr<const Lookups> lookups;
};

// Reads the table sector at the input's position and the first `tables`
// tables in it.
HuffmanTables readhqt(Input& input, int tables);
// The first `tables` tables of the first `validbytes` bytes of `bytes` (at
// most a sector's worth is looked at).
HuffmanTables readhqtx(int tables, const unsigned char* bytes, int validbytes);
