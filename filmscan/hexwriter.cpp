// The hexadecimal sample data of the PostScript writers.
#include "hexwriter.h"

#include "vectors.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

struct HexPairs {
    char digits[256][2];
};

constexpr HexPairs makehexpairs()
{
    constexpr char hexdigits[] = "0123456789ABCDEF";
    HexPairs pairs{};
    for (int value = 0; value < 256; ++value) {
        pairs.digits[value][0] = hexdigits[value >> 4];
        pairs.digits[value][1] = hexdigits[value & 15];
    }
    return pairs;
}

constexpr HexPairs hexpairs = makehexpairs();

// The digits of `count` bytes into `out`, a byte at a time.
void encodeplain(const std::uint8_t* bytes, std::size_t count, char* out)
{
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(out + 2 * i, hexpairs.digits[bytes[i]], 2);
}

#ifdef __SSE2__
// Sixteen bytes at a time: each nibble n becomes '0' + n, plus 7 more from 10
// up to reach 'A'; the high and low digits are then interleaved.
void encodesse2(const std::uint8_t* bytes, std::size_t count, char* out)
{
    const __m128i lownibble = _mm_set1_epi8(0x0F);
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i letters = _mm_set1_epi8('A' - '0' - 10);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        __m128i high = _mm_and_si128(_mm_srli_epi16(value, 4), lownibble);
        __m128i low = _mm_and_si128(value, lownibble);
        high = _mm_add_epi8(_mm_add_epi8(high, zero),
                            _mm_and_si128(_mm_cmpgt_epi8(high, nine), letters));
        low = _mm_add_epi8(_mm_add_epi8(low, zero),
                           _mm_and_si128(_mm_cmpgt_epi8(low, nine), letters));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16),
                         _mm_unpackhi_epi8(high, low));
    }
    encodeplain(bytes + i, count - i, out + 2 * i);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// The digits of 32 bytes into `out`. Each 128-bit half unpacks on its own, so
// the quadwords are first put in the order 0 2 1 3: the low unpacking then
// gives the digits of bytes 0-15 in order, the high one those of bytes 16-31.
[[gnu::target("avx2"), gnu::always_inline]] inline void encode32(const std::uint8_t* bytes,
                                                                 char* out)
{
    const __m256i digits = _mm256_broadcastsi128_si256(_mm_setr_epi8(
        '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'));
    const __m256i lownibble = _mm256_set1_epi8(0x0F);
    __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    value = _mm256_permute4x64_epi64(value, 0xD8);
    const __m256i high =
        _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(value, 4), lownibble));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(value, lownibble));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi8(high, low));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_unpackhi_epi8(high, low));
}

// `lines` whole lines of 36 bytes into `out`, 73 characters each. A line is
// two steps of 32 bytes, the second starting 4 bytes in; the 28 bytes both
// steps cover get the same digits twice.
[[gnu::target("avx2")]] void encodelines(const std::uint8_t* bytes, std::size_t lines, char* out)
{
    for (std::size_t line = 0; line < lines; ++line) {
        encode32(bytes, out);
        encode32(bytes + 4, out + 8);
        out[2 * HexWriter::bytesperline] = '\n';
        bytes += HexWriter::bytesperline;
        out += HexWriter::linesize;
    }
}
#endif

#ifdef __SSE2__
constexpr auto encodebaseline = encodesse2;
#else
constexpr auto encodebaseline = encodeplain;
#endif

// The forms of each fast-path level: the digits of a piece of a line, and of
// whole lines where a form has its own loop for them.
const KernelForms<HexWriter::Kernels> hexkernels = {
    {encodeplain, nullptr},
    {encodebaseline, nullptr},
#if defined(__x86_64__) && defined(__GNUC__)
    {encodebaseline, encodelines},
#else
    {encodebaseline, nullptr},
#endif
};

}  // namespace

HexWriter::HexWriter(std::FILE* stream)
    : stream(stream), kernels(kernelfor(hexkernels)), block(new char[blocksize])
{
}

void HexWriter::put(std::uint8_t byte)
{
    if (blocksize - used < 3)
        flush();
    block[used] = hexpairs.digits[byte][0];
    block[used + 1] = hexpairs.digits[byte][1];
    used += 2;
    if (++bytesonline == bytesperline) {
        block[used++] = '\n';
        bytesonline = 0;
    }
}

void HexWriter::putbytes(const std::uint8_t* bytes, std::size_t count)
{
    // The rest of the line already begun, then whole lines, then the start
    // of the next.
    if (bytesonline != 0) {
        const std::size_t run =
            std::min(count, static_cast<std::size_t>(bytesperline - bytesonline));
        putrun(bytes, run);
        bytes += run;
        count -= run;
    }
    if (kernels.encodelines != nullptr) {
        while (count >= bytesperline) {
            if (blocksize - used < linesize)
                flush();
            const std::size_t lines = std::min(count / bytesperline, (blocksize - used) / linesize);
            kernels.encodelines(bytes, lines, block.get() + used);
            used += lines * linesize;
            bytes += lines * bytesperline;
            count -= lines * bytesperline;
        }
    }
    while (count > 0) {
        const std::size_t run =
            std::min(count, static_cast<std::size_t>(bytesperline - bytesonline));
        putrun(bytes, run);
        bytes += run;
        count -= run;
    }
}

// `count` bytes that the line begun can still take.
void HexWriter::putrun(const std::uint8_t* bytes, std::size_t count)
{
    if (blocksize - used < 2 * count + 1)
        flush();
    kernels.encode(bytes, count, block.get() + used);
    used += 2 * count;
    bytesonline += static_cast<int>(count);
    if (bytesonline == bytesperline) {
        block[used++] = '\n';
        bytesonline = 0;
    }
}

void HexWriter::flush()
{
    if (used > 0)
        std::fwrite(block.get(), 1, used, stream);
    used = 0;
}
