// Input positioning of filmscan: moving forward over standard input by
// reading and discarding, against a seek on a file, and reading whole
// sectors as the residual decoders do.
#include "input.h"
#include "settings.h"
#include "state.h"
#include "streams.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t inputsectors = 4096;  // 8 MiB

// A pipe fed with the given number of bytes by a writer thread, installed
// as the run's standard input.
struct PipeInput {
    std::thread writer;

    explicit PipeInput(std::int64_t bytes)
    {
        resetstate();
        int fds[2];
        if (pipe(fds) != 0)
            std::abort();
        writer = std::thread([fd = fds[1], bytes] {
            std::vector<char> block(65536, 'p');
            std::int64_t left = bytes;
            while (left > 0) {
                const ssize_t n =
                    write(fd, block.data(), std::size_t(std::min<std::int64_t>(left, 65536)));
                if (n <= 0)
                    break;
                left -= n;
            }
            close(fd);
        });
        inputisstdin = true;
        inputstream = fdopen(fds[0], "rb");
    }
    ~PipeInput()
    {
        std::fclose(inputstream);
        writer.join();
        resetstate();
    }
};

void BM_SeekOnStandardInput(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        PipeInput input(inputsectors * sectorsize);
        state.ResumeTiming();
        seeksector(inputsectors);
        benchmark::DoNotOptimize(fileposition);
    }
    state.SetBytesProcessed(state.iterations() * inputsectors * sectorsize);
}
BENCHMARK(BM_SeekOnStandardInput)->Unit(benchmark::kMillisecond);

void BM_ReadSectorsFromFile(benchmark::State& state)
{
    const std::string path = "/tmp/bench_positioning_input";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        const std::vector<char> sector(sectorsize, 's');
        for (std::int64_t i = 0; i < inputsectors; ++i)
            std::fwrite(sector.data(), 1, sector.size(), file);
        std::fclose(file);
    }
    for (auto _ : state) {
        resetstate();
        inputstream = std::fopen(path.c_str(), "rb");
        for (std::int64_t i = 0; i < inputsectors; ++i)
            if (!readbytes(sectorbuffer, sectorsize))
                std::abort();
        std::fclose(inputstream);
        inputstream = nullptr;
    }
    state.SetBytesProcessed(state.iterations() * inputsectors * sectorsize);
    std::remove(path.c_str());
    resetstate();
}
BENCHMARK(BM_ReadSectorsFromFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
