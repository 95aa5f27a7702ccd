// Running tests at each level of the fast paths this processor has, and the
// random rows the kernels are compared on. For tests linked with lumora.
#pragma once

#include <lumora/lumora.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// Sets the fast-path level while it lives, then puts back the one before.
class FastPathLevel {
public:
    explicit FastPathLevel(int level) : before(pm_setfastpaths(level)) {}
    ~FastPathLevel() { pm_setfastpaths(before); }
    FastPathLevel(const FastPathLevel&) = delete;
    FastPathLevel& operator=(const FastPathLevel&) = delete;

private:
    int before;
};

struct FastPaths {
    int level;
    const char* name;
};

// The levels this processor has, widest first; the portable one always.
inline std::vector<FastPaths> fastpathlevels()
{
    const FastPaths all[] = {
        {PM_PATHS_WIDE, "wide"}, {PM_PATHS_BASELINE, "baseline"}, {PM_PATHS_PORTABLE, "portable"}};
    std::vector<FastPaths> levels;
    for (const FastPaths& paths : all) {
        const FastPathLevel trying(paths.level);
        if (pm_fastpaths() == paths.level)
            levels.push_back(paths);
    }
    return levels;
}

// The kernels are compared on rows of every width up to this, each starting
// at the start of its buffer and at an odd offset into it, so that every
// lane of every vector step and every length of the rest is used.
constexpr int widestrow = 300;
constexpr std::size_t rowoffsets[] = {0, 1};

inline std::vector<std::uint8_t> randombytes(std::size_t count, std::mt19937& random)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}
