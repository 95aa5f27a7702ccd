// Rows of samples and bits between memory and the file, in the raw forms
// (one block read or write per row through a byte buffer) and the plain text
// forms (character by character on an unlocked stream).
#include "internal.h"

#include <algorithm>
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

}  // namespace

namespace lumora {

void sampleabovemaxval(const sample* samples, std::size_t count, std::uint32_t maxval) {
    const sample* high = std::find_if(samples, samples + count, [maxval](sample s) { return s > maxval; });
    pm_error("sample value %u is above the maxval %u", high < samples + count ? *high : maxval + 1, maxval);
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
    sample highest = 0;
    if (bytespersample(maxval) == 1) {
        const unsigned char* bytes = readrawbytes(stream, count);
        for (std::size_t i = 0; i < count; ++i) {
            out[i] = bytes[i];
            highest = std::max<sample>(highest, bytes[i]);
        }
    } else {
        const unsigned char* bytes = readrawbytes(stream, 2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            const sample value = static_cast<sample>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
            out[i] = value;
            highest = std::max(highest, value);
        }
    }
    if (highest > maxval)
        sampleabovemaxval(out, count, maxval);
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
    const int whole = cols / 8;
    for (int index = 0; index < whole; ++index) {
        const unsigned byte = bytes[index];
        bit* eight = out + 8 * index;
        for (int b = 0; b < 8; ++b)
            eight[b] = static_cast<bit>((byte >> (7 - b)) & 1);
    }
    for (int col = 8 * whole; col < cols; ++col)
        out[col] = static_cast<bit>((bytes[col / 8] >> (7 - col % 8)) & 1);
}

void writesamplerow(std::FILE* stream, bool plain, std::size_t count, std::uint32_t maxval,
                    const sample* samples) {
    sample highest = 0;
    for (std::size_t i = 0; i < count; ++i)
        highest = std::max(highest, samples[i]);
    if (highest > maxval)
        sampleabovemaxval(samples, count, maxval);
    if (plain) {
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
        return;
    }
    if (bytespersample(maxval) == 1) {
        unsigned char* bytes = scratchbytes(count);
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<unsigned char>(samples[i]);
        writeblock(stream, bytes, count);
    } else {
        unsigned char* bytes = scratchbytes(2 * count);
        for (std::size_t i = 0; i < count; ++i) {
            bytes[2 * i] = static_cast<unsigned char>(samples[i] >> 8);
            bytes[2 * i + 1] = static_cast<unsigned char>(samples[i]);
        }
        writeblock(stream, bytes, 2 * count);
    }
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
    const int whole = cols / 8;
    for (int index = 0; index < whole; ++index) {
        const bit* eight = bits + 8 * index;
        unsigned byte = 0;
        for (int b = 0; b < 8; ++b)
            byte = byte << 1 | (eight[b] ? 1u : 0u);
        bytes[index] = static_cast<unsigned char>(byte);
    }
    if (cols % 8 != 0) {
        unsigned byte = 0;
        for (int col = 8 * whole; col < cols; ++col)
            byte |= (bits[col] ? 1u : 0u) << (7 - col % 8);
        bytes[whole] = static_cast<unsigned char>(byte);
    }
    writeblock(stream, bytes, size);
}

}  // namespace lumora
