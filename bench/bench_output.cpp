// Picture output speed: a 16Base picture (3072 x 2048) written as PPM, as
// colour EPS and as dithered EPS into a temporary file. The PostScript times
// are best read as multiples of the PPM time. The writers whose rows go
// through vector kernels (interleaving, hexadecimal digits) run at each
// fast-path level, their plain forms too.
#include "output.h"
#include "pathlevels.h"
#include "postscr.h"
#include "settings.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int width = 3072;
constexpr int height = 2048;

// Three planes of a smooth picture with some texture, so that the dither
// and the hex digits see varied samples.
struct Picture {
    std::vector<std::uint8_t> planes[3];

    Picture()
    {
        for (int p = 0; p < 3; ++p) {
            planes[p].resize(std::size_t(width) * height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    planes[p][std::size_t(y) * width + x] =
                        static_cast<std::uint8_t>((x / 12 + y / 8 + p * 40 + ((x * y) & 15)) & 255);
        }
    }
    Walk walk(int plane) const { return {planes[plane].data(), width, 1}; }
    // The walk of the picture turned clockwise (2048 x 3072).
    Walk turned(int plane) const
    {
        return {planes[plane].data() + std::ptrdiff_t(height - 1) * width, 1, -width};
    }
};

const Picture& picture()
{
    static const Picture shared;
    return shared;
}

void BM_WritePpm(benchmark::State& state)
{
    const FastPathLevel level(state.range(0));
    const Picture& p = picture();
    for (auto _ : state) {
        std::FILE* file = std::tmpfile();
        writeppm(file, width, height, p.walk(0), p.walk(1), p.walk(2), Paper{});  // closes the file
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{width} * height * 3);
}
BENCHMARK(BM_WritePpm)->Apply(atpathlevels)->Unit(benchmark::kMillisecond);

void BM_WritePpmTurned(benchmark::State& state)
{
    const Picture& p = picture();
    for (auto _ : state) {
        std::FILE* file = std::tmpfile();
        writeppm(file, height, width, p.turned(0), p.turned(1), p.turned(2), Paper{});
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{width} * height * 3);
}
BENCHMARK(BM_WritePpmTurned)->Unit(benchmark::kMillisecond);

void BM_WriteEps(benchmark::State& state)
{
    const FastPathLevel level(state.range(0));
    const Picture& p = picture();
    for (auto _ : state) {
        std::FILE* file = std::tmpfile();
        writeeps(file, width, height, p.walk(0), p.walk(1), p.walk(2), Paper{});
        std::fclose(file);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{width} * height * 3);
}
BENCHMARK(BM_WriteEps)->Apply(atpathlevels)->Unit(benchmark::kMillisecond);

void BM_WriteEpsGrey(benchmark::State& state)
{
    const FastPathLevel level(state.range(0));
    const Picture& p = picture();
    for (auto _ : state) {
        std::FILE* file = std::tmpfile();
        writeepsg(file, width, height, p.walk(0), Paper{});
        std::fclose(file);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{width} * height);
}
BENCHMARK(BM_WriteEpsGrey)->Apply(atpathlevels)->Unit(benchmark::kMillisecond);

void BM_WriteEpsDithered(benchmark::State& state)
{
    const Picture& p = picture();
    settings = Settings{};
    settings.paper.factorgiven = state.range(0) != 100;
    settings.paper.ditherfactor = state.range(0) / 100.0;
    for (auto _ : state) {
        std::FILE* file = std::tmpfile();
        writeepsd(file, width, height, p.walk(0), Paper{});
        std::fclose(file);
    }
    settings = Settings{};
    state.SetBytesProcessed(state.iterations() * std::int64_t{width} * height);
}
// Unscaled, and scaled by 1.5 through the bilinear interpolation.
BENCHMARK(BM_WriteEpsDithered)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runwithpathratios(argc, argv); }
