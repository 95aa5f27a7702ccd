// colorwash: colourises a PGM graymap into a PPM image of the same size.
// Every grey level gets a colour, either from a linear blend between two
// colours (black and a named colour, or two named colours) or from the pixel
// at the matching position of a colour map image.

#include "inputdata.h"
#include "toolmains.h"

#include <lumora/lumora.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* synopsis = "<colorspec> [pgmfile]\n"
                                 "                 <colorspec1>,<colorspec2> [pgmfile]\n"
                                 "                 -map mapfile [pgmfile]";

// The whole map image; its pixels are numbered row by row, left to right.
struct ColorMap {
    pixel** rows;
    int width;
    int height;
    pixval maxval;
    std::uint64_t lastindex;  // width * height - 1
};

struct CommandLine {
    bool mapmode;
    ColorMap map;
    const char* colortext;  // blend mode only
    std::FILE* input;
};

ColorMap readcolormap(const char* name)
{
    ColorMap map{};
    std::FILE* stream = pm_openr(name);
    map.rows = ppm_readppm(stream, &map.width, &map.height, &map.maxval);
    if (!map.rows)
        pm_error("cannot read the colour map '%s'", name);
    // Standard input stays open: the graymap may follow the map on it, and a
    // closed stream must not be read again.
    if (stream != stdin)
        pm_close(stream);
    map.lastindex =
        static_cast<std::uint64_t>(map.width) * static_cast<std::uint64_t>(map.height) - 1;
    return map;
}

CommandLine parsecommandline(int argc, char* argv[])
{
    CommandLine commandline{};
    int argument = 1;

    if (argument < argc && argv[argument][0] == '-' && argv[argument][1] != '\0') {
        if (!pm_keymatch(argv[argument], "-map", 2))
            pm_usage(synopsis);
        ++argument;
        if (argument >= argc)
            pm_usage(synopsis);
        commandline.mapmode = true;
        commandline.map = readcolormap(argv[argument]);
        ++argument;
    } else {
        if (argument >= argc)
            pm_usage(synopsis);
        commandline.colortext = argv[argument];
        ++argument;
    }

    if (argument < argc) {
        commandline.input = pm_openr(argv[argument]);
        ++argument;
    } else {
        commandline.input = stdin;
    }

    if (argument != argc)
        pm_usage(synopsis);
    return commandline;
}

// The zero colour is for grey level 0, the full colour for grey level maxval.
struct Blend {
    pixel zero;
    pixel full;
};

// A text with a hyphen names the zero colour before the first hyphen and the
// full colour after it; otherwise the zero colour is black.
Blend parseblend(const char* text, pixval maxval)
{
    Blend blend{};
    if (const char* hyphen = std::strchr(text, '-')) {
        const std::string zerotext(text, hyphen);
        blend.zero = ppm_parsecolor(zerotext.c_str(), maxval);
        blend.full = ppm_parsecolor(hyphen + 1, maxval);
    } else {
        blend.zero = pixel{0, 0, 0};
        blend.full = ppm_parsecolor(text, maxval);
    }
    return blend;
}

// Every grey level gets one colour, so the colours are worked out once per
// level, 0 to maxval, and the rows are coloured by looking them up.

// Samples and colour values are at most maxval, which the library keeps at
// or below 65535, so every product and sum here stays below 2^32.
void fillblend(pixel* palette, gray maxval, const Blend& blend)
{
    const pixel zero = blend.zero;
    const pixel full = blend.full;
    for (std::uint32_t level = 0; level <= maxval; ++level) {
        const std::uint32_t rest = maxval - level;
        palette[level].r = (rest * zero.r + level * full.r) / maxval;
        palette[level].g = (rest * zero.g + level * full.g) / maxval;
        palette[level].b = (rest * zero.b + level * full.b) / maxval;
    }
}

// The map index is last index * g / maxval, truncated. The product is taken
// in 64 bits: a map of more than 65537 pixels times a 16-bit grey level does
// not fit 32.
void fillmap(pixel* palette, gray maxval, const ColorMap& map)
{
    const std::uint64_t mapwidth = static_cast<std::uint64_t>(map.width);
    const bool direct = map.lastindex == maxval;
    for (std::uint64_t level = 0; level <= maxval; ++level) {
        const std::uint64_t index = direct ? level : map.lastindex * level / maxval;
        palette[level] = map.rows[index / mapwidth][index % mapwidth];
    }
}

// A row is coloured and written a piece of this many pixels at a time, so
// that a wide row needs no pixel row of its whole width: the raw PPM rows the
// library writes have nothing between them, so the pieces join seamlessly.
constexpr int rowpiece = 4096;

void checkrow(const gray* grayrow, int width, gray maxval)
{
    for (int column = 0; column < width; ++column)
        if (grayrow[column] > maxval)
            pm_error("grey level %u is above the maxval %u", grayrow[column], maxval);
}

void writerow(const gray* grayrow, int width, const pixel* palette, pixel* piece,
              pixval outputmaxval)
{
    for (int start = 0; start < width; start += rowpiece) {
        const int count = std::min(rowpiece, width - start);
        for (int column = 0; column < count; ++column)
            piece[column] = palette[grayrow[start + column]];
        ppm_writeppmrow(stdout, piece, count, outputmaxval, 0);
    }
}

}  // namespace

int colorwashmain(int argc, char* argv[])
{
    ppm_init(&argc, argv);
    const CommandLine commandline = parsecommandline(argc, argv);

    int width = 0;
    int height = 0;
    gray maxval = 0;
    int format = 0;
    pgm_readpgminit(commandline.input, &width, &height, &maxval, &format);
    std::FILE* const input =
        requirerowdata(commandline.input, minimumrowbytes(format, width, 1, maxval),
                       static_cast<std::uint64_t>(width) * sizeof(gray));
    gray* grayrow = static_cast<gray*>(pm_allocrow(width, sizeof(gray)));
    pixel* piece = static_cast<pixel*>(pm_allocrow(std::min(width, rowpiece), sizeof(pixel)));

    const pixval outputmaxval = commandline.mapmode ? commandline.map.maxval : maxval;
    ppm_writeppminit(stdout, width, height, outputmaxval, 0);

    pixel* palette = static_cast<pixel*>(pm_allocrow(static_cast<int>(maxval) + 1, sizeof(pixel)));
    if (commandline.mapmode)
        fillmap(palette, maxval, commandline.map);
    else
        fillblend(palette, maxval, parseblend(commandline.colortext, maxval));

    for (int row = 0; row < height; ++row) {
        pgm_readpgmrow(input, grayrow, width, maxval, format);
        checkrow(grayrow, width, maxval);
        writerow(grayrow, width, palette, piece, outputmaxval);
    }

    pm_close(input);
    pm_freerow(palette);
    pm_freerow(piece);
    pm_freerow(grayrow);
    if (commandline.mapmode)
        pm_freearray(commandline.map.rows, commandline.map.height);
    return 0;
}
