// Speed of filmarchive over a synthetic disc of 24 16Base pictures, against
// running filmscan alone over the same packs (the decoding filmarchive cannot
// avoid). Each benchmark reports pictures per second; the ratios are printed
// at the end. Whole-process times on a shared machine are noisy: compare runs
// made close together, and the CPU times (user + system of the programs and
// the decoders they run), which load from other processes touches less.
//
// - FilmscanAlone/1: filmscan -ycc -rep -16Base over every pack, one after the
//   other; FilmscanAlone/8: eight of them at once.
// - Filmarchive/1 and /8: a whole bag (16-bit sRGB PNG, sidecars, thumbnails,
//   the index, manifests) with -j 1 and -j 8, into an empty directory each time.
// - DurableWrite: the bytes of the bag Filmarchive made, written in 1 MB
//   blocks to one file and flushed to the disk: the least any archiver must
//   write. The closing lines give (FilmscanAlone/8 + DurableWrite) /
//   Filmarchive/8, the share of the archiver's time that is work it cannot
//   avoid.

#include <benchmark/benchmark.h>

#include "benchsupport.h"
#include "pcddisc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int picturecount = 24;

std::string programpath(const std::string& name)
{
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / name).string();
}

struct BenchDisc {
    fs::path root;
    std::vector<std::string> packs;

    BenchDisc()
    {
        char pattern[] = "/tmp/bench_filmarchive.XXXXXX";
        root = ::mkdtemp(pattern);
        pcdwriter::writedisc((root / "disc").string(), pcdwriter::benchdisc(picturecount));
        for (const auto& entry : fs::directory_iterator(root / "disc" / "PHOTO_CD" / "IMAGES"))
            packs.push_back(entry.path().string());
    }
    ~BenchDisc() { fs::remove_all(root); }
};

BenchDisc& disc()
{
    static BenchDisc instance;
    return instance;
}

std::map<std::string, double> rates;       // pictures per second, by benchmark
std::map<std::string, double> cpuseconds;  // CPU seconds per picture, by benchmark
std::uintmax_t bagbytes = 0;               // of the last bag Filmarchive made
double durablewriteseconds = 0;            // the best DurableWrite

void record(benchmark::State& state, const std::string& name, double seconds, double cpu)
{
    state.SetIterationTime(seconds);
    const double rate = picturecount / seconds;
    state.counters["pictures_per_s"] = rate;
    state.counters["cpu_s_per_picture"] = cpu / picturecount;
    rates[name] = std::max(rates[name], rate);
    if (!cpuseconds.contains(name) || cpu / picturecount < cpuseconds[name])
        cpuseconds[name] = cpu / picturecount;
}

void FilmscanAlone(benchmark::State& state)
{
    const int jobs = static_cast<int>(state.range(0));
    BenchDisc& d = disc();
    for (auto _ : state) {
        std::atomic<std::size_t> next{0};
        std::atomic<long> cpumicroseconds{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int j = 0; j < jobs; ++j)
            workers.emplace_back([&, j] {
                const std::string out =
                    (d.root / ("decoded" + std::to_string(j) + ".ppm")).string();
                for (std::size_t i; (i = next++) < d.packs.size();)
                    cpumicroseconds +=
                        static_cast<long>(1e6 * spawnrun({programpath("filmscan"), "-ycc", "-rep",
                                                          "-16Base", d.packs[i], out})
                                                    .cpuseconds);
            });
        for (std::thread& worker : workers)
            worker.join();
        record(state, "filmscan/" + std::to_string(jobs),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
               1e-6 * static_cast<double>(cpumicroseconds.load()));
    }
}

void Filmarchive(benchmark::State& state)
{
    const int jobs = static_cast<int>(state.range(0));
    BenchDisc& d = disc();
    for (auto _ : state) {
        const fs::path out = d.root / "bag";
        fs::remove_all(out);
        const Run run = spawnrun({programpath("filmarchive"), "-q", "-j", std::to_string(jobs),
                                  (d.root / "disc").string(), out.string()});
        // The CPU time of a program includes that of the decoders it waited for.
        record(state, "filmarchive/" + std::to_string(jobs), run.seconds, run.cpuseconds);
        bagbytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out))
            if (entry.is_regular_file())
                bagbytes += entry.file_size();
    }
}

void DurableWrite(benchmark::State& state)
{
    const std::string path = (disc().root / "durable").string();
    const std::vector<char> block(1 << 20, 'x');
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::uintmax_t left = bagbytes; fd >= 0 && left > 0;) {
            const std::size_t count = std::min<std::uintmax_t>(left, block.size());
            if (::write(fd, block.data(), count) != static_cast<ssize_t>(count))
                break;
            left -= count;
        }
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (durablewriteseconds == 0 || seconds < durablewriteseconds)
            durablewriteseconds = seconds;
        fs::remove(path);
    }
}

BENCHMARK(FilmscanAlone)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(Filmarchive)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(DurableWrite)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (rates.contains("filmarchive/1") && rates.contains("filmscan/1")) {
        std::printf("\npictures per second (best run): filmscan alone %.2f (-j 1 equivalent), %.2f "
                    "(8 at once)\n",
                    rates["filmscan/1"], rates["filmscan/8"]);
        std::printf("filmarchive -j 1: %.2f  -j 8: %.2f\n", rates["filmarchive/1"],
                    rates["filmarchive/8"]);
        std::printf("filmarchive / filmscan alone: -j 1 %.2f, -j 8 %.2f (same parallelism)\n",
                    rates["filmarchive/1"] / rates["filmscan/1"],
                    rates["filmarchive/8"] / rates["filmscan/8"]);
        const double decode = cpuseconds["filmscan/1"];
        const double whole = cpuseconds["filmarchive/1"];
        std::printf("CPU seconds per picture: filmscan alone %.3f, filmarchive -j 1 %.3f; the "
                    "archive's own work "
                    "(colour, PNG, hashing) %.3f = %.1f times the decoding\n",
                    decode, whole, whole - decode, (whole - decode) / decode);
    }
    if (rates.contains("filmarchive/8") && rates.contains("filmscan/8") && durablewriteseconds > 0) {
        const double unavoidable = picturecount / rates["filmscan/8"] + durablewriteseconds;
        const double archiver = picturecount / rates["filmarchive/8"];
        std::printf("-j 8: (decodes alone %.2f s + durable write of the bag's %.1f MB %.2f s) / "
                    "filmarchive %.2f s = %.2f\n",
                    picturecount / rates["filmscan/8"], bagbytes / 1e6, durablewriteseconds,
                    archiver, unavoidable / archiver);
    }
    return 0;
}
