// Residual decoding speed: a synthetic 4Base-sized luma sequence (and a
// 64Base-style segment stream) written by a small encoder here, decoded
// in full on every iteration, into the whole picture or a region of it.
// Reports codes per second.
#include "extension.h"
#include "format.h"
#include "geometry.h"
#include "input.h"
#include "packlayout.h"
#include "planes.h"
#include "residuals.h"
#include "state.h"
#include "pcdwriter.h"
#include "streams.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// A canonical prefix code for residuals -8..8, short codes for small
// values as in real residual data. The all-ones corner of the code space is
// left unused, so codes never form a sync mark.
struct Code {
    // Residual value this code stands for, from -8 to 8; loadtables stores only its low byte, so
    // -1 goes out as 0xFF.
    int value;
    // Number of bits of the code, from 2 (for zero) to 10 (for ±8).
    int length;
    std::uint32_t bits;  // right-aligned
};

// Builds canonical codes by length: zero gets 00, then each magnitude shifts the counter left once
// and takes two codes, first +m then -m. Trace: ±1 get 010 and 011, and ±2 get 1000 and 1001.
// After ±8 at 10 bits the counter stands at 766, so the 10-bit patterns 766 to 1023 are never
// used. That range includes all ones. The result holds 17 codes.
std::vector<Code> makecodes()
{
    std::vector<Code> codes;
    std::uint32_t next = 0;
    int length = 2;
    codes.push_back({0, length, next++});
    for (int magnitude = 1; magnitude <= 8; ++magnitude) {
        next <<= 1;
        ++length;
        codes.push_back({magnitude, length, next++});
        codes.push_back({-magnitude, length, next++});
    }
    return codes;
}

// Lays the same table out three times, once per channel, for readhqtx. Each table is a byte
// holding the code count minus one (16), then four bytes per code: length minus one, the code
// left-aligned in 16 bits as high and low byte, and the value. Example: -1, code 011, becomes 2,
// 0x60, 0x00, 0xFF.
HuffmanTables loadtables(const std::vector<Code>& codes)
{
    unsigned char sector[sectorsize] = {};
    int position = 0;
    for (int channel = 0; channel < 3; ++channel) {
        sector[position++] = static_cast<unsigned char>(codes.size() - 1);
        for (const Code& code : codes) {
            const std::uint32_t aligned = code.bits << (16 - code.length);
            sector[position++] = static_cast<unsigned char>(code.length - 1);
            sector[position++] = static_cast<unsigned char>(aligned >> 8);
            sector[position++] = static_cast<unsigned char>(aligned & 0xFF);
            sector[position++] = static_cast<unsigned char>(code.value & 0xFF);
        }
    }
    return readhqtx(3, sector, sectorsize);
}

// Residuals drawn with small values far more likely than large ones.
int drawresidual(std::mt19937& random)
{
    // The weights sum to 100, so zero comes 40% of the time and ±8 1%. The sign bit is drawn even
    // for zero, which stays 0.
    static std::discrete_distribution<int> magnitude({40, 25, 14, 8, 5, 3, 2, 2, 1});
    const int value = magnitude(random);
    return (random() & 1) ? value : -value;
}

// Linear search; the fallback to the first code (zero) is never reached for values from
// drawresidual, which stay within -8..8.
const Code& codefor(const std::vector<Code>& codes, int value)
{
    for (const Code& code : codes)
        if (code.value == value)
            return code;
    return codes.front();
}

// The temporary file is left positioned at its end, so each benchmark rewinds it before decoding.
std::FILE* tempfilewith(const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    return file;
}

Plane makeplane(std::uint32_t width, std::uint32_t height)
{
    Plane plane;
    plane.allocwidth = plane.width = width;
    plane.allocheight = plane.height = height;
    plane.storage = planebuffer(std::size_t{width} * height);
    plane.base = plane.data = plane.storage.get();
    // Every sample starts at 128 before the first decode.
    std::memset(plane.data, 128, std::size_t{width} * height);
    return plane;
}

// Decodes a full 4Base-sized luma sequence into the plane of a region: the
// whole picture, or (with `half`) the middle half of its rows and columns, so
// that lines are passed over and every line is stored only in part.
void decodelumasequence(benchmark::State& state, bool half)
{
    constexpr int width = 1536;
    constexpr int height = 1024;
    const std::vector<Code> codes = makecodes();
    std::mt19937 random(7);
    pcdwriter::BitWriter writer;
    // Each line starts with the 24-bit mark, 2 zero bits, the 13-bit line number and a zero bit,
    // 40 bits in all, followed by 1536 codes.
    for (int line = 0; line < height; ++line) {
        writer.put(0xFFFFFE, 24);
        writer.put(0, 2);
        writer.put(static_cast<std::uint32_t>(line), 13);
        writer.put(0, 1);
        for (int column = 0; column < width; ++column) {
            const Code& code = codefor(codes, drawresidual(random));
            writer.put(code.bits, code.length);
        }
    }
    writer.put(0xFFFFFE, 24);
    // A closing mark followed by height shifted left once (2048) in 16 bits ends the sequence.
    writer.put(static_cast<std::uint32_t>(height) << 1, 16);
    // Taken before padding, so bits/code counts headers and codes but not the padding sectors.
    const std::uint64_t bits = writer.bitcount();
    std::vector<std::uint8_t> bytes = writer.finish();
    // Rounds up to whole sectors and then adds one more, leaving at least a full sector of zeros
    // after the data.
    bytes.resize((bytes.size() / sectorsize + 2) * sectorsize);

    resetstate();
    const HuffmanTables tables = loadtables(codes);
    Input input;
    input.stream = tempfilewith(bytes);
    const int regionwidth = half ? width / 2 : width;
    const int regionheight = half ? height / 2 : height;
    Plane luma = makeplane(regionwidth, regionheight);
    ImageGeometry geometry;
    geometry.fullwidth = width;
    geometry.fullheight = height;
    // With half, the region is 768 by 512 at column 384, row 256.
    geometry.regionx = (width - regionwidth) / 2;
    geometry.regionwidth = regionwidth;
    geometry.regiony = (height - regionheight) / 2;
    geometry.regionheight = regionheight;

    for (auto _ : state) {
        // Both the file position and input.position are reset, so every iteration decodes the same
        // stream from byte 0.
        std::rewind(input.stream);
        input.position = 0;
        decode(input, tables, geometry, 1, &luma, nullptr, nullptr, 0, false);
        benchmark::DoNotOptimize(luma.data[0]);
    }
    // Counts every code in the picture even for the half region, because all codes must still be
    // decoded to reach the lines inside it.
    state.SetItemsProcessed(state.iterations() * std::int64_t{width} * height);
    state.counters["bits/code"] = static_cast<double>(bits) / (static_cast<double>(width) * height);
    std::fclose(input.stream);
}

void BM_DecodeLumaSequence(benchmark::State& state) { decodelumasequence(state, false); }
BENCHMARK(BM_DecodeLumaSequence)->Unit(benchmark::kMillisecond);

void BM_DecodeLumaSequenceMiddleHalf(benchmark::State& state) { decodelumasequence(state, true); }
BENCHMARK(BM_DecodeLumaSequenceMiddleHalf)->Unit(benchmark::kMillisecond);

void BM_DecodexLumaSegments(benchmark::State& state)
{
    constexpr int width = 1536;
    constexpr int height = 1024;
    constexpr int segmentlength = 256;
    const std::vector<Code> codes = makecodes();
    std::mt19937 random(11);
    pcdwriter::BitWriter writer;
    // Each line has 1536 / 256 = 6 segments, 6144 in all. Each segment carries the mark, 4 zero
    // bits, the 14-bit line, the 5-bit segment index and a zero bit, then 256 codes.
    for (int line = 0; line < height; ++line)
        for (int segment = 0; segment < width / segmentlength; ++segment) {
            writer.put(0xFFFFFE, 24);
            writer.put(0, 4);
            writer.put(static_cast<std::uint32_t>(line), 14);
            writer.put(static_cast<std::uint32_t>(segment), 5);
            writer.put(0, 1);
            for (int column = 0; column < segmentlength; ++column) {
                const Code& code = codefor(codes, drawresidual(random));
                writer.put(code.bits, code.length);
            }
        }
    writer.put(0, 32);

    resetstate();
    const HuffmanTables tables = loadtables(codes);
    std::FILE* files[] = {tempfilewith(writer.finish()), nullptr};
    packlayout::ChannelDescriptor descriptor;
    // The segment length, 256, goes into bytes 12 and 13 high byte first (0x01, 0x00) before
    // parsechanneldescriptor reads the descriptor.
    descriptor.raw[12] = segmentlength >> 8;
    descriptor.raw[13] = segmentlength & 0xFF;
    parsechanneldescriptor(descriptor);
    Plane luma = makeplane(width, height);
    ImageGeometry geometry;
    geometry.fullwidth = geometry.regionwidth = width;
    geometry.fullheight = geometry.regionheight = height;

    for (auto _ : state) {
        std::rewind(files[0]);
        decodex(files, tables, 0, descriptor, geometry, 1, &luma, 1, false);
        benchmark::DoNotOptimize(luma.data[0]);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{width} * height);
    std::fclose(files[0]);
}
BENCHMARK(BM_DecodexLumaSegments)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
