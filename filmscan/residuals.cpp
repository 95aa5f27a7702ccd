// Residual decoding: Huffman-coded lines of residuals (image pack) and
// segments of residuals (64Base extension files) are added, with clamping, to
// the interpolated planes of the next lower resolution.
//
// The residuals are Huffman codes, found one at a time through a lookup of
// the next 16 stream bits, or several at a time through a lookup of the next
// 14. Lines and segments start with a 24-bit sync mark followed by a header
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
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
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

// The several-code lookup (see FastLookup): its entries hold up to four
// codes, 0 sends the loop to the one-code path.
constexpr int fastbits = FastLookup::bits;
constexpr int fastcodes = FastLookup::codes;

// The several-code path needs this many valid bits, so that the codes of one
// entry never make the one-code path refill between them.
constexpr int fastbelow = refillbelow + fastbits;

// The block bytes left before the four steps of several codes of the
// decoding loop: takeword takes at most seven of them.
constexpr std::int64_t quadleft = wordbytes + 3;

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
constexpr int pendingslack = 8;  // a several-code store writes 8 bytes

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

#if defined(__x86_64__) && defined(__GNUC__)
// Thirty-two at a time in AVX2 registers, the rest as addpendingvectors
// does.
[[gnu::target("avx2")]] void addpendingwide(std::uint8_t* samples, const std::uint8_t* pending,
                                            std::int64_t count)
{
    std::int64_t i = 0;
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    for (; i + 32 <= count; i += 32) {
        const __m256i sample = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i));
        const __m256i biased = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pending + i));
        const __m256i up = _mm256_subs_epu8(biased, bias);
        const __m256i down = _mm256_subs_epu8(bias, biased);
        const __m256i result = _mm256_subs_epu8(_mm256_adds_epu8(sample, up), down);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + i), result);
    }
    addpendingvectors(samples + i, pending + i, count - i);
}
#else
constexpr PendingAdder addpendingwide = addpendingvectors;
#endif

// The forms of each fast-path level.
const KernelForms<PendingAdder> pendingadders = {addpendingplain, addpendingvectors,
                                                 addpendingwide};

// One code by the 16-bit lookup, its residual + 128 put at pending[done]
// with `stores`. False, taking nothing, for a code that is unknown or whose
// first 16 bits are all 1 (the only ones that can be a sync mark).
template <bool stores>
[[gnu::always_inline]] inline bool takecode(BitRegisters& bits, const std::uint16_t* lookup,
                                            std::uint8_t* pending, std::int64_t& done)
{
    constexpr std::uint64_t syncprefix = 0xFFFF;
    const std::uint64_t index = bits.window >> 48;
    const unsigned slot = lookup[index];
    if (slot == 0 || index == syncprefix)
        return false;
    if constexpr (stores)
        pending[done] = static_cast<std::uint8_t>((slot & 0xFF) ^ 0x80);
    ++done;
    const unsigned length = slot >> 8;
    bits.window <<= length;
    bits.validbits -= static_cast<int>(length);
    return true;
}

// The codes of one several-code entry: with `stores` its eight bytes go to
// pending[done], of which the first holds the residuals. An empty entry
// takes nothing.
template <bool stores>
[[gnu::always_inline]] inline void takeentry(std::uint64_t entry, BitRegisters& bits,
                                             std::uint8_t* pending, std::int64_t& done)
{
    static_assert(clampbias == 0x80);
    if constexpr (stores)
        std::memcpy(pending + done, &entry, sizeof entry);
    done += FastLookup::count(entry);
    const unsigned length = FastLookup::length(entry);
    bits.window <<= length;
    bits.validbits -= static_cast<int>(length);
}

// takeentry for the rounds of the decoding loop, which keep in `tally` both
// the codes taken (from bit 8 up) and the bits taken since the window was
// last topped up (the low byte): the entry's length and number are added to
// it as one. The window's valid bits are brought up to date once a round.
template <bool stores>
[[gnu::always_inline]] inline void takeentrytallied(std::uint64_t entry, std::uint64_t& window,
                                                    std::uint8_t* pending, std::uint64_t& tally)
{
    if constexpr (stores)
        std::memcpy(pending + (tally >> 8), &entry, sizeof entry);
    const std::uint64_t lengthandcount = FastLookup::lengthandcount(entry);
    window <<= lengthandcount & 63;  // the length, below 64
    tally += lengthandcount;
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
//
// The plain form: one code at a time.
template <bool stores>
[[gnu::always_inline]] inline bool decodeonebyone(BitReader& reader, const std::uint16_t* lookup,
                                                  std::uint8_t* pending, std::int64_t& column,
                                                  std::int64_t stop)
{
    BitRegisters bits = reader.registers;
    const std::int64_t count = stop - column;
    std::int64_t done = 0;
    bool readable = true;
    while (done < count && takecode<stores>(bits, lookup, pending, done)) {
        if (bits.validbits < refillbelow) {
            readable = refill(bits, reader);
            if (!readable)
                break;
        }
    }
    reader.registers = bits;
    column += done;
    return readable;
}

// The fast form: several codes a lookup where the lookup decides them.
template <bool stores>
[[gnu::always_inline]] inline bool decodeseveral(BitReader& reader, const std::uint16_t* lookup,
                                                 const std::uint64_t* fast, std::uint8_t* pending,
                                                 std::int64_t& column, std::int64_t stop)
{
    BitRegisters bits = reader.registers;
    const std::int64_t count = stop - column;
    std::int64_t done = 0;
    bool readable = true;
    while (done < count) {
        // Four steps of several codes each, after the window has been
        // topped up from the block to 56..63 bits: each step finds the
        // fastbits bits it looks up in the window. The bytes the loop leaves
        // in the block then bring the window back to 25 bits without a new
        // block, so that a reader taking one byte at a time would have loaded
        // none either. When an entry is empty so is the next, looked up by
        // the same bits, and the last tells.
        // The rounds of four steps: as many as the block bytes left are sure
        // to allow, counted before they start (a round takes at most
        // wordbytes - 1 bytes; a count by eight is cheaper and smaller), and
        // while 4 * fastcodes codes are left, which the tally tells.
        static_assert(56 - 3 * fastbits >= fastbits);
        static_assert(56 - 4 * fastbits + 8 * (quadleft - wordbytes + 1) >= refillbelow);
        const std::int64_t bytesleft = bits.end - bits.position;
        const std::int64_t blockrounds = bytesleft < quadleft ? 0 : (bytesleft - quadleft) / 8 + 1;
        static_assert(4 * fastbits < 256);
        std::uint64_t tally = static_cast<std::uint64_t>(done) << 8;
        const std::int64_t tallylimit = (count - 4 * fastcodes) * 256 + 255;
        for (std::int64_t rounds = blockrounds;
             rounds > 0 && static_cast<std::int64_t>(tally) <= tallylimit; --rounds) {
            bits.validbits -= static_cast<int>(tally & 0xFF);
            tally &= ~std::uint64_t{0xFF};
            takeword(bits);
            std::uint64_t entry = fast[bits.window >> (64 - fastbits)];
            takeentrytallied<stores>(entry, bits.window, pending, tally);
            entry = fast[bits.window >> (64 - fastbits)];
            takeentrytallied<stores>(entry, bits.window, pending, tally);
            entry = fast[bits.window >> (64 - fastbits)];
            takeentrytallied<stores>(entry, bits.window, pending, tally);
            entry = fast[bits.window >> (64 - fastbits)];
            takeentrytallied<stores>(entry, bits.window, pending, tally);
            if (entry == 0)
                break;
        }
        bits.validbits -= static_cast<int>(tally & 0xFF);
        done = static_cast<std::int64_t>(tally >> 8);
        if (bits.validbits < refillbelow) {
            readable = refill(bits, reader);
            if (!readable)
                break;
        }
        if (done >= count)
            break;
        if (done + fastcodes <= count) {
            // One step of several codes. Bytes are taken early from the
            // block, never loaded early: a new block is loaded only on the
            // one-code path, when it would be.
            if (bits.validbits < fastbelow && wordleft(bits))
                takeword(bits);
            const std::uint64_t entry = fast[bits.window >> (64 - fastbits)];
            if (entry != 0 && bits.validbits >= fastbelow) {
                takeentry<stores>(entry, bits, pending, done);
                continue;
            }
        }
        if (!takecode<stores>(bits, lookup, pending, done))
            break;
        if (bits.validbits < refillbelow) {
            readable = refill(bits, reader);
            if (!readable)
                break;
        }
    }
    reader.registers = bits;
    column += done;
    return readable;
}

// Either form, as the lookup says: none for the plain one.
template <bool stores>
[[gnu::always_inline]] inline bool decodecodes(BitReader& reader, const std::uint16_t* lookup,
                                               const std::uint64_t* fast, std::uint8_t* pending,
                                               std::int64_t& column, std::int64_t stop)
{
    if (fast == nullptr)
        return decodeonebyone<stores>(reader, lookup, pending, column, stop);
    return decodeseveral<stores>(reader, lookup, fast, pending, column, stop);
}

// A plain run; with `stores` each residual is added at target, which
// advances.
template <bool stores>
[[gnu::always_inline]] inline bool
decoderun(BitReader& reader, const std::uint16_t* lookup, const std::uint64_t* fast,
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

// The fast paths of one decode call, chosen once when it starts: the
// several-code lookup with the reader that takes bytes several at a time,
// and the form of the adding of a run's residuals. Without them every code
// takes the one-code path and the reader takes one byte at a time.
struct DecodePaths {
    bool severalcodes;
    PendingAdder addpending;
};

DecodePaths decodepaths()
{
    return {pm_fastpaths() >= PM_PATHS_BASELINE, kernelfor(pendingadders)};
}

// The several-code lookup a channel decodes with; none for the plain form.
const std::uint64_t* severalcodelookup(const HuffmanTables::Lookups& lookups, int channel,
                                       const DecodePaths& paths)
{
    return paths.severalcodes ? lookups.several[channel].entries : nullptr;
}

// Plain runs up to column `stop`, storing at target while
// lower <= column < upper: a run before the stored part, one over it and one
// after it, so that no run tests the column for its stores.
[[gnu::always_inline]] inline bool decoderuns(BitReader& reader, const std::uint16_t* lookup,
                                              const std::uint64_t* fast, const DecodePaths& paths,
                                              std::uint8_t*& target, std::int64_t& column,
                                              std::int64_t stop, std::int64_t lower,
                                              std::int64_t upper)
{
    const std::int64_t before = std::min(stop, lower);
    if (column < before) {
        if (!decoderun<false>(reader, lookup, fast, paths.addpending, target, column, before))
            return false;
        if (column < before)
            return true;
    }
    const std::int64_t stored = std::min(stop, upper);
    if (column < stored) {
        if (!decoderun<true>(reader, lookup, fast, paths.addpending, target, column, stored))
            return false;
        if (column < stored)
            return true;
    }
    return decoderun<false>(reader, lookup, fast, paths.addpending, target, column, stop);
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
    const std::uint64_t* fast = severalcodelookup(lookups, unit.channel, paths);

    if (!startsequence(reader, seeksync, repair, announce))
        return false;

    for (;;) {
        // With segments the last code goes through the loop below, which
        // decides what follows it.
        const std::int64_t runend = unit.first + unit.length - (Format::searchafterlast ? 1 : 0);
        if (column < runend && !decoderuns(reader, lookup, fast, paths, target, column, runend,
                                           unit.lower, unit.upper))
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
    const DecodePaths paths = decodepaths();
    BitReader reader(source, !paths.severalcodes);
    if (decodesequence(format, *tables.lookups, reader, paths, seeksync, repair) ||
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
