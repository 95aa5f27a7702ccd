// The hexadecimal sample data of the PostScript writers: every byte as two
// upper-case digits, high digit first, with a newline after every 36th byte
// counted over the whole data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

// The digits are collected in a local block that goes to the stream in one
// write whenever the next piece would not fit. Nothing is written on
// destruction: after a report the stream is already closed.
class HexWriter {
public:
    // The digits are made by the kernels of the fast-path level in force
    // when the writer is made.
    explicit HexWriter(std::FILE* stream);

    void put(std::uint8_t byte);
    // The same as put() for each of `count` bytes in turn.
    void putbytes(const std::uint8_t* bytes, std::size_t count);
    void flush();

    static constexpr int bytesperline = 36;
    static constexpr std::size_t linesize = 2 * bytesperline + 1;

    // The digits of `count` bytes, and of `lines` whole lines of
    // bytesperline bytes each followed by a newline.
    struct Kernels {
        void (*encode)(const std::uint8_t* bytes, std::size_t count, char* out);
        void (*encodelines)(const std::uint8_t* bytes, std::size_t lines, char* out);
    };

private:
    void putrun(const std::uint8_t* bytes, std::size_t count);

    // Far above the stream's own buffer, so that nearly all of each block
    // goes to the file without a copy.
    static constexpr std::size_t blocksize = std::size_t{1} << 17;
    std::FILE* stream;
    Kernels kernels;
    std::size_t used = 0;
    int bytesonline = 0;
    std::unique_ptr<char[]> block;
};
