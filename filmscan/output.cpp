// Picture output: the walks that rotate and flip the planes, and the PPM
// and PGM writers.
//
// Nothing is copied for rotation. Each plane is handed to the format writer
// as a start address, a row step and a sample step; output pixel (c, r) is
// read at start + r * rowstep + c * samplestep.
#include "output.h"

#include "color.h"
#include "geometry.h"
#include "interleave.h"
#include "orientation.h"
#include "planes.h"
#include "postscr.h"
#include "reporter.h"
#include "settings.h"
#include "tools.h"
#include "vectors.h"

#include <lumora/lumora.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// The format writer of each output type; exactly one of the first two is set
// for a valid type. Most colour types also have a writer of upright pictures
// that reads the YCC planes a row at a time: it converts each row to RGB, or
// (YCC output) only interleaves it.
using RowWriter = void (*)(std::FILE* stream, int width, int height,
                           const RgbConversion& conversion, const Plane* lumaplane,
                           const Plane* chroma1plane, const Plane* chroma2plane, bool halfchroma,
                           const Paper& paper);
struct OutputWriter {
    MonoWriter mono;
    ColorWriter color;
    RowWriter rows;
    bool rowsconvert;  // the row writer converts to RGB
    StreamAfterWrite after;
};

constexpr StreamAfterWrite leftopen = StreamAfterWrite::open;
constexpr StreamAfterWrite closed = StreamAfterWrite::closed;

const OutputWriter outputwriters[] = {
    {nullptr, nullptr, nullptr, false, leftopen},      // outputunset
    {nullptr, writeppm, writergb, true, closed},       // outppm
    {writepgm, nullptr, nullptr, false, closed},       // outpgm
    {nullptr, writeppm, writeycc, false, closed},      // outycc: the planes hold Y, C1, C2
    {nullptr, writeps, writepsrgb, true, leftopen},    // outps
    {nullptr, writeeps, writeepsrgb, true, leftopen},  // outeps
    {writepsg, nullptr, nullptr, false, leftopen},     // outpsg
    {writeepsg, nullptr, nullptr, false, leftopen},    // outepsg
    {writepsd, nullptr, nullptr, false, leftopen},     // outpsd
    {writeepsd, nullptr, nullptr, false, leftopen},    // outepsd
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

// The walk of one plane for the orientation and the flips. The output size is
// stored in outputwidth x outputheight. Offsets are computed in ptrdiff_t, so
// that no 32-bit product can overflow on the largest planes.
Walk planewalk(const Plane* plane, int width, int height, int orientation, Flips flips,
               int& outputwidth, int& outputheight)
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
    if (flips.vertical) {
        start += (outputheight - 1) * rowstep;
        rowstep = -rowstep;
    }
    if (flips.horizontal) {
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

StreamAfterWrite writepicture(std::FILE* stream, const ImageGeometry& geometry, Plane* lumaplane,
                              Plane* chroma1plane, Plane* chroma2plane, int orientation,
                              const Paper& paper, bool convertrgb, bool halfchroma)
{
    trace("writepicture");
    const int width = geometry.cutwidth;
    const int height = geometry.cutheight;

    if (!planefits(lumaplane, width, height))
        report(ErrorCode::internal);
    if (settings.outputtype <= outputunset || settings.outputtype >= outputtypecount)
        report(ErrorCode::internal);
    const Flips flips = {settings.vertflip != 0, settings.horiflip != 0};
    const OutputWriter& writer = outputwriters[settings.outputtype];
    if (convertrgb && !writer.rowsconvert)
        report(ErrorCode::internal);
    if (!validorientation(orientation))
        report(ErrorCode::internal);
    // Upright pictures of the types with a row writer go through it, the
    // converting ones when the planes still hold YCC.
    const bool upright = orientation == orientnone && !flips.vertical && !flips.horizontal;
    const bool byrows = upright && writer.rows != nullptr && (convertrgb || !writer.rowsconvert);
    if (halfchroma && !(byrows && width % 2 == 0 && height % 2 == 0))
        report(ErrorCode::internal);
    if (writer.color != nullptr) {
        const int chromawidth = halfchroma ? width / 2 : width;
        const int chromaheight = halfchroma ? height / 2 : height;
        if (!planefits(chroma1plane, chromawidth, chromaheight))
            report(ErrorCode::internal);
        if (!planefits(chroma2plane, chromawidth, chromaheight))
            report(ErrorCode::internal);
        const RgbConversion conversion =
            convertrgb ? rgbconversion(settings.correction) : RgbConversion{};
        if (byrows) {
            writer.rows(stream, width, height, conversion, lumaplane, chroma1plane, chroma2plane,
                        halfchroma, paper);
            return writer.after;
        }
        if (convertrgb)
            convertplanes(conversion, lumaplane, chroma1plane, chroma2plane);
        orientcolor(writer.color, stream, width, height, lumaplane, chroma1plane, chroma2plane,
                    orientation, flips, paper);
    } else {
        orientmono(writer.mono, stream, width, height, lumaplane, orientation, flips, paper);
    }
    return writer.after;
}

void orientmono(MonoWriter writer, std::FILE* stream, int width, int height, Plane* plane,
                int orientation, Flips flips, const Paper& paper)
{
    if (!validorientation(orientation))
        report(ErrorCode::internal);
    int outputwidth = 0, outputheight = 0;
    const Walk walk =
        planewalk(plane, width, height, orientation, flips, outputwidth, outputheight);
    writer(stream, outputwidth, outputheight, walk, paper);
}

void orientcolor(ColorWriter writer, std::FILE* stream, int width, int height, Plane* plane1,
                 Plane* plane2, Plane* plane3, int orientation, Flips flips, const Paper& paper)
{
    if (!validorientation(orientation))
        report(ErrorCode::internal);
    int outputwidth = 0, outputheight = 0;
    const Walk walk1 =
        planewalk(plane1, width, height, orientation, flips, outputwidth, outputheight);
    const Walk walk2 =
        planewalk(plane2, width, height, orientation, flips, outputwidth, outputheight);
    const Walk walk3 =
        planewalk(plane3, width, height, orientation, flips, outputwidth, outputheight);
    writer(stream, outputwidth, outputheight, walk1, walk2, walk3, paper);
}

namespace {

// The PPM and PGM files are written as the library writes them: its header,
// then (maximum value 255) one byte per sample, row after row, and its close.
// The rows are put together here as bytes and written with the library's
// check and message, so that the library's row packing is not paid per
// sample.
void writebytes(std::FILE* stream, const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return;
    errno = 0;
    if (std::fwrite(bytes, 1, size, stream) != size || std::ferror(stream))
        pm_error("error writing the image: %s", errno ? std::strerror(errno) : "I/O error");
}

// The size of the blocks the writers hand to the stream, far above its own
// buffer, so that nearly all of each block goes to the file without a copy.
constexpr std::size_t outputblock = std::size_t{1} << 17;

// One row buffer of the size the library's PPM row takes (12 bytes a
// pixel), which leaves room for the spare byte the row converter needs.
std::uint8_t* allocppmrow(int width) { return static_cast<std::uint8_t*>(pm_allocrow(width, 12)); }

// Three rows of samples side by side, one pixel at a time.
void interleaverowplain(const std::uint8_t* first, const std::uint8_t* second,
                        const std::uint8_t* third, std::uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x, out += 3) {
        out[0] = first[x];
        out[1] = second[x];
        out[2] = third[x];
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// With AVX2 sixteen pixels a step, each pixel's three bytes closed up within
// each 128-bit half and stored 12 bytes after the ones before.
[[gnu::target("avx2")]] void interleaverow16(const std::uint8_t* first, const std::uint8_t* second,
                                             const std::uint8_t* third, std::uint8_t* out,
                                             int width)
{
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const auto load = [](const std::uint8_t* samples) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
        };
        const __m128i a = load(first + x), b = load(second + x), c = load(third + x);
        const __m128i zero = _mm_setzero_si128();
        // Pixels 0-7 and 8-15 as 16-bit pairs a b, and c with a 0 byte.
        const __m256i ab = _mm256_setr_m128i(_mm_unpacklo_epi8(a, b), _mm_unpackhi_epi8(a, b));
        const __m256i c0 =
            _mm256_setr_m128i(_mm_unpacklo_epi8(c, zero), _mm_unpackhi_epi8(c, zero));
        storesixteenpixels(out + 3 * x, ab, c0);
    }
    interleaverowplain(first + x, second + x, third + x, out + 3 * x, width - x);
}
#endif

// The forms of each fast-path level; the baseline vectors have none of their own.
const KernelForms<InterleaveRow> interleaverows = {
    interleaverowplain,
    interleaverowplain,
#if defined(__x86_64__) && defined(__GNUC__)
    interleaverow16,
#else
    interleaverowplain,
#endif
};

}  // namespace

InterleaveRow interleaverow() { return kernelfor(interleaverows); }

void writeppm(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3,
              const Paper&)
{
    ppm_writeppminit(stream, width, height, 255, 0);
    std::uint8_t* row = allocppmrow(width);
    const bool contiguous =
        plane1.samplestep == 1 && plane2.samplestep == 1 && plane3.samplestep == 1;
    const InterleaveRow interleave = interleaverow();
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* red = plane1.start + std::ptrdiff_t{r} * plane1.rowstep;
        const std::uint8_t* green = plane2.start + std::ptrdiff_t{r} * plane2.rowstep;
        const std::uint8_t* blue = plane3.start + std::ptrdiff_t{r} * plane3.rowstep;
        std::uint8_t* out = row;
        if (contiguous) {
            interleave(red, green, blue, row, width);
        } else {
            for (int c = 0; c < width; ++c, out += 3) {
                out[0] = red[std::ptrdiff_t{c} * plane1.samplestep];
                out[1] = green[std::ptrdiff_t{c} * plane2.samplestep];
                out[2] = blue[std::ptrdiff_t{c} * plane3.samplestep];
            }
        }
        writebytes(stream, row, 3 * static_cast<std::size_t>(width));
    }
    pm_freerow(row);
    pm_close(stream);
}

namespace {

// A PPM file of the three planes read a row at a time, each row made by
// `makerow(luma, chroma1, chroma2, out)`. The rows are made into a block of
// whole rows and written a block at a time; `makerow` may store up to four
// bytes beyond its row, where the next row (or the spare room at the end)
// lies.
template <typename MakeRow>
void writeppmrows(std::FILE* stream, int width, int height, const Plane* lumaplane,
                  const Plane* chroma1plane, const Plane* chroma2plane, bool halfchroma,
                  MakeRow makerow)
{
    ppm_writeppminit(stream, width, height, 255, 0);
    const std::size_t rowbytes = 3 * static_cast<std::size_t>(width);
    const int blockrows = static_cast<int>(std::max<std::size_t>(1, outputblock / rowbytes));
    auto* block = static_cast<std::uint8_t*>(pm_allocrow(blockrows * width + 2, 3));
    ChromaRows chroma1rows(chroma1plane, halfchroma);
    ChromaRows chroma2rows(chroma2plane, halfchroma);
    for (int r = 0; r < height;) {
        const int rows = std::min(blockrows, height - r);
        for (int i = 0; i < rows; ++i, ++r)
            makerow(planerow(lumaplane, r), chroma1rows.row(r), chroma2rows.row(r),
                    block + i * rowbytes);
        writebytes(stream, block, rows * rowbytes);
    }
    pm_freerow(block);
    pm_close(stream);
}

}  // namespace

void writergb(std::FILE* stream, int width, int height, const RgbConversion& conversion,
              const Plane* lumaplane, const Plane* chroma1plane, const Plane* chroma2plane,
              bool halfchroma, const Paper&)
{
    writeppmrows(stream, width, height, lumaplane, chroma1plane, chroma2plane, halfchroma,
                 [&](const std::uint8_t* y, const std::uint8_t* c1, const std::uint8_t* c2,
                     std::uint8_t* out) {
                     rgbrow(conversion, y, c1, c2, out, static_cast<std::size_t>(width));
                 });
}

void writeycc(std::FILE* stream, int width, int height, const RgbConversion&,
              const Plane* lumaplane, const Plane* chroma1plane, const Plane* chroma2plane,
              bool halfchroma, const Paper&)
{
    const InterleaveRow interleave = interleaverow();
    writeppmrows(stream, width, height, lumaplane, chroma1plane, chroma2plane, halfchroma,
                 [&](const std::uint8_t* y, const std::uint8_t* c1, const std::uint8_t* c2,
                     std::uint8_t* out) { interleave(y, c1, c2, out, width); });
}

void writepgm(std::FILE* stream, int width, int height, Walk walk, const Paper&)
{
    pgm_writepgminit(stream, width, height, 255, 0);
    std::uint8_t* row = static_cast<std::uint8_t*>(pm_allocrow(width, 4));
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* source = walk.start + std::ptrdiff_t{r} * walk.rowstep;
        if (walk.samplestep == 1) {
            writebytes(stream, source, static_cast<std::size_t>(width));
            continue;
        }
        for (int c = 0; c < width; ++c)
            row[c] = source[std::ptrdiff_t{c} * walk.samplestep];
        writebytes(stream, row, static_cast<std::size_t>(width));
    }
    pm_freerow(row);
    pm_close(stream);
}
