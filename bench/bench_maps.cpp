// Map utilities on a 6144 x 4096 picture (the size of a 64Base scan): the
// built colorwash, planemerge and tupletrim programs, each timed as a whole
// process with its output thrown away, and reported as a ratio to cat of the
// same input files.

#include <benchmark/benchmark.h>

#include "benchsupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int picturewidth = 6144;
constexpr int pictureheight = 4096;

// The programs live in bin/ next to this program's bench/ directory.
fs::path programdirectory()
{
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
}

// Runs a program with standard input from `input` (or /dev/null when empty)
// and standard output to /dev/null; returns the wall time in seconds.
double timedrun(const std::vector<std::string>& argv, const std::string& input = {})
{
    return spawnrun(argv, input).seconds;
}

// The fastest of a few runs of cat over the files: the floor any streaming
// tool is measured against.
double cattime(const std::vector<std::string>& files)
{
    std::vector<std::string> argv{"/bin/cat"};
    argv.insert(argv.end(), files.begin(), files.end());
    double best = 1e9;
    for (int run = 0; run < 5; ++run)
        best = std::min(best, timedrun(argv));
    return best;
}

class Inputs {
public:
    Inputs()
    {
        directory_ = fs::temp_directory_path() / ("bench_maps." + std::to_string(getpid()));
        fs::create_directories(directory_);
        graymap_ = (directory_ / "picture.pgm").string();
        pixmap_ = (directory_ / "picture.ppm").string();
        colormap_ = (directory_ / "map.ppm").string();
        writepicture(graymap_, "P5", 1);
        writepicture(pixmap_, "P6", 3);
        writecolormap(colormap_);
    }
    ~Inputs() { fs::remove_all(directory_); }

    const std::string& graymap() const { return graymap_; }
    const std::string& pixmap() const { return pixmap_; }
    const std::string& colormap() const { return colormap_; }

private:
    // A picture of smooth gradients with some texture, 8-bit samples.
    static void writepicture(const std::string& path, const char* magic, int depth)
    {
        std::ofstream file(path, std::ios::binary);
        file << magic << "\n" << picturewidth << " " << pictureheight << "\n255\n";
        std::vector<char> row(static_cast<std::size_t>(picturewidth) * depth);
        for (int y = 0; y < pictureheight; ++y) {
            for (int x = 0; x < picturewidth; ++x)
                for (int plane = 0; plane < depth; ++plane)
                    row[static_cast<std::size_t>(x) * depth + plane] =
                        static_cast<char>((x / 24 + y / 16 + plane * 85 + (x * y % 7)) & 0xff);
            file.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }

    // A 16 x 16 colour map: one colour per grey level of an 8-bit input.
    static void writecolormap(const std::string& path)
    {
        std::ofstream file(path, std::ios::binary);
        file << "P6\n16 16\n255\n";
        for (int index = 0; index < 256; ++index)
            file << static_cast<char>(index) << static_cast<char>(255 - index)
                 << static_cast<char>(index / 2);
    }

    fs::path directory_;
    std::string graymap_, pixmap_, colormap_;
};

const Inputs& inputs()
{
    static const Inputs files;
    return files;
}

// Times the program once per iteration; reports the mean ratio to cat.
void runagainstcat(benchmark::State& state, const std::vector<std::string>& argv,
                   const std::string& input, const std::vector<std::string>& catfiles)
{
    const double floor = cattime(catfiles);
    double total = 0;
    for (auto _ : state) {
        const double seconds = timedrun(argv, input);
        state.SetIterationTime(seconds);
        total += seconds;
    }
    state.counters["cat_ms"] = floor * 1e3;
    state.counters["ratio_to_cat"] = total / static_cast<double>(state.iterations()) / floor;
}

void BM_colorwash_blend(benchmark::State& state)
{
    const std::string program = (programdirectory() / "colorwash").string();
    runagainstcat(state, {program, "#ff0000-#00ffff"}, inputs().graymap(), {inputs().graymap()});
}
BENCHMARK(BM_colorwash_blend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_colorwash_map(benchmark::State& state)
{
    const std::string program = (programdirectory() / "colorwash").string();
    runagainstcat(state, {program, "-map", inputs().colormap()}, inputs().graymap(),
                  {inputs().graymap()});
}
BENCHMARK(BM_colorwash_map)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A grey and a colour picture stacked into four planes.
void BM_planemerge(benchmark::State& state)
{
    const std::string program = (programdirectory() / "planemerge").string();
    runagainstcat(state, {program, inputs().graymap(), inputs().pixmap()}, {},
                  {inputs().graymap(), inputs().pixmap()});
}
BENCHMARK(BM_planemerge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The colour picture read and written again through the tuple-row calls.
void BM_tupletrim(benchmark::State& state)
{
    const std::string program = (programdirectory() / "tupletrim").string();
    runagainstcat(state, {program, inputs().pixmap()}, {}, {inputs().pixmap()});
}
BENCHMARK(BM_tupletrim)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
