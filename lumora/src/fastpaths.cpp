// The one switch of the fast paths: what the processor offers, unless the
// environment forces the plain loops, unless a test chose otherwise.
#include "lumora/lumora.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

int processorlevel()
{
#if defined(__x86_64__) && defined(__GNUC__)
    // The first question may come from a static constructor that runs before
    // the one filling in the processor's features.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? PM_PATHS_WIDE : PM_PATHS_BASELINE;
#else
    return PM_PATHS_BASELINE;
#endif
}

int defaultlevel()
{
    const char* portable = std::getenv("LUMORA_PORTABLE");
    if (portable && *portable && std::strcmp(portable, "0") != 0)
        return PM_PATHS_PORTABLE;
    return processorlevel();
}

// -1 until first asked.
std::atomic<int> level{-1};

}  // namespace

extern "C" {

int pm_fastpaths(void)
{
    int current = level.load(std::memory_order_relaxed);
    if (current < 0) {
        current = defaultlevel();
        level.store(current, std::memory_order_relaxed);
    }
    return current;
}

int pm_setfastpaths(int wanted)
{
    const int before = pm_fastpaths();
    level.store(wanted < 0 ? defaultlevel() : std::min(wanted, processorlevel()),
                std::memory_order_relaxed);
    return before;
}

}  // extern "C"
