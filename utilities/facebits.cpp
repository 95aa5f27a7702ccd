// facebits: reads a YBM face file (a one-bit picture with a six-byte header:
// "!!", width, height) and writes the picture as a PBM bitmap. Each row is a
// whole number of 16-bit items, stored low byte first, whose pixels run from
// the least significant bit upward; a set bit is a black pixel.

#include "inputdata.h"
#include "toolmains.h"

#include <lumora/lumora.h>

#include <cstdio>
#include <vector>

namespace {

constexpr short ybmmagic = 0x2121;  // "!!"
constexpr int itembits = 16;

short readheaderword(std::FILE* input)
{
    short value;
    if (pm_readbigshort(input, &value) == -1)
        pm_error("EOF / read error");
    return value;
}

// The pixels of one row from its items; the padding bits after the last pixel
// are dropped.
void unpackrow(const unsigned char* items, int width, bit* row)
{
    for (int column = 0; column < width; ++column) {
        const unsigned char byte = items[column / 8];
        row[column] = static_cast<bit>((byte >> (column % 8)) & 1);
    }
}

}  // namespace

int facebitsmain(int argc, char* argv[])
{
    pbm_init(&argc, argv);
    std::FILE* input = openoptionalinput(argc, argv, "[ybmfile]");

    if (readheaderword(input) != ybmmagic)
        pm_error("bad magic number in YBM file");
    const int width = readheaderword(input);
    const int height = readheaderword(input);
    if (width < 0 || height < 0)
        pm_error("negative size in YBM file: %d x %d", width, height);

    // Items are two bytes, low byte first, so the bytes of a row hold its
    // pixels in order, each from bit 0 upward.
    const int itemsperrow = (width + itembits - 1) / itembits;
    std::vector<unsigned char> items(static_cast<std::size_t>(itemsperrow) * 2);

    pbm_writepbminit(stdout, width, height, 0);
    bit* row = static_cast<bit*>(pm_allocrow(width, 1));
    for (int r = 0; r < height; ++r) {
        if (std::fread(items.data(), 1, items.size(), input) != items.size())
            pm_error("EOF / read error");
        unpackrow(items.data(), width, row);
        pbm_writepbmrow(stdout, row, width, 0);
    }

    pm_freerow(row);
    pm_close(input);
    pm_close(stdout);
    return 0;
}
