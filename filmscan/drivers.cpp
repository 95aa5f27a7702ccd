// The drivers of single pictures, one per resolution: each positions the
// input on its fixed sectors (or on the sections the data points to), lets the
// decoders fill the planes, interpolates them to size and converts and writes
// the picture. Also the steps every driver shares, the overview drivers too:
// the region of the -S bounds, the planes, and writing the output.
#include "drivers.h"

#include "bytes.h"
#include "color.h"
#include "errors.h"
#include "extension.h"
#include "format.h"
#include "geometry.h"
#include "input.h"
#include "orientation.h"
#include "output.h"
#include "paper.h"
#include "planes.h"
#include "postscript.h"
#include "settings.h"
#include "state.h"
#include "streams.h"
#include "tools.h"

#include <cstdint>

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

void readsector()
{
    if (!readbytes(sectorbuffer, sectorsize))
        report(ErrorCode::reading);
}

// Positions the input on the chroma residuals of the 16Base section that
// starts at sector `section`, with its three Huffman tables loaded.
void locate16basetables(std::int64_t section)
{
    seeksector(section + 10);
    readsector();
    const int chromaoffset = bigendian16(sectorbuffer + 2);
    seeksector(section + 12);
    readhqt(3);
    seekpointer(section + chromaoffset);
}

// The 16Base section starts on the sector after the 4Base residuals.
std::int64_t sectionafter4base()
{
    if (fileposition % sectorsize != 0)
        report(ErrorCode::fileposition);
    return fileposition / sectorsize;
}

void fillneutral()
{
    planefill(luma, 128);
    if (chroma1) {
        planefill(chroma1, 156);
        planefill(chroma2, 137);
    }
}

constexpr int base4section = 384;
constexpr int base4huffman = 388;
constexpr int base4residuals = 389;
constexpr int basepicture = 96;

// The Base picture of the region, read at `step` and interpolated to 4Base
// size: luma once, the quarter-size chroma twice.
void readbaseat4base(const ImageGeometry& geometry, int step)
{
    seeksector(basepicture);
    report(readplain(geometry, step, luma, chroma1, chroma2));
    interpolate(luma);
    interpolatechroma();
    interpolatechroma();
}

// The steps shared by 16Base and 64Base: the Base picture and the 4Base and
// 16Base residuals of the region at `alignment`, each read at its step.
// Returns whether the writer makes the last chroma interpolation step.
bool extracthigh(ImageGeometry& geometry, int width, int height, int alignment, int plainstep,
                 int step4base, int step16base)
{
    geometry = regiongeometry(width, height, alignment);
    const bool halfchroma = writerinterpolates(geometry);
    allocateregionplanes(geometry, finalchromasize(halfchroma));
    readbaseat4base(geometry, plainstep);
    seeksector(base4huffman);
    readhqt(1);
    seeksector(base4residuals);
    decode(geometry, step4base, luma, nullptr, nullptr, 0, settings.repair != 0);
    interpolate(luma);
    if (settings.differential)
        fillneutral();
    const std::int64_t section = sectionafter4base();
    seeksector(section + 12);
    readhqt(3);
    seeksector(section + 14);
    decode(geometry, step16base, luma, chroma1, chroma2, 0, settings.repair != 0);
    return halfchroma;
}

}  // namespace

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
    openoutput(path);
    if (writepicture(outputstream, geometry, lumaplane, chroma1plane, chroma2plane, orientation,
                     paper, convertrgb, halfchroma) == StreamAfterWrite::closed)
        outputstream = nullptr;  // the writer has closed it
}

void extractsubbase(int width, int height, int basesector, int nextsector)
{
    ImageGeometry geometry = regiongeometry(width, height, 4);
    const bool halfchroma = !settings.overskip && writerinterpolates(geometry);
    allocateregionplanes(geometry, finalchromasize(halfchroma));
    if (settings.showpos)
        printposition(basesector);
    seeksector(basesector + 1);
    if (!settings.overskip) {
        report(readplain(geometry, 1, luma, chroma1, chroma2));
        interpolateconvertandwrite(geometry, halfchroma);
        return;
    }
    // The next larger picture's chroma has exactly this picture's luma size.
    report(readplain(geometry, 1, luma, nullptr, nullptr));
    seeksector(nextsector + 1);
    report(readplain(geometry, 2, nullptr, chroma1, chroma2));
    convertandwrite(geometry);
}

void extractbase(int width, int height, int basesector)
{
    ImageGeometry geometry = regiongeometry(width, height, 4);
    if (settings.showpos)
        printposition(basesector);
    seeksector(basesector + 1);
    if (!settings.overskip) {
        const bool halfchroma = writerinterpolates(geometry);
        allocateregionplanes(geometry, finalchromasize(halfchroma));
        report(readplain(geometry, 1, luma, chroma1, chroma2));
        interpolateconvertandwrite(geometry, halfchroma);
        return;
    }
    // Chroma is built at twice the size from the 16Base chroma residuals and
    // halved back.
    allocateregionplanes(geometry, ChromaSize::twice);
    report(readplain(geometry, 1, luma, chroma1, chroma2));
    interpolate(chroma1);
    interpolate(chroma2);
    interpolate(chroma1);
    interpolate(chroma2);
    locate16basetables(find16base());
    decode(geometry, 4, nullptr, chroma1, chroma2, 1, settings.repair != 0);
    halve(chroma1);
    halve(chroma2);
    convertandwrite(geometry);
}

void extract4base(int width, int height)
{
    ImageGeometry geometry = regiongeometry(width, height, 4);
    allocateregionplanes(geometry);
    if (settings.showpos)
        printposition(base4section);
    readbaseat4base(geometry, -2);
    if (!settings.overskip && settings.differential)
        fillneutral();
    seeksector(base4huffman);
    readhqt(1);
    seeksector(base4residuals);
    decode(geometry, 1, luma, nullptr, nullptr, 0, settings.repair != 0);
    if (settings.overskip) {
        locate16basetables(sectionafter4base());
        decode(geometry, 2, nullptr, chroma1, chroma2, 1, settings.repair != 0);
    }
    convertandwrite(geometry);
}

void extract16base(int width, int height)
{
    ImageGeometry geometry;
    const bool halfchroma = extracthigh(geometry, width, height, 8, -4, -2, 1);
    interpolateconvertandwrite(geometry, halfchroma);
}

void extract64base(int width, int height)
{
    ImageGeometry geometry;
    const bool halfchroma = extracthigh(geometry, width, height, 16, -8, -4, -2);
    interpolate(luma);
    interpolatechroma();
    read64base(geometry, height, extensiondir(settings.inputpath), settings.monochrome != 0,
               settings.repair != 0);
    interpolateconvertandwrite(geometry, halfchroma);
}
