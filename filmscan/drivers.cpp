// The drivers of single pictures, one per resolution: each positions the
// input on its fixed sectors (or on the sections the data points to), lets the
// decoders fill the planes, interpolates them to size and converts and writes
// the picture. Also the steps every driver shares, the overview drivers too:
// the region of the -S bounds, the planes, and writing the output.
#include "drivers.h"

#include "bytes.h"
#include "color.h"
#include "extension.h"
#include "format.h"
#include "geometry.h"
#include "input.h"
#include "orientation.h"
#include "output.h"
#include "packlayout.h"
#include "paper.h"
#include "planes.h"
#include "postscr.h"
#include "reporter.h"
#include "residuals.h"
#include "settings.h"
#include "state.h"
#include "streams.h"
#include "tools.h"

#include <cstdint>
#include <limits>

namespace {

// Allocates the luma plane and, for colour output, both chroma planes.
void allocateplanes(std::uint32_t width, std::uint32_t height, std::uint32_t chromawidth,
                    std::uint32_t chromaheight)
{
    planealloc(luma, width, height);
    if (chroma1) {
        planealloc(chroma1, chromawidth, chromaheight);
        planealloc(chroma2, chromawidth, chromaheight);
    }
}

// Colour PPM and PostScript rows are converted to RGB as they are written.
bool rgbbywriter()
{
    return settings.outputtype == outppm || settings.outputtype == outps ||
           settings.outputtype == outeps;
}

// The last steps of every single-picture driver. With `halfchroma` the
// chroma planes still hold half the picture's size and the writer
// interpolates them.
void convertandwrite(ImageGeometry& geometry, bool halfchroma = false)
{
    const bool convertrgb = rgbbywriter();
    colconvert(geometry, luma, chroma1, chroma2, convertrgb, halfchroma);
    writeoutput(settings.outputpath, geometry, luma, chroma1, chroma2, settings.orientation,
                convertrgb, halfchroma);
}

// Whether the last chroma interpolation of the drivers whose chroma planes
// hold half the picture's size at the end is left to the writer: for upright
// colour output of the whole region in a type whose writer reads the planes a
// row at a time (PPM, PostScript, EPS, YCC), it interpolates each chroma row
// as it reads it, so that full-size chroma planes are never made. Decided
// before the planes are allocated.
bool writerinterpolates(const ImageGeometry& geometry)
{
    return chroma1 != nullptr && (rgbbywriter() || settings.outputtype == outycc) &&
           settings.orientation == orientnone && !settings.vertflip && !settings.horiflip &&
           !settings.crop && geometry.cutwidth == 0 && geometry.cutheight == 0;
}

ChromaSize finalchromasize(bool halfchroma)
{
    return halfchroma ? ChromaSize::half : ChromaSize::region;
}

// The last steps of those drivers: the chroma planes interpolated unless the
// writer does it, then converted and written.
void interpolateconvertandwrite(ImageGeometry& geometry, bool halfchroma)
{
    if (!halfchroma) {
        interpolatechroma();
        convertandwrite(geometry);
        return;
    }
    // The step is traced where it would have run.
    if (chroma1 == nullptr)
        report(ErrorCode::internal);
    trace("interpolate");
    trace("interpolate");
    convertandwrite(geometry, true);
}

// ----------------------------------------------- the 16Base section

void readsector(Input& input, unsigned char* sector)
{
    if (!readbytes(input, sector, sectorsize))
        report(ErrorCode::reading);
}

// Positions the input on the chroma residuals of the 16Base section that
// starts at sector `section`, and returns its three Huffman tables.
HuffmanTables locate16basetables(Input& input, std::int64_t section)
{
    using namespace packlayout;
    unsigned char sector[sectorsize];
    seeksector(input, section + sixteenbasechromapointer.sector);
    readsector(input, sector);
    const int chromaoffset = bigendian16(sector + sixteenbasechromapointer.offset);
    seeksector(input, section + sixteenbasehuffman);
    HuffmanTables tables = readhqt(input, 3);
    seekpointer(input, section + chromaoffset);
    return tables;
}

// The 16Base section starts on the sector after the 4Base residuals.
std::int64_t sectionafter4base(const Input& input)
{
    if (input.position % sectorsize != 0)
        report(ErrorCode::fileposition);
    return input.position / sectorsize;
}

// ------------------------------------------------- the steps of drivers

void fillneutral()
{
    planefill(luma, 128);
    if (chroma1) {
        planefill(chroma1, 156);
        planefill(chroma2, 137);
    }
}

// The Base picture of the region, read at `step` and interpolated to 4Base
// size: luma once, the quarter-size chroma twice.
void readbaseat4base(Input& input, const ImageGeometry& geometry, int step)
{
    seeksector(input, packlayout::basesection + 1);
    report(readplain(input, geometry, step, luma, chroma1, chroma2));
    interpolate(luma);
    interpolatechroma();
    interpolatechroma();
}

// The 4Base luma residuals of the region, read at `step`, added to luma.
void add4baseluma(Input& input, const ImageGeometry& geometry, int step)
{
    seeksector(input, packlayout::fourbasehuffman);
    const HuffmanTables tables = readhqt(input, 1);
    seeksector(input, packlayout::fourbaseresiduals);
    decode(input, tables, geometry, step, luma, nullptr, nullptr, 0, settings.repair != 0);
}

// The steps shared by 16Base and 64Base: the Base picture and the 4Base and
// 16Base residuals of the region at `alignment`, each read at its step.
// Returns whether the writer makes the last chroma interpolation step.
bool extracthigh(Input& input, ImageGeometry& geometry, int width, int height, int alignment,
                 int plainstep, int step4base, int step16base)
{
    using namespace packlayout;
    geometry = regiongeometry(width, height, alignment);
    const bool halfchroma = writerinterpolates(geometry);
    allocateregionplanes(geometry, finalchromasize(halfchroma));
    readbaseat4base(input, geometry, plainstep);
    add4baseluma(input, geometry, step4base);
    interpolate(luma);
    if (settings.differential)
        fillneutral();
    const std::int64_t section = sectionafter4base(input);
    seeksector(input, section + sixteenbasehuffman);
    const HuffmanTables tables16base = readhqt(input, 3);
    seeksector(input, section + sixteenbaseresiduals);
    decode(input, tables16base, geometry, step16base, luma, chroma1, chroma2, 0,
           settings.repair != 0);
    return halfchroma;
}

}  // namespace

int find16base(Input& input)
{
    using namespace packlayout;
    // A sector with more 0xFF bytes than this among its first ones starts
    // the section.
    constexpr int sectionmarklimit = 30;
    constexpr int markbytes = 32;
    unsigned char sector[sectorsize];
    seeksector(input, sixteenbasepointer.sector);
    readsector(input, sector);
    std::int64_t found = bigendian16(sector + sixteenbasepointer.offset) + sixteenbasepointerbias;
    seekpointer(input, found);
    readsector(input, sector);
    for (;;) {
        int marks = 0;
        for (int i = 0; i < markbytes; ++i)
            marks += sector[i] == 0xFF;
        if (marks > sectionmarklimit)
            return static_cast<int>(found);
        // A sector number beyond int cannot be handed back; such an input
        // is unreadable for this purpose.
        if (found >= std::numeric_limits<int>::max())
            report(ErrorCode::reading);
        ++found;
        readsector(input, sector);
    }
}

ImageGeometry regiongeometry(int width, int height, int alignment)
{
    ImageGeometry geometry;
    makegeometry(geometry, width, height, alignment, settings.subrecthori, settings.subrectvert);
    return geometry;
}

void allocateregionplanes(const ImageGeometry& geometry, ChromaSize chroma)
{
    const auto width = static_cast<std::uint32_t>(geometry.regionwidth);
    const auto height = static_cast<std::uint32_t>(geometry.regionheight);
    switch (chroma) {
    case ChromaSize::half:
        allocateplanes(width, height, width / 2, height / 2);
        break;
    case ChromaSize::region:
        allocateplanes(width, height, width, height);
        break;
    case ChromaSize::twice:
        allocateplanes(width, height, 2 * width, 2 * height);
        break;
    }
}

void interpolatechroma()
{
    if (chroma1) {
        interpolate(chroma1);
        interpolate(chroma2);
    }
}

void writeoutput(const char* path, const ImageGeometry& geometry, Plane* lumaplane,
                 Plane* chroma1plane, Plane* chroma2plane, int orientation, bool convertrgb,
                 bool halfchroma)
{
    const Paper paper = paperof(settings);
    if (settings.outputtype == outpsd || settings.outputtype == outepsd) {
        const bool turned = orientation == orientright || orientation == orientleft;
        checkdithering(paper, turned ? geometry.cutheight : geometry.cutwidth,
                       turned ? geometry.cutwidth : geometry.cutheight);
    }
    if (!openoutput(path))
        report(ErrorCode::writing);
    if (writepicture(outputstream, geometry, lumaplane, chroma1plane, chroma2plane, orientation,
                     paper, convertrgb, halfchroma) == StreamAfterWrite::closed)
        outputstream = nullptr;  // the writer has closed it
}

void extractsubbase(Input& input, int width, int height, int basesector, int nextsector)
{
    ImageGeometry geometry = regiongeometry(width, height, 4);
    const bool halfchroma = !settings.overskip && writerinterpolates(geometry);
    allocateregionplanes(geometry, finalchromasize(halfchroma));
    if (settings.showpos)
        printposition(basesector);
    seeksector(input, basesector + 1);
    if (!settings.overskip) {
        report(readplain(input, geometry, 1, luma, chroma1, chroma2));
        interpolateconvertandwrite(geometry, halfchroma);
        return;
    }
    // The next larger picture's chroma has exactly this picture's luma size.
    report(readplain(input, geometry, 1, luma, nullptr, nullptr));
    seeksector(input, nextsector + 1);
    report(readplain(input, geometry, 2, nullptr, chroma1, chroma2));
    convertandwrite(geometry);
}

void extractbase(Input& input, int width, int height, int basesector)
{
    ImageGeometry geometry = regiongeometry(width, height, 4);
    if (settings.showpos)
        printposition(basesector);
    seeksector(input, basesector + 1);
    if (!settings.overskip) {
        const bool halfchroma = writerinterpolates(geometry);
        allocateregionplanes(geometry, finalchromasize(halfchroma));
        report(readplain(input, geometry, 1, luma, chroma1, chroma2));
        interpolateconvertandwrite(geometry, halfchroma);
        return;
    }
    // Chroma is built at twice the size from the 16Base chroma residuals and
    // halved back.
    allocateregionplanes(geometry, ChromaSize::twice);
    report(readplain(input, geometry, 1, luma, chroma1, chroma2));
    interpolate(chroma1);
    interpolate(chroma2);
    interpolate(chroma1);
    interpolate(chroma2);
    const HuffmanTables tables = locate16basetables(input, find16base(input));
    decode(input, tables, geometry, 4, nullptr, chroma1, chroma2, 1, settings.repair != 0);
    halve(chroma1);
    halve(chroma2);
    convertandwrite(geometry);
}

void extract4base(Input& input, int width, int height)
{
    using namespace packlayout;
    ImageGeometry geometry = regiongeometry(width, height, 4);
    allocateregionplanes(geometry);
    if (settings.showpos)
        printposition(fourbasesection);
    readbaseat4base(input, geometry, -2);
    if (!settings.overskip && settings.differential)
        fillneutral();
    add4baseluma(input, geometry, 1);
    if (settings.overskip) {
        const HuffmanTables tables16base = locate16basetables(input, sectionafter4base(input));
        decode(input, tables16base, geometry, 2, nullptr, chroma1, chroma2, 1,
               settings.repair != 0);
    }
    convertandwrite(geometry);
}

void extract16base(Input& input, int width, int height)
{
    ImageGeometry geometry;
    const bool halfchroma = extracthigh(input, geometry, width, height, 8, -4, -2, 1);
    interpolateconvertandwrite(geometry, halfchroma);
}

void extract64base(Input& input, int width, int height)
{
    ImageGeometry geometry;
    const bool halfchroma = extracthigh(input, geometry, width, height, 16, -8, -4, -2);
    interpolate(luma);
    interpolatechroma();
    read64base(geometry, height, extensiondir(settings.inputpath), luma, chroma1, chroma2,
               settings.repair != 0);
    interpolateconvertandwrite(geometry, halfchroma);
}
