// Cost of checking the sectors of a raw disc image, in bytes of raw sectors
// per second: good Mode 2 Form 1 sectors (the sync, the header and the EDC:
// every sector of a healthy disc takes this path), and sectors with one
// wrong byte each (the EDC fails, the P and Q parity mends the sector, the
// EDC is checked again). With LUMORA_PORTABLE set the EDC takes its bytes one
// at a time, the form the eight-at-a-time path is checked against.
#include <benchmark/benchmark.h>

#include "pcddisc.h"
#include "sectors.h"

#include <cstdint>
#include <vector>

namespace {

using namespace filmarchive;

constexpr unsigned sectorcount = 512;  // 1.2 MB of raw sectors

std::vector<std::vector<std::uint8_t>> writtensectors()
{
    std::vector<std::vector<std::uint8_t>> sectors;
    std::vector<std::uint8_t> user(sectorusersize);
    for (unsigned n = 0; n < sectorcount; ++n) {
        for (std::size_t i = 0; i < user.size(); ++i)
            user[i] = static_cast<std::uint8_t>(i * 31 + n);
        sectors.push_back(pcdwriter::makerawsector(user.data(), n, false));
    }
    return sectors;
}

void checkall(benchmark::State& state, bool damaged)
{
    const std::vector<std::vector<std::uint8_t>> written = writtensectors();
    std::vector<std::vector<std::uint8_t>> sectors = written;
    for (auto _ : state) {
        state.PauseTiming();
        sectors = written;
        if (damaged)
            for (std::vector<std::uint8_t>& sector : sectors)
                sector[1000] ^= 0x5A;
        state.ResumeTiming();
        int good = 0;
        for (unsigned n = 0; n < sectorcount; ++n)
            good += checksector(sectors[n].data(), n, SectorMode::Mode2).state !=
                    SectorState::Unreadable;
        benchmark::DoNotOptimize(good);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * sectorcount * rawsectorsize);
}

void GoodSectors(benchmark::State& state) { checkall(state, false); }
void OneWrongByteEach(benchmark::State& state) { checkall(state, true); }

BENCHMARK(GoodSectors)->Unit(benchmark::kMillisecond);
BENCHMARK(OneWrongByteEach)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
