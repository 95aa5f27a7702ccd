// The bit reader of the residual decoders: the bits of a stream, most
// significant first, read block by block from a byte source into the reader's
// own block buffer, and the search for the sync marks that start lines and
// segments. It has two forms, which read alike: one takes the bytes of a
// block several at a time, the plain one a byte at a time.
#pragma once

#include "streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

// The most bytes one load brings: a sector of the input, or as much of a file.
constexpr int blocksize = 2048;

// Where the bit reader takes its bytes: whole sectors of an input through
// readbytes; the blocks of a list of open files, read one after the other as
// one stream; or, the same way, the blocks of a list of byte spans in memory.
// A block never spans two files or two spans.
class ByteSource {
public:
    using Pieces = std::span<const std::span<const unsigned char>>;

    // The input must outlive the source.
    static ByteSource sectors(Input& input);
    // `files` is ended by a null entry.
    static ByteSource files(std::FILE* const* files);
    // The spans must outlive the source.
    static ByteSource memory(Pieces pieces);

    // Reads the next block into `block` (blocksize bytes) and returns its
    // length, 1..blocksize; 0 when no byte could be read.
    std::size_t loadblock(unsigned char* block);
    // After a failed load: every file or span had been read to its end. Never
    // for sectors, whose end is a read error.
    bool exhausted() const { return ended; }

private:
    enum class Kind { sectors, files, memory };
    explicit ByteSource(Kind kind) : kind(kind) {}

    Kind kind;
    Input* input = nullptr;
    std::FILE* const* nextfile = nullptr;
    Pieces pieces;
    std::size_t piece = 0;   // the span being read
    std::size_t offset = 0;  // bytes of it already read
    bool ended = false;
};

// The part of the reader that the decoding loops copy into locals: the next
// stream bits stand left-aligned in `window` (bit 63 first), and the bytes of
// the current block not yet taken into it run from `position` to `end`.
struct BitRegisters {
    std::uint64_t window = 0;
    int validbits = 0;
    const unsigned char* position = nullptr;
    const unsigned char* end = nullptr;
};

// Between steps validbits is 25..63, so the 24-bit sync test and the 16-bit
// lookup need no bounds check. Bytes of the current block are taken several at
// a time (or, `bytewise`, one at a time up to 25..32 bits), but the next block
// is loaded only when fewer than 25 bits are left and the current block is
// used up: exactly when a reader that holds 25..32 bits and takes one byte at
// a time would load it. That rule fixes how far ahead the input has been read
// when a sequence ends. Every load sets both ends of the block in the
// registers: position <= end always holds, and only end - position says how
// many bytes may still be taken.
struct BitReader {
    BitReader(ByteSource& source, bool bytewise) : source(source), bytewise(bytewise)
    {
        registers.position = block;
        registers.end = block;
    }
    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    BitRegisters registers;
    ByteSource& source;
    const bool bytewise;  // the plain form
    unsigned char block[blocksize];
};

constexpr int refillbelow = 25;  // fewer valid bits than this make a refill
constexpr int wordbytes = 8;

// The sync mark is twenty-three 1 bits and one 0 bit at the top of the
// window.
constexpr std::uint32_t syncmask = 0xFFFFFF00u;
constexpr std::uint32_t syncmark = 0xFFFFFE00u;

// The next 32 stream bits.
inline std::uint32_t head(std::uint64_t window) { return static_cast<std::uint32_t>(window >> 32); }

inline bool issync(std::uint64_t window) { return (head(window) & syncmask) == syncmark; }

// The 32-bit register of a reader that takes one byte at a time: the next
// 25..32 stream bits (as many as it would hold now), zeros after them.
inline std::uint32_t bytewiseregister(const BitRegisters& bits)
{
    const int held = refillbelow + (bits.validbits - refillbelow) % 8;
    return head(bits.window) & (0xFFFFFFFFu << (32 - held));
}

// Takes as many whole bytes as fit from the next eight bytes of the block,
// which must all lie in it. The bits of the next, partly fitting byte go into
// the window too: they are the stream's own bits at their own places, so
// taking that byte later puts the same bits there again.
[[gnu::always_inline]] inline void takeword(BitRegisters& bits)
{
    const unsigned char* p = bits.position;
    // Written out in full, so that the compiler makes one load of it.
    const std::uint64_t word = std::uint64_t{p[0]} << 56 | std::uint64_t{p[1]} << 48 |
                               std::uint64_t{p[2]} << 40 | std::uint64_t{p[3]} << 32 |
                               std::uint64_t{p[4]} << 24 | std::uint64_t{p[5]} << 16 |
                               std::uint64_t{p[6]} << 8 | std::uint64_t{p[7]};
    bits.window |= word >> bits.validbits;
    bits.position += (63 - bits.validbits) >> 3;
    bits.validbits |= 56;  // 56..63: validbits + 8 * the bytes taken
}

// Whether takeword may run: eight bytes of the block are left.
[[gnu::always_inline]] inline bool wordleft(const BitRegisters& bits)
{
    return bits.end - bits.position >= wordbytes;
}

// The byte-at-a-time refill up to 25 valid bits, loading the next block into
// the reader's buffer when the current one is used up. False when no byte
// could be loaded.
bool refillbytes(BitReader& reader);

// The refill of registers that a loop keeps in locals: the reader itself is
// brought up to date only around the byte-at-a-time path, which may load a
// block and so moves both ends.
[[gnu::always_inline]] inline bool refill(BitRegisters& bits, BitReader& reader)
{
    if (bits.validbits >= refillbelow)
        return true;
    if (!reader.bytewise && wordleft(bits)) {
        takeword(bits);
        return true;
    }
    reader.registers = bits;
    const bool readable = refillbytes(reader);
    bits = reader.registers;
    return readable;
}

// Tops the reader's window up to at least 25 bits.
[[gnu::always_inline]] inline bool refill(BitReader& reader)
{
    return refill(reader.registers, reader);
}

[[gnu::always_inline]] inline bool consume(BitReader& reader, int count)
{
    reader.registers.window <<= count;
    reader.registers.validbits -= count;
    return refill(reader);
}

// Moves on to the next sync mark, which then stands at the top of the window;
// false when the input fails first.
bool syncsearch(BitReader& reader);
