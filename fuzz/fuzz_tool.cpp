// Fuzz targets for the small tools: each tool's function runs in-process.
// FUZZ_TOOL names the target (a tool, or a tool in one of its forms).
//
// The first input byte picks the tool's options; the rest is what the tool
// reads on standard input (for staticgen, which reads nothing, its arguments).
// Standard input and output are streams of this harness, installed for the
// one run, so that a run the library ends early leaves no open file behind
// and a tool that closes its standard streams does not disturb the next run.
// Every input a tool reads comes from standard input: planemerge is given
// "-" for each of its inputs (their headers follow each other, then their
// rows in turn) and colorwash -map reads the map and then the graymap from it.
#include "fuzzsupport.h"
#include "toolmains.h"

#include <lumora/lumora.h>

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct LibraryExit {
    int status;
};

[[noreturn]] void throwexit(int status) { throw LibraryExit{status}; }

// What one run is given: the arguments after the program name, and the bytes
// on standard input.
struct Run {
    std::vector<std::string> arguments;
    const std::uint8_t* input;
    std::size_t inputsize;
};

// Resolutions from ordinary to absurd, and ones the program refuses.
void runstrokerun(unsigned choice, Run& run)
{
    static const char* const resolutions[] = {nullptr, "300", "72", "1e-30", "0.001",
                                              "1e38",  "-5",  "0",  "nan",   "x"};
    const char* resolution = resolutions[choice % std::size(resolutions)];
    if (resolution)
        run.arguments = {"-dpi", resolution};
    run.arguments.push_back("-");
}

void deskpagerun(unsigned choice, Run& run)
{
    if (choice & 1)
        run.arguments.push_back("-d");
    if (choice & 2)
        run.arguments.push_back("-i");
    run.arguments.push_back("-");
}

void fileonlyrun(unsigned, Run& run) { run.arguments = {"-"}; }

void tupletrimrun(unsigned choice, Run& run)
{
    if (choice & 1)
        run.arguments.push_back("-assume");
    run.arguments.push_back("-");
}

// 1 to 16 inputs, all "-", and a tuple type: none, an ordinary one, the
// longest allowed, one too long, and one holding a line end.
void planemergerun(unsigned choice, Run& run)
{
    static const std::string tupletypes[] = {"", "RGB_ALPHA", std::string(255, 'T'),
                                             std::string(256, 'T'), "RGB\nWIDTH 9"};
    const std::string& tupletype = tupletypes[(choice >> 4) % std::size(tupletypes)];
    if (!tupletype.empty())
        run.arguments = {"-tupletype", tupletype};
    for (unsigned input = 0; input <= (choice & 0x0F); ++input)
        run.arguments.push_back("-");
}

// Colour texts: one colour, two around a hyphen, empty halves, a comma
// (not a separator), notations of every kind, and text that is no colour.
// With the top bit of the choice set, the text is taken from the input: its
// low five bits give the length.
void colorwashrun(unsigned choice, Run& run)
{
    static const char* const colours[] = {"red",
                                          "black-white",
                                          "#123-rgb:ffff/0/8000",
                                          "rgbi:0.5/0.25/1-#0000ff",
                                          "white-",
                                          "-red",
                                          "red,blue",
                                          "#fff",
                                          "#0123456789ab-navy",
                                          "nonsense",
                                          "-",
                                          "rgb:1/2"};
    if (choice & 0x80) {
        const std::size_t length = std::min<std::size_t>(choice & 0x1F, run.inputsize);
        run.arguments = {std::string(reinterpret_cast<const char*>(run.input), length)};
        run.input += length;
        run.inputsize -= length;
    } else {
        run.arguments = {colours[choice % std::size(colours)]};
    }
    run.arguments.push_back("-");
}

// The option and its accepted abbreviations; the map, then the graymap, on
// standard input.
void colorwashmaprun(unsigned choice, Run& run)
{
    static const char* const spellings[] = {"-map", "-m", "-ma"};
    run.arguments = {spellings[choice % std::size(spellings)], "-", "-"};
}

// The arguments are the input's bytes, split at zero bytes. Pictures of more
// than a small area are not run: they only take time.
bool staticgensize(const std::string& text, long long* number)
{
    errno = 0;
    char* end = nullptr;
    *number = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && errno == 0;
}

void staticgenrun(unsigned, Run& run)
{
    std::string word;
    for (std::size_t index = 0; index < run.inputsize && run.arguments.size() < 4; ++index) {
        if (run.input[index] == 0) {
            run.arguments.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(run.input[index]);
        }
    }
    run.arguments.push_back(word);
    run.input += run.inputsize;
    run.inputsize = 0;
    long long width = 0, height = 0;
    if (run.arguments.size() >= 2 && staticgensize(run.arguments[0], &width) &&
        staticgensize(run.arguments[1], &height) && width > 0 && height > 0 && width <= INT_MAX &&
        height <= INT_MAX && width * height > (1 << 16))
        run.arguments.clear();
}

struct Target {
    const char* name;
    const char* program;
    int (*entry)(int argc, char* argv[]);
    void (*prepare)(unsigned choice, Run& run);
};

const Target targets[] = {
    {"runstroke", "runstroke", runstrokemain, runstrokerun},
    {"deskpage", "deskpage", deskpagemain, deskpagerun},
    {"rowpacker", "rowpacker", rowpackermain, fileonlyrun},
    {"facebits", "facebits", facebitsmain, fileonlyrun},
    {"tupletrim", "tupletrim", tupletrimmain, tupletrimrun},
    {"planemerge", "planemerge", planemergemain, planemergerun},
    {"colorwash", "colorwash", colorwashmain, colorwashrun},
    {"colorwashmap", "colorwash", colorwashmain, colorwashmaprun},
    {"staticgen", "staticgen", staticgenmain, staticgenrun},
};

const Target& thistarget()
{
    static const Target* const found = [] {
        for (const Target& target : targets)
            if (std::strcmp(target.name, FUZZ_TOOL) == 0)
                return &target;
        std::fprintf(stderr, "no fuzz target named %s\n", FUZZ_TOOL);
        std::abort();
    }();
    return *found;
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

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    thistarget();
    pm_setexithook(throwexit);
    silencestdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const Target& target = thistarget();
    Run run{{}, data + 1, size - 1};
    target.prepare(data[0], run);
    if (run.arguments.empty())
        return -1;

    Source source{run.input, run.inputsize};
    bool sinkclosed = false;
    std::FILE* input = fopencookie(&source, "rb", {sourceread, nullptr, nullptr, sourceclose});
    std::FILE* output = fopencookie(&sinkclosed, "wb", {nullptr, sinkwrite, nullptr, sinkclose});
    if (!input || !output)
        return 0;
    std::FILE* savedinput = stdin;
    std::FILE* savedoutput = stdout;
    stdin = input;
    stdout = output;

    std::vector<std::string> words = {target.program};
    words.insert(words.end(), run.arguments.begin(), run.arguments.end());
    std::vector<char*> argv = argumentvector(words);
    try {
        target.entry(static_cast<int>(words.size()), argv.data());
    } catch (const LibraryExit&) {
    }

    // The tools leave their rows to the end of the process, also when the
    // library ends a run early; here every run ends in the same process.
    pm_releaserows();
    if (!source.closed)
        std::fclose(input);
    if (!sinkclosed)
        std::fclose(output);
    stdin = savedinput;
    stdout = savedoutput;
    return 0;
}
