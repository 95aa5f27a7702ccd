// Picture output: the walks that rotate and flip the planes, and the PPM
// and PGM writers.
//
// Nothing is copied for rotation. Each plane is handed to the format writer
// as a start address, a row step and a sample step; output pixel (c, r) is
// read at start + r * rowstep + c * samplestep.
#include "output.h"

#include "errors.h"
#include "geometry.h"
#include "internals.h"
#include "planes.h"
#include "postscript.h"
#include "settings.h"

#include <lumora/lumora.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// The format writer of each output type; exactly one of the two is set for a
// valid type.
struct OutputWriter {
    MonoWriter mono;
    ColorWriter color;
};

const OutputWriter outputwriters[] = {
    {nullptr, nullptr},      // outputunset
    {nullptr, writeppm},     // outppm
    {writepgm, nullptr},     // outpgm
    {nullptr, writeppm},     // outycc: the planes still hold Y, C1, C2
    {nullptr, writeps},      // outps
    {nullptr, writeeps},     // outeps
    {writepsg, nullptr},     // outpsg
    {writeepsg, nullptr},    // outepsg
    {writepsd, nullptr},     // outpsd
    {writeepsd, nullptr},    // outepsd
};
constexpr int outputtypecount = sizeof outputwriters / sizeof outputwriters[0];

// The walk of each orientation, for a plane of stride S and a W x H picture:
// start = data + startrows * (H - 1) * S + startcolumns * (W - 1),
// row step = rowstride * S + rowunit, sample step = samplestride * S + sampleunit.
struct OrientationWalk {
    bool swapped;  // output is H wide and W high
    int startrows;
    int startcolumns;
    int rowstride;
    int rowunit;
    int samplestride;
    int sampleunit;
};

const OrientationWalk orientationwalks[] = {
    {false, 0, 0, 0, 0, 0, 0},    // orientunset, never used
    {false, 0, 0, +1, 0, 0, +1},  // -n
    {true, 1, 0, 0, +1, -1, 0},   // -r: leftmost source column, bottom up, first
    {true, 0, 1, 0, -1, +1, 0},   // -l: rightmost source column, top down, first
    {false, 1, 1, -1, 0, 0, -1},  // -h
};

bool validorientation(int orientation)
{
    return orientation >= orientnone && orientation <= orienthead;
}

// The walk of one plane for the orientation and the flip settings. The output
// size is stored in outputwidth x outputheight. Offsets are computed in
// ptrdiff_t, so that no 32-bit product can overflow on the largest planes.
Walk planewalk(const Plane* plane, int width, int height, int orientation, int& outputwidth,
               int& outputheight)
{
    const OrientationWalk& o = orientationwalks[orientation];
    const std::ptrdiff_t stride = plane->allocwidth;
    const std::ptrdiff_t offset =
        o.startrows * (height - 1) * stride + o.startcolumns * std::ptrdiff_t{width - 1};
    std::ptrdiff_t rowstep = o.rowstride * stride + o.rowunit;
    std::ptrdiff_t samplestep = o.samplestride * stride + o.sampleunit;
    const std::uint8_t* start = plane->data + offset;

    outputwidth = o.swapped ? height : width;
    outputheight = o.swapped ? width : height;
    if (settings.vertflip) {
        start += (outputheight - 1) * rowstep;
        rowstep = -rowstep;
    }
    if (settings.horiflip) {
        start += (outputwidth - 1) * samplestep;
        samplestep = -samplestep;
    }
    return {start, static_cast<std::int32_t>(rowstep), static_cast<std::int32_t>(samplestep)};
}

// A plane the writer can walk: present, with data, of the final size, and with
// the used W x H rectangle lying inside its allocation.
bool planefits(const Plane* plane, int width, int height)
{
    if (plane == nullptr || plane->data == nullptr)
        return false;
    if (width <= 0 || height <= 0)
        return false;
    if (plane->width != static_cast<std::uint32_t>(width) ||
        plane->height != static_cast<std::uint32_t>(height))
        return false;
    if (plane->allocwidth < plane->width ||
        plane->allocwidth > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    if (plane->base != nullptr) {
        // The last used sample must lie inside the allocated buffer.
        const std::ptrdiff_t first = plane->data - plane->base;
        const std::ptrdiff_t stride = plane->allocwidth;
        const std::ptrdiff_t last = first + (height - 1) * stride + (width - 1);
        const std::ptrdiff_t size = stride * std::ptrdiff_t{plane->allocheight};
        if (first < 0 || last >= size)
            return false;
    }
    return true;
}

}  // namespace

void writepicture(std::FILE* stream, const ImageGeometry& geometry, Plane* lumaplane,
                  Plane* chroma1plane, Plane* chroma2plane, int orientation)
{
    trace("writepicture");
    const int width = geometry.cutwidth;
    const int height = geometry.cutheight;

    if (!planefits(lumaplane, width, height))
        report(ErrorCode::internal);
    if (settings.outputtype <= outputunset || settings.outputtype >= outputtypecount)
        report(ErrorCode::internal);
    const OutputWriter& writer = outputwriters[settings.outputtype];
    if (writer.color != nullptr) {
        if (!planefits(chroma1plane, width, height))
            report(ErrorCode::internal);
        if (!planefits(chroma2plane, width, height))
            report(ErrorCode::internal);
        orientcolor(writer.color, stream, width, height, lumaplane, chroma1plane, chroma2plane,
                    orientation);
    } else {
        orientmono(writer.mono, stream, width, height, lumaplane, orientation);
    }
}

void orientmono(MonoWriter writer, std::FILE* stream, int width, int height, Plane* plane,
                int orientation)
{
    if (!validorientation(orientation))
        report(ErrorCode::internal);
    int outputwidth = 0, outputheight = 0;
    const Walk walk = planewalk(plane, width, height, orientation, outputwidth, outputheight);
    writer(stream, outputwidth, outputheight, walk);
}

void orientcolor(ColorWriter writer, std::FILE* stream, int width, int height, Plane* plane1,
                 Plane* plane2, Plane* plane3, int orientation)
{
    if (!validorientation(orientation))
        report(ErrorCode::internal);
    int outputwidth = 0, outputheight = 0;
    const Walk walk1 = planewalk(plane1, width, height, orientation, outputwidth, outputheight);
    const Walk walk2 = planewalk(plane2, width, height, orientation, outputwidth, outputheight);
    const Walk walk3 = planewalk(plane3, width, height, orientation, outputwidth, outputheight);
    writer(stream, outputwidth, outputheight, walk1, walk2, walk3);
}

namespace {

// Rows whose samples lie side by side (sample step 1, the unrotated walks)
// take a fast path. Grey rows are widened in blocks of a fixed length through
// a local array, which the compiler turns into vector code; colour rows, whose
// three-way interleave does not vectorise, go by one index over the three
// rows. Other walks go sample by sample.
constexpr int writeblock = 16;

void pixelrow(pixel* out, const std::uint8_t* red, const std::uint8_t* green,
              const std::uint8_t* blue, int width)
{
    for (int c = 0; c < width; ++c)
        out[c] = {red[c], green[c], blue[c]};
}

void grayblock(gray* out, const std::uint8_t* samples)
{
    std::uint8_t local[writeblock];
    std::memcpy(local, samples, sizeof local);
    for (int c = 0; c < writeblock; ++c)
        out[c] = local[c];
}

}  // namespace

// The library closes the stream; the main flow and the error reporter must
// then leave it alone.
static void finishstream(std::FILE* stream)
{
    pm_close(stream);
    if (outputstream == stream)
        outputstream = nullptr;
}

void writeppm(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3)
{
    ppm_writeppminit(stream, width, height, 255, 0);
    pixel* row = static_cast<pixel*>(pm_allocrow(width, sizeof(pixel)));
    const bool contiguous =
        plane1.samplestep == 1 && plane2.samplestep == 1 && plane3.samplestep == 1;
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* red = plane1.start + std::ptrdiff_t{r} * plane1.rowstep;
        const std::uint8_t* green = plane2.start + std::ptrdiff_t{r} * plane2.rowstep;
        const std::uint8_t* blue = plane3.start + std::ptrdiff_t{r} * plane3.rowstep;
        if (contiguous) {
            pixelrow(row, red, green, blue, width);
        } else {
            for (int c = 0; c < width; ++c) {
                row[c].r = red[std::ptrdiff_t{c} * plane1.samplestep];
                row[c].g = green[std::ptrdiff_t{c} * plane2.samplestep];
                row[c].b = blue[std::ptrdiff_t{c} * plane3.samplestep];
            }
        }
        ppm_writeppmrow(stream, row, width, 255, 0);
    }
    pm_freerow(row);
    finishstream(stream);
}

void writepgm(std::FILE* stream, int width, int height, Walk walk)
{
    pgm_writepgminit(stream, width, height, 255, 0);
    gray* row = static_cast<gray*>(pm_allocrow(width, sizeof(gray)));
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* source = walk.start + std::ptrdiff_t{r} * walk.rowstep;
        int c = 0;
        if (walk.samplestep == 1)
            for (; c + writeblock <= width; c += writeblock)
                grayblock(row + c, source + c);
        for (; c < width; ++c)
            row[c] = source[std::ptrdiff_t{c} * walk.samplestep];
        pgm_writepgmrow(stream, row, width, 255, 0);
    }
    pm_freerow(row);
    finishstream(stream);
}
