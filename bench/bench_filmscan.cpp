// End-to-end speed of filmscan: the built program converting synthetic image
// packs written once by pcdmake, each run timed as a whole process. Every
// conversion runs on two kinds of pack: the writer's test pattern, and a
// natural-looking scene whose residuals have the statistics of a real scan
// (mostly small, with a long tail at edges).
//
// - Base and 16Base to PPM from one full 16Base pack, against the floor of
//   moving the same bytes with cat: reading the pack (cat pack > /dev/null)
//   plus writing a PPM of the output's size (cat of a same-size PPM into a
//   file).
// - 16Base to PGM, to YCC, to colour EPS and to dithered EPS, against the
//   16Base PPM run.
// - 64Base in full against the same kind of floor (the pack and its
//   extension files read, the PPM written), with its peak resident memory.
// - Once per pack, 16Base and 64Base to PPM under valgrind's callgrind:
//   instructions per output pixel, and the functions that spend them
//   (--skip-callgrind leaves it out).
//
// Every iteration times the program and its yardstick back to back, so load
// from other processes touches both; the ratios are printed at the end, of
// wall time and of CPU time (user + system of the process). Whole-process
// times on a shared machine are noisy: read the ratios, the CPU ones first,
// and compare runs made close together.

#include <benchmark/benchmark.h>

#include "benchsupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int width16base = 3072;
constexpr int height16base = 2048;

// The programs live in bin/ next to this program's bench/ directory.
std::string programpath(const std::string& name)
{
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / name).string();
}

std::optional<std::string> findcommand(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream directories(path ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const fs::path candidate = fs::path(directory) / name;
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

// Runs a program with standard output to `output` (or /dev/null when empty).
Run timedrun(const std::vector<std::string>& argv, const std::string& output = {})
{
    return spawnrun(argv, {}, output);
}

// The kinds of pack: the test pattern and the scene, each plain and grainy.
constexpr int kindcount = 4;
const char* const grainstrength = "4";

// The packs, their extension files and, for each conversion, a PPM of the
// size of its output, made once in a directory removed at exit. The packs
// sit in images/ so that the 64Base extension directory is ../ipe/NAME/64base.
class Inputs {
public:
    Inputs()
    {
        char pattern[] = "/tmp/bench_filmscan.XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("cannot make a temporary directory");
        directory_ = pattern;
        fs::create_directories(directory_ / "images");
        for (int kind = 0; kind < kindcount; ++kind) {
            const int scene = kind % 2;
            const bool grainy = kind >= 2;
            const std::string name =
                std::string(grainy ? "grainy" : "") + (scene ? "scene" : "pack");
            pack16_[kind] = (directory_ / "images" / (name + "16.pcd")).string();
            pack64_[kind] = (directory_ / "images" / (name + "64.pcd")).string();
            for (const std::string size : {"16base", "64base"}) {
                std::vector<std::string> argv{programpath("pcdmake"), "--size", size};
                if (scene)
                    argv.push_back("--scene");
                if (grainy)
                    argv.insert(argv.end(), {"--grain", grainstrength});
                argv.push_back(size == "16base" ? pack16_[kind] : pack64_[kind]);
                timedrun(argv);
            }
            for (const auto& entry :
                 fs::directory_iterator(directory_ / "ipe" / (name + "64") / "64base"))
                extensionfiles_[kind].push_back(entry.path().string());
            std::sort(extensionfiles_[kind].begin(), extensionfiles_[kind].end());
        }
    }
    ~Inputs()
    {
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    // kind 0: the test pattern; 1: the natural scene; 2 and 3: the same
    // with grain.
    const std::string& pack16(int kind) const { return pack16_[kind]; }
    const std::string& pack64(int kind) const { return pack64_[kind]; }
    const std::vector<std::string>& extensionfiles(int kind) const { return extensionfiles_[kind]; }
    std::string file(const std::string& name) const { return (directory_ / name).string(); }

private:
    fs::path directory_;
    std::string pack16_[kindcount], pack64_[kindcount];
    std::vector<std::string> extensionfiles_[kindcount];
};

const Inputs& inputs()
{
    static const Inputs made;
    return made;
}

// What each benchmark measured, for the summary printed at the end. The keys
// sort in the order in which the benchmarks run.
struct Result {
    std::string what, against;
    double program = 0, yardstick = 0;        // mean wall seconds
    double programcpu = 0, yardstickcpu = 0;  // mean CPU seconds
    // The median of the iterations' own wall ratios: each iteration times the
    // program and its yardstick back to back, so a pair shares the machine's
    // state and one stalled run moves the median little.
    double medianratio = 0;
    long maxresidentkb = 0;
    bool showmemory = false;
};
std::map<std::string, Result> results;

// A conversion by filmscan into the file `output`.
std::vector<std::string> filmscan(const std::vector<std::string>& options, const std::string& pack,
                                  const std::string& output)
{
    std::vector<std::string> argv{programpath("filmscan")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(pack);
    argv.push_back(output);
    return argv;
}

// The floor for a conversion: reading the input files with cat, and writing
// the same number of bytes as the conversion's output with cat.
Run floortime(const std::vector<std::string>& inputfiles, const std::string& samesizefile)
{
    std::vector<std::string> read{"/bin/cat"};
    read.insert(read.end(), inputfiles.begin(), inputfiles.end());
    const Run reading = timedrun(read);
    const Run writing = timedrun({"/bin/cat", samesizefile}, inputs().file("floorcopy.out"));
    return {reading.seconds + writing.seconds, reading.cpuseconds + writing.cpuseconds,
            std::max(reading.maxresidentkb, writing.maxresidentkb)};
}

// Times the conversion and its yardstick once per iteration; the ratio of the
// means goes to a counter and the summary.
void measure(benchmark::State& state, const std::string& key, const std::string& what,
             const std::string& against, const std::vector<std::string>& argv,
             const std::function<Run()>& yardstick)
{
    Run program, floor;  // totals
    long maxresidentkb = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        const Run run = timedrun(argv);
        const Run measured = yardstick();
        ratios.push_back(run.seconds / measured.seconds);
        state.SetIterationTime(run.seconds);
        program.seconds += run.seconds;
        program.cpuseconds += run.cpuseconds;
        floor.seconds += measured.seconds;
        floor.cpuseconds += measured.cpuseconds;
        maxresidentkb = std::max(maxresidentkb, run.maxresidentkb);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["yardstick_ms"] = 1e3 * floor.seconds / n;
    state.counters["ratio"] = program.seconds / floor.seconds;
    state.counters["cpu_ratio"] = program.cpuseconds / floor.cpuseconds;
    state.counters["maxrss_MiB"] = static_cast<double>(maxresidentkb) / 1024;
    Result& result = results[key];
    result.what = what;
    result.against = against;
    result.program = program.seconds / n;
    result.yardstick = floor.seconds / n;
    result.programcpu = program.cpuseconds / n;
    result.yardstickcpu = floor.cpuseconds / n;
    result.maxresidentkb = maxresidentkb;
    std::sort(ratios.begin(), ratios.end());
    const std::size_t middle = ratios.size() / 2;
    result.medianratio = ratios.empty()           ? 0
                         : ratios.size() % 2 == 1 ? ratios[middle]
                                                  : (ratios[middle - 1] + ratios[middle]) / 2;
    state.counters["median_ratio"] = result.medianratio;
}

// The output of one conversion, made once and kept as the same-size file
// that the floor writes.
std::string referenceoutput(const std::vector<std::string>& options, const std::string& pack,
                            const std::string& name)
{
    const std::string reference = inputs().file(name);
    if (!fs::exists(reference))
        timedrun(filmscan(options, pack, reference));
    return reference;
}

void conversionagainstcat(benchmark::State& state, const std::string& key, const std::string& what,
                          const std::vector<std::string>& options, const std::string& pack,
                          const std::vector<std::string>& inputfiles)
{
    const std::string reference = referenceoutput(options, pack, key + ".reference");
    measure(state, key, what, "cat of the input + cat of a same-size output file",
            filmscan(options, pack, inputs().file(key + ".out")),
            [&] { return floortime(inputfiles, reference); });
}

const char* const packname[kindcount] = {"test pattern", "natural scene", "grainy test pattern",
                                         "grainy scene"};

std::string label(const std::string& what, int kind) { return what + ", " + packname[kind]; }

void BM_base_ppm(benchmark::State& state)
{
    const int scene = int(state.range(0));
    conversionagainstcat(state, std::to_string(1 + scene) + " base",
                         label("Base -> PPM (filmscan -3)", scene), {"-3"}, inputs().pack16(scene),
                         {inputs().pack16(scene)});
}
BENCHMARK(BM_base_ppm)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_16base_ppm(benchmark::State& state)
{
    const int kind = int(state.range(0));
    conversionagainstcat(state, std::to_string(3 + kind) + " 16base",
                         label("16Base -> PPM (filmscan -5)", kind), {"-5"}, inputs().pack16(kind),
                         {inputs().pack16(kind)});
}
BENCHMARK(BM_16base_ppm)
    ->DenseRange(0, kindcount - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Another output type against the PPM conversion of the same pack, both
// timed in every iteration.
void againstppm(benchmark::State& state, int order, const std::string& what,
                const std::string& option)
{
    const int scene = int(state.range(0));
    const std::string key = std::to_string(order + scene) + " 16base" + option;
    const std::vector<std::string> ppm =
        filmscan({"-5"}, inputs().pack16(scene), inputs().file(key + ".ppm"));
    measure(state, key, label(what, scene), "16Base -> PPM",
            filmscan({"-5", option}, inputs().pack16(scene), inputs().file(key + ".out")),
            [&] { return timedrun(ppm); });
}

void BM_16base_pgm(benchmark::State& state)
{
    againstppm(state, 5, "16Base -> PGM (filmscan -5 -pgm)", "-pgm");
}
BENCHMARK(BM_16base_pgm)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_16base_ycc(benchmark::State& state)
{
    againstppm(state, 7, "16Base -> YCC PPM (filmscan -5 -ycc)", "-ycc");
}
BENCHMARK(BM_16base_ycc)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_16base_eps(benchmark::State& state)
{
    againstppm(state, 9, "16Base -> EPS (filmscan -5 -eps)", "-eps");
}
BENCHMARK(BM_16base_eps)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_16base_epsd(benchmark::State& state)
{
    againstppm(state, 11, "16Base -> dithered EPS (filmscan -5 -epsd)", "-epsd");
}
BENCHMARK(BM_16base_epsd)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

void BM_64base_ppm(benchmark::State& state)
{
    const int kind = int(state.range(0));
    const std::string key = std::to_string(13 + kind) + " 64base";
    std::vector<std::string> inputfiles{inputs().pack64(kind)};
    inputfiles.insert(inputfiles.end(), inputs().extensionfiles(kind).begin(),
                      inputs().extensionfiles(kind).end());
    conversionagainstcat(state, key, label("64Base -> PPM (filmscan -6)", kind), {"-6"},
                         inputs().pack64(kind), inputfiles);
    results[key].showmemory = true;
}
BENCHMARK(BM_64base_ppm)
    ->DenseRange(0, kindcount - 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void printsummary()
{
    std::printf("\nfilmscan end to end (means of the iterations; ratio = program / yardstick;"
                " median = the median of the iterations' own wall ratios)\n");
    for (const auto& [key, result] : results) {
        std::printf("  %s, against %s\n", result.what.c_str(), result.against.c_str());
        std::printf("    wall %7.1f ms against %7.1f ms: ratio %5.2f", 1e3 * result.program,
                    1e3 * result.yardstick, result.program / result.yardstick);
        std::printf("    median %5.2f", result.medianratio);
        std::printf("    cpu %7.1f ms against %7.1f ms: ratio %5.2f\n", 1e3 * result.programcpu,
                    1e3 * result.yardstickcpu, result.programcpu / result.yardstickcpu);
        if (result.showmemory)
            std::printf("    peak resident memory %.1f MiB\n",
                        static_cast<double>(result.maxresidentkb) / 1024);
    }
}

// One conversion to PPM under callgrind: total instructions over the output
// pixels, then the functions that execute them.
void callgrindprofile(const std::string& what, const std::string& option, const std::string& pack,
                      int width, int height)
{
    const std::optional<std::string> valgrind = findcommand("valgrind");
    if (!valgrind) {
        std::printf("\nvalgrind not found: no instruction count\n");
        return;
    }
    const std::string profile = inputs().file("callgrind.out");
    timedrun({*valgrind, "--tool=callgrind", "--callgrind-out-file=" + profile,
              programpath("filmscan"), option, pack, inputs().file("callgrind.ppm")});
    std::ifstream in(profile);
    std::string line;
    unsigned long long instructions = 0;
    while (std::getline(in, line))
        if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
            instructions = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    const double pixels = static_cast<double>(width) * height;
    std::printf("\n%s under callgrind: %llu instructions, %.1f per output pixel (%d x %d)\n",
                what.c_str(), instructions, static_cast<double>(instructions) / pixels, width,
                height);
    const std::optional<std::string> annotate = findcommand("callgrind_annotate");
    if (!annotate)
        return;
    const std::string command = "'" + *annotate + "' --auto=no '" + profile + "' 2>/dev/null";
    std::FILE* report = popen(command.c_str(), "r");
    if (!report)
        return;
    // The function table: lines "count (percent)  file:function [object]",
    // the heaviest first, each also as instructions per output pixel.
    char buffer[512];
    int shown = 0;
    std::printf("where they go (callgrind_annotate; instructions per output pixel first):\n");
    while (std::fgets(buffer, sizeof buffer, report)) {
        const std::string text = buffer;
        const std::size_t first = text.find_first_not_of(' ');
        const bool counted =
            first != std::string::npos && std::isdigit(static_cast<unsigned char>(text[first]));
        if (shown < 12 && counted && text.find("%)") != std::string::npos &&
            text.find("PROGRAM TOTALS") == std::string::npos) {
            std::string digits;
            for (char c : text.substr(first))
                if (std::isdigit(static_cast<unsigned char>(c)))
                    digits += c;
                else if (c != ',')
                    break;
            std::printf("  %6.1f  %s", std::strtod(digits.c_str(), nullptr) / pixels, buffer);
            ++shown;
        }
    }
    pclose(report);
}

}  // namespace

int main(int argc, char** argv)
{
    bool callgrind = true;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--skip-callgrind") == 0)
            callgrind = false;
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    try {
        benchmark::RunSpecifiedBenchmarks();
        printsummary();
        if (callgrind)
            for (int kind = 0; kind < kindcount; ++kind) {
                callgrindprofile(label("16Base -> PPM", kind), "-5", inputs().pack16(kind),
                                 width16base, height16base);
                callgrindprofile(label("64Base -> PPM", kind), "-6", inputs().pack64(kind),
                                 2 * width16base, 2 * height16base);
            }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_filmscan: %s\n", error.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
