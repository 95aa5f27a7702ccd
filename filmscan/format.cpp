// Image pack decoding: plain stored pictures, Huffman tables, residual
// sequences of the image pack and of the 64Base extension files.
//
// The residuals are Huffman codes, found one at a time through a lookup of
// the next 16 stream bits, and added with clamping to the interpolated
// samples of the planes. Lines (image pack) and segments (extension files)
// start with a 24-bit sync mark followed by a header naming their row.
#include "format.h"

#include "bytes.h"
#include "errors.h"
#include "extension.h"
#include "geometry.h"
#include "input.h"
#include "internals.h"
#include "planes.h"
#include "settings.h"

#include <algorithm>
#include <array>
#include <cstddef>

HuffmanTable huffmantables[3];
CodeLookup codelookups[3];

namespace {

constexpr int channelcount = 3;
constexpr int maxtableentries = 256;
static_assert(sizeof(HuffmanTable::entries) / sizeof(HuffmanEntry) == maxtableentries);
constexpr int tableentrysize = 4;
constexpr int maxcodelength = 16;
constexpr std::uint32_t lookupsize = 65536;

// The sync mark is twenty-three 1 bits and one 0 bit at the top of the
// register; the search first skips whole bytes until bits 23..12 are all 1.
constexpr std::uint32_t syncmask = 0xFFFFFF00u;
constexpr std::uint32_t syncmark = 0xFFFFFE00u;
constexpr std::uint32_t syncprobe = 0x00FFF000u;

const char* const channelnames[channelcount] = {"Luma Channel", "Chroma1 Channel",
                                                "Chroma2 Channel"};

// ------------------------------------------------------------ geometry

// The region of an ImageGeometry at the resolution of the stored data: a
// positive step k multiplies by k, a negative step -k divides by k
// (unsigned, truncating).
struct ScaledGeometry {
    std::int32_t fullwidth;
    std::int32_t fullheight;
    std::int32_t left;
    std::int32_t width;
    std::int32_t top;
    std::int32_t height;
};

std::int32_t scalevalue(std::int32_t value, int step)
{
    const auto unsignedvalue = static_cast<std::uint32_t>(value);
    if (step > 0)
        return static_cast<std::int32_t>(unsignedvalue * static_cast<std::uint32_t>(step));
    return static_cast<std::int32_t>(unsignedvalue / (0u - static_cast<std::uint32_t>(step)));
}

ScaledGeometry scalegeometry(const ImageGeometry& geometry, int step)
{
    if (step == 0)
        report(ErrorCode::internal);
    return {scalevalue(geometry.fullwidth, step), scalevalue(geometry.fullheight, step),
            scalevalue(geometry.regionx, step),   scalevalue(geometry.regionwidth, step),
            scalevalue(geometry.regiony, step),   scalevalue(geometry.regionheight, step)};
}

// Every region value must be even, so that chroma halves it exactly.
void checkeven(const ScaledGeometry& scaled)
{
    if (scaled.left & 1)
        report(ErrorCode::internal);
    if (scaled.width & 1)
        report(ErrorCode::internal);
    if (scaled.top & 1)
        report(ErrorCode::internal);
    if (scaled.height & 1)
        report(ErrorCode::internal);
}

bool planeholds(const Plane* plane, std::int64_t width, std::int64_t height)
{
    return plane->data && plane->allocwidth >= width && plane->allocheight >= height;
}

bool planeis(const Plane* plane, std::int64_t width, std::int64_t height)
{
    return plane->data && plane->width == width && plane->height == height;
}

// --------------------------------------------------------- bit reading

// Where the bit reader takes its bytes: whole sectors of the input through
// readbytes (files absent), or blocks of a list of open files read as one
// continuous stream.
struct ByteSource {
    std::FILE* const* files = nullptr;
    bool exhausted = false;  // after a failed load: every file was read to its end
};

// Loads the next block into sectorbuffer and returns its length; 0 when no
// byte could be read.
[[gnu::noinline]] std::size_t loadblock(ByteSource& source)
{
    if (!source.files) {
        if (readbytes(sectorbuffer, sectorsize) != 1)
            return 0;
        return sectorsize;
    }
    while (std::FILE* file = *source.files) {
        const std::size_t count = std::fread(sectorbuffer, 1, sectorsize, file);
        if (count > 0)
            return count;
        if (!std::feof(file))
            return 0;
        ++source.files;
    }
    source.exhausted = true;
    return 0;
}

// The next stream bits stand left-aligned in `window` (bit 63 first); between
// steps validbits is 25..63, so the 24-bit sync test and the 16-bit lookup
// need no bounds check. Bytes of the current block are taken several at a
// time, but the next block is loaded only when fewer than 25 bits are left
// and the current block is used up: exactly when a reader that holds 25..32
// bits and takes one byte at a time would load it. That rule fixes how far
// ahead the input has been read when a sequence ends.
struct BitReader {
    std::uint64_t window = 0;
    int validbits = 0;
    const unsigned char* position = sectorbuffer;
    const unsigned char* end = sectorbuffer;
};

constexpr int refillbelow = 25;  // fewer valid bits than this make a refill
constexpr int wordbytes = 8;

// The next 32 stream bits.
inline std::uint32_t head(std::uint64_t window)
{
    return static_cast<std::uint32_t>(window >> 32);
}

// The 32-bit register of a reader that takes one byte at a time: the next
// 25..32 stream bits (as many as it would hold now), zeros after them.
std::uint32_t bytewiseregister(const BitReader& reader)
{
    const int held = refillbelow + (reader.validbits - refillbelow) % 8;
    return head(reader.window) & (0xFFFFFFFFu << (32 - held));
}

// Takes as many whole bytes as fit from eight bytes that lie in the block.
[[gnu::always_inline]] inline void takeword(std::uint64_t& window, int& validbits,
                                            const unsigned char*& position)
{
    const std::uint64_t word = bigendian64(position);
    const int taken = (63 - validbits) >> 3;
    const int filled = validbits + 8 * taken;  // 56..63
    window |= (word >> validbits) & (~std::uint64_t{0} << (64 - filled));
    position += taken;
    validbits = filled;
}

// The byte-at-a-time refill, loading the next block when the current one is
// used up.
[[gnu::noinline]] bool refillbytes(BitReader& reader, ByteSource& source)
{
    while (reader.validbits < refillbelow) {
        if (reader.position == reader.end) {
            const std::size_t count = loadblock(source);
            if (count == 0)
                return false;
            reader.position = sectorbuffer;
            reader.end = sectorbuffer + count;
        }
        reader.window |= static_cast<std::uint64_t>(*reader.position++)
                         << (56 - reader.validbits);
        reader.validbits += 8;
    }
    return true;
}

// Tops the window up to at least 25 bits.
[[gnu::always_inline]] inline bool refill(BitReader& reader, ByteSource& source)
{
    if (reader.validbits >= refillbelow)
        return true;
    if (reader.end - reader.position >= wordbytes) {
        takeword(reader.window, reader.validbits, reader.position);
        return true;
    }
    return refillbytes(reader, source);
}

[[gnu::always_inline]] inline bool consume(BitReader& reader, ByteSource& source, int bits)
{
    reader.window <<= bits;
    reader.validbits -= bits;
    return refill(reader, source);
}

inline bool issync(std::uint32_t shiftregister)
{
    return (shiftregister & syncmask) == syncmark;
}

inline bool issync(std::uint64_t window)
{
    return issync(head(window));
}

// The refill of a reader whose state a loop keeps in locals: the reader
// itself is brought up to date only around the byte-at-a-time path.
[[gnu::always_inline]] inline bool refillwindow(std::uint64_t& window, int& validbits,
                                                const unsigned char*& position,
                                                BitReader& reader, ByteSource& source)
{
    if (validbits >= refillbelow)
        return true;
    if (reader.end - position >= wordbytes) {
        takeword(window, validbits, position);
        return true;
    }
    reader.window = window;
    reader.validbits = validbits;
    reader.position = position;
    const bool readable = refillbytes(reader, source);
    window = reader.window;
    validbits = reader.validbits;
    position = reader.position;
    return readable;
}

// Ends at a sync mark, or returns false when the input fails.
[[gnu::noinline]] bool syncsearch(BitReader& reader, ByteSource& source)
{
    std::uint64_t window = reader.window;
    int validbits = reader.validbits;
    const unsigned char* position = reader.position;
    bool readable = true;
    while (readable && (head(window) & syncprobe) != syncprobe) {
        window <<= 8;
        validbits -= 8;
        readable = refillwindow(window, validbits, position, reader, source);
    }
    while (readable && !issync(window)) {
        window <<= 1;
        validbits -= 1;
        readable = refillwindow(window, validbits, position, reader, source);
    }
    reader.window = window;
    reader.validbits = validbits;
    reader.position = position;
    return readable;
}

inline std::uint8_t clampedadd(std::uint8_t sample, std::uint16_t slot)
{
    const int sum = sample + static_cast<std::int8_t>(slot & 0xFF);
    return static_cast<std::uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
}

// A sample plus a residual, clamped to 0..255, by table: the sum
// -128..383 lies at index sum + clampbias.
constexpr int clampbias = 128;
constexpr std::array<std::uint8_t, 512> clamptable = [] {
    std::array<std::uint8_t, 512> table{};
    for (int index = 0; index < 512; ++index) {
        const int sum = index - clampbias;
        table[index] = static_cast<std::uint8_t>(sum < 0 ? 0 : (sum > 255 ? 255 : sum));
    }
    return table;
}();

// Loads the first bytes of a sequence and puts the reader on its first sync
// mark: searched for quietly when the caller expects to enter mid-sequence,
// reported (or, when repairing, announced and searched for) when missing.
bool startsequence(BitReader& reader, ByteSource& source, bool seeksync, bool repair, bool& announce)
{
    if (!refill(reader, source))
        return false;
    if (seeksync)
        return syncsearch(reader, source);
    if (issync(reader.window))
        return true;
    if (!repair)
        report(ErrorCode::sequence6);
    std::fputs("Image does not start with synchron mark, seeking...\n", stderr);
    announce = true;
    return syncsearch(reader, source);
}

// The plain run of codes inside a line or segment: codes are decoded while
// the column is below `stop`, the stream shows no sync mark and every code is
// known; with `stores` each residual is added at target, which advances.
// Whatever needs a closer look is left to the caller's loop at the code where
// it appears; that includes every code whose first 16 bits are all 1, the
// only ones that can be a sync mark. Returns false when the input fails. The
// reader is copied into locals, so that the stores through target (which may
// alias anything) do not force it out of registers.
template <bool stores>
[[gnu::always_inline]] inline bool decoderun(BitReader& reader, ByteSource& source,
                                             const std::uint16_t* lookup, std::uint8_t*& target,
                                             std::int64_t& column, std::int64_t stop)
{
    constexpr std::uint64_t syncprefix = 0xFFFF;
    std::uint64_t window = reader.window;
    int validbits = reader.validbits;
    const unsigned char* position = reader.position;
    std::uint8_t* const first = target;  // the sample of column `start`
    const std::int64_t start = column;
    std::int64_t next = column;
    bool readable = true;
    while (next < stop) {
        const std::uint64_t index = window >> 48;
        const unsigned slot = lookup[index];
        if (slot == 0 || index == syncprefix)
            break;
        if constexpr (stores) {
            // The residual byte with its sign bit flipped is residual + clampbias.
            static_assert(clampbias == 0x80);
            std::uint8_t& sample = first[next - start];
            sample = clamptable[sample + ((slot & 0xFF) ^ 0x80)];
        }
        ++next;
        const unsigned length = slot >> 8;
        window <<= length;
        validbits -= static_cast<int>(length);
        if (validbits < refillbelow) {
            readable = refillwindow(window, validbits, position, reader, source);
            if (!readable)
                break;
        }
    }
    reader.window = window;
    reader.validbits = validbits;
    reader.position = position;
    if constexpr (stores)
        target = first + (next - start);
    column = next;
    return readable;
}

// Plain runs up to column `stop`, storing at target while
// lower <= column < upper: a run before the stored part, one over it and one
// after it, so that no run tests the column for its stores.
[[gnu::always_inline]] inline bool decoderuns(BitReader& reader, ByteSource& source,
                                              const std::uint16_t* lookup, std::uint8_t*& target,
                                              std::int64_t& column, std::int64_t stop,
                                              std::int64_t lower, std::int64_t upper)
{
    const std::int64_t before = std::min(stop, lower);
    if (column < before) {
        if (!decoderun<false>(reader, source, lookup, target, column, before))
            return false;
        if (column < before)
            return true;
    }
    const std::int64_t stored = std::min(stop, upper);
    if (column < stored) {
        if (!decoderun<true>(reader, source, lookup, target, column, stored))
            return false;
        if (column < stored)
            return true;
    }
    return decoderun<false>(reader, source, lookup, target, column, stop);
}

// ------------------------------------------------------ Huffman tables

// Parses `tables` tables from the first `validbytes` bytes of sectorbuffer.
// A table set that would run past those bytes is rejected like a bad entry.
void parsetables(int tables, int validbytes)
{
    int position = 0;
    for (int channel = 0; channel < channelcount && channel < tables; ++channel) {
        if (position >= validbytes)
            report(ErrorCode::huffmantable);
        const int count = sectorbuffer[position] + 1;  // 1..maxtableentries by construction
        ++position;
        if (position + tableentrysize * count > validbytes)
            report(ErrorCode::huffmantable);
        HuffmanTable& table = huffmantables[channel];
        for (int index = 0; index < count; ++index) {
            const unsigned char* bytes = sectorbuffer + position;
            const int length = bytes[0] + 1;
            if (length > maxcodelength)
                report(ErrorCode::huffmantable);
            HuffmanEntry& entry = table.entries[index];
            entry.code = bigendian16(bytes + 1);
            entry.length = static_cast<std::uint8_t>(length);
            entry.value = static_cast<std::int8_t>(bytes[3]);
            position += tableentrysize;
        }
        table.count = count;
    }
}

}  // namespace

// -------------------------------------------------------- plain reading

ErrorCode readplain(const ImageGeometry& geometry, int step, Plane* lumaplane,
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
    if (top != 0 && skipbytes(top / 2 * 3 * width) != 0)
        return ErrorCode::reading;
    const bool wholerows = regionwidth == width;
    for (std::int64_t pair = 0; pair < regionheight / 2; ++pair) {
        if (lumaplane) {
            std::uint8_t* row = planerow(lumaplane, 2 * pair);
            std::uint8_t* nextrow = planerow(lumaplane, 2 * pair + 1);
            if (wholerows) {
                if (readbytes(row, width) != 1 || readbytes(nextrow, width) != 1)
                    return ErrorCode::reading;
            } else if (skipbytes(left) != 0 || readbytes(row, regionwidth) != 1
                       || skipbytes(width - regionwidth) != 0
                       || readbytes(nextrow, regionwidth) != 1
                       || skipbytes(width - left - regionwidth) != 0) {
                return ErrorCode::reading;
            }
        } else if (skipbytes(2 * width) != 0) {
            return ErrorCode::reading;
        }
        for (Plane* chroma : {chroma1plane, chroma2plane}) {
            if (!chroma) {
                if (skipbytes(width / 2) != 0)
                    return ErrorCode::reading;
                continue;
            }
            std::uint8_t* row = planerow(chroma, pair);
            if (wholerows) {
                if (readbytes(row, width / 2) != 1)
                    return ErrorCode::reading;
            } else if (skipbytes(left / 2) != 0 || readbytes(row, regionwidth / 2) != 1
                       || skipbytes((width - left - regionwidth) / 2) != 0) {
                return ErrorCode::reading;
            }
        }
    }
    return ErrorCode::none;
}

// ------------------------------------------------------ Huffman tables

void readhqt(int tables)
{
    trace("readhqt");
    if (readbytes(sectorbuffer, sectorsize) != 1)
        report(ErrorCode::reading);
    parsetables(tables, sectorsize);
}

void readhqtx(int tables, int validbytes)
{
    trace("readhqtx");
    parsetables(tables, validbytes < sectorsize ? validbytes : sectorsize);
}

void buildlookup(int channel)
{
    if (channel < 0 || channel >= channelcount)
        report(ErrorCode::internal);
    std::uint16_t* slots = codelookups[channel].slots;
    std::fill(slots, slots + lookupsize, std::uint16_t{0});
    const HuffmanTable& table = huffmantables[channel];
    for (int index = 0; index < table.count; ++index) {
        const HuffmanEntry& entry = table.entries[index];
        const auto packed = static_cast<std::uint16_t>(
            entry.length << 8 | static_cast<std::uint8_t>(entry.value));
        const std::uint32_t span = 1u << (maxcodelength - entry.length);
        for (std::uint32_t low = 0; low < span; ++low)
            slots[entry.code | low] = packed;
    }
}

// ----------------------------------------------------- residual decoding

namespace {

// What one decode call works on: the region at the decoded resolution and
// the planes (absent ones null), luma, chroma 1, chroma 2.
struct Sequence {
    int fullwidth;
    int fullheight;
    int left;
    int right;
    int top;
    int bottom;
    Plane* planes[channelcount];
    bool seeksync;
    bool repair;
};

// Decodes the lines of a sequence into the planes. Returns true at the
// normal end, false when a sector could not be read. All state of the loop
// is local, so that it stays in registers.
bool decodelines(const Sequence& sequence)
{
    const int fullwidth = sequence.fullwidth;
    const int fullheight = sequence.fullheight;
    const int top = sequence.top;
    const int bottom = sequence.bottom;
    const bool seeksync = sequence.seeksync;
    const bool repair = sequence.repair;

    ByteSource source;
    BitReader reader;
    bool announce = false;  // the next line header follows a recovery search
    int linelength = 0;     // codes of the current line
    int count = 0;          // codes taken from the current line
    bool havetarget = false;
    std::uint8_t* target = nullptr;
    int lower = 0;  // columns stored: lower <= count < upper
    int upper = 0;
    int channel = 0;
    int line = 0;
    const std::uint16_t* lookup = codelookups[0].slots;

    if (!startsequence(reader, source, seeksync, repair, announce))
        return false;

    for (;;) {
        if (count < linelength) {
            std::int64_t column = count;
            const bool readable =
                decoderuns(reader, source, lookup, target, column, linelength, lower, upper);
            count = static_cast<int>(column);
            if (!readable)
                return false;
        }
        if (issync(reader.window)) {
            if (!consume(reader, source, 24))
                return false;
            const std::uint32_t header = head(reader.window) >> 16;
            if (!consume(reader, source, 16))
                return false;
            int tag = static_cast<int>(header >> 14);
            line = static_cast<int>(header >> 1 & 0x1FFF);
            if (announce) {
                std::fprintf(stderr, "Synchron mark found Line %d\n", line);
                announce = false;
            }
            if (havetarget && count != linelength) {
                if (!repair)
                    report(ErrorCode::sequence1);
                std::fprintf(stderr, "Line %d in %s : wrong length of last line (%d)\n", line,
                             channelnames[channel], count);
            }
            count = 0;
            if (line == fullheight)
                return true;
            if (line > fullheight) {
                if (!repair)
                    report(ErrorCode::sequence2);
                std::fprintf(stderr, "Wrong line number %d, ignoring line\n", line);
                if (!syncsearch(reader, source))
                    return false;
                count = linelength;
                announce = true;
                continue;
            }
            if (tag == 1) {
                if (!repair)
                    report(ErrorCode::sequence3);
                std::fprintf(stderr, "Abnormal line tag in %d, interpreting as Luma tag\n", line);
                tag = 0;
            }
            const int linechannel = tag == 0 ? 0 : tag - 1;
            Plane* const plane = sequence.planes[linechannel];
            linelength = tag == 0 ? fullwidth : fullwidth / 2;
            if (!plane) {
                if (tag != 0)
                    return true;  // no chroma wanted: nothing more to decode
                if (!seeksync)
                    report(ErrorCode::sequence7);
            }
            if (!plane || line < top || line >= bottom) {
                if (!syncsearch(reader, source))
                    return false;
                count = linelength;
                continue;
            }
            // A chroma line carries the luma row number of its row pair.
            if (tag == 0) {
                target = planerow(plane, line - top);
                lower = sequence.left;
                upper = sequence.right;
            } else {
                target = planerow(plane, (line - top) / 2);
                lower = sequence.left / 2;
                upper = sequence.right / 2;
            }
            channel = linechannel;
            lookup = codelookups[channel].slots;
            havetarget = true;
            continue;
        }

        if (count > linelength) {
            if (!repair)
                report(ErrorCode::sequence4);
            std::fprintf(stderr, "Missing synchron mark in %s line %d\n", channelnames[channel],
                         line);
            if (!syncsearch(reader, source))
                return false;
            count = linelength;
            announce = true;
            continue;
        }
        const std::uint16_t slot = lookup[reader.window >> 48];
        if (slot == 0) {
            if (!repair)
                report(ErrorCode::sequence5);
            std::fputs("Unable to decode, ignoring rest of line\n", stderr);
            if (!syncsearch(reader, source))
                return false;
            count = linelength;
            announce = true;
            continue;
        }
        // Stores run from column lower on, one per code, so the target
        // never leaves the region's part of the row.
        if (count >= lower && count < upper) {
            *target = clampedadd(*target, slot);
            ++target;
        }
        ++count;
        if (!consume(reader, source, slot >> 8))
            return false;
    }
}

}  // namespace

void decode(const ImageGeometry& geometry, int step, Plane* lumaplane, Plane* chroma1plane,
            Plane* chroma2plane, int seeksync)
{
    for (int channel = 0; channel < channelcount; ++channel)
        buildlookup(channel);
    trace("decode");
    const ScaledGeometry scaled = scalegeometry(geometry, step);
    checkeven(scaled);
    if (lumaplane && !planeis(lumaplane, scaled.width, scaled.height))
        report(ErrorCode::internal);
    if (chroma1plane && !planeis(chroma1plane, scaled.width / 2, scaled.height / 2))
        report(ErrorCode::internal);
    if (chroma2plane && !planeis(chroma2plane, scaled.width / 2, scaled.height / 2))
        report(ErrorCode::internal);

    const Sequence sequence = {scaled.fullwidth,
                               scaled.fullheight,
                               scaled.left,
                               scaled.left + scaled.width,
                               scaled.top,
                               scaled.top + scaled.height,
                               {lumaplane, chroma1plane, chroma2plane},
                               seeksync != 0,
                               settings.repair != 0};
    if (decodelines(sequence))
        return;
    if (!sequence.repair)
        report(ErrorCode::reading);
    std::fputs("Read error\n", stderr);
}

// ---------------------------------------------------- extension decoding

namespace {

// What one decodex call works on: one channel's plane and region, and the
// segment layout of its descriptor.
struct Segments {
    int channel;
    Plane* plane;
    std::int64_t left;
    std::int64_t right;
    int top;
    int bottom;
    std::int64_t segmentlength;
    std::int64_t basecolumn;  // first column of segment 0 at the plane's resolution
    bool seeksync;
    bool repair;
};

// Decodes segments into the plane. Returns true when the region is done or
// decoding must stop, false when no more bytes came (the source tells why).
bool decodesegments(const Segments& segments, ByteSource& source)
{
    const int channel = segments.channel;
    const std::int64_t left = segments.left;
    const std::int64_t right = segments.right;
    const int top = segments.top;
    const int bottom = segments.bottom;
    const std::int64_t segmentlength = segments.segmentlength;
    const bool repair = segments.repair;
    const std::uint16_t* const lookup = codelookups[channel].slots;

    BitReader reader;
    bool announce = false;
    // Counts and columns are kept in 64 bits: segment number times segment
    // length comes from the data and may lie far outside the picture.
    std::int64_t count = 0;   // codes taken from the current segment
    std::int64_t column = 0;  // column of the next code
    bool havetarget = false;
    std::uint8_t* target = nullptr;
    int line = 0;

    if (!startsequence(reader, source, segments.seeksync, repair, announce))
        return false;

    for (;;) {
        // The last code of a segment goes through the loop below, which
        // decides what follows it.
        if (count + 1 < segmentlength) {
            const std::int64_t start = column;
            const bool readable = decoderuns(reader, source, lookup, target, column,
                                             column + (segmentlength - 1 - count), left, right);
            count += column - start;
            if (!readable)
                return false;
        }
        if (issync(reader.window)) {
            if (!consume(reader, source, 24))
                return false;
            const std::uint32_t header = head(reader.window) >> 8;
            if (!consume(reader, source, 24))
                return false;
            const int segmentchannel = static_cast<int>(header >> 20);
            line = static_cast<int>(header >> 6 & 0x3FFF);
            const int segment = static_cast<int>(header >> 1 & 0x1F);
            if (segmentchannel != channel) {
                std::fputs("Falsches Segment\n", stderr);
                return true;
            }
            if (announce) {
                std::fprintf(stderr, "Synchron mark found Line %d\n", line);
                announce = false;
            }
            if (line < top) {
                count = segmentlength;
                if (!syncsearch(reader, source))
                    return false;
                continue;
            }
            if (line >= bottom)
                return true;
            if (havetarget && count != segmentlength) {
                if (!repair)
                    report(ErrorCode::sequence1);
                std::fprintf(stderr, "Line %d in %s : wrong length of last line (%d)\n", line,
                             channelnames[channel], static_cast<int>(count));
            }
            count = 0;
            column = segments.basecolumn + segment * segmentlength;
            if (column >= right || column + segmentlength < left) {
                count = segmentlength;
                if (!syncsearch(reader, source))
                    return false;
                continue;
            }
            // Stores happen only while left <= column < right, and the
            // target stays column - left bytes into the row.
            target = planerow(segments.plane, line - top) + (column > left ? column - left : 0);
            havetarget = true;
            continue;
        }

        const std::uint16_t slot = lookup[reader.window >> 48];
        if (slot == 0) {
            if (!repair)
                report(ErrorCode::sequence5);
            std::fprintf(stderr, "Unable to decode %08x, ignoring rest of line\n",
                         static_cast<unsigned>(bytewiseregister(reader)));
            if (!syncsearch(reader, source))
                return false;
            count = segmentlength;
            announce = true;
            continue;
        }
        if (column >= left && column < right) {
            *target = clampedadd(*target, slot);
            ++target;
        }
        ++count;
        ++column;
        if (!consume(reader, source, slot >> 8))
            return false;
        if (count == segmentlength) {
            if (line >= bottom - 1 && column >= right)
                return true;  // the last needed segment of the last row
            if (!syncsearch(reader, source))
                return false;
        }
    }
}

}  // namespace

void decodex(std::FILE* const* files, int channel, const ChannelDescriptor& descriptor,
             const ImageGeometry& geometry, int step, Plane* plane, int seeksync)
{
    if (channel < 0 || channel >= channelcount)
        report(ErrorCode::internal);
    buildlookup(channel);
    trace("decodex");
    const ScaledGeometry scaled = scalegeometry(geometry, step);
    checkeven(scaled);
    if (!plane)
        report(ErrorCode::internal);
    if (!planeis(plane, scaled.width, scaled.height))
        report(ErrorCode::internal);

    const Segments segments = {channel,
                               plane,
                               scaled.left,
                               std::int64_t{scaled.left} + scaled.width,
                               scaled.top,
                               scaled.top + scaled.height,
                               descriptor.segmentlength,
                               channel == 0 ? descriptor.basecolumn : descriptor.basecolumn / 2,
                               seeksync != 0,
                               settings.repair != 0};
    ByteSource source;
    source.files = files;
    if (decodesegments(segments, source) || source.exhausted)
        return;
    if (!segments.repair)
        report(ErrorCode::reading);
    std::fputs("Read error\n", stderr);
}
