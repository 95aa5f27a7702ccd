// Fuzz targets for the Photo CD converter, run in-process on inputs kept in
// memory. One source, three targets, chosen at build time:
//   FUZZ_PACK       an image pack: the first four bytes choose the options and
//                   where the fuzzed bytes go, the rest is the pack data;
//   FUZZ_OVERVIEW   an overview file in thumbnail or contact-sheet mode;
//   FUZZ_EXTENSION  a 64Base directory: information file and extension files
//                   of lengths the input chooses, over a fixed, valid image
//                   pack.
// The pack and extension targets run every input twice, with the fast paths
// on and forced off, and abort when the runs differ in their status, their
// standard error, their output file or the planes they leave.
#include "mainflow.h"
#include "fuzzsupport.h"
#include "state.h"

#include <lumora/lumora.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

struct LibraryExit {
    int status;
};

[[noreturn]] void throwexit(int status) { throw LibraryExit{status}; }

// With FUZZ_TRACE set in the environment every run traces its steps (-m) on
// standard error, which shows how far an input gets.
bool tracesteps()
{
    static const bool tracing = std::getenv("FUZZ_TRACE") != nullptr;
    return tracing;
}

// Returns the run's exit status.
int runfilmscan(std::vector<std::string> words)
{
    if (tracesteps())
        words.insert(words.begin() + 1, "-m");
    std::vector<char*> argv = argumentvector(words);
    try {
        return filmscanmain(static_cast<int>(words.size()), argv.data());
    } catch (const LibraryExit& exit) {
        return exit.status;
    }
}

// What a run left behind.
struct Observed {
    int status = 0;
    std::string err;
    std::vector<std::uint8_t> output;
    std::vector<std::uint8_t> planes;  // the pictures of the planes, after a finished run
    bool operator==(const Observed&) const = default;
};

[[maybe_unused]] void appendpicture(std::vector<std::uint8_t>& bytes, const Plane& plane)
{
    if (!plane.data)
        return;
    for (std::uint32_t y = 0; y < plane.height; ++y) {
        const std::uint8_t* row = planerow(&plane, y);
        bytes.insert(bytes.end(), row, row + plane.width);
    }
}

// Runs the converter with the fast paths at `level`; `run` gets the words
// with the output file's path in place of the last word and returns the
// status.
[[maybe_unused]] Observed observe(std::vector<std::string> words, int level,
                                  const std::function<int(const std::vector<std::string>&)>& run)
{
    static MemoryFile output;
    output.clear();
    words.back() = output.path();
    const int before = pm_setfastpaths(level);
    Observed observed;
    {
        const StderrCapture capture;
        observed.status = run(words);
        observed.err = capture.text();
    }
    pm_setfastpaths(before);
    observed.output = output.contents();
    if (observed.status == 0)
        for (const Plane* plane : {&lumaplane, &chroma1plane, &chroma2plane})
            appendpicture(observed.planes, *plane);
    return observed;
}

// The run with the fast paths on and with them off must give the same.
[[maybe_unused]] void comparepaths(const std::vector<std::string>& words,
                                   const std::function<int(const std::vector<std::string>&)>& run)
{
    const Observed fast = observe(words, PM_PATHS_WIDE, run);
    const Observed plain = observe(words, PM_PATHS_PORTABLE, run);
    if (tracesteps())
        std::fprintf(stderr, "status %d, %zu bytes of output\n%s", fast.status, fast.output.size(),
                     fast.err.c_str());
    if (fast == plain)
        return;
    std::fprintf(stderr,
                 "fast and plain paths differ: status %d / %d, output %zu / %zu bytes%s%s\n"
                 "fast standard error:\n%s"
                 "plain standard error:\n%s",
                 fast.status, plain.status, fast.output.size(), plain.output.size(),
                 fast.output == plain.output ? "" : ", outputs differ",
                 fast.planes == plain.planes ? "" : ", planes differ", fast.err.c_str(),
                 plain.err.c_str());
    std::abort();
}

[[maybe_unused]] constexpr std::size_t sector = 2048;

// Each target uses only some of the helpers below.
[[maybe_unused]] void putbig16(std::vector<std::uint8_t>& bytes, std::size_t at, unsigned value)
{
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

[[maybe_unused]] const char* outputoption(int index)
{
    static const char* const options[] = {"-ppm",  "-pgm",  "-ycc", "-eps",
                                          "-epsg", "-epsd", "-ppm", "-ycc"};
    return options[index & 7];
}

#if defined(FUZZ_PACK)

// Byte 0, the picture: bits 0-2 the resolution (0 to 3 Base/16, 4 Base/4,
// 5 Base, 6 4Base, 7 16Base), then -rep, -x, -d, -s, and bit 7 the whole
// picture instead of a region. Byte 1: bit 0 the data is the whole pack (else
// it is placed at the sector where the picture's own data starts, after a
// blank pack with a header sector), bits 1-4 where the region lies, bits 5-7
// the output type. Byte 2: an orientation option (bits 0-1), -hori, -vert, a
// tone correction (bits 4-5), -crop, -i. Byte 3: bit 0 reads the pack from
// standard input, which skips by reading instead of seeking; bits 2-3 the
// shape of the region; bits 1 and 4 confirm the whole picture.
//
// A run over a region costs about a millisecond, over a whole picture ten to
// a thousand times that, so the whole picture takes bit 7 of byte 0 and bit 1
// of byte 3, and above Base also bit 4 of byte 3 (4Base and 16Base take a
// second). Half the resolutions are Base/16.
enum Resolution { base16, base4, base, base4x, base16x };

Resolution resolutionof(unsigned options)
{
    static const Resolution resolutions[] = {base16, base16, base16, base16,
                                             base4,  base,   base4x, base16x};
    return resolutions[options & 7];
}

const char* resolutionoption(Resolution resolution)
{
    static const char* const options[] = {"-1", "-2", "-3", "-4", "-5"};
    return options[resolution];
}

// The first sector the driver reads after the header, where placed data
// goes: the stored picture, or for the residual pictures (and the chroma
// residuals that -x takes at Base) the 4Base section.
std::size_t placedsector(Resolution resolution, bool overskip)
{
    switch (resolution) {
    case base16:
        return 4;
    case base4:
        return 23;
    case base:
        return overskip ? 384 : 96;
    default:
        return 384;
    }
}

// The two -S bounds: a region at one of sixteen places, of one of four
// shapes (all fit Base/16, 192 x 128).
void addregion(std::vector<std::string>& words, unsigned place, unsigned shape)
{
    const std::string x = std::to_string(place * 9);
    const std::string y = std::to_string(place * 5);
    switch (shape & 3) {
    case 0:
        words.insert(words.end(), {"-S", x + "+37", y + "+21"});
        break;
    case 1:  // a few pixels, odd sizes
        words.insert(words.end(), {"-S", x + "+" + std::to_string(place % 4 + 1),
                                   y + "+" + std::to_string(place % 3 + 1)});
        break;
    case 2: {  // fractions of the picture
        const std::string start = "0.0" + std::to_string(place % 10);
        words.insert(words.end(), {"-S", start + "+0.1", start + "-0.15"});
        break;
    }
    default:  // from first to last pixel
        words.insert(words.end(), {"-S", x + "-" + std::to_string(place * 9 + 50),
                                   y + "-" + std::to_string(place * 5 + 6)});
        break;
    }
}

void fuzzone(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return;
    const unsigned options = data[0];
    const unsigned layout = data[1];
    const unsigned extras = data[2];
    const unsigned input = data[3];
    const bool fromstdin = input & 1;
    const Resolution resolution = resolutionof(options);

    // One file for every run; the blank sectors before placed data are a
    // hole in it and cost nothing.
    static MemoryFile pack;
    pack.clear();
    if (layout & 1) {
        pack.put(0, data + 4, size - 4);
    } else {
        static const std::uint8_t header[] = {'P', 'C', 'D', '_', 'I', 'P', 'I'};
        pack.put(sector, header, sizeof header);
        pack.put(placedsector(resolution, options & 0x10) * sector, data + 4, size - 4);
    }

    std::vector<std::string> words = {"filmscan", resolutionoption(resolution)};
    if (options & 0x08)
        words.push_back("-rep");
    if (options & 0x10)
        words.push_back("-x");
    if (options & 0x20)
        words.push_back("-d");
    words.push_back(outputoption(layout >> 5));
    const bool whole = (options & 0x80) && (input & 2) && (resolution <= base || (input & 0x10));
    if (!whole)
        addregion(words, (layout >> 1) & 0x0F, input >> 2);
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
    words.push_back(fromstdin ? "-" : pack.path());
    words.push_back("output");
    if (!fromstdin) {
        comparepaths(words, runfilmscan);
        return;
    }
    comparepaths(words, [](const std::vector<std::string>& arguments) {
        // The converter never closes standard input; the harness does.
        std::FILE* stream = std::fopen(pack.path().c_str(), "rb");
        if (!stream)
            return -1;
        std::FILE* savedinput = stdin;
        stdin = stream;
        const int status = runfilmscan(arguments);
        stdin = savedinput;
        std::fclose(stream);
        return status;
    });
}

#elif defined(FUZZ_OVERVIEW)

void fuzzone(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return;
    const unsigned options = data[0];
    static MemoryFile input;
    input.clear();
    input.put(0, data + 1, size - 1);
    // Every run writes its files over the last run's: the names depend only
    // on the thumbnail number.
    static const std::string outdir = [] {
        const std::string dir = scratchdir() + "/overview";
        std::filesystem::create_directories(dir);
        return dir;
    }();

    static const char* const orientations[] = {nullptr, "-r", "-l", "-n"};
    std::vector<std::string> words = {"filmscan", outputoption(options >> 1)};
    if (const char* orientation = orientations[(options >> 6) & 3])
        words.push_back(orientation);
    if (options & 1) {
        // An input holds at most three thumbnails and every further cell is
        // background, which only costs time: counts from 13 up to the
        // largest the header can hold are left out, the ones above it are
        // refused at once and stay in.
        const unsigned count = size >= 13 ? (unsigned(data[11]) << 8) | data[12] : 0;
        if (count > 12 && count <= 2036)
            return;
        static const char* const sheets[] = {"n", "r", "l", "h"};
        words.insert(words.end(), {"-C", std::to_string(1 + ((options >> 4) & 3) * 3),
                                   sheets[(options >> 4) & 3]});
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
    std::vector<std::uint8_t> pack(405 * sector, 0);
    std::memcpy(&pack[sector], "PCD_IPI", 7);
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

// The extension files e0 to e5: the first five have the lengths the input
// gives (as far as its bytes reach), the last takes the rest.
constexpr int extensionfiles = 6;

// Byte 0, the options: bit 0 -pgm (else -ycc), bit 1 -rep, bits 2-5 where
// the region lies. Bytes 1-2 the length of info.ic, bytes 3-12 the lengths of
// e0 to e4 (16 bits each), then info.ic and the extension files' bytes.
void fuzzone(const std::uint8_t* data, std::size_t size)
{
    static const std::string packpath = [] {
        std::vector<std::uint8_t> pack = extensionpack();
        std::string path = scratchdir() + "/images/img0001.pcd";
        writebytes(path, pack.data(), pack.size());
        return path;
    }();
    static const std::string dir = [] {
        const std::string path = scratchdir() + "/ipe/img0001/64base";
        std::filesystem::create_directories(path);
        return path;
    }();
    constexpr std::size_t lengthsize = 3 + 2 * (extensionfiles - 1);
    if (size < lengthsize)
        return;
    const unsigned options = data[0];
    const std::uint8_t* rest = data + lengthsize;
    std::size_t restlength = size - lengthsize;
    auto take = [&](std::size_t wanted) {
        const std::size_t length = std::min(wanted, restlength);
        const std::uint8_t* bytes = rest;
        rest += length;
        restlength -= length;
        return std::pair{bytes, length};
    };

    // The files are written over the last run's; the converter opens no
    // other name there.
    const auto [info, infolength] = take((std::size_t(data[1]) << 8) | data[2]);
    writebytes(dir + "/info.ic", info, infolength);
    for (int file = 0; file < extensionfiles; ++file) {
        const std::size_t wanted = file + 1 < extensionfiles
                                       ? (std::size_t(data[3 + 2 * file]) << 8) | data[4 + 2 * file]
                                       : restlength;
        const auto [bytes, length] = take(wanted);
        writebytes(dir + "/e" + std::to_string(file), bytes, length);
    }

    const unsigned x = (options >> 2) & 0x0F;
    std::vector<std::string> words = {"filmscan", "-6", options & 1 ? "-pgm" : "-ycc"};
    if (options & 2)
        words.push_back("-rep");
    words.insert(words.end(),
                 {"-S", std::to_string(x * 97) + "+45", std::to_string(x * 61) + "+27"});
    words.push_back(packpath);
    words.push_back("output");
    comparepaths(words, runfilmscan);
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
