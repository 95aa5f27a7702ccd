// Rows of samples and bits between memory and the file, in the raw forms
// (one block read or write per row through a byte buffer) and the plain text
// forms (character by character on an unlocked stream).
#include "internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// Plain rows are short lines of text; 70 characters is the traditional width.
constexpr int plainlinelength = 70;
constexpr std::uint32_t plainsamplecap = 99999999;

// Raw rows are read a chunk at a time, so that the library's own buffer stays
// small whatever width a header declares, and the converted samples of one
// chunk are still in the cache when the next chunk arrives.
constexpr std::size_t chunkbytes = std::size_t{1} << 16;

[[noreturn]] void shortdata(std::FILE* stream)
{
    if (std::ferror(stream))
        pm_error("error reading the image data: %s", std::strerror(errno));
    pm_error("unexpected end of file in the image data");
}

void readblock(std::FILE* stream, unsigned char* buffer, std::size_t size)
{
    if (lumora::readaheadpending > 0) [[unlikely]] {
        const std::size_t taken = lumora::takereadahead(stream, buffer, size);
        buffer += taken;
        size -= taken;
    }
    if (size > 0 && std::fread(buffer, 1, size, stream) != size)
        shortdata(stream);
}

// The character reads of the plain rows, taking bytes read ahead first.
// Called with the stream locked.
inline int nextchar(std::FILE* stream)
{
    if (lumora::readaheadpending > 0) [[unlikely]] {
        unsigned char c;
        if (lumora::takereadahead(stream, &c, 1) == 1)
            return c;
    }
    return getc_unlocked(stream);
}

void putback(int c, std::FILE* stream)
{
    if (lumora::readaheadpending == 0 || !lumora::putbackreadahead(stream))
        ungetc(c, stream);
}

// Skips whitespace and comments inside a plain raster; returns the next
// significant character, consumed.
int nextsignificant(std::FILE* stream)
{
    for (;;) {
        int c = nextchar(stream);
        if (c == '#') {
            do
                c = nextchar(stream);
            while (c != '\n' && c != '\r' && c != EOF);
        }
        if (c == EOF || !lumora::iswhite(c))
            return c;
    }
}

char printable(int c) { return c >= 32 && c < 127 ? static_cast<char>(c) : '?'; }

// Holds the stream's lock while a plain row is read character by character
// with the unlocked calls; released also when an exit hook throws.
struct StreamLock {
    explicit StreamLock(std::FILE* stream) : stream(stream) { flockfile(stream); }
    ~StreamLock() { funlockfile(stream); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;
    std::FILE* stream;
};

// Reads plain decimal samples. Called with the stream locked.
void readplainsamples(std::FILE* stream, std::size_t count, std::uint32_t maxval, sample* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        int c = nextsignificant(stream);
        if (c == EOF)
            shortdata(stream);
        if (c < '0' || c > '9')
            pm_error("invalid character '%c' in the plain image data", printable(c));
        // Digits past any possible maxval only need to show in the message.
        std::uint32_t value = 0;
        do {
            if (value <= plainsamplecap)
                value = value * 10 + static_cast<unsigned>(c - '0');
            c = nextchar(stream);
        } while (c >= '0' && c <= '9');
        if (value > maxval)
            pm_error("sample value %u%s is above the maxval %u", value,
                     value > plainsamplecap ? " or more" : "", maxval);
        if (c == '#')
            putback(c, stream);
        else if (c != EOF && !lumora::iswhite(c))
            pm_error("invalid character '%c' in the plain image data", printable(c));
        out[i] = value;
    }
}

// Each byte of a raw PBM row as the eight bit-row pixels it holds, the
// leftmost pixel in the byte's high bit.
using EightPixels = std::array<bit, 8>;
constexpr std::array<EightPixels, 256> bitexpansion = [] {
    std::array<EightPixels, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned b = 0; b < 8; ++b)
            table[byte][b] = static_cast<bit>((byte >> (7 - b)) & 1);
    return table;
}();

// Eight bit-row pixels, any non-zero value black, packed into one byte with
// the first pixel in the high bit. Each byte of the group is reduced to its
// high bit (set when the byte is non-zero); one multiplication then gathers
// the eight high bits, in pixel order, into the top byte of the product.
unsigned char packeight(const bit* eight)
{
    std::uint64_t word;
    std::memcpy(&word, eight, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
    const std::uint64_t nonzero = (((word & low7) + low7) | word) & ~low7;
    return static_cast<unsigned char>(((nonzero >> 7) * 0x8040201008040201) >> 56);
}

// The same, one pixel at a time.
unsigned char packeightplain(const bit* eight)
{
    unsigned byte = 0;
    for (int b = 0; b < 8; ++b)
        byte = byte << 1 | (eight[b] != 0);
    return static_cast<unsigned char>(byte);
}

// A bit row of `cols` pixels packed; the last byte is padded with zero bits.
template <unsigned char (*pack)(const bit*)>
void packbits(const bit* row, std::size_t cols, unsigned char* packed)
{
    const std::size_t whole = cols / 8;
    for (std::size_t index = 0; index < whole; ++index)
        packed[index] = pack(row + 8 * index);
    if (const std::size_t rest = cols % 8) {
        bit eight[8] = {};
        std::memcpy(eight, row + 8 * whole, rest);
        packed[whole] = pack(eight);
    }
}

// The eight-at-once packing is the fast path of both vector levels.
using BitPacker = void (*)(const bit* row, std::size_t cols, unsigned char* packed);
const lumora::KernelForms<BitPacker> bitpackers = {
    packbits<packeightplain>,
    packbits<packeight>,
    packbits<packeight>,
};

// Raw samples are converted a block at a time: a loop over a fixed number of
// samples between pointers that cannot overlap becomes a handful of vector
// instructions, and the OR of the samples, which is at least their maximum,
// is all the maxval check needs in the common case. The samples may be a gray
// row, the red, green and blue of a pixel row or the tuples of a tuple row,
// all of them runs of 32-bit samples.
constexpr std::size_t blocksamples = 64;

template <int bytewidth>
inline sample narrowblock(const sample* __restrict block, std::size_t count,
                          unsigned char* __restrict bytes)
{
    sample highest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (bytewidth == 1) {
            bytes[i] = static_cast<unsigned char>(block[i]);
        } else {
            bytes[2 * i] = static_cast<unsigned char>(block[i] >> 8);
            bytes[2 * i + 1] = static_cast<unsigned char>(block[i]);
        }
        highest |= block[i];
    }
    return highest;
}

template <int bytewidth>
inline sample widenblock(const unsigned char* __restrict bytes, std::size_t count,
                         sample* __restrict block)
{
    sample highest = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if constexpr (bytewidth == 1)
            block[i] = bytes[i];
        else
            block[i] = static_cast<sample>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        highest |= block[i];
    }
    return highest;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Where the processor has AVX2, byte samples move 32 to a step. Each returns
// the number of leading samples it converted, a multiple of 32, and puts in
// `highest` a bound on them as the SSE2 code does.

__attribute__((target("avx2"))) std::size_t
narrowbytesavx2(const sample* samples, std::size_t count, unsigned char* bytes, sample* highest)
{
    // The signed pack keeps a sample that fits a byte and turns any other
    // into a word above 255 (32767, or 0x8000 from the top half of the
    // range), so the OR of the words bounds the samples just as well. The
    // packs work within each half of the register; the last step puts the
    // four-byte groups back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i high = _mm256_setzero_si256();
    std::size_t done = 0;
    for (; done + 32 <= count; done += 32) {
        const auto* from = reinterpret_cast<const __m256i*>(samples + done);
        const __m256i low =
            _mm256_packs_epi32(_mm256_loadu_si256(from), _mm256_loadu_si256(from + 1));
        const __m256i upper =
            _mm256_packs_epi32(_mm256_loadu_si256(from + 2), _mm256_loadu_si256(from + 3));
        high = _mm256_or_si256(high, _mm256_or_si256(low, upper));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, upper), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes + done), packed);
    }
    __m128i half = _mm_or_si128(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1));
    half = _mm_or_si128(half, _mm_srli_si128(half, 8));
    half = _mm_or_si128(half, _mm_srli_si128(half, 4));
    const auto words = static_cast<sample>(_mm_cvtsi128_si32(half));
    *highest = (words | words >> 16) & 0xffff;
    return done;
}

__attribute__((target("avx2"))) std::size_t
widenbytesavx2(const unsigned char* bytes, std::size_t count, sample* samples, sample* highest)
{
    __m256i high = _mm256_setzero_si256();
    std::size_t done = 0;
    for (; done + 32 <= count; done += 32) {
        high = _mm256_or_si256(high,
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + done)));
        // Eight bytes at a time, each group loaded straight into the widening.
        const unsigned char* from = bytes + done;
        auto* to = reinterpret_cast<__m256i*>(samples + done);
        _mm256_storeu_si256(
            to, _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from))));
        _mm256_storeu_si256(to + 1, _mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                        reinterpret_cast<const __m128i*>(from + 8))));
        _mm256_storeu_si256(to + 2, _mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                        reinterpret_cast<const __m128i*>(from + 16))));
        _mm256_storeu_si256(to + 3, _mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                        reinterpret_cast<const __m128i*>(from + 24))));
    }
    __m128i half = _mm_or_si128(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1));
    half = _mm_or_si128(half, _mm_srli_si128(half, 8));
    half = _mm_or_si128(half, _mm_srli_si128(half, 4));
    const auto lanes = static_cast<sample>(_mm_cvtsi128_si32(half));
    *highest = (lanes | lanes >> 8 | lanes >> 16 | lanes >> 24) & 0xff;
    return done;
}
#endif

#if defined(__SSE2__)
// Sixteen samples a step in SSE2 registers, from sample `done` on. Each
// returns the number of leading samples converted and ORs into `highest` a
// bound on them.
template <int bytewidth>
inline std::size_t narrowsse2(const sample* samples, std::size_t count, unsigned char* bytes,
                              std::size_t done, sample* highest)
{
    __m128i high = _mm_setzero_si128();
    for (; done + 16 <= count; done += 16) {
        const auto* from = reinterpret_cast<const __m128i*>(samples + done);
        __m128i q0 = _mm_loadu_si128(from), q1 = _mm_loadu_si128(from + 1);
        __m128i q2 = _mm_loadu_si128(from + 2), q3 = _mm_loadu_si128(from + 3);
        high = _mm_or_si128(high, _mm_or_si128(_mm_or_si128(q0, q1), _mm_or_si128(q2, q3)));
        if constexpr (bytewidth == 1) {
            // Samples that fit a byte pass both saturating packs unchanged;
            // any other is above maxval and stops the write.
            const __m128i words =
                _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + done), words);
        } else {
            // The low 16 bits, sign-extended, pass the signed pack unchanged;
            // then each pair of bytes swaps into big-endian order.
            q0 = _mm_srai_epi32(_mm_slli_epi32(q0, 16), 16);
            q1 = _mm_srai_epi32(_mm_slli_epi32(q1, 16), 16);
            q2 = _mm_srai_epi32(_mm_slli_epi32(q2, 16), 16);
            q3 = _mm_srai_epi32(_mm_slli_epi32(q3, 16), 16);
            __m128i low = _mm_packs_epi32(q0, q1), upper = _mm_packs_epi32(q2, q3);
            low = _mm_or_si128(_mm_slli_epi16(low, 8), _mm_srli_epi16(low, 8));
            upper = _mm_or_si128(_mm_slli_epi16(upper, 8), _mm_srli_epi16(upper, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 2 * done), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 2 * done + 16), upper);
        }
    }
    high = _mm_or_si128(high, _mm_srli_si128(high, 8));
    high = _mm_or_si128(high, _mm_srli_si128(high, 4));
    *highest |= static_cast<sample>(_mm_cvtsi128_si32(high));
    return done;
}

// Sixteen byte samples or eight two-byte samples a step. The OR of the bytes
// or words bounds the samples just as the OR of the samples.
template <int bytewidth>
inline std::size_t widensse2(const unsigned char* bytes, std::size_t count, sample* samples,
                             std::size_t done, sample* highest)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i high = zero;
    if constexpr (bytewidth == 1) {
        for (; done + 16 <= count; done += 16) {
            const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
            high = _mm_or_si128(high, sixteen);
            const __m128i low = _mm_unpacklo_epi8(sixteen, zero),
                          upper = _mm_unpackhi_epi8(sixteen, zero);
            auto* to = reinterpret_cast<__m128i*>(samples + done);
            _mm_storeu_si128(to, _mm_unpacklo_epi16(low, zero));
            _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(low, zero));
            _mm_storeu_si128(to + 2, _mm_unpacklo_epi16(upper, zero));
            _mm_storeu_si128(to + 3, _mm_unpackhi_epi16(upper, zero));
        }
    } else {
        for (; done + 8 <= count; done += 8) {
            __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * done));
            eight = _mm_or_si128(_mm_slli_epi16(eight, 8), _mm_srli_epi16(eight, 8));
            high = _mm_or_si128(high, eight);
            auto* to = reinterpret_cast<__m128i*>(samples + done);
            _mm_storeu_si128(to, _mm_unpacklo_epi16(eight, zero));
            _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(eight, zero));
        }
    }
    high = _mm_or_si128(high, _mm_srli_si128(high, 8));
    high = _mm_or_si128(high, _mm_srli_si128(high, 4));
    const auto lanes = static_cast<sample>(_mm_cvtsi128_si32(high));
    *highest |= bytewidth == 1 ? (lanes | lanes >> 8 | lanes >> 16 | lanes >> 24) & 0xff
                               : (lanes | lanes >> 16) & 0xffff;
    return done;
}
#endif

// The whole of a row at one fast-path level: the 32-sample steps of AVX2
// (byte samples only), then the sixteen-sample steps of SSE2, as far as the
// level has them, then the plain blocks, which the compiler vectorises as it
// can, and the rest sample by sample.
template <int bytewidth, int level>
sample narrowsamples(const sample* samples, std::size_t count, unsigned char* bytes)
{
    std::size_t done = 0;
    sample highest = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (bytewidth == 1 && level >= PM_PATHS_WIDE)
        done = narrowbytesavx2(samples, count, bytes, &highest);
#endif
#if defined(__SSE2__)
    if constexpr (level >= PM_PATHS_BASELINE)
        done = narrowsse2<bytewidth>(samples, count, bytes, done, &highest);
#endif
    for (; done + blocksamples <= count; done += blocksamples)
        highest |= narrowblock<bytewidth>(samples + done, blocksamples, bytes + done * bytewidth);
    return highest | narrowblock<bytewidth>(samples + done, count - done, bytes + done * bytewidth);
}

template <int bytewidth, int level>
sample widensamples(const unsigned char* bytes, std::size_t count, sample* samples)
{
    std::size_t done = 0;
    sample highest = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (bytewidth == 1 && level >= PM_PATHS_WIDE)
        done = widenbytesavx2(bytes, count, samples, &highest);
#endif
#if defined(__SSE2__)
    if constexpr (level >= PM_PATHS_BASELINE)
        done = widensse2<bytewidth>(bytes, count, samples, done, &highest);
#endif
    for (; done + blocksamples <= count; done += blocksamples)
        highest |= widenblock<bytewidth>(bytes + done * bytewidth, blocksamples, samples + done);
    return highest | widenblock<bytewidth>(bytes + done * bytewidth, count - done, samples + done);
}

// The row conversions of each fast-path level, for one and two bytes a sample.
struct SampleKernels {
    sample (*narrow[2])(const sample* samples, std::size_t count, unsigned char* bytes);
    sample (*widen[2])(const unsigned char* bytes, std::size_t count, sample* samples);
};

template <int level>
constexpr SampleKernels samplekernels = {
    {narrowsamples<1, level>, narrowsamples<2, level>},
    {widensamples<1, level>, widensamples<2, level>},
};

const lumora::KernelForms<SampleKernels> samplekernelforms = {
    samplekernels<PM_PATHS_PORTABLE>,
    samplekernels<PM_PATHS_BASELINE>,
    samplekernels<PM_PATHS_WIDE>,
};

}  // namespace

namespace lumora {

void sampleabovemaxval(const sample* samples, std::size_t count, std::uint32_t maxval)
{
    const sample* high =
        std::find_if(samples, samples + count, [maxval](sample s) { return s > maxval; });
    pm_error("sample value %u is above the maxval %u", high < samples + count ? *high : maxval + 1,
             maxval);
}

void checksamples(const sample* samples, std::size_t count, std::uint32_t maxval)
{
    if (std::any_of(samples, samples + count, [maxval](sample s) { return s > maxval; }))
        sampleabovemaxval(samples, count, maxval);
}

sample packsamples(const sample* samples, std::size_t count, int bytespersample,
                   unsigned char* bytes)
{
    return kernelfor(samplekernelforms).narrow[bytespersample - 1](samples, count, bytes);
}

sample unpacksamples(const unsigned char* bytes, std::size_t count, int bytespersample,
                     sample* samples)
{
    return kernelfor(samplekernelforms).widen[bytespersample - 1](bytes, count, samples);
}

// With the GNU C library, the bytes a stream has buffered are taken in place
// and room in its buffer is filled in place, the way its getc and putc
// macros do, so that a row is not copied once more on its way; anything
// else goes through fread and fwrite.
const unsigned char* readrawbytes(std::FILE* stream, std::size_t size)
{
#if defined(__GLIBC__)
    if (readaheadpending == 0 && stream->_IO_read_ptr &&
        static_cast<std::size_t>(stream->_IO_read_end - stream->_IO_read_ptr) >= size) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(stream->_IO_read_ptr);
        stream->_IO_read_ptr += size;
        return bytes;
    }
#endif
    unsigned char* bytes = scratchbytes(size);
    readblock(stream, bytes, size);
    return bytes;
}

unsigned char* outputspace(std::FILE* stream, std::size_t size, bool* inbuffer)
{
#if defined(__GLIBC__)
    const auto room = [stream] {
        return stream->_IO_write_ptr
                   ? static_cast<std::size_t>(stream->_IO_write_end - stream->_IO_write_ptr)
                   : 0;
    };
    // A fully buffered stream that is writing makes room by writing out
    // what it holds, as fwrite would.
    if (room() < size && stream->_IO_write_ptr && stream->_IO_write_end > stream->_IO_write_base &&
        static_cast<std::size_t>(stream->_IO_buf_end - stream->_IO_buf_base) >= size) {
        errno = 0;
        if (std::fflush(stream) != 0)
            pm_error("error writing the image: %s", errno ? std::strerror(errno) : "I/O error");
    }
    if (room() >= size) {
        *inbuffer = true;
        return reinterpret_cast<unsigned char*>(stream->_IO_write_ptr);
    }
#endif
    *inbuffer = false;
    return scratchbytes(size);
}

void outputcommit(std::FILE* stream, const unsigned char* bytes, std::size_t size, bool inbuffer)
{
#if defined(__GLIBC__)
    if (inbuffer) {
        stream->_IO_write_ptr += size;
        return;
    }
#endif
    writeblock(stream, bytes, size);
}

std::size_t rawchunksamples(int bytespersample)
{
    return chunkbytes / static_cast<std::size_t>(bytespersample);
}

namespace {

// A buffer that lives for the process and only grows; a failed allocation
// ends the run like every other in the library.
struct Scratch {
    void* data = nullptr;
    std::size_t size = 0;
};

void* grow(Scratch& scratch, std::size_t size)
{
    if (scratch.size < size) {
        void* grown = std::realloc(scratch.data, size);
        if (!grown)
            pm_error("out of memory allocating a buffer of %zu bytes", size);
        scratch.data = grown;
        scratch.size = size;
    }
    return scratch.data;
}

}  // namespace

unsigned char* scratchbytes(std::size_t size)
{
    static Scratch buffer;
    return static_cast<unsigned char*>(grow(buffer, size));
}

sample* scratchsamples(std::size_t count)
{
    static Scratch buffer;
    std::uint64_t bytes = 0;
    if (!multiply(count, sizeof(sample), &bytes) || bytes > PTRDIFF_MAX)
        pm_error("out of memory allocating a buffer of %zu samples", count);
    return static_cast<sample*>(grow(buffer, bytes));
}

void readsamplerow(std::FILE* stream, bool plain, std::size_t count, std::uint32_t maxval,
                   sample* out)
{
    startrows(stream);
    if (plain) {
        const StreamLock lock(stream);
        readplainsamples(stream, count, maxval, out);
        return;
    }
    // A sample above maxval shows once the whole row is in, so that a row
    // cut short is reported as such wherever its samples go wrong.
    const int width = bytespersample(maxval);
    const std::size_t chunk = rawchunksamples(width);
    sample highest = 0;
    const StreamLock lock(stream);
    for (std::size_t done = 0; done < count; done += chunk) {
        const std::size_t n = std::min(chunk, count - done);
        highest |= unpacksamples(readrawbytes(stream, width * n), n, width, out + done);
    }
    if (highest > maxval)
        checksamples(out, count, maxval);
}

void readbitrow(std::FILE* stream, bool plain, int cols, bit* out)
{
    startrows(stream);
    if (plain) {
        const StreamLock lock(stream);
        for (int col = 0; col < cols; ++col) {
            const int c = nextsignificant(stream);
            if (c != '0' && c != '1') {
                if (c == EOF)
                    shortdata(stream);
                pm_error("invalid character '%c' in the plain PBM data", printable(c));
            }
            out[col] = c == '1' ? PBM_BLACK : PBM_WHITE;
        }
        return;
    }
    const std::size_t size = (static_cast<std::size_t>(cols) + 7) / 8;
    for (std::size_t done = 0; done < size; done += chunkbytes) {
        const std::size_t n = std::min(chunkbytes, size - done);
        const unsigned char* bytes = readrawbytes(stream, n);
        bit* to = out + 8 * done;
        const std::size_t whole =
            done + n == size ? (static_cast<std::size_t>(cols) - 8 * done) / 8 : n;
        for (std::size_t index = 0; index < whole; ++index)
            std::memcpy(to + 8 * index, bitexpansion[bytes[index]].data(), 8);
        if (const std::size_t rest = static_cast<std::size_t>(cols) - 8 * done - 8 * whole;
            whole < n && rest)
            std::memcpy(to + 8 * whole, bitexpansion[bytes[whole]].data(), rest);
    }
}

void writesamplerow(std::FILE* stream, bool plain, std::size_t count, std::uint32_t maxval,
                    const sample* samples)
{
    if (!plain) {
        // The samples are converted first and checked after, so that the row
        // is read only once; a sample above maxval still stops the write.
        const int width = bytespersample(maxval);
        const StreamLock lock(stream);
        bool inbuffer = false;
        unsigned char* bytes = outputspace(stream, width * count, &inbuffer);
        if (packsamples(samples, count, width, bytes) > maxval)
            checksamples(samples, count, maxval);
        outputcommit(stream, bytes, width * count, inbuffer);
        return;
    }
    checksamples(samples, count, maxval);
    // At most five digits and one separator per sample, and the final newline.
    char* text = reinterpret_cast<char*>(scratchbytes(6 * count + 1));
    std::size_t length = 0;
    int linelength = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char digits[8];
        int ndigits = 0;
        sample value = samples[i];
        do
            digits[ndigits++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0);
        if (linelength > 0) {
            if (linelength + 1 + ndigits > plainlinelength) {
                text[length++] = '\n';
                linelength = 0;
            } else {
                text[length++] = ' ';
                ++linelength;
            }
        }
        while (ndigits > 0)
            text[length++] = digits[--ndigits], ++linelength;
    }
    text[length++] = '\n';
    writeblock(stream, text, length);
}

void writebitrow(std::FILE* stream, bool plain, int cols, const bit* bits)
{
    if (cols <= 0)
        return;
    if (plain) {
        const std::size_t count = static_cast<std::size_t>(cols);
        char* text = reinterpret_cast<char*>(scratchbytes(count + count / plainlinelength + 1));
        std::size_t length = 0;
        for (std::size_t col = 0; col < count; ++col) {
            if (col > 0 && col % plainlinelength == 0)
                text[length++] = '\n';
            text[length++] = bits[col] ? '1' : '0';
        }
        text[length++] = '\n';
        writeblock(stream, text, length);
        return;
    }
    const std::size_t size = (static_cast<std::size_t>(cols) + 7) / 8;
    unsigned char* bytes = scratchbytes(size);
    pbm_packrow(bits, cols, bytes);
    writeblock(stream, bytes, size);
}

}  // namespace lumora

void pbm_packrow(const bit* row, int cols, unsigned char* packed)
{
    if (cols <= 0)
        return;
    lumora::kernelfor(bitpackers)(row, static_cast<std::size_t>(cols), packed);
}
