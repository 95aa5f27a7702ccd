// The plane kernels of the converter on full-size planes: doubling 16Base
// to 64Base, colour and grey conversion, sharpening, and the grey writer.
// The vector kernels run at each fast-path level, their plain forms too.
#include <benchmark/benchmark.h>

#include "pathlevels.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "color.h"
#include "output.h"
#include "planes.h"
#include "settings.h"
#include "tools.h"

namespace {

constexpr std::uint32_t fullwidth = 6144;
constexpr std::uint32_t fullheight = 4096;

void fillrandom(Plane& plane, std::uint32_t seed)
{
    std::mt19937 random(seed);
    const std::size_t size = std::size_t{plane.allocwidth} * plane.allocheight;
    for (std::size_t i = 0; i < size; ++i)
        plane.base[i] = static_cast<std::uint8_t>(random());
}

Plane randomplane(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    Plane plane;
    planealloc(&plane, width, height);
    fillrandom(plane, seed);
    plane.width = width;
    plane.height = height;
    return plane;
}

// 3072 x 2048 -> 6144 x 4096 in place. The half-size picture is put back
// before each run, outside the timing.
void interpolate16to64(benchmark::State& state)
{
    const FastPathLevel level(state.range(0));
    Plane plane = randomplane(fullwidth, fullheight, 1);
    for (auto _ : state) {
        state.PauseTiming();
        plane.width = fullwidth / 2;
        plane.height = fullheight / 2;
        state.ResumeTiming();
        interpolate(&plane);
        benchmark::DoNotOptimize(plane.data[0]);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t{fullwidth} * fullheight);
}
BENCHMARK(interpolate16to64)->Apply(atpathlevels)->Unit(benchmark::kMillisecond);

// The planes' contents change with each run (conversion is in place), which
// does not change the work done per sample.
void ycctorgb64base(benchmark::State& state)
{
    const FastPathLevel level(state.range(1));
    settings.correction = static_cast<int>(state.range(0));
    Plane y = randomplane(fullwidth, fullheight, 2);
    Plane c1 = randomplane(fullwidth, fullheight, 3);
    Plane c2 = randomplane(fullwidth, fullheight, 4);
    for (auto _ : state) {
        ycctorgb(settings.correction, &y, &c1, &c2);
        benchmark::DoNotOptimize(y.data[0]);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{fullwidth} * fullheight);
}
BENCHMARK(ycctorgb64base)
    ->ArgNames({"correction", "paths"})
    ->ArgsProduct({{correctlinear, correctbrighter}, pathlevels()})
    ->Unit(benchmark::kMillisecond);

// The same conversion row by row into interleaved pixels, as the PPM writer
// makes them from the planes of a 16Base picture.
void rgbrows16base(benchmark::State& state)
{
    const FastPathLevel level(state.range(1));
    constexpr std::uint32_t width = fullwidth / 2;
    constexpr std::uint32_t height = fullheight / 2;
    Plane y = randomplane(width, height, 8);
    Plane c1 = randomplane(width, height, 9);
    Plane c2 = randomplane(width, height, 10);
    const RgbConversion conversion = rgbconversion(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> row(3 * width + 4);
    for (auto _ : state) {
        for (std::uint32_t r = 0; r < height; ++r)
            rgbrow(conversion, planerow(&y, r), planerow(&c1, r), planerow(&c2, r), row.data(),
                   width);
        benchmark::DoNotOptimize(row[0]);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{width} * height);
}
BENCHMARK(rgbrows16base)
    ->ArgNames({"correction", "paths"})
    ->ArgsProduct({{correctlinear, correctbrighter}, pathlevels()})
    ->Unit(benchmark::kMillisecond);

void monocorr64base(benchmark::State& state)
{
    settings.correction = correctdarker;
    Plane y = randomplane(fullwidth, fullheight, 5);
    for (auto _ : state) {
        monocorr(settings.correction, &y);
        benchmark::DoNotOptimize(y.data[0]);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{fullwidth} * fullheight);
}
BENCHMARK(monocorr64base)->Unit(benchmark::kMillisecond);

void sharpit16base(benchmark::State& state)
{
    Plane y = randomplane(fullwidth / 2, fullheight / 2, 6);
    for (auto _ : state) {
        sharpit(&y);
        benchmark::DoNotOptimize(y.data[0]);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{fullwidth / 2} * (fullheight / 2));
}
BENCHMARK(sharpit16base)->Unit(benchmark::kMillisecond);

// The grey writer over a 16Base luma plane into a temporary file: upright
// (sample step 1, the block path) and turned clockwise (a column walk).
void writepgm16base(benchmark::State& state)
{
    constexpr int width = fullwidth / 2;
    constexpr int height = fullheight / 2;
    const bool turned = state.range(0) != 0;
    Plane y = randomplane(width, height, 7);
    const Walk walk = turned ? Walk{y.data + std::ptrdiff_t{height - 1} * width, 1, -width}
                             : Walk{y.data, width, 1};
    for (auto _ : state) {
        std::FILE* file = std::tmpfile();
        if (turned)
            writepgm(file, height, width, walk, Paper{});  // closes the file
        else
            writepgm(file, width, height, walk, Paper{});
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{width} * height);
}
BENCHMARK(writepgm16base)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return runwithpathratios(argc, argv); }
