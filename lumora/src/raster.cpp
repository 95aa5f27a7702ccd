// Rows of samples and bits between memory and the file, in the raw forms
// (one block read or write per row through a byte buffer) and the plain text
// forms (character by character on an unlocked stream).
#include "internal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool iswhite(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Plain rows are short lines of text; 70 characters is the traditional width.
constexpr int plainlinelength = 70;
constexpr std::uint32_t plainsamplecap = 99999999;

[[noreturn]] void shortdata(std::FILE* stream) {
    if (std::ferror(stream))
        pm_error("error reading the image data: %s", std::strerror(errno));
    pm_error("unexpected end of file in the image data");
}

void readblock(std::FILE* stream, unsigned char* buffer, std::size_t size) {
    if (std::fread(buffer, 1, size, stream) != size)
        shortdata(stream);
}

// Skips whitespace and comments inside a plain raster; returns the next
// significant character, consumed.
int nextsignificant(std::FILE* stream) {
    for (;;) {
        int c = getc_unlocked(stream);
        if (c == '#') {
            do
                c = getc_unlocked(stream);
            while (c != '\n' && c != '\r' && c != EOF);
        }
        if (c == EOF || !iswhite(c))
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
void readplainsamples(std::FILE* stream, std::size_t count, std::uint32_t maxval, sample* out) {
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
            c = getc_unlocked(stream);
        } while (c >= '0' && c <= '9');
        if (value > maxval)
            pm_error("sample value %u%s is above the maxval %u", value,
                     value > plainsamplecap ? " or more" : "", maxval);
        if (c == '#')
            ungetc(c, stream);
        else if (c != EOF && !iswhite(c))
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
unsigned char packeight(const bit* eight) {
    std::uint64_t word;
    std::memcpy(&word, eight, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap64(word);
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7f;
    const std::uint64_t nonzero = (((word & low7) + low7) | word) & ~low7;
    return static_cast<unsigned char>(((nonzero >> 7) * 0x8040201008040201) >> 56);
}

// Raw samples are converted a block at a time: a loop over a fixed number of
// samples becomes a handful of vector instructions, and the OR of the
// samples, which is at least their maximum, is all the maxval check needs
// in the common case. The samples may be a gray row or the red, green and
// blue of a pixel row, so they are copied in and out as bytes.
constexpr std::size_t blocksamples = 64;

template <int bytewidth>
inline sample narrowblock(const sample* block, std::size_t count, unsigned char* bytes) {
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
inline sample widenblock(const unsigned char* bytes, std::size_t count, sample* block) {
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

template <int bytewidth>
sample narrowsamples(const unsigned char* from, std::size_t count, unsigned char* bytes) {
    sample block[blocksamples];
    sample highest = 0;
    std::size_t done = 0;
    for (; done + blocksamples <= count; done += blocksamples) {
        std::memcpy(block, from + done * sizeof(sample), sizeof block);
        highest |= narrowblock<bytewidth>(block, blocksamples, bytes + done * bytewidth);
    }
    if (const std::size_t rest = count - done) {
        std::memcpy(block, from + done * sizeof(sample), rest * sizeof(sample));
        highest |= narrowblock<bytewidth>(block, rest, bytes + done * bytewidth);
    }
    return highest;
}

template <int bytewidth>
sample widensamples(const unsigned char* bytes, std::size_t count, unsigned char* to) {
    sample block[blocksamples];
    sample highest = 0;
    std::size_t done = 0;
    for (; done + blocksamples <= count; done += blocksamples) {
        highest |= widenblock<bytewidth>(bytes + done * bytewidth, blocksamples, block);
        std::memcpy(to + done * sizeof(sample), block, sizeof block);
    }
    if (const std::size_t rest = count - done) {
        highest |= widenblock<bytewidth>(bytes + done * bytewidth, rest, block);
        std::memcpy(to + done * sizeof(sample), block, rest * sizeof(sample));
    }
    return highest;
}

}  // namespace

namespace lumora {

void sampleabovemaxval(const sample* samples, std::size_t count, std::uint32_t maxval) {
    const sample* high = std::find_if(samples, samples + count, [maxval](sample s) { return s > maxval; });
    pm_error("sample value %u is above the maxval %u", high < samples + count ? *high : maxval + 1, maxval);
}

void checksamples(const sample* samples, std::size_t count, std::uint32_t maxval) {
    if (std::any_of(samples, samples + count, [maxval](sample s) { return s > maxval; }))
        sampleabovemaxval(samples, count, maxval);
}

sample packsamples(const void* samples, std::size_t count, int bytespersample, unsigned char* bytes) {
    const auto* from = static_cast<const unsigned char*>(samples);
    return bytespersample == 1 ? narrowsamples<1>(from, count, bytes) : narrowsamples<2>(from, count, bytes);
}

sample unpacksamples(const unsigned char* bytes, std::size_t count, int bytespersample, void* samples) {
    auto* to = static_cast<unsigned char*>(samples);
    return bytespersample == 1 ? widensamples<1>(bytes, count, to) : widensamples<2>(bytes, count, to);
}

const unsigned char* readrawbytes(std::FILE* stream, std::size_t size) {
    unsigned char* bytes = scratchbytes(size);
    readblock(stream, bytes, size);
    return bytes;
}

unsigned char* scratchbytes(std::size_t size) {
    static std::vector<unsigned char> buffer;
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer.data();
}

sample* scratchsamples(std::size_t count) {
    static std::vector<sample> buffer;
    if (buffer.size() < count)
        buffer.resize(count);
    return buffer.data();
}

void readsamplerow(std::FILE* stream, bool plain, std::size_t count, std::uint32_t maxval,
                   sample* out) {
    if (plain) {
        const StreamLock lock(stream);
        readplainsamples(stream, count, maxval, out);
        return;
    }
    const int width = bytespersample(maxval);
    const unsigned char* bytes = readrawbytes(stream, width * count);
    if (unpacksamples(bytes, count, width, out) > maxval)
        checksamples(out, count, maxval);
}

void readbitrow(std::FILE* stream, bool plain, int cols, bit* out) {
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
    unsigned char* bytes = scratchbytes(size);
    readblock(stream, bytes, size);
    const std::size_t whole = static_cast<std::size_t>(cols) / 8;
    for (std::size_t index = 0; index < whole; ++index)
        std::memcpy(out + 8 * index, bitexpansion[bytes[index]].data(), 8);
    if (const std::size_t rest = static_cast<std::size_t>(cols) % 8)
        std::memcpy(out + 8 * whole, bitexpansion[bytes[whole]].data(), rest);
}

void writesamplerow(std::FILE* stream, bool plain, std::size_t count, std::uint32_t maxval,
                    const sample* samples) {
    if (!plain) {
        // The samples are converted first and checked after, so that the row
        // is read only once; a sample above maxval still stops the write.
        const int width = bytespersample(maxval);
        unsigned char* bytes = scratchbytes(width * count);
        if (packsamples(samples, count, width, bytes) > maxval)
            checksamples(samples, count, maxval);
        writeblock(stream, bytes, width * count);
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

void writebitrow(std::FILE* stream, bool plain, int cols, const bit* bits) {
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

void pbm_packrow(const bit* row, int cols, unsigned char* packed) {
    if (cols <= 0)
        return;
    const std::size_t whole = static_cast<std::size_t>(cols) / 8;
    for (std::size_t index = 0; index < whole; ++index)
        packed[index] = packeight(row + 8 * index);
    if (const std::size_t rest = static_cast<std::size_t>(cols) % 8) {
        bit eight[8] = {};
        std::memcpy(eight, row + 8 * whole, rest);
        packed[whole] = packeight(eight);
    }
}
