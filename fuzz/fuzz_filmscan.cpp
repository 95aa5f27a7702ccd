// Fuzz targets for the Photo CD converter, run in-process on inputs kept in
// memory. One source, three targets, chosen at build time:
//   FUZZ_PACK       an image pack: the first four bytes choose the options and
//                   where the fuzzed bytes go, the rest is the pack data;
//   FUZZ_OVERVIEW   an overview file in thumbnail or contact-sheet mode;
//   FUZZ_EXTENSION  a 64Base directory: information file and extension files
//                   over a fixed, valid image pack.
#include "filmscan.h"
#include "fuzzsupport.h"

#include <lumora/lumora.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct LibraryExit {
    int status;
};

[[noreturn]] void throwexit(int status) { throw LibraryExit{status}; }

// With FUZZ_TRACE set in the environment every run traces its steps (-m) on
// standard error, which shows how far an input gets.
void runfilmscan(std::vector<std::string> words)
{
    static const bool tracesteps = std::getenv("FUZZ_TRACE") != nullptr;
    if (tracesteps)
        words.insert(words.begin() + 1, "-m");
    std::vector<char*> argv = argumentvector(words);
    try {
        filmscanmain(static_cast<int>(words.size()), argv.data());
    } catch (const LibraryExit&) {
    }
}

constexpr std::size_t sector = 2048;

// Each target uses only some of the helpers below.
[[maybe_unused]] [[maybe_unused]] void putbig16(std::vector<std::uint8_t>& bytes, std::size_t at, unsigned value)
{
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// Sectors 0 to 383 of an image pack: a header sector and blank stored
// pictures, so that the fuzzed bytes can start at the 4Base section.
[[maybe_unused]] [[maybe_unused]] std::vector<std::uint8_t> packprefix()
{
    std::vector<std::uint8_t> bytes(384 * sector, 0);
    std::memcpy(&bytes[sector], "PCD_IPI", 7);
    return bytes;
}

[[maybe_unused]] [[maybe_unused]] const char* resolutionoption(int index)
{
    static const char* const options[] = {"-1", "-2", "-3", "-4", "-5", "-3", "-4", "-5"};
    return options[index & 7];
}

[[maybe_unused]] [[maybe_unused]] const char* outputoption(int index)
{
    static const char* const options[] = {"-ppm", "-pgm", "-ycc", "-eps", "-epsg", "-epsd", "-ppm", "-ycc"};
    return options[index & 7];
}

#if defined(FUZZ_PACK)

// Byte 0: resolution (bits 0-2), -rep, -x, -d, -s, and bit 7 for the whole
// picture instead of a small region. Byte 1: bit 0 the data is the whole pack
// (else it follows a blank 384-sector prefix), bits 1-4 where the region
// lies, bits 5-7 the output type. Byte 2: an orientation option (bits 0-1),
// -hori, -vert, a tone correction (bits 4-5), -crop, -i. Byte 3: bit 0 reads
// the pack from standard input, which skips by reading instead of seeking.
void fuzzone(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return;
    const unsigned options = data[0];
    const unsigned layout = data[1];
    const unsigned extras = data[2];
    const bool fromstdin = data[3] & 1;
    std::vector<std::uint8_t> pack;
    if (layout & 1)
        pack.assign(data + 4, data + size);
    else {
        pack = packprefix();
        pack.insert(pack.end(), data + 4, data + size);
    }
    MemoryFile input(pack.data(), pack.size());

    std::vector<std::string> words = {"filmscan", resolutionoption(options)};
    if (options & 0x08)
        words.push_back("-rep");
    if (options & 0x10)
        words.push_back("-x");
    if (options & 0x20)
        words.push_back("-d");
    words.push_back(outputoption(layout >> 5));
    if (!(options & 0x80)) {
        // A small region keeps each run fast; its position varies.
        const unsigned x = (layout >> 1) & 0x0F;
        words.insert(words.end(), {"-S", std::to_string(x * 9) + "+37", std::to_string(x * 5) + "+21"});
    }
    if (options & 0x40)
        words.push_back("-s");
    static const char* const orientations[] = {nullptr, "-r", "-l", "-h"};
    if (const char* orientation = orientations[extras & 3])
        words.push_back(orientation);
    if (extras & 0x04)
        words.push_back("-hori");
    if (extras & 0x08)
        words.push_back("-vert");
    static const char* const corrections[] = {nullptr, "-c-", "-c+", "-c0"};
    if (const char* correction = corrections[(extras >> 4) & 3])
        words.push_back(correction);
    if (extras & 0x40)
        words.push_back("-crop");
    if (extras & 0x80)
        words.push_back("-i");
    words.push_back(fromstdin ? "-" : input.path());
    words.push_back("/dev/null");
    if (!fromstdin) {
        runfilmscan(words);
        return;
    }
    // The converter never closes standard input; the harness does.
    std::FILE* stream = std::fopen(input.path().c_str(), "rb");
    if (!stream)
        return;
    std::FILE* savedinput = stdin;
    stdin = stream;
    runfilmscan(words);
    stdin = savedinput;
    std::fclose(stream);
}

#elif defined(FUZZ_OVERVIEW)

void fuzzone(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return;
    const unsigned options = data[0];
    MemoryFile input(data + 1, size - 1);
    const std::string outdir = scratchdir() + "/overview";
    std::filesystem::remove_all(outdir);
    std::filesystem::create_directories(outdir);

    static const char* const orientations[] = {nullptr, "-r", "-l", "-n"};
    std::vector<std::string> words = {"filmscan", outputoption(options >> 1)};
    if (const char* orientation = orientations[(options >> 6) & 3])
        words.push_back(orientation);
    if (options & 1) {
        // A sheet of hundreds of cells only costs time per run: counts from
        // 49 up to the largest the header can hold are left out, the ones
        // above it are refused at once and stay in.
        const unsigned count = size >= 13 ? (unsigned(data[11]) << 8) | data[12] : 0;
        if (count > 48 && count <= 2036)
            return;
        static const char* const sheets[] = {"n", "r", "l", "h"};
        words.insert(words.end(), {"-C", std::to_string(1 + ((options >> 4) & 3) * 3), sheets[(options >> 4) & 3]});
        words.push_back(input.path());
        words.push_back(outdir + "/sheet");
    } else {
        words.push_back("-0");
        if (options & 0x10)
            words.push_back("-crop");
        words.push_back(input.path());
        words.push_back(outdir + "/thumb");
    }
    runfilmscan(words);
}

#elif defined(FUZZ_EXTENSION)

// A valid image pack whose 4Base and 16Base sequences end at once, so that
// every run reaches the 64Base extension step.
std::vector<std::uint8_t> extensionpack()
{
    std::vector<std::uint8_t> pack = packprefix();
    pack.resize(405 * sector, 0);
    // Sector 388: one luma table of one entry, the 1-bit code 0 for residual 0.
    // Sector 389: a sync mark and the header of line 1024, the 4Base full height.
    const std::uint8_t end4base[] = {0xFF, 0xFF, 0xFE, 0x08, 0x00};
    std::memcpy(&pack[389 * sector], end4base, sizeof end4base);
    // The 16Base section starts at sector 390: three one-entry tables at 402,
    // a sequence ending at line 2048 at 404.
    const std::uint8_t end16base[] = {0xFF, 0xFF, 0xFE, 0x10, 0x00};
    std::memcpy(&pack[404 * sector], end16base, sizeof end16base);
    putbig16(pack, 390 * sector + 10 * sector + 2, 14);
    return pack;
}

void fuzzone(const std::uint8_t* data, std::size_t size)
{
    static const std::string packpath = [] {
        std::vector<std::uint8_t> pack = extensionpack();
        std::string path = scratchdir() + "/images/img0001.pcd";
        writebytes(path, pack.data(), pack.size());
        return path;
    }();
    if (size < 3)
        return;
    const unsigned options = data[0];
    const std::size_t infolength = std::min<std::size_t>(size - 3, (std::size_t(data[1]) << 8) | data[2]);
    const std::uint8_t* info = data + 3;
    const std::uint8_t* rest = info + infolength;
    const std::size_t restlength = size - 3 - infolength;

    const std::string dir = scratchdir() + "/ipe/img0001/64base";
    std::filesystem::remove_all(dir);
    writebytes(dir + "/info.ic", info, infolength);
    // The extension files e0, e1 and e2 share the remaining bytes.
    const std::size_t third = restlength / 3;
    writebytes(dir + "/e0", rest, third);
    writebytes(dir + "/e1", rest + third, third);
    writebytes(dir + "/e2", rest + 2 * third, restlength - 2 * third);

    const unsigned x = (options >> 2) & 0x0F;
    std::vector<std::string> words = {"filmscan", "-6", options & 1 ? "-pgm" : "-ycc"};
    if (options & 2)
        words.push_back("-rep");
    words.insert(words.end(), {"-S", std::to_string(x * 97) + "+45", std::to_string(x * 61) + "+27"});
    words.push_back(packpath);
    words.push_back("/dev/null");
    runfilmscan(words);
}

#endif

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pm_setexithook(throwexit);
    silencestdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzone(data, size);
    return 0;
}
