// Input positioning of filmscan: moving forward over standard input by
// reading and discarding, against a seek on a file, and reading whole
// sectors as the residual decoders do.
#include "input.h"
#include "streams.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t inputsectors = 4096;  // 8 MiB

// A pipe fed with the given number of bytes by a writer thread, read as
// standard input is.
struct PipeInput {
    Input input;
    std::thread writer;

    explicit PipeInput(std::int64_t bytes)
    {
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
        input.isstdin = true;
        input.stream = fdopen(fds[0], "rb");
    }
    ~PipeInput()
    {
        std::fclose(input.stream);
        writer.join();
    }
};

void BM_SeekOnStandardInput(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        PipeInput pipe(inputsectors * sectorsize);
        state.ResumeTiming();
        seeksector(pipe.input, inputsectors);
        benchmark::DoNotOptimize(pipe.input.position);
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
    unsigned char sector[sectorsize];
    for (auto _ : state) {
        Input input;
        input.stream = std::fopen(path.c_str(), "rb");
        for (std::int64_t i = 0; i < inputsectors; ++i)
            if (!readbytes(input, sector, sectorsize))
                std::abort();
        std::fclose(input.stream);
    }
    state.SetBytesProcessed(state.iterations() * inputsectors * sectorsize);
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadSectorsFromFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
