// Colour conversion and tone correction of the YCC planes, and luma
// sharpening.
//
// Photo CD YCC turns into red, green and blue through integer lookup tables:
// each output is a sum of table entries shifted right by 8, which gives an
// intensity index 0..1023 into one of three tone tables (linear, darker,
// brighter) of 8-bit output samples. Everything works in place in the planes.
#include "color.h"

#include "errors.h"
#include "geometry.h"
#include "planes.h"
#include "settings.h"
#include "tools.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

// ------------------------------------------------------------ tone tables

constexpr int tonesize = 1024;
constexpr int indexlimit = tonesize - 1;
using ToneTable = std::array<std::uint8_t, tonesize>;

// The curves are pinned at every 32nd index and at the last one.
constexpr int knotcount = 33;
constexpr int knotspacing = 32;
using Knots = std::array<int, knotcount>;

constexpr int knotindex(int k) { return k < knotcount - 1 ? k * knotspacing : indexlimit; }

constexpr Knots darkerknots = {0,   1,   3,   5,   7,   9,   12,  16,  20,  24,  28,
                               34,  39,  45,  52,  59,  66,  74,  83,  91,  101, 111,
                               121, 132, 144, 156, 169, 182, 196, 210, 225, 240, 255};
constexpr Knots brighterknots = {0,   33,  55,  71,  85,  96,  107, 116, 125, 133, 141,
                                 148, 155, 162, 168, 174, 180, 186, 191, 197, 202, 207,
                                 212, 217, 221, 226, 231, 235, 239, 243, 248, 252, 255};

// What a tone curve must satisfy besides passing through its knots.
struct CurveBounds {
    int maxstep;    // largest rise from one index to the next
    int lastzero;   // the last index whose entry is 0
    int firstfull;  // the first index whose entry is 255
};

constexpr CurveBounds darkerbounds = {1, 17, 1022};
constexpr CurveBounds brighterbounds = {2, 0, 1015};

// Slopes of the monotone cubic (Fritsch-Carlson) through the knots.
constexpr std::array<double, knotcount> knotslopes(const Knots& values)
{
    std::array<double, knotcount - 1> width{};
    std::array<double, knotcount - 1> secant{};
    for (int k = 0; k + 1 < knotcount; ++k) {
        width[k] = knotindex(k + 1) - knotindex(k);
        secant[k] = (values[k + 1] - values[k]) / width[k];
    }
    auto endslope = [](double h0, double h1, double d0, double d1) {
        double slope = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
        if (slope * d0 <= 0)
            return 0.0;
        if (d0 * d1 <= 0 && (slope > 0 ? slope : -slope) > 3 * (d0 > 0 ? d0 : -d0))
            return 3 * d0;
        return slope;
    };
    std::array<double, knotcount> slope{};
    slope[0] = endslope(width[0], width[1], secant[0], secant[1]);
    slope[knotcount - 1] = endslope(width[knotcount - 2], width[knotcount - 3],
                                    secant[knotcount - 2], secant[knotcount - 3]);
    for (int k = 1; k + 1 < knotcount; ++k) {
        if (secant[k - 1] * secant[k] <= 0) {
            slope[k] = 0;
            continue;
        }
        const double w1 = 2 * width[k] + width[k - 1];
        const double w2 = width[k] + 2 * width[k - 1];
        slope[k] = (w1 + w2) / (w1 / secant[k - 1] + w2 / secant[k]);
    }
    return slope;
}

// A tone table through the knots: the monotone cubic, rounded, then brought
// within the bounds. The bounds are first narrowed to what the knots and the
// step limits imply, so that choosing each entry in turn, as close to the
// curve as its predecessor allows, always succeeds.
constexpr ToneTable buildcurve(const Knots& values, const CurveBounds& bounds)
{
    const auto slope = knotslopes(values);
    std::array<int, tonesize> curve{};
    for (int k = 0; k + 1 < knotcount; ++k) {
        const int x0 = knotindex(k);
        const int x1 = knotindex(k + 1);
        const double h = x1 - x0;
        for (int i = x0; i < x1; ++i) {
            const double t = (i - x0) / h;
            const double t2 = t * t;
            const double t3 = t2 * t;
            const double value = (2 * t3 - 3 * t2 + 1) * values[k] +
                                 (t3 - 2 * t2 + t) * h * slope[k] +
                                 (-2 * t3 + 3 * t2) * values[k + 1] +
                                 (t3 - t2) * h * slope[k + 1];
            curve[i] = value <= 0 ? 0 : static_cast<int>(value + 0.5);
        }
    }
    curve[indexlimit] = values[knotcount - 1];

    std::array<int, tonesize> low{};
    std::array<int, tonesize> high{};
    for (int i = 0; i < tonesize; ++i) {
        low[i] = i <= bounds.lastzero ? 0 : 1;
        high[i] = i <= bounds.lastzero ? 0 : 255;
        if (i < bounds.firstfull)
            high[i] = std::min(high[i], 254);
        else
            low[i] = 255;
    }
    for (int k = 0; k < knotcount; ++k)
        low[knotindex(k)] = high[knotindex(k)] = values[k];
    for (int i = 1; i < tonesize; ++i) {
        low[i] = std::max(low[i], low[i - 1]);
        high[i] = std::min(high[i], high[i - 1] + bounds.maxstep);
    }
    for (int i = tonesize - 1; i-- > 0;) {
        low[i] = std::max(low[i], low[i + 1] - bounds.maxstep);
        high[i] = std::min(high[i], high[i + 1]);
    }

    ToneTable table{};
    int previous = 0;
    for (int i = 0; i < tonesize; ++i) {
        int lowest = low[i];
        int highest = high[i];
        if (i > 0) {
            lowest = std::max(lowest, previous);
            highest = std::min(highest, previous + bounds.maxstep);
        }
        previous = std::clamp(curve[i], lowest, highest);
        table[i] = static_cast<std::uint8_t>(previous);
    }
    return table;
}

constexpr ToneTable buildlinear()
{
    ToneTable table{};
    for (int i = 0; i < tonesize; ++i)
        table[i] = static_cast<std::uint8_t>(i / 4);
    return table;
}

// True when the table meets its bounds and passes through every knot.
constexpr bool curvemeets(const ToneTable& table, const Knots& values, const CurveBounds& bounds)
{
    for (int k = 0; k < knotcount; ++k)
        if (table[knotindex(k)] != values[k])
            return false;
    for (int i = 1; i < tonesize; ++i)
        if (table[i] < table[i - 1] || table[i] - table[i - 1] > bounds.maxstep)
            return false;
    return table[bounds.lastzero] == 0 && table[bounds.lastzero + 1] != 0 &&
           table[bounds.firstfull - 1] != 255 && table[bounds.firstfull] == 255;
}

constexpr ToneTable lineartable = buildlinear();
constexpr ToneTable darkertable = buildcurve(darkerknots, darkerbounds);
constexpr ToneTable brightertable = buildcurve(brighterknots, brighterbounds);
static_assert(curvemeets(darkertable, darkerknots, darkerbounds));
static_assert(curvemeets(brightertable, brighterknots, brighterbounds));

// -------------------------------------------------------- conversion tables

constexpr int lumafactor = 1391;
constexpr int redfromchroma2 = 1865;
constexpr int redoffset = -255023;
constexpr int greenfromchroma1 = -441;
constexpr int greenfromchroma2 = -949;
constexpr int greenoffset = 199313;
constexpr int bluefromchroma1 = 2271;
constexpr int blueoffset = -353784;
constexpr int conversionshift = 8;

using SampleTable = std::array<std::int32_t, 256>;

constexpr SampleTable lineartable256(int factor, int offset)
{
    SampleTable table{};
    for (int i = 0; i < 256; ++i)
        table[i] = factor * i + offset;
    return table;
}

// L, RC2, GC1, GC2 and BC1: they do not depend on the tone table, so they
// are made once, by the compiler.
constexpr SampleTable lumatable = lineartable256(lumafactor, 0);
constexpr SampleTable redchroma2table = lineartable256(redfromchroma2, redoffset);
constexpr SampleTable greenchroma1table = lineartable256(greenfromchroma1, 0);
constexpr SampleTable greenchroma2table = lineartable256(greenfromchroma2, greenoffset);
constexpr SampleTable bluechroma1table = lineartable256(bluefromchroma1, blueoffset);

inline int toneindex(std::int32_t sum)
{
    return std::clamp(sum >> conversionshift, 0, indexlimit);
}

// The colour conversion does its clamp by table: every shifted sum lies in
// lowestsum >> 8 .. highestsum >> 8, and one table maps that whole range,
// clamped to 0..1023, through the tone table. Adding `sumbias` to the luma
// term makes the shifted sum the position in that table (the bias is a
// multiple of 256, so it passes through the shift unchanged). The tables are
// monotone, so the extreme sums come from samples 0 and 255.
constexpr std::int32_t lowestsum =
    std::min({lumatable[0] + redchroma2table[0],
              lumatable[0] + greenchroma1table[255] + greenchroma2table[255],
              lumatable[0] + bluechroma1table[0]});
constexpr std::int32_t highestsum =
    std::max({lumatable[255] + redchroma2table[255],
              lumatable[255] + greenchroma1table[0] + greenchroma2table[0],
              lumatable[255] + bluechroma1table[255]});
constexpr int lowestshifted = lowestsum >> conversionshift;
constexpr int clampedsize = (highestsum >> conversionshift) - lowestshifted + 1;
constexpr std::int32_t sumbias = -lowestshifted * (1 << conversionshift);
static_assert(lowestsum + sumbias >= 0);

constexpr SampleTable biasedlumatable = lineartable256(lumafactor, sumbias);

// The per-correction tables of the two conversions and the correction each
// was made for (none yet); a run makes each once, since the correction is
// fixed for the run.
constexpr int nocorrection = -1;
std::array<std::uint8_t, clampedsize> clampedtone{};
int clampedtonecorrection = nocorrection;
std::array<std::uint8_t, 256> monotable{};  // M
int monotablecorrection = nocorrection;

bool hasdata(const Plane* plane) { return plane != nullptr && plane->data != nullptr; }

bool hasregionsize(const Plane* plane, const ImageGeometry& geometry)
{
    return hasdata(plane) && static_cast<std::int64_t>(plane->width) == geometry.regionwidth &&
           static_cast<std::int64_t>(plane->height) == geometry.regionheight;
}

// ------------------------------------------------------------- sharpening

constexpr std::uint32_t sharpenrowsize = 3072;

}  // namespace

const std::uint8_t* tonetable(int correction)
{
    switch (correction) {
    case correctlinear:
        return lineartable.data();
    case correctdarker:
        return darkertable.data();
    case correctbrighter:
        return brightertable.data();
    default:
        report(ErrorCode::internal);
        return nullptr;
    }
}

void colconvert(ImageGeometry& geometry, Plane* lumaplane, Plane* chroma1plane,
                Plane* chroma2plane)
{
    trace("colconvert");
    if (!hasregionsize(lumaplane, geometry))
        report(ErrorCode::internal);
    if (!settings.monochrome) {
        if (!hasregionsize(chroma1plane, geometry))
            report(ErrorCode::internal);
        if (!hasregionsize(chroma2plane, geometry))
            report(ErrorCode::internal);
    }

    if (settings.crop)
        crop(geometry, lumaplane, chroma1plane, chroma2plane);
    else
        shrink(geometry, lumaplane, chroma1plane, chroma2plane);

    if (settings.sharpen)
        sharpit(lumaplane);

    switch (settings.outputtype) {
    case outppm:
    case outps:
    case outeps:
        ycctorgb(lumaplane, chroma1plane, chroma2plane);
        break;
    case outycc:
        break;
    case outpgm:
    case outpsg:
    case outepsg:
    case outpsd:
    case outepsd:
        monocorr(lumaplane);
        break;
    default:
        report(ErrorCode::internal);
    }
}

void ycctorgb(Plane* plane1, Plane* plane2, Plane* plane3)
{
    trace("ycctorgb");
    if (!hasdata(plane1) || !hasdata(plane2) || !hasdata(plane3))
        report(ErrorCode::internal);
    // Planes 2 and 3 are read at plane 1's positions, so they must be as large.
    if (plane2->width < plane1->width || plane2->height < plane1->height ||
        plane3->width < plane1->width || plane3->height < plane1->height)
        report(ErrorCode::internal);
    if (clampedtonecorrection != settings.correction) {
        const std::uint8_t* tone = tonetable(settings.correction);
        for (int i = 0; i < clampedsize; ++i)
            clampedtone[i] = tone[std::clamp(i + lowestshifted, 0, indexlimit)];
        clampedtonecorrection = settings.correction;
    }
    const std::uint8_t* tone = clampedtone.data();

    // The biased sums are never negative, so they are shifted as unsigned
    // values, which index the table without a sign extension.
    const std::size_t width = plane1->width;
    const std::uint32_t height = plane1->height;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* red = planerow(plane1, y);
        std::uint8_t* green = planerow(plane2, y);
        std::uint8_t* blue = planerow(plane3, y);
        for (std::size_t x = 0; x < width; ++x) {
            const std::int32_t l = biasedlumatable[red[x]];
            const std::uint8_t c1 = green[x];
            const std::uint8_t c2 = blue[x];
            const auto r = static_cast<std::uint32_t>(l + redchroma2table[c2]) >> conversionshift;
            const auto g = static_cast<std::uint32_t>(l + greenchroma1table[c1] +
                                                      greenchroma2table[c2]) >>
                           conversionshift;
            const auto b = static_cast<std::uint32_t>(l + bluechroma1table[c1]) >> conversionshift;
            red[x] = tone[r];
            green[x] = tone[g];
            blue[x] = tone[b];
        }
    }
}

void monocorr(Plane* plane1)
{
    trace("monocorr");
    if (!hasdata(plane1))
        report(ErrorCode::internal);
    if (monotablecorrection != settings.correction) {
        const std::uint8_t* tone = tonetable(settings.correction);
        for (int i = 0; i < 256; ++i)
            monotable[i] = tone[toneindex(lumatable[i])];
        monotablecorrection = settings.correction;
    }

    const std::uint32_t width = plane1->width;
    const std::uint32_t height = plane1->height;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* samples = planerow(plane1, y);
        for (std::uint32_t x = 0; x < width; ++x)
            samples[x] = monotable[samples[x]];
    }
}

void sharpit(Plane* plane)
{
    trace("sharpit");
    if (!hasdata(plane))
        report(ErrorCode::internal);
    if (plane->width > sharpenrowsize)
        report(ErrorCode::internal);
    const std::uint32_t width = plane->width;
    const std::uint32_t height = plane->height;
    if (width < 3 || height < 3)
        return;

    // Row y's result waits in one buffer until row y + 1 has been computed
    // from the unchanged row y; then it is copied back.
    std::uint8_t rows[2][sharpenrowsize];
    auto samples = [&](std::uint32_t y) { return planerow(plane, y); };
    int current = 0;
    for (std::uint32_t y = 1; y + 1 < height; ++y) {
        const std::uint8_t* above = samples(y - 1);
        const std::uint8_t* middle = samples(y);
        const std::uint8_t* below = samples(y + 1);
        std::uint8_t* result = rows[current];
        for (std::uint32_t x = 1; x + 1 < width; ++x) {
            const int sum = 5 * middle[x] - middle[x - 1] - middle[x + 1] - above[x] - below[x];
            result[x] = static_cast<std::uint8_t>(std::clamp(sum, 0, 255));
        }
        if (y > 1)
            std::memcpy(samples(y - 1) + 1, rows[1 - current] + 1, width - 2);
        current = 1 - current;
    }
    std::memcpy(samples(height - 2) + 1, rows[1 - current] + 1, width - 2);
}
