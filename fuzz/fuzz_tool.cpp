// Fuzz target for a small tool that reads one input file: the tool's own
// main runs in-process. TOOL_NAME names the program; its source is compiled
// with its main renamed to toolmain.
//
// The first input byte picks the tool's options, the rest is what it reads.
// The tool reads it as standard input and writes to a sink; both are
// streams of this harness, installed as stdin and stdout for the one run, so
// that a run the library ends early leaves no open file behind and a tool
// that closes its standard streams does not disturb the next run.
#include "fuzzsupport.h"

#include <lumora/lumora.h>

#include <dlfcn.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

int toolmain(int argc, char* argv[]);

namespace {

struct LibraryExit {
    int status;
};

[[noreturn]] void throwexit(int status) { throw LibraryExit{status}; }

// Option sets per tool, chosen by the first input byte. The input is always
// the last argument, "-".
std::vector<std::string> toolarguments(unsigned choice)
{
    const std::string tool = TOOL_NAME;
    if (tool == "deskpage") {
        static const char* const options[][2] = {
            {nullptr, nullptr}, {"-d", nullptr}, {"-i", nullptr}, {"-d", "-i"}};
        std::vector<std::string> words;
        for (const char* option : options[choice & 3])
            if (option)
                words.push_back(option);
        return words;
    }
    if (tool == "runstroke") {
        // Resolutions from ordinary to absurd, and ones the program refuses.
        static const char* const resolutions[] = {nullptr, "300", "72", "1e-30", "0.001",
                                                  "1e38", "-5", "0", "nan", "x"};
        const char* resolution = resolutions[choice % (sizeof resolutions / sizeof *resolutions)];
        if (!resolution)
            return {};
        return {"-dpi", resolution};
    }
    return {};
}

// The tools leave their rows to the end of the process, also when the
// library ends a run early. Here every run ends in the same process, so the
// harness stands in for pm_allocrow and pm_freerow (and for pm_freearray,
// which frees rows too), keeps the rows still held, and frees them after the
// run. Calls from inside the library reach these through its dynamic symbols.
std::unordered_set<void*>& heldrows()
{
    static std::unordered_set<void*> rows;
    return rows;
}

template <typename Function>
Function* libraryfunction(Function*, const char* mangledname)
{
    void* address = dlsym(RTLD_NEXT, mangledname);
    if (!address)
        std::abort();
    return reinterpret_cast<Function*>(address);
}

void freeheldrows()
{
    static auto* realfree = libraryfunction(&pm_freerow, "pm_freerow");
    for (void* row : heldrows())
        realfree(row);
    heldrows().clear();
}

// An input stream over the fuzzer's bytes.
struct Source {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
    bool closed = false;
};

ssize_t sourceread(void* cookie, char* buffer, std::size_t size)
{
    Source& source = *static_cast<Source*>(cookie);
    const std::size_t count = std::min(size, source.size - source.position);
    std::memcpy(buffer, source.data + source.position, count);
    source.position += count;
    return static_cast<ssize_t>(count);
}

int sourceclose(void* cookie)
{
    static_cast<Source*>(cookie)->closed = true;
    return 0;
}

// An output stream that takes everything.
ssize_t sinkwrite(void*, const char*, std::size_t size) { return static_cast<ssize_t>(size); }

int sinkclose(void* cookie)
{
    *static_cast<bool*>(cookie) = true;
    return 0;
}

}  // namespace

void* pm_allocrow(int count, int size)
{
    static auto* real = libraryfunction(&pm_allocrow, "pm_allocrow");
    void* row = real(count, size);
    heldrows().insert(row);
    return row;
}

void pm_freerow(void* row)
{
    static auto* real = libraryfunction(&pm_freerow, "pm_freerow");
    heldrows().erase(row);
    real(row);
}

void pm_freearray(void* array, int rows)
{
    static auto* real = libraryfunction(&pm_freearray, "pm_freearray");
    if (array)
        for (int row = 0; row < rows; ++row)
            heldrows().erase(static_cast<void**>(array)[row]);
    real(array, rows);
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pm_setexithook(throwexit);
    silencestdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Source source{data + 1, size - 1};
    bool sinkclosed = false;
    std::FILE* input = fopencookie(&source, "rb", {sourceread, nullptr, nullptr, sourceclose});
    std::FILE* output = fopencookie(&sinkclosed, "wb", {nullptr, sinkwrite, nullptr, sinkclose});
    if (!input || !output)
        return 0;
    std::FILE* savedinput = stdin;
    std::FILE* savedoutput = stdout;
    stdin = input;
    stdout = output;

    std::vector<std::string> words = {TOOL_NAME};
    for (std::string& word : toolarguments(data[0]))
        words.push_back(word);
    words.push_back("-");
    std::vector<char*> argv = argumentvector(words);
    try {
        toolmain(static_cast<int>(words.size()), argv.data());
    } catch (const LibraryExit&) {
    }

    freeheldrows();
    if (!source.closed)
        std::fclose(input);
    if (!sinkclosed)
        std::fclose(output);
    stdin = savedinput;
    stdout = savedoutput;
    return 0;
}
