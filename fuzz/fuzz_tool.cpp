// Fuzz target for a small tool that reads one input file: the tool's own
// main runs in-process on a memory-backed copy of the input. TOOL_NAME names
// the program; its source is compiled with its main renamed to toolmain.
#include "fuzzsupport.h"

#include <lumora/lumora.h>

#include <cstdio>
#include <string>
#include <vector>

int toolmain(int argc, char* argv[]);

namespace {

struct LibraryExit {
    int status;
};

[[noreturn]] void throwexit(int status) { throw LibraryExit{status}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pm_setexithook(throwexit);
    silencestdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    MemoryFile input(data, size);
    std::vector<std::string> words = {TOOL_NAME, input.path()};
    std::vector<char*> argv = argumentvector(words);
    try {
        toolmain(static_cast<int>(words.size()), argv.data());
    } catch (const LibraryExit&) {
    }
    std::fflush(stdout);
    std::clearerr(stdout);
    return 0;
}
