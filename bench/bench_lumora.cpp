// Image library throughput: a 6144 x 4096 raw PPM copied row by row through
// the library, against `cat in > out` of the same file in the same run, and
// the plain (text) reader. The copies run at each fast-path level, so that
// the plain forms of the row kernels show beside the vector ones.
#include "lumora/lumora.h"
#include "pathlevels.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The input picture's size: each PPM row is 6144 * 3 = 18432 bytes, so the samples come to
// 75,497,472 bytes plus the short header.
constexpr int benchcols = 6144;
constexpr int benchrows = 4096;

// Paths of the generated files, all inside one temporary directory that main removes at the end.
struct Files {
    std::filesystem::path dir;
    std::string input, output, plaininput;
};

const Files& files()
{
    // Built once, on the first call; every benchmark calls files() before its timed loop, so
    // writing the files is never timed.
    static const Files made = [] {
        Files f;
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal.
        char pattern[] = "/tmp/lumorabenchXXXXXX";
        f.dir = mkdtemp(pattern);
        f.input = (f.dir / "in.ppm").string();
        f.output = (f.dir / "out.ppm").string();
        f.plaininput = (f.dir / "plain.pgm").string();
        std::FILE* out = std::fopen(f.input.c_str(), "wb");
        std::fprintf(out, "P6\n%d %d\n255\n", benchcols, benchrows);
        std::vector<unsigned char> row(3 * benchcols);
        for (int r = 0; r < benchrows; ++r) {
            for (std::size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<unsigned char>(i * 7 + r * 13);
            std::fwrite(row.data(), 1, row.size(), out);
        }
        std::fclose(out);
        out = std::fopen(f.plaininput.c_str(), "wb");
        // A plain grey map of 1024 x 512 decimal samples, twelve to a line, for the text reader.
        std::fprintf(out, "P2\n1024 512\n65535\n");
        for (int i = 0; i < 1024 * 512; ++i)
            std::fprintf(out, "%d%c", (i * 977) % 65536, i % 12 == 11 ? '\n' : ' ');
        std::fclose(out);
        return f;
    }();
    return made;
}

// Best and total time of each copy, for the ratio printed at the end.
struct Timing {
    // best holds the fastest run and total the sum, so that the mean is total / runs.
    double best = 0, total = 0;
    int runs = 0;
};
// Indexed by path level from 0 to PM_PATHS_WIDE; the copies use state.range(0) as the index.
Timing librarytiming[PM_PATHS_WIDE + 1], pamtiming[PM_PATHS_WIDE + 1], cattiming;

void record(Timing* timing, double seconds)
{
    // The first run sets best whatever its time, since best starts at 0 and could otherwise never
    // be beaten.
    if (timing->runs == 0 || seconds < timing->best)
        timing->best = seconds;
    timing->total += seconds;
    ++timing->runs;
}

void BM_CopyPpmThroughLibrary(benchmark::State& state)
{
    const FastPathLevel level(state.range(0));
    const Files& f = files();
    for (auto _ : state) {
        // The clock covers opening, both headers and closing both files, so the time compares with
        // a whole cat process.
        const auto start = std::chrono::steady_clock::now();
        std::FILE* in = pm_openr(f.input.c_str());
        std::FILE* out = pm_openw(f.output.c_str());
        int cols = 0, rows = 0, format = 0;
        pixval maxval = 0;
        ppm_readppminit(in, &cols, &rows, &maxval, &format);
        ppm_writeppminit(out, cols, rows, maxval, 0);
        // One row buffer is reused for every row and freed after the loop.
        auto* row = static_cast<pixel*>(pm_allocrow(cols, sizeof(pixel)));
        for (int r = 0; r < rows; ++r) {
            ppm_readppmrow(in, row, cols, maxval, format);
            ppm_writeppmrow(out, row, cols, maxval, 0);
        }
        pm_freerow(row);
        pm_close(in);
        pm_close(out);
        // Kept per path level, apart from the library's own measurement, for the ratios main
        // prints.
        record(&librarytiming[state.range(0)],
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Bytes are counted as the whole input file, header included, once per iteration.
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(f.input));
}
BENCHMARK(BM_CopyPpmThroughLibrary)
    ->Apply(atpathlevels)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The same copy through the PAM row calls, as tupletrim makes it.
void BM_CopyPpmThroughPamCalls(benchmark::State& state)
{
    const FastPathLevel level(state.range(0));
    const Files& f = files();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pam input{};
        pnm_readpaminit(pm_openr(f.input.c_str()), &input, sizeof input);
        // The output header takes every field of the input; only its file is replaced.
        pam output = input;
        output.file = pm_openw(f.output.c_str());
        pnm_writepaminit(&output);
        tuple* row = pnm_allocpamrow(&input);
        for (int r = 0; r < input.height; ++r) {
            pnm_readpamrow(&input, row);
            pnm_writepamrow(&output, row);
        }
        pm_freerow(row);
        pm_close(input.file);
        pm_close(output.file);
        record(&pamtiming[state.range(0)],
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(f.input));
}
BENCHMARK(BM_CopyPpmThroughPamCalls)
    ->Apply(atpathlevels)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_CopyPpmWithCat(benchmark::State& state)
{
    const Files& f = files();
    // Runs through the shell, so the measured time includes starting the shell as well as cat.
    const std::string command = "cat '" + f.input + "' > '" + f.output + "'";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A failing status marks the benchmark as errored, yet the time of that run is still
        // recorded.
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cat failed");
        record(&cattiming,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(f.input));
}
BENCHMARK(BM_CopyPpmWithCat)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReadPlainPgm(benchmark::State& state)
{
    const Files& f = files();
    for (auto _ : state) {
        std::FILE* in = pm_openr(f.plaininput.c_str());
        int cols = 0, rows = 0, format = 0;
        gray maxval = 0;
        pgm_readpgminit(in, &cols, &rows, &maxval, &format);
        auto* row = static_cast<gray*>(pm_allocrow(cols, sizeof(gray)));
        for (int r = 0; r < rows; ++r)
            pgm_readpgmrow(in, row, cols, maxval, format);
        // Keeps the reads from being dropped as unused.
        benchmark::DoNotOptimize(row[0]);
        pm_freerow(row);
        pm_close(in);
    }
    state.SetBytesProcessed(state.iterations() * std::filesystem::file_size(f.plaininput));
}
BENCHMARK(BM_ReadPlainPgm)->Unit(benchmark::kMillisecond);

// The best and mean time of a copy over those of cat.
void printratio(const char* what, const char* level, const Timing& timing)
{
    // Prints nothing when either the copy or cat never ran, which also avoids dividing by zero
    // runs.
    if (timing.runs == 0 || cattiming.runs == 0)
        return;
    const double mean = timing.total / timing.runs;
    const double catmean = cattiming.total / cattiming.runs;
    // Ratios above 1 mean slower than cat; e.g. a best of 60 ms against cat's 20 ms prints 3.00.
    std::printf("%s (%s paths): best %.1f ms, mean %.1f ms; over cat: best %.2f, mean %.2f\n", what,
                level, 1000 * timing.best, 1000 * mean, timing.best / cattiming.best,
                mean / catmean);
}

}  // namespace

int main(int argc, char** argv)
{
    const int status = runwithpathratios(argc, argv);
    // On failure main returns here, before the temporary directory is removed.
    if (status != 0)
        return status;
    if (cattiming.runs > 0)
        std::printf("\ncat in > out: best %.1f ms, mean %.1f ms\n", 1000 * cattiming.best,
                    1000 * cattiming.total / cattiming.runs);
    // From the widest level down to the portable one.
    for (int level = PM_PATHS_WIDE; level >= PM_PATHS_PORTABLE; --level)
        printratio("PPM copy through the library", pathlevelnames[level], librarytiming[level]);
    for (int level = PM_PATHS_WIDE; level >= PM_PATHS_PORTABLE; --level)
        printratio("PPM copy through the PAM calls", pathlevelnames[level], pamtiming[level]);
    // Calling files() here writes the files first if no benchmark ran, then the whole directory is
    // removed.
    std::filesystem::remove_all(files().dir);
    return 0;
}
