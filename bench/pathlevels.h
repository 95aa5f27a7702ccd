// Kernels timed at each level of the fast paths in one run: a benchmark takes
// the level as an argument named "paths" (2 wide, 1 baseline, 0 portable),
// its last, and runs at it under a FastPathLevel; after the usual table the
// reporter prints each benchmark's time at every level over its time at the
// widest, so that the portable form's cost shows beside the fast one's. The
// levels and their switch are the tests' own (tests/support/fastpaths.h).
#pragma once

#include "fastpaths.h"

#include <benchmark/benchmark.h>
#include <lumora/lumora.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// The names of the levels, by level.
constexpr const char* pathlevelnames[] = {"portable", "baseline", "wide"};
static_assert(PM_PATHS_PORTABLE == 0 && PM_PATHS_BASELINE == 1 && PM_PATHS_WIDE == 2);

// The levels this processor has, widest first, as benchmark arguments.
inline std::vector<std::int64_t> pathlevels()
{
    std::vector<std::int64_t> levels;
    for (const FastPaths& paths : fastpathlevels())
        levels.push_back(paths.level);
    return levels;
}

// The levels as the only argument of a benchmark.
inline void atpathlevels(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("paths");
    for (const std::int64_t level : pathlevels())
        benchmark->Arg(level);
}

class PathRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const std::size_t at = name.find("/paths:");
            if (run.run_type != Run::RT_Iteration || run.iterations == 0 || at == std::string::npos)
                continue;
            const std::string rest = name.substr(at + 7);
            const std::size_t end = rest.find('/');
            const int level = std::stoi(rest.substr(0, end));
            const std::string kernel =
                name.substr(0, at) + (end == std::string::npos ? "" : rest.substr(end));
            Time& time = times[kernel][level];
            time.total += run.GetAdjustedRealTime();
            ++time.runs;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (times.empty())
            return;
        std::printf("\ntime at each fast-path level over the time at the widest:\n");
        for (const auto& [kernel, levels] : times) {
            const auto widest = levels.rbegin();
            std::printf("  %-40s", kernel.c_str());
            for (auto level = levels.rbegin(); level != levels.rend(); ++level)
                std::printf("  %s %.2f", pathlevelnames[level->first],
                            level->second.mean() / widest->second.mean());
            std::printf("\n");
        }
    }

private:
    struct Time {
        double total = 0;
        int runs = 0;
        double mean() const { return total / runs; }
    };
    std::map<std::string, std::map<int, Time>> times;
};

// The main of a benchmark program whose kernels run at several levels.
inline int runwithpathratios(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    PathRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
