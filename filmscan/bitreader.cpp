// The bit reader of the residual decoders: loading blocks from the byte
// sources, the byte-at-a-time refill and the sync search.
#include "bitreader.h"

#include "input.h"
#include "streams.h"

#include <algorithm>
#include <cstring>

// A sectors source loads one whole sector per block, so the block and the sector must be the same
// size.
static_assert(blocksize == sectorsize);

ByteSource ByteSource::sectors(Input& input)
{
    ByteSource source(Kind::sectors);
    source.input = &input;
    return source;
}

ByteSource ByteSource::files(std::FILE* const* files)
{
    ByteSource source(Kind::files);
    source.nextfile = files;
    return source;
}

ByteSource ByteSource::memory(Pieces pieces)
{
    ByteSource source(Kind::memory);
    source.pieces = pieces;
    return source;
}

std::size_t ByteSource::loadblock(unsigned char* block)
{
    switch (kind) {
    case Kind::sectors:
        // A sector read fills the whole block or fails; a failure returns 0 without setting ended.
        return readbytes(*input, block, blocksize) ? blocksize : 0;
    case Kind::files:
        // A file read to its end is passed over for the next; a read error returns 0 at once and
        // leaves ended unset.
        while (std::FILE* file = *nextfile) {
            const std::size_t count = std::fread(block, 1, blocksize, file);
            if (count > 0)
                return count;
            if (!std::feof(file))
                return 0;
            ++nextfile;
        }
        break;
    case Kind::memory:
        // A used-up span moves on with offset reset, so spans of 3000 and 100 bytes give blocks of
        // 2048, 952 and 100.
        for (; piece < pieces.size(); ++piece, offset = 0) {
            const std::span<const unsigned char> bytes = pieces[piece];
            const std::size_t count = std::min<std::size_t>(bytes.size() - offset, blocksize);
            if (count > 0) {
                std::memcpy(block, bytes.data() + offset, count);
                offset += count;
                return count;
            }
        }
        break;
    }
    ended = true;
    return 0;
}

[[gnu::noinline]] bool refillbytes(BitReader& reader)
{
    BitRegisters& bits = reader.registers;
    // While fewer than 25 bits are held, each byte goes just below them, at bit 56 - validbits.
    while (bits.validbits < refillbelow) {
        // The next block is loaded only once this one is empty, which keeps BitReader's read-ahead
        // rule.
        if (bits.end - bits.position <= 0) {
            const std::size_t count = reader.source.loadblock(reader.block);
            if (count == 0)
                return false;
            bits.position = reader.block;
            bits.end = reader.block + count;
        }
        bits.window |= static_cast<std::uint64_t>(*bits.position++) << (56 - bits.validbits);
        bits.validbits += 8;
    }
    return true;
}

// The search first skips whole bytes until bits 23..12 are all 1, then single
// bits.
[[gnu::noinline]] bool syncsearch(BitReader& reader)
{
    constexpr std::uint32_t syncprobe = 0x00FFF000u;
    BitRegisters bits = reader.registers;
    bool readable = true;
    // A mark starting within the next 8 bits has 1s over bits 23..12, so whole-byte steps never
    // pass over one.
    while (readable && (head(bits.window) & syncprobe) != syncprobe) {
        bits.window <<= 8;
        bits.validbits -= 8;
        readable = refill(bits, reader);
    }
    while (readable && !issync(bits.window)) {
        bits.window <<= 1;
        bits.validbits -= 1;
        readable = refill(bits, reader);
    }
    // The local copy goes back to the reader once, including where a failed refill stopped.
    reader.registers = bits;
    return readable;
}
