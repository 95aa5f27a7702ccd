// Image pack decoding: plain stored pictures, the Huffman tables of the
// residual sequences and the code lookups built from them. The residuals
// themselves are decoded in residuals.cpp.
#include "format.h"

#include "bytes.h"
#include "geometry.h"
#include "input.h"
#include "planes.h"
#include "reporter.h"
#include "scaledgeometry.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace {

constexpr int maxtableentries = 256;
static_assert(sizeof(HuffmanTable::entries) / sizeof(HuffmanEntry) == maxtableentries);
constexpr int tableentrysize = 4;
constexpr int maxcodelength = 16;

// The several-code lookup: a code is put in only when the 16 bits from its
// start cannot all be 1 (they could begin a sync mark) and when every stream
// that starts with its bits gives it in the 16-bit lookup, so that an entry
// says exactly what the one-code path would do code by code.
constexpr int fastbits = FastLookup::bits;
constexpr std::uint32_t fastsize = 1u << fastbits;
constexpr int fastcodes = FastLookup::codes;
static_assert(fastcodes <= FastLookup::lengthbyte &&
              FastLookup::lengthbyte < FastLookup::countbyte);
static_assert(sizeof(FastLookup::entries) / sizeof(std::uint64_t) == fastsize);

// ------------------------------------------------------ Huffman tables

// Parses `tables` tables from the first `validbytes` bytes of `bytes` into
// `parsed`. A table set that would run past those bytes is rejected like a
// bad entry.
void parsetables(HuffmanTable* parsed, int tables, const unsigned char* bytes, int validbytes)
{
    int position = 0;
    for (int channel = 0; channel < huffmanchannels && channel < tables; ++channel) {
        if (position >= validbytes)
            report(ErrorCode::huffmantable);
        const int count = bytes[position] + 1;  // 1..maxtableentries by construction
        ++position;
        if (position + tableentrysize * count > validbytes)
            report(ErrorCode::huffmantable);
        HuffmanTable& table = parsed[channel];
        for (int index = 0; index < count; ++index) {
            const unsigned char* entrybytes = bytes + position;
            const int length = entrybytes[0] + 1;
            if (length > maxcodelength)
                report(ErrorCode::huffmantable);
            HuffmanEntry& entry = table.entries[index];
            entry.code = bigendian16(entrybytes + 1);
            entry.length = static_cast<std::uint8_t>(length);
            entry.value = static_cast<std::int8_t>(entrybytes[3]);
            position += tableentrysize;
        }
        table.count = count;
    }
}

}  // namespace

// -------------------------------------------------------- plain reading

ErrorCode readplain(Input& input, const ImageGeometry& geometry, int step, Plane* lumaplane,
                    Plane* chroma1plane, Plane* chroma2plane)
{
    trace("readplain");
    const ScaledGeometry scaled = scalegeometry(geometry, step);
    checkeven(scaled);
    const std::int64_t width = scaled.fullwidth;
    const std::int64_t left = scaled.left;
    const std::int64_t regionwidth = scaled.width;
    const std::int64_t top = scaled.top;
    const std::int64_t regionheight = scaled.height;

    if (lumaplane) {
        if (!planeholds(lumaplane, regionwidth, regionheight))
            report(ErrorCode::internal);
        lumaplane->width = static_cast<std::uint32_t>(regionwidth);
        lumaplane->height = static_cast<std::uint32_t>(regionheight);
    }
    if (chroma1plane) {
        if (!planeholds(chroma1plane, regionwidth / 2, regionheight / 2))
            report(ErrorCode::internal);
        chroma1plane->width = static_cast<std::uint32_t>(regionwidth / 2);
        chroma1plane->height = static_cast<std::uint32_t>(regionheight / 2);
    }
    if (chroma2plane) {
        if (!planeholds(chroma2plane, regionwidth / 2, regionheight / 2))
            report(ErrorCode::internal);
        chroma2plane->width = static_cast<std::uint32_t>(regionwidth / 2);
        chroma2plane->height = static_cast<std::uint32_t>(regionheight / 2);
    }

    // A stored row pair is two luma rows and one row of each chroma.
    if (top != 0 && !skipbytes(input, top / 2 * 3 * width))
        return ErrorCode::reading;
    const bool wholerows = regionwidth == width;
    for (std::int64_t pair = 0; pair < regionheight / 2; ++pair) {
        if (lumaplane) {
            std::uint8_t* row = planerow(lumaplane, 2 * pair);
            std::uint8_t* nextrow = planerow(lumaplane, 2 * pair + 1);
            if (wholerows) {
                if (!readbytes(input, row, width) || !readbytes(input, nextrow, width))
                    return ErrorCode::reading;
            } else if (!skipbytes(input, left) || !readbytes(input, row, regionwidth) ||
                       !skipbytes(input, width - regionwidth) ||
                       !readbytes(input, nextrow, regionwidth) ||
                       !skipbytes(input, width - left - regionwidth)) {
                return ErrorCode::reading;
            }
        } else if (!skipbytes(input, 2 * width)) {
            return ErrorCode::reading;
        }
        for (Plane* chroma : {chroma1plane, chroma2plane}) {
            if (!chroma) {
                if (!skipbytes(input, width / 2))
                    return ErrorCode::reading;
                continue;
            }
            std::uint8_t* row = planerow(chroma, pair);
            if (wholerows) {
                if (!readbytes(input, row, width / 2))
                    return ErrorCode::reading;
            } else if (!skipbytes(input, left / 2) || !readbytes(input, row, regionwidth / 2) ||
                       !skipbytes(input, (width - left - regionwidth) / 2)) {
                return ErrorCode::reading;
            }
        }
    }
    return ErrorCode::none;
}

// ------------------------------------------------------ code lookups

namespace {

// The code lookups are built for every table set, in loops over all 65536
// slots that depend on the table alone. A coverage-guided fuzzer learns
// nothing from them but would spend most of each run tracing them.
#if defined(__clang__)
#define NOCOVERAGE __attribute__((no_sanitize("coverage")))
#else
#define NOCOVERAGE
#endif

// The several-code lookup of a channel from its 16-bit lookup.
NOCOVERAGE void buildfastlookup(const CodeLookup& codes, FastLookup& several)
{
    const std::uint16_t* slots = codes.slots;
    // A code's slot is decided by the code's own bits when every slot of the
    // block of indices that start with them holds it. Only codes of at most
    // fastbits bits go into the lookup, so only blocks of at least `smallest`
    // slots are asked about: uniform[(1 << length) + block] tells whether the
    // block of codes of that length holds one slot throughout, found for the
    // smallest blocks by comparing their slots and for each larger one from
    // its two halves.
    constexpr std::uint32_t smallest = 1u << (maxcodelength - fastbits);
    std::array<bool, 2 * fastsize> uniform;
    static_assert(smallest * sizeof(std::uint16_t) == sizeof(std::uint64_t));
    for (std::uint32_t block = 0; block < fastsize; ++block) {
        // The block's slots as one word, against its first slot repeated.
        std::uint64_t word;
        std::memcpy(&word, slots + block * smallest, sizeof word);
        uniform[fastsize + block] = word == slots[block * smallest] * 0x0001000100010001u;
    }
    for (std::uint32_t node = fastsize - 1; node >= 2; --node) {
        const int length = std::bit_width(node) - 1;
        const std::uint32_t start = (node - (1u << length)) << (maxcodelength - length);
        const std::uint32_t half = 1u << (maxcodelength - length - 1);
        uniform[node] =
            uniform[2 * node] & uniform[2 * node + 1] & (slots[start] == slots[start + half]);
    }
    auto decided = [&](std::uint32_t w) -> unsigned {
        const unsigned slot = slots[w];
        const int length = static_cast<int>(slot >> 8);
        if (slot == 0 || length > fastbits)
            return 0;
        return uniform[(1u << length) + (w >> (maxcodelength - length))] ? slot : 0;
    };

    // An entry is made in its value, each byte at the place memory holds it
    // at (FastLookup::shiftof): the residual bytes start as 128, and a
    // code's byte becomes residual + 128 by an exclusive or with the
    // residual's own byte.
    std::uint64_t unused = 0;
    for (int code = 0; code < FastLookup::lengthbyte; ++code)
        unused |= std::uint64_t{0x80} << FastLookup::shiftof(code);
    std::uint64_t* entries = several.entries;
    for (std::uint32_t bits = 0; bits < fastsize; ++bits) {
        std::uint64_t entry = unused;
        int count = 0;
        int used = 0;
        while (count < fastcodes && used < fastbits) {
            const int known = fastbits - used;
            // The next 16 bits as far as they are known, zeros after them.
            const std::uint32_t next = (bits << (maxcodelength - fastbits + used)) & 0xFFFF;
            const std::uint32_t knownmask = (0xFFFFu << (maxcodelength - known)) & 0xFFFF;
            if ((next & knownmask) == knownmask)
                break;  // possibly the start of a sync mark
            const unsigned slot = decided(next);
            if (slot == 0 || static_cast<int>(slot >> 8) > known)
                break;
            entry ^= std::uint64_t{slot & 0xFF} << FastLookup::shiftof(count);
            used += static_cast<int>(slot >> 8);
            ++count;
        }
        entries[bits] = count == 0 ? 0
                                   : entry |
                                         static_cast<std::uint64_t>(used)
                                             << FastLookup::shiftof(FastLookup::lengthbyte) |
                                         static_cast<std::uint64_t>(count)
                                             << FastLookup::shiftof(FastLookup::countbyte);
    }
}

// The 16-bit lookup of a channel from its table, into a lookup that is all
// 0.
NOCOVERAGE void buildlookup(const HuffmanTable& table, CodeLookup& codes)
{
    std::uint16_t* slots = codes.slots;
    for (int index = 0; index < table.count; ++index) {
        const HuffmanEntry& entry = table.entries[index];
        const auto packed =
            static_cast<std::uint16_t>(entry.length << 8 | static_cast<std::uint8_t>(entry.value));
        const std::uint32_t span = 1u << (maxcodelength - entry.length);
        if ((entry.code & (span - 1)) == 0) {
            std::fill_n(slots + entry.code, span, packed);
            continue;
        }
        // Bits below the code length: only the slots that carry them.
        for (std::uint32_t low = 0; low < span; ++low)
            slots[entry.code | low] = packed;
    }
}

// The first `tables` tables of the bytes with their lookups, the lookups of
// the other channels left all 0.
HuffmanTables maketables(int tables, const unsigned char* bytes, int validbytes)
{
    HuffmanTables made;
    parsetables(made.tables, tables, bytes, validbytes);
    static_assert(std::is_trivially_default_constructible_v<HuffmanTables::Lookups>);
    HuffmanTables::Lookups* lookups =
        static_cast<HuffmanTables::Lookups*>(std::calloc(1, sizeof(HuffmanTables::Lookups)));
    if (!lookups)
        throw std::bad_alloc();
    made.lookups.reset(lookups);
    for (int channel = 0; channel < huffmanchannels && channel < tables; ++channel) {
        buildlookup(made.tables[channel], lookups->codes[channel]);
        buildfastlookup(lookups->codes[channel], lookups->several[channel]);
    }
    return made;
}

}  // namespace

// ------------------------------------------------------ Huffman tables

void HuffmanTables::FreeLookups::operator()(const Lookups* lookups) const
{
    std::free(const_cast<Lookups*>(lookups));
}

HuffmanTables readhqt(Input& input, int tables)
{
    trace("readhqt");
    unsigned char sector[sectorsize];
    if (!readbytes(input, sector, sectorsize))
        report(ErrorCode::reading);
    return maketables(tables, sector, sectorsize);
}

HuffmanTables readhqtx(int tables, const unsigned char* bytes, int validbytes)
{
    trace("readhqtx");
    return maketables(tables, bytes, validbytes < sectorsize ? validbytes : sectorsize);
}
