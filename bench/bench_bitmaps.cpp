// Bitmap converters on a 10000 x 10000 PBM: the built `rowpacker` and
// `deskpage` programs run from the file to /dev/null, timed against `cat`
// doing the same. The counter `x_cat` is each program's time over cat's.

#include <benchmark/benchmark.h>

#include "benchsupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int side = 10000;

// The programs are built into ../bin beside this benchmark's directory.
std::string programpath(const std::string& name)
{
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / name).string();
}

// A page of "text": bands of noise (lines of type) on white, with margins,
// rules and a few solid blocks; many rows repeat, as on a scanned page. The
// file lives in a temporary directory removed at exit.
struct BenchInput {
    fs::path dir;
    std::string file;

    BenchInput() : dir(fs::temp_directory_path() / ("bench_bitmaps." + std::to_string(getpid())))
    {
        fs::create_directories(dir);
        file = (dir / "page.pbm").string();
        std::ofstream out(file, std::ios::binary);
        out << "P4\n" << side << " " << side << "\n";
        const int bytes = (side + 7) / 8;
        std::vector<char> row(bytes);
        std::uint32_t seed = 1;
        for (int y = 0; y < side; ++y) {
            std::fill(row.begin(), row.end(), 0);
            const int band = y % 60;
            if (y % 2000 < 40) {
                std::fill(row.begin() + 100, row.end() - 100, static_cast<char>(0xFF));
            } else if (band < 30) {
                for (int k = 60; k < bytes - 60; ++k) {
                    seed = seed * 1664525u + 1013904223u;
                    row[k] = static_cast<char>((seed >> 24) & (seed >> 16));
                }
            } else if (band == 45) {
                std::fill(row.begin() + 60, row.end() - 60, static_cast<char>(0x55));
            }
            out.write(row.data(), bytes);
        }
        if (!out)
            throw std::runtime_error("cannot write the benchmark input");
    }

    ~BenchInput()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

const std::string& inputpath()
{
    static const BenchInput input;
    return input.file;
}

// Runs the program with the input on standard input and /dev/null as
// standard output; returns the wall time in seconds.
double runonce(const std::vector<std::string>& argv) { return spawnrun(argv, inputpath()).seconds; }

// cat's time, the median of a few runs after a warm-up, measured once.
double cattime()
{
    static const double seconds = [] {
        for (int i = 0; i < 3; ++i)
            runonce({"cat"});
        std::vector<double> times;
        for (int i = 0; i < 15; ++i)
            times.push_back(runonce({"cat"}));
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }();
    return seconds;
}

void runprogram(benchmark::State& state, const std::vector<std::string>& argv)
{
    inputpath();
    double total = 0;
    for (auto _ : state) {
        const double seconds = runonce(argv);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["x_cat"] = total / static_cast<double>(state.iterations()) / cattime();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            fs::file_size(inputpath()));
}

void BM_cat(benchmark::State& state) { runprogram(state, {"cat"}); }
void BM_rowpacker(benchmark::State& state) { runprogram(state, {programpath("rowpacker")}); }
void BM_deskpage(benchmark::State& state) { runprogram(state, {programpath("deskpage")}); }

BENCHMARK(BM_cat)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rowpacker)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_deskpage)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
