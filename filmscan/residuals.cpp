// Residual decoding: Huffman-coded lines of residuals (image pack) and
// segments of residuals (64Base extension files) are added, with clamping, to
// the interpolated planes of the next lower resolution.
//
// The residuals are Huffman codes, found one at a time through a lookup of
// the next 16 stream bits, or several at a time through a lookup of the next
// 12. Lines and segments start with a 24-bit sync mark followed by a header
// naming their row.
#include "format.h"

#include "bitreader.h"
#include "errors.h"
#include "extension.h"
#include "geometry.h"
#include "internals.h"
#include "planes.h"
#include "scaledgeometry.h"

#include <lumora/lumora.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr int channelcount = 3;

const char* const channelnames[channelcount] = {"Luma Channel", "Chroma1 Channel",
                                                "Chroma2 Channel"};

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

// The several-code lookup (see FastLookup): its entries hold up to three
// codes, 0 sends the loop to the one-code path.
constexpr int fastbits = FastLookup::bits;
constexpr int fastcodes = FastLookup::codes;

// The several-code path needs this many valid bits, so that the codes of one
// entry never make the one-code path refill between them.
constexpr int fastbelow = refillbelow + fastbits;

// The fast paths of one decode call, chosen once when it starts: the
// several-code lookup and the vector loop that adds the residuals of a run.
// Without them every code takes the one-code path, as an all-zero
// several-code lookup makes it, and the residuals are added one by one.
struct DecodePaths {
    bool severalcodes;
    bool vectors;
};

DecodePaths decodepaths()
{
    const bool fast = pm_fastpaths() >= PM_PATHS_BASELINE;
    return {fast, fast};
}

const FastLookup nofastlookup{};

// The several-code lookup a channel decodes with.
const std::uint32_t* severalcodelookup(int channel, const DecodePaths& paths)
{
    return paths.severalcodes ? fastlookups[channel].entries : nofastlookup.entries;
}

// The repair step for damage in a sequence. Without repair the error code
// ends the run through the reporter. With repair the message is printed, the
// stream is searched for the next sync mark, the current line (or segment)
// counts as complete, and the header found will be announced. Returns false
// when the input fails during the search.
template <typename Count>
[[gnu::format(printf, 7, 8)]] bool recover(BitReader& reader, bool repair, bool& announce,
                                           Count& count, Count done, ErrorCode code,
                                           const char* format, ...)
{
    if (!repair)
        report(code);
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    if (!syncsearch(reader))
        return false;
    count = done;
    announce = true;
    return true;
}

// Loads the first bytes of a sequence and puts the reader on its first sync
// mark: searched for quietly when the caller expects to enter mid-sequence,
// reported (or, when repairing, announced and searched for) when missing.
bool startsequence(BitReader& reader, bool seeksync, bool repair, bool& announce)
{
    if (!refill(reader))
        return false;
    if (seeksync)
        return syncsearch(reader);
    if (issync(reader.registers.window))
        return true;
    int nothing = 0;
    return recover(reader, repair, announce, nothing, 0, ErrorCode::sequence6,
                   "Image does not start with synchron mark, seeking...\n");
}

// The residuals of a stored run wait in a buffer, each + 128, and are added to
// the row in one pass when the run ends: the decoding loop then makes one
// store per several codes.
constexpr std::int64_t pendingsize = 4096;
constexpr int pendingslack = 4;  // a several-code store writes 4 bytes

using SampleVector = std::uint8_t __attribute__((vector_size(16)));

// samples[i] + pending[i] - 128, clamped to 0..255, for the whole blocks of
// sixteen i < count; returns how many were done.
std::int64_t addpendingvectors(std::uint8_t* samples, const std::uint8_t* pending,
                               std::int64_t count)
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
    return i;
}

// samples[i] + pending[i] - 128, clamped to 0..255, for i < count: with
// `vectors` sixteen at a time, the rest (or all) one by one.
void addpending(std::uint8_t* samples, const std::uint8_t* pending, std::int64_t count,
                bool vectors)
{
    std::int64_t i = vectors ? addpendingvectors(samples, pending, count) : 0;
    for (; i < count; ++i)
        samples[i] = clamptable[samples[i] + pending[i]];
}

// The plain run of codes inside a line or segment: codes are decoded while
// the column is below `stop`, the stream shows no sync mark and every code is
// known; with a `pending` buffer each residual + 128 is put there, at the
// column's place counted from the first. Whatever needs a closer look is left
// to the caller's loop at the code where it appears; that includes every code
// whose first 16 bits are all 1, the only ones that can be a sync mark.
// Returns false when the input fails. The registers are copied into locals,
// so that the stores do not force them out of registers; a refill that loads
// a block brings both ends of the new block with it.
template <bool stores>
[[gnu::always_inline]] inline bool decodecodes(BitReader& reader, const std::uint16_t* lookup,
                                               const std::uint32_t* fast, std::uint8_t* pending,
                                               std::int64_t& column, std::int64_t stop)
{
    constexpr std::uint64_t syncprefix = 0xFFFF;
    static_assert(clampbias == 0x80);
    BitRegisters bits = reader.registers;
    const std::int64_t start = column;
    std::int64_t next = column;
    bool readable = true;
    while (next < stop) {
        // Two steps of several codes each, after the window has been topped
        // up from the block: with at least fastbelow + fastbits valid bits
        // neither step makes the one-code path refill.
        while (next + 2 * fastcodes <= stop) {
            if (!wordleft(bits))
                break;
            takeword(bits);
            static_assert(56 >= fastbelow + fastbits);
            const std::uint32_t entry = fast[bits.window >> (64 - fastbits)];
            if (entry == 0)
                break;
            if constexpr (stores)
                std::memcpy(pending + (next - start), &entry, sizeof entry);
            next += entry >> 28;
            bits.window <<= entry >> 24 & 0xF;
            bits.validbits -= static_cast<int>(entry >> 24 & 0xF);
            const std::uint32_t second = fast[bits.window >> (64 - fastbits)];
            if (second == 0)
                break;
            if constexpr (stores)
                std::memcpy(pending + (next - start), &second, sizeof second);
            next += second >> 28;
            bits.window <<= second >> 24 & 0xF;
            bits.validbits -= static_cast<int>(second >> 24 & 0xF);
        }
        if (next >= stop)
            break;
        if (next + fastcodes <= stop) {
            // One step of several codes. Bytes are taken early from the
            // block, never loaded early: a new block is loaded only on the
            // one-code path, when it would be.
            if (bits.validbits < fastbelow && wordleft(bits))
                takeword(bits);
            const std::uint32_t entry = fast[bits.window >> (64 - fastbits)];
            if (entry != 0 && bits.validbits >= fastbelow) {
                if constexpr (stores)
                    std::memcpy(pending + (next - start), &entry, sizeof entry);
                next += entry >> 28;
                const unsigned length = entry >> 24 & 0xF;
                bits.window <<= length;
                bits.validbits -= static_cast<int>(length);
                continue;
            }
        }
        const std::uint64_t index = bits.window >> 48;
        const unsigned slot = lookup[index];
        if (slot == 0 || index == syncprefix)
            break;
        if constexpr (stores)
            pending[next - start] = static_cast<std::uint8_t>((slot & 0xFF) ^ 0x80);
        ++next;
        const unsigned length = slot >> 8;
        bits.window <<= length;
        bits.validbits -= static_cast<int>(length);
        if (bits.validbits < refillbelow) {
            readable = refill(bits, reader);
            if (!readable)
                break;
        }
    }
    reader.registers = bits;
    column = next;
    return readable;
}

// A plain run; with `stores` each residual is added at target, which
// advances.
template <bool stores>
[[gnu::always_inline]] inline bool
decoderun(BitReader& reader, const std::uint16_t* lookup, const std::uint32_t* fast, bool vectors,
          std::uint8_t*& target, std::int64_t& column, std::int64_t stop)
{
    if constexpr (!stores) {
        return decodecodes<false>(reader, lookup, fast, nullptr, column, stop);
    } else {
        std::uint8_t pending[pendingsize + pendingslack];
        for (;;) {
            const std::int64_t from = column;
            const std::int64_t until = std::min(stop, from + pendingsize);
            const bool readable = decodecodes<true>(reader, lookup, fast, pending, column, until);
            addpending(target, pending, column - from, vectors);
            target += column - from;
            if (!readable || column < until || column == stop)
                return readable;
        }
    }
}

// Plain runs up to column `stop`, storing at target while
// lower <= column < upper: a run before the stored part, one over it and one
// after it, so that no run tests the column for its stores.
[[gnu::always_inline]] inline bool decoderuns(BitReader& reader, const std::uint16_t* lookup,
                                              const std::uint32_t* fast, bool vectors,
                                              std::uint8_t*& target, std::int64_t& column,
                                              std::int64_t stop, std::int64_t lower,
                                              std::int64_t upper)
{
    const std::int64_t before = std::min(stop, lower);
    if (column < before) {
        if (!decoderun<false>(reader, lookup, fast, vectors, target, column, before))
            return false;
        if (column < before)
            return true;
    }
    const std::int64_t stored = std::min(stop, upper);
    if (column < stored) {
        if (!decoderun<true>(reader, lookup, fast, vectors, target, column, stored))
            return false;
        if (column < stored)
            return true;
    }
    return decoderun<false>(reader, lookup, fast, vectors, target, column, stop);
}

// ----------------------------------------------------- residual decoding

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
    DecodePaths paths;
};

// Decodes the lines of a sequence into the planes. Returns true at the
// normal end, false when a sector could not be read. All state of the loop
// is local, so that it stays in registers.
bool decodelines(const Sequence& sequence, BitReader& reader)
{
    const int fullwidth = sequence.fullwidth;
    const int fullheight = sequence.fullheight;
    const int top = sequence.top;
    const int bottom = sequence.bottom;
    const bool seeksync = sequence.seeksync;
    const bool repair = sequence.repair;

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
    const bool vectors = sequence.paths.vectors;
    const std::uint32_t* fast = severalcodelookup(0, sequence.paths);

    if (!startsequence(reader, seeksync, repair, announce))
        return false;

    for (;;) {
        if (count < linelength) {
            std::int64_t column = count;
            const bool readable =
                decoderuns(reader, lookup, fast, vectors, target, column, linelength, lower, upper);
            count = static_cast<int>(column);
            if (!readable)
                return false;
        }
        if (issync(reader.registers.window)) {
            if (!consume(reader, 24))
                return false;
            const std::uint32_t header = head(reader.registers.window) >> 16;
            if (!consume(reader, 16))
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
                if (!recover(reader, repair, announce, count, linelength, ErrorCode::sequence2,
                             "Wrong line number %d, ignoring line\n", line))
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
                if (!syncsearch(reader))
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
            fast = severalcodelookup(channel, sequence.paths);
            havetarget = true;
            continue;
        }

        if (count > linelength) {
            if (!recover(reader, repair, announce, count, linelength, ErrorCode::sequence4,
                         "Missing synchron mark in %s line %d\n", channelnames[channel], line))
                return false;
            continue;
        }
        const std::uint16_t slot = lookup[reader.registers.window >> 48];
        if (slot == 0) {
            if (!recover(reader, repair, announce, count, linelength, ErrorCode::sequence5,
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
        if (!consume(reader, slot >> 8))
            return false;
    }
}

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
    DecodePaths paths;
};

// Decodes segments into the plane. Returns true when the region is done or
// decoding must stop, false when no more bytes came (the source tells why).
bool decodesegments(const Segments& segments, BitReader& reader)
{
    const int channel = segments.channel;
    const std::int64_t left = segments.left;
    const std::int64_t right = segments.right;
    const int top = segments.top;
    const int bottom = segments.bottom;
    const std::int64_t segmentlength = segments.segmentlength;
    const bool repair = segments.repair;
    const std::uint16_t* const lookup = codelookups[channel].slots;
    const std::uint32_t* const fast = severalcodelookup(channel, segments.paths);
    const bool vectors = segments.paths.vectors;

    bool announce = false;
    // Counts and columns are kept in 64 bits: segment number times segment
    // length comes from the data and may lie far outside the picture.
    std::int64_t count = 0;   // codes taken from the current segment
    std::int64_t column = 0;  // column of the next code
    bool havetarget = false;
    std::uint8_t* target = nullptr;
    int line = 0;

    if (!startsequence(reader, segments.seeksync, repair, announce))
        return false;

    for (;;) {
        // The last code of a segment goes through the loop below, which
        // decides what follows it.
        if (count + 1 < segmentlength) {
            const std::int64_t start = column;
            const bool readable = decoderuns(reader, lookup, fast, vectors, target, column,
                                             column + (segmentlength - 1 - count), left, right);
            count += column - start;
            if (!readable)
                return false;
        }
        if (issync(reader.registers.window)) {
            if (!consume(reader, 24))
                return false;
            const std::uint32_t header = head(reader.registers.window) >> 8;
            if (!consume(reader, 24))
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
                if (!syncsearch(reader))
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
                if (!syncsearch(reader))
                    return false;
                continue;
            }
            // Stores happen only while left <= column < right, and the
            // target stays column - left bytes into the row.
            target = planerow(segments.plane, line - top) + (column > left ? column - left : 0);
            havetarget = true;
            continue;
        }

        const std::uint16_t slot = lookup[reader.registers.window >> 48];
        if (slot == 0) {
            if (!recover(reader, repair, announce, count, segmentlength, ErrorCode::sequence5,
                         "Unable to decode %08x, ignoring rest of line\n",
                         static_cast<unsigned>(bytewiseregister(reader.registers))))
                return false;
            continue;
        }
        if (column >= left && column < right) {
            *target = clampedadd(*target, slot);
            ++target;
        }
        ++count;
        ++column;
        if (!consume(reader, slot >> 8))
            return false;
        if (count == segmentlength) {
            if (line >= bottom - 1 && column >= right)
                return true;  // the last needed segment of the last row
            if (!syncsearch(reader))
                return false;
        }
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
                               repair,
                               decodepaths()};
    ByteSource source = ByteSource::sectors();
    BitReader reader(source);
    if (decodelines(sequence, reader))
        return;
    if (!sequence.repair)
        report(ErrorCode::reading);
    std::fputs("Read error\n", stderr);
}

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
                               repair,
                               decodepaths()};
    ByteSource source = ByteSource::files(files);
    BitReader reader(source);
    if (decodesegments(segments, reader) || source.exhausted())
        return;
    if (!segments.repair)
        report(ErrorCode::reading);
    std::fputs("Read error\n", stderr);
}
