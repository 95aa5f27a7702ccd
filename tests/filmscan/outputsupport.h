// Helpers of the picture output tests: planes over owned buffers, in-memory
// output streams, and a reader for the raw PBM, PGM and PPM files that the
// writers and Ghostscript produce.
#pragma once

#include "output.h"
#include "planes.h"
#include "settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A plane holding a width x height picture (samples row by row) placed at
// (left, top) inside a larger allocation whose border holds `border`, so that a
// walk that ignores the stride or the data address reads the wrong samples.
struct TestPlane {
    Plane plane;

    TestPlane(int width, int height, const std::vector<std::uint8_t>& samples, int left = 2,
              int top = 1, int right = 3, int bottom = 2, std::uint8_t border = '#')
    {
        plane.allocwidth = static_cast<std::uint32_t>(left + width + right);
        plane.allocheight = static_cast<std::uint32_t>(top + height + bottom);
        const std::size_t size = std::size_t{plane.allocwidth} * plane.allocheight;
        plane.storage = planebuffer(size);
        plane.base = plane.storage.get();
        std::memset(plane.base, border, size);
        plane.data = plane.base + std::size_t(top) * plane.allocwidth + left;
        plane.width = static_cast<std::uint32_t>(width);
        plane.height = static_cast<std::uint32_t>(height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                plane.data[std::size_t(y) * plane.allocwidth + x] =
                    samples[std::size_t(y) * width + x];
    }

    // The unrotated walk, for calling a format writer directly.
    Walk walk() const { return {plane.data, static_cast<std::int32_t>(plane.allocwidth), 1}; }
};

// A picture filled with a value.
inline std::vector<std::uint8_t> uniform(int width, int height, std::uint8_t value)
{
    return std::vector<std::uint8_t>(std::size_t(width) * height, value);
}

// A picture of pseudo-random samples, the same for the same seed.
inline std::vector<std::uint8_t> noise(int width, int height, std::uint32_t seed)
{
    std::vector<std::uint8_t> samples(std::size_t(width) * height);
    for (std::uint8_t& sample : samples) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<std::uint8_t>(seed >> 24);
    }
    return samples;
}

// An output stream into memory. `take` returns what was written; use
// `takeclosed` when a writer has already closed the stream.
struct MemoryStream {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = nullptr;

    MemoryStream() { file = open_memstream(&buffer, &size); }
    ~MemoryStream()
    {
        if (file != nullptr)
            std::fclose(file);
        std::free(buffer);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::string take()
    {
        std::fclose(file);
        file = nullptr;
        return std::string(buffer, size);
    }
    std::string takeclosed()
    {
        file = nullptr;
        return std::string(buffer, size);
    }
};

// Every global the output units read, back to its state at program start.
inline void resetoutputstate() { settings = Settings{}; }

// A raw PBM (P4), PGM (P5) or PPM (P6) file. Samples are row by row, three per
// pixel for PPM; PBM bits are unpacked to one sample each, 1 black, 0 white.
struct RawImage {
    char kind = 0;  // '4', '5' or '6'; 0 when the file could not be read
    int width = 0;
    int height = 0;
    int maxval = 0;
    std::vector<std::uint8_t> samples;
};

inline RawImage readrawimage(const std::string& bytes)
{
    RawImage image;
    std::size_t at = 0;
    auto skipspace = [&] {
        while (at < bytes.size()) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            } else if (bytes[at] == ' ' || bytes[at] == '\n' || bytes[at] == '\t' ||
                       bytes[at] == '\r') {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&] {
        skipspace();
        int value = 0;
        bool any = false;
        while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
            value = value * 10 + (bytes[at++] - '0');
            any = true;
        }
        return any ? value : -1;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '4' || bytes[1] > '6')
        return image;
    const char kind = bytes[1];
    at = 2;
    const int width = number();
    const int height = number();
    const int maxval = kind == '4' ? 1 : number();
    if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 255 || at >= bytes.size())
        return image;
    ++at;  // the one whitespace character before the data
    const std::size_t perrow = kind == '4'   ? (std::size_t(width) + 7) / 8
                               : kind == '5' ? std::size_t(width)
                                             : std::size_t(width) * 3;
    if (bytes.size() - at < perrow * height)
        return image;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row =
            reinterpret_cast<const unsigned char*>(bytes.data()) + at + perrow * y;
        if (kind == '4') {
            for (int x = 0; x < width; ++x)
                image.samples.push_back((row[x / 8] >> (7 - x % 8)) & 1);
        } else {
            image.samples.insert(image.samples.end(), row, row + perrow);
        }
    }
    image.kind = kind;
    image.width = width;
    image.height = height;
    image.maxval = maxval;
    return image;
}
