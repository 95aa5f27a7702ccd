// Image pack decoding: plain stored pictures, and the Huffman tables of the
// residual sequences with the code lookups the residual decoders use.
#pragma once

#include "geometry.h"
#include "planes.h"
#include "reporter.h"
#include "streams.h"

#include <bit>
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

// The decoders' several-code lookup of one channel, indexed by the next 14
// stream bits, made from the 16-bit lookup. An entry holds the codes (up to
// four) that those bits decide, as the one-code path would take them one by
// one. Its eight bytes, as memory holds them: the residuals + 128 of the
// codes (128 where there is none), their total length, their number; so an
// 8-byte store of the entry puts the residuals first, in stream order, on
// either byte order. 0 when no code is decided by the 14 bits alone.
struct FastLookup {
    static constexpr int bits = 14;
    static constexpr int codes = 4;
    static constexpr int lengthbyte = 6;
    static constexpr int countbyte = 7;

    static constexpr bool littleendian = std::endian::native == std::endian::little;
    static_assert(littleendian || std::endian::native == std::endian::big,
                  "the several-code lookup needs a little- or big-endian target");
    // Where the byte at `index` of an entry lies in its value.
    static constexpr int shiftof(int index) { return 8 * (littleendian ? index : 7 - index); }

    static unsigned length(std::uint64_t entry)
    {
        return static_cast<unsigned>(entry >> shiftof(lengthbyte) & 0xFF);
    }
    static unsigned count(std::uint64_t entry)
    {
        return static_cast<unsigned>(entry >> shiftof(countbyte) & 0xFF);
    }
    // Length + 256 * number, read from the entry as one.
    static std::uint64_t lengthandcount(std::uint64_t entry)
    {
        static_assert(lengthbyte == 6 && countbyte == 7);
        if constexpr (littleendian)
            return entry >> 48;
        else
            return (entry & 0xFF) << 8 | (entry >> 8 & 0xFF);
    }
    // Residual + 128 of code `code` of the entry.
    static unsigned residual(std::uint64_t entry, int code)
    {
        return static_cast<unsigned>(entry >> shiftof(code) & 0xFF);
    }

    std::uint64_t entries[1 << bits];
};

// The Huffman tables of a sequence and the lookups made from them when they
// were read: a value the caller hands to each decode call. The lookups
// (about 770 KiB) live on the heap, taken from calloc: memory that comes
// cleared, without a pass over it for large blocks. A channel whose table was
// not read has an empty table and lookups in which no code matches.
struct HuffmanTables {
    struct Lookups {
        CodeLookup codes[huffmanchannels];
        FastLookup several[huffmanchannels];
    };
    struct FreeLookups {
        void operator()(const Lookups* lookups) const;
    };
    HuffmanTable tables[huffmanchannels];
    std::unique_ptr<const Lookups, FreeLookups> lookups;
};

// Reads the table sector at the input's position and the first `tables`
// tables in it.
HuffmanTables readhqt(Input& input, int tables);
// The first `tables` tables of the first `validbytes` bytes of `bytes` (at
// most a sector's worth is looked at).
HuffmanTables readhqtx(int tables, const unsigned char* bytes, int validbytes);
