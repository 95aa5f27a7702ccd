// deskpage: reads a whole PBM bitmap and writes it as a MicroDesign page file:
// a fixed 128-byte text header, the page height in rows and width in bytes,
// then the rows packed eight pixels to a byte and run-length coded. Options
// halve the height (for the aspect ratio of the PCW screen) and invert colours.

#include "toolmains.h"

#include <lumora/lumora.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int headersize = 128;
constexpr char headertext[] = ".MDA deskpage Unixv1.00\r\n  GPL  \r\n";
// Runs of 0x00 or 0xFF bytes are counted in one byte; 0 stands for 256.
constexpr int longestrun = 256;

struct Options {
    bool halve = false;
    bool invert = false;
    const char* inputname = nullptr;
};

[[noreturn]] void help(const char* invocation)
{
    std::printf("deskpage version 1.00: PBM to MicroDesign page converter\n");
    std::printf("\n");
    std::printf("Usage: %s [ -d ] [ -i ] [ -- ] [ infile ]\n", invocation);
    std::printf("\n");
    std::printf("-d: Halve height (to compensate for the PCW aspect ratio)\n");
    std::printf("-i: Invert colours\n");
    std::printf("--: No more options (use if filename begins with a dash)\n");
    std::fflush(stdout);
    pm_exit(0);
}

// Only the second character of an option is looked at, so "-dither" acts as
// "-d"; anything else that begins with a dash is ignored.
Options parsecommandline(int argc, char* argv[])
{
    Options options;
    bool optionsallowed = true;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (optionsallowed && argument[0] == '-') {
            if (std::strcmp(argument, "--") == 0 && !options.inputname) {
                optionsallowed = false;
                continue;
            }
            switch (argument[1]) {
            case 'd':
            case 'D':
                options.halve = true;
                break;
            case 'i':
            case 'I':
                options.invert = true;
                break;
            case 'h':
            case 'H':
                help(argv[0]);
            case '-':
                if (argument[2] == 'h' || argument[2] == 'H')
                    help(argv[0]);
                break;
            default:
                break;
            }
        } else if (argument[0] != '\0' && !options.inputname) {
            options.inputname = argument;
        }
    }
    return options;
}

// Packs `bytes` whole bytes of the row; a null row is a white one. Unless the
// colours are inverted a set bit is a white pixel.
void packrow(const bit* row, int bytes, bool invert, unsigned char* packed)
{
    const unsigned flip = invert ? 0x00 : 0xFF;
    if (!row) {
        std::memset(packed, static_cast<int>(flip), static_cast<std::size_t>(bytes));
        return;
    }
    // Only whole bytes: the pixels after the last one are dropped.
    pbm_packrow(row, 8 * bytes, packed);
    for (int k = 0; k < bytes; ++k)
        packed[k] = static_cast<unsigned char>(packed[k] ^ flip);
}

// Run coding: 0x00 and 0xFF are followed by the length of their run (at most
// 256, written modulo 256); any other byte stands for itself.
std::size_t coderow(const unsigned char* packed, int bytes, unsigned char* coded)
{
    std::size_t out = 0;
    int position = 0;
    while (position < bytes) {
        const unsigned char value = packed[position];
        coded[out++] = value;
        if (value != 0x00 && value != 0xFF) {
            ++position;
            continue;
        }
        int run = 1;
        while (run < longestrun && position + run < bytes && packed[position + run] == value)
            ++run;
        coded[out++] = static_cast<unsigned char>(run & 0xFF);
        position += run;
    }
    return out;
}

}  // namespace

int deskpagemain(int argc, char* argv[])
{
    pbm_init(&argc, argv);
    const char* invocation = argv[0];
    const Options options = parsecommandline(argc, argv);

    std::FILE* input = options.inputname ? pm_openr(options.inputname) : stdin;
    int width = 0, height = 0;
    bit** image = pbm_readpbm(input, &width, &height);
    if (!image) {
        std::fprintf(stderr, "%s: Cannot read input file.\n", invocation);
        pm_exit(1);
    }

    std::int64_t pageheight = options.halve ? height / 2 : height;
    pageheight = (pageheight + 3) / 4 * 4;
    const int pagewidth = width / 8;

    char header[headersize] = {};
    std::memcpy(header, headertext, sizeof headertext - 1);
    if (std::fwrite(header, 1, headersize, stdout) < headersize) {
        std::perror(invocation);
        pm_exit(2);
    }
    pm_writelittleshort(stdout, static_cast<short>(pageheight & 0xFFFF));
    pm_writelittleshort(stdout, static_cast<short>(pagewidth & 0xFFFF));

    // The coded row: a lone 0x00 or 0xFF takes two bytes, so at most twice the
    // packed row.
    unsigned char* packed =
        static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(pagewidth) * 3 + 1));
    if (!packed) {
        pm_freearray(image, height);
        pm_error("Not enough memory for conversion.\n");
    }
    unsigned char* coded = packed + pagewidth;

    for (std::int64_t k = 0; k < pageheight; ++k) {
        // Rows past the image's end (the page height is a multiple of 4) are white.
        const std::int64_t source = options.halve ? 2 * k : k;
        const bit* row = source < height ? image[source] : nullptr;
        packrow(row, pagewidth, options.invert, packed);
        const std::size_t length = coderow(packed, pagewidth, coded);
        std::fwrite(coded, 1, length, stdout);
    }

    if (input != stdin)
        pm_close(input);
    std::fflush(stdout);
    pm_freearray(image, height);
    std::free(packed);
    return 0;
}
