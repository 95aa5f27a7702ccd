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

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
        if (!readbytes(sectorbuffer, sectorsize))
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
inline std::uint32_t head(std::uint64_t window) { return static_cast<std::uint32_t>(window >> 32); }

// The 32-bit register of a reader that takes one byte at a time: the next
// 25..32 stream bits (as many as it would hold now), zeros after them.
std::uint32_t bytewiseregister(const BitReader& reader)
{
    const int held = refillbelow + (reader.validbits - refillbelow) % 8;
    return head(reader.window) & (0xFFFFFFFFu << (32 - held));
}

// Takes as many whole bytes as fit from eight bytes that lie in the block.
// The bits of the next, partly fitting byte go into the window too: they are
// the stream's own bits at their own places, so taking that byte later puts
// the same bits there again.
[[gnu::always_inline]] inline void takeword(std::uint64_t& window, int& validbits,
                                            const unsigned char*& position)
{
    // Written out in full, so that the compiler makes one load of it.
    const std::uint64_t word = std::uint64_t{position[0]} << 56 | std::uint64_t{position[1]} << 48 |
                               std::uint64_t{position[2]} << 40 | std::uint64_t{position[3]} << 32 |
                               std::uint64_t{position[4]} << 24 | std::uint64_t{position[5]} << 16 |
                               std::uint64_t{position[6]} << 8 | std::uint64_t{position[7]};
    window |= word >> validbits;
    position += (63 - validbits) >> 3;
    validbits |= 56;  // 56..63: validbits + 8 * the bytes taken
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
        reader.window |= static_cast<std::uint64_t>(*reader.position++) << (56 - reader.validbits);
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

inline bool issync(std::uint32_t shiftregister) { return (shiftregister & syncmask) == syncmark; }

inline bool issync(std::uint64_t window) { return issync(head(window)); }

// The refill of a reader whose state a loop keeps in locals: the reader
// itself is brought up to date only around the byte-at-a-time path.
[[gnu::always_inline]] inline bool refillwindow(std::uint64_t& window, int& validbits,
                                                const unsigned char*& position, BitReader& reader,
                                                ByteSource& source)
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

// The several-code lookup of a channel, indexed by the next 12 stream bits.
// An entry holds up to three codes that those bits decide: their residuals
// (each + 128, so 128 where there is none) in bits 0..23, their total length
// in bits 24..27 and their number in bits 28..31. 0 means: no code is decided
// by these bits alone, take the one-code path. A code is put in only when the
// 16 bits from its start cannot all be 1 (they could begin a sync mark) and
// when every stream that starts with its bits gives it in the 16-bit lookup,
// so the entry says exactly what the one-code path would do code by code.
constexpr int fastbits = FastLookup::bits;
constexpr std::uint32_t fastsize = 1u << fastbits;
constexpr int fastcodes = 3;
static_assert(sizeof(FastLookup::entries) / sizeof(std::uint32_t) == fastsize);

// The several-code path needs this many valid bits, so that the codes of one
// entry never make the one-code path refill between them.
constexpr int fastbelow = refillbelow + fastbits;

// The repair step for damage in a sequence. Without repair the error code
// ends the run through the reporter. With repair the message is printed, the
// stream is searched for the next sync mark, the current line (or segment)
// counts as complete, and the header found will be announced. Returns false
// when the input fails during the search.
template <typename Count>
[[gnu::format(printf, 8, 9)]] bool recover(BitReader& reader, ByteSource& source, bool repair,
                                           bool& announce, Count& count, Count done, ErrorCode code,
                                           const char* format, ...)
{
    if (!repair)
        report(code);
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    if (!syncsearch(reader, source))
        return false;
    count = done;
    announce = true;
    return true;
}

// Loads the first bytes of a sequence and puts the reader on its first sync
// mark: searched for quietly when the caller expects to enter mid-sequence,
// reported (or, when repairing, announced and searched for) when missing.
bool startsequence(BitReader& reader, ByteSource& source, bool seeksync, bool repair,
                   bool& announce)
{
    if (!refill(reader, source))
        return false;
    if (seeksync)
        return syncsearch(reader, source);
    if (issync(reader.window))
        return true;
    int nothing = 0;
    return recover(reader, source, repair, announce, nothing, 0, ErrorCode::sequence6,
                   "Image does not start with synchron mark, seeking...\n");
}

// The residuals of a stored run wait in a buffer, each + 128, and are added to
// the row in one pass when the run ends: the decoding loop then makes one
// store per several codes.
constexpr std::int64_t pendingsize = 4096;
constexpr int pendingslack = 4;  // a several-code store writes 4 bytes

using SampleVector = std::uint8_t __attribute__((vector_size(16)));

// samples[i] + pending[i] - 128, clamped to 0..255, for i < count.
void addpending(std::uint8_t* samples, const std::uint8_t* pending, std::int64_t count)
{
    std::int64_t i = 0;
#ifdef __SSE2__
    // Saturating byte arithmetic: add the positive residuals, subtract the
    // negative ones.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    for (; i + 16 <= count; i += 16) {
        const __m128i sample = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        const __m128i biased = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pending + i));
        const __m128i up = _mm_subs_epu8(biased, bias);
        const __m128i down = _mm_subs_epu8(bias, biased);
        const __m128i result = _mm_subs_epu8(_mm_adds_epu8(sample, up), down);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + i), result);
    }
#else
    const SampleVector bias = SampleVector{} + 0x80;
    for (; i + 16 <= count; i += 16) {
        SampleVector sample, biased;
        std::memcpy(&sample, samples + i, sizeof sample);
        std::memcpy(&biased, pending + i, sizeof biased);
        const SampleVector up = biased >= bias ? biased - bias : SampleVector{};
        const SampleVector down = biased < bias ? bias - biased : SampleVector{};
        SampleVector sum = sample + up;
        sum = sum < sample ? SampleVector{} + 0xFF : sum;
        SampleVector result = sum - down;
        result = result > sum ? SampleVector{} : result;
        std::memcpy(samples + i, &result, sizeof result);
    }
#endif
    for (; i < count; ++i)
        samples[i] = clamptable[samples[i] + pending[i]];
}

// The plain run of codes inside a line or segment: codes are decoded while
// the column is below `stop`, the stream shows no sync mark and every code is
// known; with a `pending` buffer each residual + 128 is put there, at the
// column's place counted from the first. Whatever needs a closer look is left
// to the caller's loop at the code where it appears; that includes every code
// whose first 16 bits are all 1, the only ones that can be a sync mark.
// Returns false when the input fails. The reader is copied into locals, so
// that the stores do not force it out of registers.
template <bool stores>
[[gnu::always_inline]] inline bool decodecodes(BitReader& reader, ByteSource& source,
                                               const std::uint16_t* lookup,
                                               const std::uint32_t* fast, std::uint8_t* pending,
                                               std::int64_t& column, std::int64_t stop)
{
    constexpr std::uint64_t syncprefix = 0xFFFF;
    static_assert(clampbias == 0x80);
    std::uint64_t window = reader.window;
    int validbits = reader.validbits;
    const unsigned char* position = reader.position;
    const unsigned char* const end = reader.end;
    const std::int64_t start = column;
    std::int64_t next = column;
    bool readable = true;
    while (next < stop) {
        // Two steps of several codes each, after the window has been topped
        // up from the block: with at least fastbelow + fastbits valid bits
        // neither step makes the one-code path refill.
        while (next + 2 * fastcodes <= stop) {
            if (end - position < wordbytes)
                break;
            takeword(window, validbits, position);
            static_assert(56 >= fastbelow + fastbits);
            const std::uint32_t entry = fast[window >> (64 - fastbits)];
            if (entry == 0)
                break;
            if constexpr (stores)
                std::memcpy(pending + (next - start), &entry, sizeof entry);
            next += entry >> 28;
            window <<= entry >> 24 & 0xF;
            validbits -= static_cast<int>(entry >> 24 & 0xF);
            const std::uint32_t second = fast[window >> (64 - fastbits)];
            if (second == 0)
                break;
            if constexpr (stores)
                std::memcpy(pending + (next - start), &second, sizeof second);
            next += second >> 28;
            window <<= second >> 24 & 0xF;
            validbits -= static_cast<int>(second >> 24 & 0xF);
        }
        if (next >= stop)
            break;
        if (next + fastcodes <= stop) {
            // One step of several codes. Bytes are taken early from the
            // block, never loaded early: a new block is loaded only on the
            // one-code path, when it would be.
            if (validbits < fastbelow && end - position >= wordbytes)
                takeword(window, validbits, position);
            const std::uint32_t entry = fast[window >> (64 - fastbits)];
            if (entry != 0 && validbits >= fastbelow) {
                if constexpr (stores)
                    std::memcpy(pending + (next - start), &entry, sizeof entry);
                next += entry >> 28;
                const unsigned length = entry >> 24 & 0xF;
                window <<= length;
                validbits -= static_cast<int>(length);
                continue;
            }
        }
        const std::uint64_t index = window >> 48;
        const unsigned slot = lookup[index];
        if (slot == 0 || index == syncprefix)
            break;
        if constexpr (stores)
            pending[next - start] = static_cast<std::uint8_t>((slot & 0xFF) ^ 0x80);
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
    column = next;
    return readable;
}

// A plain run; with `stores` each residual is added at target, which
// advances.
template <bool stores>
[[gnu::always_inline]] inline bool
decoderun(BitReader& reader, ByteSource& source, const std::uint16_t* lookup,
          const std::uint32_t* fast, std::uint8_t*& target, std::int64_t& column, std::int64_t stop)
{
    if constexpr (!stores) {
        return decodecodes<false>(reader, source, lookup, fast, nullptr, column, stop);
    } else {
        std::uint8_t pending[pendingsize + pendingslack];
        for (;;) {
            const std::int64_t from = column;
            const std::int64_t until = std::min(stop, from + pendingsize);
            const bool readable =
                decodecodes<true>(reader, source, lookup, fast, pending, column, until);
            addpending(target, pending, column - from);
            target += column - from;
            if (!readable || column < until || column == stop)
                return readable;
        }
    }
}

// Plain runs up to column `stop`, storing at target while
// lower <= column < upper: a run before the stored part, one over it and one
// after it, so that no run tests the column for its stores.
[[gnu::always_inline]] inline bool decoderuns(BitReader& reader, ByteSource& source,
                                              const std::uint16_t* lookup,
                                              const std::uint32_t* fast, std::uint8_t*& target,
                                              std::int64_t& column, std::int64_t stop,
                                              std::int64_t lower, std::int64_t upper)
{
    const std::int64_t before = std::min(stop, lower);
    if (column < before) {
        if (!decoderun<false>(reader, source, lookup, fast, target, column, before))
            return false;
        if (column < before)
            return true;
    }
    const std::int64_t stored = std::min(stop, upper);
    if (column < stored) {
        if (!decoderun<true>(reader, source, lookup, fast, target, column, stored))
            return false;
        if (column < stored)
            return true;
    }
    return decoderun<false>(reader, source, lookup, fast, target, column, stop);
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

ErrorCode readplain(const ImageGeometry& geometry, int step, Plane* lumaplane, Plane* chroma1plane,
                    Plane* chroma2plane)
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
    if (top != 0 && !skipbytes(top / 2 * 3 * width))
        return ErrorCode::reading;
    const bool wholerows = regionwidth == width;
    for (std::int64_t pair = 0; pair < regionheight / 2; ++pair) {
        if (lumaplane) {
            std::uint8_t* row = planerow(lumaplane, 2 * pair);
            std::uint8_t* nextrow = planerow(lumaplane, 2 * pair + 1);
            if (wholerows) {
                if (!readbytes(row, width) || !readbytes(nextrow, width))
                    return ErrorCode::reading;
            } else if (!skipbytes(left) || !readbytes(row, regionwidth) ||
                       !skipbytes(width - regionwidth) || !readbytes(nextrow, regionwidth) ||
                       !skipbytes(width - left - regionwidth)) {
                return ErrorCode::reading;
            }
        } else if (!skipbytes(2 * width)) {
            return ErrorCode::reading;
        }
        for (Plane* chroma : {chroma1plane, chroma2plane}) {
            if (!chroma) {
                if (!skipbytes(width / 2))
                    return ErrorCode::reading;
                continue;
            }
            std::uint8_t* row = planerow(chroma, pair);
            if (wholerows) {
                if (!readbytes(row, width / 2))
                    return ErrorCode::reading;
            } else if (!skipbytes(left / 2) || !readbytes(row, regionwidth / 2) ||
                       !skipbytes((width - left - regionwidth) / 2)) {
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
    if (!readbytes(sectorbuffer, sectorsize))
        report(ErrorCode::reading);
    parsetables(tables, sectorsize);
}

void readhqtx(int tables, int validbytes)
{
    trace("readhqtx");
    parsetables(tables, validbytes < sectorsize ? validbytes : sectorsize);
}

namespace {

// The code lookups are rebuilt for every sequence, in loops over all 65536
// slots that depend on the table alone. A coverage-guided fuzzer learns
// nothing from them but would spend most of each run tracing them.
#if defined(__clang__)
#define NOCOVERAGE __attribute__((no_sanitize("coverage")))
#else
#define NOCOVERAGE
#endif

// The several-code lookup of a channel from its 16-bit lookup.
NOCOVERAGE void buildfastlookup(int channel)
{
    const std::uint16_t* slots = codelookups[channel].slots;
    // The run of equal slots around each index: a code's slot is decided by
    // the code's own bits when the run covers the whole block of indices that
    // start with them.
    // Both tables are written in full below: scratch kept from one build to
    // the next, without clearing or allocating it again.
    thread_local std::uint16_t runstart[lookupsize];
    thread_local std::uint16_t runend[lookupsize];
    for (std::uint32_t w = 0; w < lookupsize; ++w)
        runstart[w] =
            static_cast<std::uint16_t>(w > 0 && slots[w] == slots[w - 1] ? runstart[w - 1] : w);
    for (std::uint32_t w = lookupsize; w-- > 0;)
        runend[w] = static_cast<std::uint16_t>(
            w + 1 < lookupsize && slots[w] == slots[w + 1] ? runend[w + 1] : w);
    auto decided = [&](std::uint32_t w) -> unsigned {
        const unsigned slot = slots[w];
        if (slot == 0)
            return 0;
        const std::uint32_t span = 1u << (maxcodelength - (slot >> 8));
        const std::uint32_t blockstart = w & ~(span - 1);
        return runstart[w] <= blockstart && runend[w] >= blockstart + span - 1 ? slot : 0;
    };

    std::uint32_t* entries = fastlookups[channel].entries;
    for (std::uint32_t bits = 0; bits < fastsize; ++bits) {
        std::uint32_t values = 0x808080;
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
            values &= ~(0xFFu << (8 * count));
            values |= ((slot & 0xFF) ^ 0x80) << (8 * count);
            used += static_cast<int>(slot >> 8);
            ++count;
        }

        entries[bits] = count == 0 ? 0
                                   : values | static_cast<std::uint32_t>(used) << 24 |
                                         static_cast<std::uint32_t>(count) << 28;
    }
}

}  // namespace

NOCOVERAGE void buildlookup(int channel)
{
    if (channel < 0 || channel >= channelcount)
        report(ErrorCode::internal);
    std::uint16_t* slots = codelookups[channel].slots;
    std::fill(slots, slots + lookupsize, std::uint16_t{0});
    const HuffmanTable& table = huffmantables[channel];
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
    buildfastlookup(channel);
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
    const std::uint32_t* fast = fastlookups[0].entries;

    if (!startsequence(reader, source, seeksync, repair, announce))
        return false;

    for (;;) {
        if (count < linelength) {
            std::int64_t column = count;
            const bool readable =
                decoderuns(reader, source, lookup, fast, target, column, linelength, lower, upper);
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
                if (!recover(reader, source, repair, announce, count, linelength,
                             ErrorCode::sequence2, "Wrong line number %d, ignoring line\n", line))
                    return false;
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
            fast = fastlookups[channel].entries;
            havetarget = true;
            continue;
        }

        if (count > linelength) {
            if (!recover(reader, source, repair, announce, count, linelength, ErrorCode::sequence4,
                         "Missing synchron mark in %s line %d\n", channelnames[channel], line))
                return false;
            continue;
        }
        const std::uint16_t slot = lookup[reader.window >> 48];
        if (slot == 0) {
            if (!recover(reader, source, repair, announce, count, linelength, ErrorCode::sequence5,
                         "Unable to decode, ignoring rest of line\n"))
                return false;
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
            Plane* chroma2plane, int seeksync, bool repair)
{
    // A channel without a plane is only ever searched past, never decoded.
    Plane* const planes[channelcount] = {lumaplane, chroma1plane, chroma2plane};
    for (int channel = 0; channel < channelcount; ++channel)
        if (planes[channel])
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
                               repair};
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
    const std::uint32_t* const fast = fastlookups[channel].entries;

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
            const bool readable = decoderuns(reader, source, lookup, fast, target, column,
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
            if (!recover(reader, source, repair, announce, count, segmentlength,
                         ErrorCode::sequence5, "Unable to decode %08x, ignoring rest of line\n",
                         static_cast<unsigned>(bytewiseregister(reader))))
                return false;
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
             const ImageGeometry& geometry, int step, Plane* plane, int seeksync, bool repair)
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
                               repair};
    ByteSource source;
    source.files = files;
    if (decodesegments(segments, source) || source.exhausted)
        return;
    if (!segments.repair)
        report(ErrorCode::reading);
    std::fputs("Read error\n", stderr);
}
