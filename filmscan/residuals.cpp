// Residual decoding: Huffman-coded lines of residuals (image pack) and
// segments of residuals (64Base extension files) are added, with clamping, to
// the interpolated planes of the next lower resolution.
//
// The residuals are Huffman codes, found one at a time through a lookup of
// the next 16 stream bits, or several at a time through a lookup of the next
// 12. Lines and segments start with a 24-bit sync mark followed by a header
// naming their row.
#include "residuals.h"

#include "bitreader.h"
#include "format.h"
#include "geometry.h"
#include "packlayout.h"
#include "planes.h"
#include "reporter.h"
#include "scaledgeometry.h"
#include "streams.h"
#include "vectors.h"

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

constexpr int channelcount = huffmanchannels;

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

// The repair step for damage in a sequence. Without repair the error code
// ends the run through the reporter. With repair the message is printed and
// the stream is searched for the next sync mark, whose header will be
// announced; the caller counts the current line (or segment) as complete.
// Returns false when the input fails during the search.
[[gnu::format(printf, 5, 6)]] bool recover(BitReader& reader, bool repair, bool& announce,
                                           ErrorCode code, const char* format, ...)
{
    if (!repair)
        report(code);
    std::va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    if (!syncsearch(reader))
        return false;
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
    return recover(reader, repair, announce, ErrorCode::sequence6,
                   "Image does not start with synchron mark, seeking...\n");
}

// The residuals of a stored run wait in a buffer, each + 128, and are added to
// the row in one pass when the run ends: the decoding loop then makes one
// store per several codes.
constexpr std::int64_t pendingsize = 4096;
constexpr int pendingslack = 4;  // a several-code store writes 4 bytes

using SampleVector = std::uint8_t __attribute__((vector_size(16)));

// Adds samples[i] + pending[i] - 128, clamped to 0..255, for i < count.
using PendingAdder = void (*)(std::uint8_t* samples, const std::uint8_t* pending,
                              std::int64_t count);

void addpendingplain(std::uint8_t* samples, const std::uint8_t* pending, std::int64_t count)
{
    for (std::int64_t i = 0; i < count; ++i)
        samples[i] = clamptable[samples[i] + pending[i]];
}

// Sixteen at a time, the rest one by one.
void addpendingvectors(std::uint8_t* samples, const std::uint8_t* pending, std::int64_t count)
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
    addpendingplain(samples + i, pending + i, count - i);
}

// The forms of each fast-path level; the wider vectors have none of their own.
const KernelForms<PendingAdder> pendingadders = {addpendingplain, addpendingvectors,
                                                 addpendingvectors};

// The fast paths of one decode call, chosen once when it starts: the
// several-code lookup and the form of the adding of a run's residuals.
// Without the lookup every code takes the one-code path, as an all-zero
// several-code lookup makes it.
struct DecodePaths {
    bool severalcodes;
    PendingAdder addpending;
};

DecodePaths decodepaths()
{
    return {pm_fastpaths() >= PM_PATHS_BASELINE, kernelfor(pendingadders)};
}

const FastLookup nofastlookup{};

// The several-code lookup a channel decodes with.
const std::uint32_t* severalcodelookup(const HuffmanTables::Lookups& lookups, int channel,
                                       const DecodePaths& paths)
{
    return paths.severalcodes ? lookups.several[channel].entries : nofastlookup.entries;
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
decoderun(BitReader& reader, const std::uint16_t* lookup, const std::uint32_t* fast,
          PendingAdder addpending, std::uint8_t*& target, std::int64_t& column, std::int64_t stop)
{
    if constexpr (!stores) {
        return decodecodes<false>(reader, lookup, fast, nullptr, column, stop);
    } else {
        std::uint8_t pending[pendingsize + pendingslack];
        for (;;) {
            const std::int64_t from = column;
            const std::int64_t until = std::min(stop, from + pendingsize);
            const bool readable = decodecodes<true>(reader, lookup, fast, pending, column, until);
            addpending(target, pending, column - from);
            target += column - from;
            if (!readable || column < until || column >= stop)
                return readable;
        }
    }
}

// Plain runs up to column `stop`, storing at target while
// lower <= column < upper: a run before the stored part, one over it and one
// after it, so that no run tests the column for its stores.
[[gnu::always_inline]] inline bool decoderuns(BitReader& reader, const std::uint16_t* lookup,
                                              const std::uint32_t* fast, PendingAdder addpending,
                                              std::uint8_t*& target, std::int64_t& column,
                                              std::int64_t stop, std::int64_t lower,
                                              std::int64_t upper)
{
    const std::int64_t before = std::min(stop, lower);
    if (column < before) {
        if (!decoderun<false>(reader, lookup, fast, addpending, target, column, before))
            return false;
        if (column < before)
            return true;
    }
    const std::int64_t stored = std::min(stop, upper);
    if (column < stored) {
        if (!decoderun<true>(reader, lookup, fast, addpending, target, column, stored))
            return false;
        if (column < stored)
            return true;
    }
    return decoderun<false>(reader, lookup, fast, addpending, target, column, stop);
}

// ------------------------------------------------- lines and segments

// What the loop does with the unit of codes (a line or a segment) that a
// header starts.
enum class Action {
    decode,     // add its codes to its row
    skip,       // search past it for the next sync mark
    finish,     // the sequence is done
    foreign,    // a segment of another channel: the sequence is done
    wrongline,  // a line number above the full height
};

// A unit of codes as its header and its format place it.
struct Unit {
    Action action = Action::skip;
    int line = 0;
    // The header ends the unit before it, whose length is then checked.
    bool closeslast = true;
    // A luma line tagged 1, decoded as luma.
    bool abnormaltag = false;
    // A fault that ends the run whatever the repair setting.
    ErrorCode fault = ErrorCode::none;
    int channel = 0;
    std::uint8_t* row = nullptr;  // the plane row of the region the codes go to
    std::int64_t first = 0;       // the column of the unit's first code
    std::int64_t length = 0;      // its number of codes
    std::int64_t lower = 0;       // the columns stored: lower <= column < upper
    std::int64_t upper = 0;
};

// The lines of an image pack sequence: a 16-bit header of tag (0 luma, 2 and
// 3 chroma), line number and a spare bit; a line's codes are followed by the
// next sync mark. A chroma line carries the luma row number of its row pair.
struct Lines {
    static constexpr int headerbits = 16;
    static constexpr bool searchafterlast = false;
    static constexpr bool showsundecodable = false;

    int fullwidth;
    int fullheight;
    int left;
    int right;
    int top;
    int bottom;
    Plane* planes[channelcount];  // absent ones null
    bool seeksync;

    Unit startunit() const { return Unit{}; }

    Unit place(std::uint32_t header) const
    {
        int tag = static_cast<int>(header >> 14);
        Unit unit;
        unit.line = static_cast<int>(header >> 1 & 0x1FFF);
        if (unit.line == fullheight) {
            unit.action = Action::finish;
            return unit;
        }
        if (unit.line > fullheight) {
            unit.action = Action::wrongline;
            return unit;
        }
        if (tag == 1) {
            unit.abnormaltag = true;
            tag = 0;
        }
        unit.channel = tag == 0 ? 0 : tag - 1;
        unit.length = tag == 0 ? fullwidth : fullwidth / 2;
        Plane* const plane = planes[unit.channel];
        if (!plane) {
            if (tag != 0) {
                unit.action = Action::finish;  // no chroma wanted: nothing more to decode
                return unit;
            }
            if (!seeksync)
                unit.fault = ErrorCode::sequence7;
        }
        if (!plane || unit.line < top || unit.line >= bottom) {
            unit.action = Action::skip;
            return unit;
        }
        unit.action = Action::decode;
        const int scale = tag == 0 ? 1 : 2;
        unit.row = planerow(plane, (unit.line - top) / scale);
        unit.lower = left / scale;
        unit.upper = right / scale;
        return unit;
    }
};

// The segments of one channel in the 64Base extension files: a 24-bit header
// of channel, line, segment number and a spare bit; a segment's codes lie at
// columns from the segment number times the segment length on, and after its
// last code the next sync mark is searched for.
struct Segments {
    static constexpr int headerbits = 24;
    static constexpr bool searchafterlast = true;
    static constexpr bool showsundecodable = true;

    int channel;
    Plane* plane;
    // Counts and columns are kept in 64 bits: segment number times segment
    // length comes from the data and may lie far outside the picture.
    std::int64_t left;
    std::int64_t right;
    int top;
    int bottom;
    std::int64_t segmentlength;
    std::int64_t basecolumn;  // first column of segment 0 at the plane's resolution

    Unit startunit() const
    {
        Unit unit;
        unit.channel = channel;
        unit.length = segmentlength;
        unit.lower = left;
        unit.upper = right;
        return unit;
    }

    Unit place(std::uint32_t header) const
    {
        Unit unit = startunit();
        if (static_cast<int>(header >> 20) != channel) {
            unit.action = Action::foreign;
            return unit;
        }
        unit.line = static_cast<int>(header >> 6 & 0x3FFF);
        const int segment = static_cast<int>(header >> 1 & 0x1F);
        unit.closeslast = unit.line >= top && unit.line < bottom;
        if (unit.line < top) {
            unit.action = Action::skip;
            return unit;
        }
        if (unit.line >= bottom) {
            unit.action = Action::finish;
            return unit;
        }
        unit.first = basecolumn + segment * segmentlength;
        if (unit.first >= right || unit.first + segmentlength < left) {
            unit.action = Action::skip;
            return unit;
        }
        unit.action = Action::decode;
        unit.row = planerow(plane, unit.line - top);
        return unit;
    }

    // The last code of the last segment the region needs.
    bool lastneeded(int line, std::int64_t column) const
    {
        return line >= bottom - 1 && column >= right;
    }
};

// Decodes the lines or segments of a sequence into the planes. Returns true
// at the normal end, false when the input failed (the source tells whether
// it ended). Every rule for damage lives here once; the format says what a
// header means and where its codes go. The state of the loop is local, so
// that it stays in registers.
template <typename Format>
bool decodesequence(const Format& format, const HuffmanTables::Lookups& lookups, BitReader& reader,
                    const DecodePaths& paths, bool seeksync, bool repair)
{
    bool announce = false;  // the next header follows a recovery search
    bool havetarget = false;
    Unit unit = format.startunit();    // the unit being decoded
    std::int64_t column = unit.first;  // the column of its next code
    std::uint8_t* target = nullptr;    // where the next stored code goes
    int line = 0;                      // of the last header
    const std::uint16_t* lookup = lookups.codes[unit.channel].slots;
    const std::uint32_t* fast = severalcodelookup(lookups, unit.channel, paths);

    if (!startsequence(reader, seeksync, repair, announce))
        return false;

    for (;;) {
        // With segments the last code goes through the loop below, which
        // decides what follows it.
        const std::int64_t runend = unit.first + unit.length - (Format::searchafterlast ? 1 : 0);
        if (column < runend && !decoderuns(reader, lookup, fast, paths.addpending, target, column,
                                           runend, unit.lower, unit.upper))
            return false;

        if (issync(reader.registers.window)) {
            if (!consume(reader, 24))
                return false;
            const std::uint32_t header = head(reader.registers.window) >> (32 - Format::headerbits);
            if (!consume(reader, Format::headerbits))
                return false;
            const Unit next = format.place(header);
            if (next.action == Action::foreign) {
                std::fputs("Falsches Segment\n", stderr);
                return true;
            }
            line = next.line;
            if (announce) {
                std::fprintf(stderr, "Synchron mark found Line %d\n", line);
                announce = false;
            }
            const std::int64_t count = column - unit.first;
            if (next.closeslast && havetarget && count != unit.length) {
                if (!repair)
                    report(ErrorCode::sequence1);
                std::fprintf(stderr, "Line %d in %s : wrong length of last line (%d)\n", line,
                             channelnames[unit.channel], static_cast<int>(count));
            }
            if (next.abnormaltag) {
                if (!repair)
                    report(ErrorCode::sequence3);
                std::fprintf(stderr, "Abnormal line tag in %d, interpreting as Luma tag\n", line);
            }
            report(next.fault);
            switch (next.action) {
            case Action::finish:
            case Action::foreign:
                return true;
            case Action::wrongline:
                if (!recover(reader, repair, announce, ErrorCode::sequence2,
                             "Wrong line number %d, ignoring line\n", line))
                    return false;
                column = unit.first + unit.length;
                break;
            case Action::skip:
                // Only the length of the unit passed over counts: the codes
                // still go where the last decoded unit sent them.
                unit.first = next.first;
                unit.length = next.length;
                column = unit.first + unit.length;
                if (!syncsearch(reader))
                    return false;
                break;
            case Action::decode:
                unit = next;
                column = unit.first;
                // Stores happen only while lower <= column < upper, and the
                // target stays column - lower bytes into the row.
                target = unit.row + (unit.first > unit.lower ? unit.first - unit.lower : 0);
                lookup = lookups.codes[unit.channel].slots;
                fast = severalcodelookup(lookups, unit.channel, paths);
                havetarget = true;
                break;
            }
            continue;
        }

        // A line's codes must be followed by a sync mark.
        if (!Format::searchafterlast && column - unit.first > unit.length) {
            if (!recover(reader, repair, announce, ErrorCode::sequence4,
                         "Missing synchron mark in %s line %d\n", channelnames[unit.channel], line))
                return false;
            column = unit.first + unit.length;
            continue;
        }
        // One code, as the runs leave it: a possible sync mark that is none,
        // a code after the unit's last, or none at all.
        const std::uint16_t slot = lookup[reader.registers.window >> 48];
        if (slot == 0) {
            const bool searched =
                Format::showsundecodable
                    ? recover(reader, repair, announce, ErrorCode::sequence5,
                              "Unable to decode %08x, ignoring rest of line\n",
                              static_cast<unsigned>(bytewiseregister(reader.registers)))
                    : recover(reader, repair, announce, ErrorCode::sequence5,
                              "Unable to decode, ignoring rest of line\n");
            if (!searched)
                return false;
            column = unit.first + unit.length;
            continue;
        }
        if (column >= unit.lower && column < unit.upper) {
            *target = clampedadd(*target, slot);
            ++target;
        }
        ++column;
        if (!consume(reader, slot >> 8))
            return false;
        if constexpr (Format::searchafterlast) {
            if (column - unit.first == unit.length) {
                if (format.lastneeded(line, column))
                    return true;
                if (!syncsearch(reader))
                    return false;
            }
        }
    }
}

// The start of a decode call: the checks of the tables and the region, the
// trace line, and the region at the resolution of the stored data.
ScaledGeometry startdecode(const char* name, const HuffmanTables& tables,
                           const ImageGeometry& geometry, int step)
{
    if (!tables.lookups)
        report(ErrorCode::internal);
    trace(name);
    const ScaledGeometry scaled = scalegeometry(geometry, step);
    checkeven(scaled);
    return scaled;
}

// Decodes the sequence in `source` with the tables' lookups. A sequence that
// stopped because the input failed, not because the files ended, is a read
// error, reported or with repair noted.
template <typename Format>
[[gnu::always_inline]] inline void runsequence(const Format& format, const HuffmanTables& tables,
                                               ByteSource& source, bool seeksync, bool repair)
{
    BitReader reader(source);
    if (decodesequence(format, *tables.lookups, reader, decodepaths(), seeksync, repair) ||
        source.exhausted())
        return;
    if (!repair)
        report(ErrorCode::reading);
    std::fputs("Read error\n", stderr);
}

}  // namespace

void decode(Input& input, const HuffmanTables& tables, const ImageGeometry& geometry, int step,
            Plane* lumaplane, Plane* chroma1plane, Plane* chroma2plane, int seeksync, bool repair)
{
    const ScaledGeometry scaled = startdecode("decode", tables, geometry, step);
    if (lumaplane && !planeis(lumaplane, scaled.width, scaled.height))
        report(ErrorCode::internal);
    if (chroma1plane && !planeis(chroma1plane, scaled.width / 2, scaled.height / 2))
        report(ErrorCode::internal);
    if (chroma2plane && !planeis(chroma2plane, scaled.width / 2, scaled.height / 2))
        report(ErrorCode::internal);

    const Lines lines = {scaled.fullwidth,
                         scaled.fullheight,
                         scaled.left,
                         scaled.left + scaled.width,
                         scaled.top,
                         scaled.top + scaled.height,
                         {lumaplane, chroma1plane, chroma2plane},
                         seeksync != 0};
    ByteSource source = ByteSource::sectors(input);
    runsequence(lines, tables, source, seeksync != 0, repair);
}

void decodex(std::FILE* const* files, const HuffmanTables& tables, int channel,
             const packlayout::ChannelDescriptor& descriptor, const ImageGeometry& geometry,
             int step, Plane* plane, int seeksync, bool repair)
{
    if (channel < 0 || channel >= channelcount)
        report(ErrorCode::internal);
    const ScaledGeometry scaled = startdecode("decodex", tables, geometry, step);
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
                               channel == 0 ? descriptor.basecolumn : descriptor.basecolumn / 2};
    ByteSource source = ByteSource::files(files);
    runsequence(segments, tables, source, seeksync != 0, repair);
}
