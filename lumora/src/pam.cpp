// PAM: the P7 header of keyword lines, and the tuple-row calls, which read
// every format from P1 to P7 and write the family of the record's format.
// Through these calls a PBM is depth 1, maxval 1, "BLACKANDWHITE", with
// sample 0 for black and 1 for white.
#include "internal.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Longest header line taken on; a tuple type needs at most 255 characters.
constexpr std::size_t maxheaderline = 1024;
constexpr std::size_t tupletypesize = sizeof(pam::tuple_type);

// Reads one header line without its line end; false at the end of the file.
bool readline(std::FILE* stream, char* line)
{
    std::size_t length = 0;
    int c;
    while ((c = std::getc(stream)) != EOF && c != '\n') {
        if (length + 1 >= maxheaderline)
            pm_error("PAM header line longer than %zu characters", maxheaderline - 1);
        line[length++] = static_cast<char>(c);
    }
    if (c == EOF && std::ferror(stream))
        pm_error("error reading the PAM header: %s", std::strerror(errno));
    line[length] = '\0';
    if (length > 0 && line[length - 1] == '\r')
        line[length - 1] = '\0';
    return c != EOF || length > 0;
}

int parsevalue(const char* keyword, const char* text, long limit)
{
    while (lumora::iswhite(*text))
        ++text;
    if (*text < '0' || *text > '9')
        pm_error("PAM header: the %s line has no number", keyword);
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > limit)
            pm_error("PAM header: the %s value is too large (more than %ld)", keyword, limit);
    }
    while (lumora::iswhite(*text))
        ++text;
    if (*text != '\0')
        pm_error("PAM header: junk after the %s value", keyword);
    return static_cast<int>(value);
}

void readpamheader(std::FILE* stream, pam* record)
{
    char line[maxheaderline];
    // The rest of the magic number's line must be empty.
    if (!readline(stream, line))
        pm_error("unexpected end of file in the PAM header");
    for (const char* c = line; *c; ++c)
        if (!lumora::iswhite(*c))
            pm_error("PAM header: junk after the magic number");
    long width = -1, height = -1, depth = -1, maxval = -1;
    std::size_t typelength = 0;
    record->tuple_type[0] = '\0';
    for (;;) {
        if (!readline(stream, line))
            pm_error("unexpected end of file in the PAM header (no ENDHDR line)");
        char* word = line;
        while (lumora::iswhite(*word))
            ++word;
        if (*word == '\0' || *word == '#')
            continue;
        char* rest = word;
        while (*rest && !lumora::iswhite(*rest))
            ++rest;
        if (*rest)
            *rest++ = '\0';
        if (std::strcmp(word, "ENDHDR") == 0)
            break;
        if (std::strcmp(word, "WIDTH") == 0)
            width = parsevalue(word, rest, INT_MAX);
        else if (std::strcmp(word, "HEIGHT") == 0)
            height = parsevalue(word, rest, INT_MAX);
        else if (std::strcmp(word, "DEPTH") == 0)
            depth = parsevalue(word, rest, INT_MAX);
        else if (std::strcmp(word, "MAXVAL") == 0)
            maxval = parsevalue(word, rest, PNM_OVERALLMAXVAL);
        else if (std::strcmp(word, "TUPLTYPE") == 0) {
            // Several TUPLTYPE lines join with a blank between them.
            while (lumora::iswhite(*rest))
                ++rest;
            std::size_t end = std::strlen(rest);
            while (end > 0 && lumora::iswhite(rest[end - 1]))
                rest[--end] = '\0';
            const std::size_t added = end + (typelength > 0 ? 1 : 0);
            if (typelength + added >= tupletypesize)
                pm_error("PAM header: tuple type longer than %zu characters", tupletypesize - 1);
            if (typelength > 0)
                record->tuple_type[typelength++] = ' ';
            std::memcpy(record->tuple_type + typelength, rest, end + 1);
            typelength += end;
        } else
            pm_error("PAM header: unrecognized header line starting with '%.40s'", word);
    }
    const struct {
        const char* name;
        long value;
    } required[] = {{"WIDTH", width}, {"HEIGHT", height}, {"DEPTH", depth}, {"MAXVAL", maxval}};
    for (const auto& field : required)
        if (field.value < 0)
            pm_error("PAM header: no %s line", field.name);
    record->width = static_cast<int>(width);
    record->height = static_cast<int>(height);
    record->depth = static_cast<int>(depth);
    record->maxval = static_cast<sample>(maxval);
}

// The depth a row of this family carries in the file.
int filedepth(const pam* record, int family)
{
    switch (family) {
    case PBM_FORMAT:
    case PGM_FORMAT:
        return 1;
    case PPM_FORMAT:
        return 3;
    case PAM_FORMAT:
        return record->depth;
    default:
        pm_error("invalid format code 0x%04x in the PAM record",
                 static_cast<unsigned>(record->format));
    }
}

// The record must describe an image the row calls can handle, and its row
// must hold the samples of its family.
int checkedrecord(const pam* record)
{
    const int family = pnm_formattype(record->format);
    const int depth = filedepth(record, family);
    lumora::checkimagesize(record->width, record->height, record->depth, record->maxval);
    if (record->depth < depth)
        pm_error("a %s image needs depth %d, but the PAM record has depth %d",
                 family == PPM_FORMAT ? "PPM" : "PAM", depth, record->depth);
    return family;
}

// True when the first `depth` samples of every tuple lie one after another
// in memory, as in a row from pnm_allocpamrow of the same depth: the row is
// then one run of samples, read and written without a copy. The addresses
// are compared 32 columns a step, against the address each should have, in
// the vector forms; each returns the number of leading columns found in
// place (a column out of place stops it early, in the step that holds it).
#if defined(__x86_64__) && defined(__GNUC__)
// Four addresses to an AVX2 register.
__attribute__((target("avx2"))) std::size_t
inplacecolumnsavx2(const tuple* row, std::size_t cols, std::uintptr_t first, std::uintptr_t stride)
{
    __m256i expected = _mm256_set_epi64x(
        static_cast<long long>(first + 3 * stride), static_cast<long long>(first + 2 * stride),
        static_cast<long long>(first + stride), static_cast<long long>(first));
    const __m256i step = _mm256_set1_epi64x(static_cast<long long>(4 * stride));
    std::size_t col = 0;
    for (; col + 32 <= cols; col += 32) {
        __m256i apart = _mm256_setzero_si256();
        for (std::size_t k = 0; k < 32; k += 4) {
            const __m256i four =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + col + k));
            apart = _mm256_or_si256(apart, _mm256_xor_si256(four, expected));
            expected = _mm256_add_epi64(expected, step);
        }
        if (!_mm256_testz_si256(apart, apart))
            break;
    }
    return col;
}
#endif

#if defined(__SSE2__)
// Two addresses to an SSE2 register.
std::size_t inplacecolumnssse2(const tuple* row, std::size_t cols, std::uintptr_t first,
                               std::uintptr_t stride)
{
    static_assert(sizeof(tuple) == 8);
    __m128i expected =
        _mm_set_epi64x(static_cast<long long>(first + stride), static_cast<long long>(first));
    const __m128i step = _mm_set1_epi64x(static_cast<long long>(2 * stride));
    std::size_t col = 0;
    for (; col + 32 <= cols; col += 32) {
        __m128i apart = _mm_setzero_si128();
        for (std::size_t k = 0; k < 32; k += 2) {
            const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + col + k));
            apart = _mm_or_si128(apart, _mm_xor_si128(pair, expected));
            expected = _mm_add_epi64(expected, step);
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(apart, _mm_setzero_si128())) != 0xffff)
            break;
    }
    return col;
}
#endif

// The plain form checks no column ahead of the loop below.
std::size_t inplacecolumnsplain(const tuple*, std::size_t, std::uintptr_t, std::uintptr_t)
{
    return 0;
}

using InPlaceColumns = std::size_t (*)(const tuple* row, std::size_t cols, std::uintptr_t first,
                                       std::uintptr_t stride);

#if defined(__SSE2__)
constexpr InPlaceColumns inplacecolumnsbaseline = inplacecolumnssse2;
#else
constexpr InPlaceColumns inplacecolumnsbaseline = inplacecolumnsplain;
#endif

const lumora::KernelForms<InPlaceColumns> inplacecolumns = {
    inplacecolumnsplain,
    inplacecolumnsbaseline,
#if defined(__x86_64__) && defined(__GNUC__)
    inplacecolumnsavx2,
#else
    inplacecolumnsbaseline,
#endif
};

bool consecutive(const tuple* row, std::size_t cols, std::size_t depth)
{
    const std::uintptr_t stride = depth * sizeof(sample);
    const auto address = [row](std::size_t col) { return std::bit_cast<std::uintptr_t>(row[col]); };
    const std::uintptr_t first = address(0);
    // A row laid out for another depth shows at its last tuple already.
    if (address(cols - 1) - first != (cols - 1) * stride)
        return false;
    // The columns past those found in place are checked one by one: the
    // column that stopped a vector form is found again there.
    for (std::size_t col = lumora::kernelfor(inplacecolumns)(row, cols, first, stride); col < cols;
         ++col)
        if (address(col) != first + col * stride)
            return false;
    return true;
}

// The samples of a raw row into the tuples of a row of any layout, one or
// two bytes (big-endian) per sample; returns the OR of the samples.
// `fixeddepth` is the depth when known at compile time, 0 otherwise.
template <int bytewidth, std::size_t fixeddepth>
sample scatterbytes(const unsigned char* bytes, std::size_t cols, std::size_t depth, tuple* row)
{
    if constexpr (fixeddepth != 0)
        depth = fixeddepth;
    sample highest = 0;
    for (std::size_t col = 0; col < cols; ++col) {
        const unsigned char* from = bytes + col * depth * bytewidth;
        sample* to = row[col];
        for (std::size_t plane = 0; plane < depth; ++plane) {
            sample value;
            if constexpr (bytewidth == 1)
                value = from[plane];
            else
                value = static_cast<sample>(from[2 * plane] << 8 | from[2 * plane + 1]);
            to[plane] = value;
            highest |= value;
        }
    }
    return highest;
}

template <int bytewidth>
sample scatterbytes(const unsigned char* bytes, std::size_t cols, std::size_t depth, tuple* row)
{
    switch (depth) {
    case 1:
        return scatterbytes<bytewidth, 1>(bytes, cols, depth, row);
    case 2:
        return scatterbytes<bytewidth, 2>(bytes, cols, depth, row);
    case 3:
        return scatterbytes<bytewidth, 3>(bytes, cols, depth, row);
    case 4:
        return scatterbytes<bytewidth, 4>(bytes, cols, depth, row);
    default:
        return scatterbytes<bytewidth, 0>(bytes, cols, depth, row);
    }
}

}  // namespace

void pnm_readpaminit(std::FILE* stream, struct pam* pamP, int size)
{
    constexpr int minimumsize = offsetof(pam, bytes_per_sample);
    if (size < minimumsize)
        pm_error("PAM record of %d bytes is too small (at least %d needed)", size, minimumsize);
    pam record{};
    record.size = size;
    record.len =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), sizeof(pam)));
    record.file = stream;
    record.format = lumora::readmagic(stream);
    const int family = pnm_formattype(record.format);
    record.plainformat = family != PAM_FORMAT && record.format <= PPM_FORMAT;
    if (family == PAM_FORMAT) {
        readpamheader(stream, &record);
        lumora::checkimagesize(record.width, record.height, record.depth, record.maxval);
        lumora::announceimage(stream, record.format, record.width, record.height, record.depth,
                              record.maxval);
    } else {
        lumora::readpnmheader(stream, record.format, &record.width, &record.height, &record.maxval);
        record.depth = family == PPM_FORMAT ? 3 : 1;
        const char* type = family == PBM_FORMAT   ? "BLACKANDWHITE"
                           : family == PGM_FORMAT ? "GRAYSCALE"
                                                  : "RGB";
        std::strcpy(record.tuple_type, type);
    }
    record.bytes_per_sample = lumora::bytespersample(record.maxval);
    std::memcpy(pamP, &record, static_cast<std::size_t>(record.len));
}

void pnm_writepaminit(struct pam* pamP)
{
    const int family = checkedrecord(pamP);
    std::FILE* stream = pamP->file;
    pamP->bytes_per_sample = lumora::bytespersample(pamP->maxval);
    switch (family) {
    case PBM_FORMAT:
        lumora::writetext(stream, "P4\n%d %d\n", pamP->width, pamP->height);
        break;
    case PGM_FORMAT:
    case PPM_FORMAT:
        lumora::writetext(stream, "%s\n%d %d\n%u\n", family == PGM_FORMAT ? "P5" : "P6",
                          pamP->width, pamP->height, pamP->maxval);
        break;
    default: {
        // A line end or other control character in the tuple type would end
        // its header line early and forge the lines after it.
        const std::size_t typelength = strnlen(pamP->tuple_type, tupletypesize - 1);
        for (std::size_t index = 0; index < typelength; ++index) {
            const auto c = static_cast<unsigned char>(pamP->tuple_type[index]);
            if (c < 32 || c == 127)
                pm_error("cannot write the tuple type: it holds the control character 0x%02x", c);
        }
        lumora::writetext(stream, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %u\n", pamP->width,
                          pamP->height, pamP->depth, pamP->maxval);
        if (typelength > 0)
            lumora::writetext(stream, "TUPLTYPE %.*s\n", static_cast<int>(typelength),
                              pamP->tuple_type);
        lumora::writetext(stream, "ENDHDR\n");
    }
    }
}

tuple* pnm_allocpamrow(const struct pam* pamP)
{
    if (pamP->width <= 0 || pamP->depth <= 0)
        pm_error("cannot allocate a tuple row of width %d and depth %d", pamP->width, pamP->depth);
    const auto cols = static_cast<std::uint64_t>(pamP->width);
    std::uint64_t samples = 0, bytes = 0;
    if (!lumora::multiply(cols, static_cast<std::uint64_t>(pamP->depth), &samples) ||
        !lumora::multiply(samples, sizeof(sample), &bytes) ||
        bytes + cols * sizeof(tuple) > INT_MAX)
        pm_error("tuple row of width %d and depth %d is too large", pamP->width, pamP->depth);
    // Pointers first, then the samples, in one block that pm_freerow frees.
    auto* row = static_cast<tuple*>(
        lumora::allocateblock(bytes + cols * sizeof(tuple), "a tuple row", pamP->file));
    auto* samplesstart = reinterpret_cast<sample*>(row + cols);
    for (std::uint64_t col = 0; col < cols; ++col)
        row[col] = samplesstart + col * static_cast<std::uint64_t>(pamP->depth);
    return row;
}

void pnm_readpamrow(const struct pam* pamP, tuple* row)
{
    const int family = checkedrecord(pamP);
    const auto cols = static_cast<std::size_t>(pamP->width);
    const bool plain =
        pamP->format == PBM_FORMAT || pamP->format == PGM_FORMAT || pamP->format == PPM_FORMAT;
    if (family == PBM_FORMAT) {
        // A piece of the row at a time, a whole number of bytes in the file.
        const std::size_t piece = 8 * lumora::rawchunksamples(1);
        bit* bits = reinterpret_cast<bit*>(lumora::scratchsamples(std::min(cols, piece)));
        for (std::size_t done = 0; done < cols; done += piece) {
            const std::size_t n = std::min(piece, cols - done);
            lumora::readbitrow(pamP->file, plain, static_cast<int>(n), bits);
            for (std::size_t col = 0; col < n; ++col)
                row[done + col][0] = bits[col] == PBM_BLACK ? 0 : 1;
        }
        return;
    }
    const auto depth = static_cast<std::size_t>(filedepth(pamP, family));
    const std::size_t count = cols * depth;
    if (consecutive(row, cols, depth)) {
        lumora::readsamplerow(pamP->file, plain, count, pamP->maxval, row[0]);
        return;
    }
    if (plain) {
        for (std::size_t col = 0; col < cols; ++col)
            lumora::readsamplerow(pamP->file, true, depth, pamP->maxval, row[col]);
        return;
    }
    // Tuples scattered in memory take whole tuples a chunk at a time; a tuple
    // larger than a chunk takes several.
    const int width = lumora::bytespersample(pamP->maxval);
    const std::size_t chunk = lumora::rawchunksamples(width);
    sample highest = 0;
    if (depth <= chunk) {
        const std::size_t tuples = chunk / depth;
        for (std::size_t col = 0; col < cols; col += tuples) {
            const std::size_t n = std::min(tuples, cols - col);
            const unsigned char* bytes = lumora::readrawbytes(pamP->file, width * n * depth);
            highest |= width == 1 ? scatterbytes<1>(bytes, n, depth, row + col)
                                  : scatterbytes<2>(bytes, n, depth, row + col);
        }
    } else {
        for (std::size_t col = 0; col < cols; ++col)
            for (std::size_t plane = 0; plane < depth; plane += chunk) {
                const std::size_t n = std::min(chunk, depth - plane);
                highest |= lumora::unpacksamples(lumora::readrawbytes(pamP->file, width * n), n,
                                                 width, row[col] + plane);
            }
    }
    if (highest > pamP->maxval)
        for (std::size_t col = 0; col < cols; ++col)
            lumora::checksamples(row[col], depth, pamP->maxval);
}

void pnm_writepamrow(const struct pam* pamP, const tuple* row)
{
    const int family = checkedrecord(pamP);
    const auto cols = static_cast<std::size_t>(pamP->width);
    if (family == PBM_FORMAT) {
        bit* bits = reinterpret_cast<bit*>(lumora::scratchsamples(cols));
        for (std::size_t col = 0; col < cols; ++col)
            bits[col] = row[col][0] == 0 ? PBM_BLACK : PBM_WHITE;
        lumora::writebitrow(pamP->file, false, pamP->width, bits);
        return;
    }
    const auto depth = static_cast<std::size_t>(filedepth(pamP, family));
    if (consecutive(row, cols, depth)) {
        lumora::writesamplerow(pamP->file, false, cols * depth, pamP->maxval, row[0]);
        return;
    }
    sample* samples = lumora::scratchsamples(cols * depth);
    for (std::size_t col = 0; col < cols; ++col) {
        sample* to = samples + col * depth;
        for (std::size_t plane = 0; plane < depth; ++plane)
            to[plane] = row[col][plane];
    }
    lumora::writesamplerow(pamP->file, false, cols * depth, pamP->maxval, samples);
}
