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

// -------------------------------------------------------- conversion

// Each output is a sum of 1391 Y and chroma terms, shifted right by 8
// (rounding toward minus infinity), clamped to 0..1023 and put through the
// tone table:
//   red   = (1391 Y + 1865 C2 - 255023) >> 8
//   green = (1391 Y - 441 C1 - 949 C2 + 199313) >> 8
//   blue  = (1391 Y + 2271 C1 - 353784) >> 8
// The sums need more than 16 bits, the shifted results do not. Each factor is
// split into a multiple of 256 and a rest (1391 = 5 * 256 + 111, and so on),
// and the offset into a multiple of 256 and a rest 0..255, so that
//   (sum >> 8) = whole + (low >> 8) + (((low & 255) + rest) >> 8)
// where `whole` gathers the multiples of 256 and `low` the rests' products.
// Every term fits 16 bits (red's and green's `low` unsigned, blue's signed),
// so eight or more samples go through one vector operation.
constexpr int lumafactor = 1391;
constexpr int monoshift = 8;

using Lanes = std::int16_t __attribute__((vector_size(16)));
using UnsignedLanes = std::uint16_t __attribute__((vector_size(16)));
using ByteLanes = std::uint8_t __attribute__((vector_size(8)));
using WordLanes = std::uint64_t __attribute__((vector_size(16)));
constexpr int lanecount = 8;

inline Lanes loadlanes(const std::uint8_t* samples)
{
    ByteLanes bytes;
    std::memcpy(&bytes, samples, sizeof bytes);
    return __builtin_convertvector(bytes, Lanes);
}

inline Lanes clampindex(Lanes index)
{
    const Lanes zero = {};
    const Lanes limit = zero + indexlimit;
    index = index < zero ? zero : index;
    return index > limit ? limit : index;
}

// The tone indices 0..1023 of red, green and blue for eight pixels.
[[gnu::always_inline]] inline void toneindices(Lanes y, Lanes c1, Lanes c2, Lanes& red, Lanes& green, Lanes& blue)
{
    const UnsignedLanes redlow = (UnsignedLanes)(y * 111 + c2 * 73);  // 1865 = 7 * 256 + 73
    red = y * 5 + c2 * 7 - 997 + (Lanes)(redlow >> 8) + (Lanes)(((redlow & 255) + 209) >> 8);
    // -441 = -2 * 256 + 71, -949 = -4 * 256 + 75
    const UnsignedLanes greenlow = (UnsignedLanes)(y * 111 + c1 * 71 + c2 * 75);
    green = y * 5 - c1 * 2 - c2 * 4 + 778 + (Lanes)(greenlow >> 8)
            + (Lanes)(((greenlow & 255) + 145) >> 8);
    const Lanes bluelow = y * 111 - c1 * 33;  // 2271 = 9 * 256 - 33
    blue = y * 5 + c1 * 9 - 1382 + (bluelow >> 8) + (((bluelow & 255) + 8) >> 8);
    red = clampindex(red);
    green = clampindex(green);
    blue = clampindex(blue);
}

// The linear table's entry i is i / 4.
inline Lanes lineartone(Lanes index)
{
    return index >> 2;
}

// Eight pixels converted, as red, green and blue samples in 16-bit lanes.
[[gnu::always_inline]] inline void convertlanes(const RgbConversion& conversion, const std::uint8_t* luma,
                         const std::uint8_t* chroma1, const std::uint8_t* chroma2, Lanes& red,
                         Lanes& green, Lanes& blue)
{
    toneindices(loadlanes(luma), loadlanes(chroma1), loadlanes(chroma2), red, green, blue);
    if (conversion.linear) {
        red = lineartone(red);
        green = lineartone(green);
        blue = lineartone(blue);
        return;
    }
    for (int i = 0; i < lanecount; ++i) {
        red[i] = conversion.tone[red[i]];
        green[i] = conversion.tone[green[i]];
        blue[i] = conversion.tone[blue[i]];
    }
}

// One pixel, for the ends of rows.
inline void convertpixel(const RgbConversion& conversion, std::uint8_t luma, std::uint8_t chroma1,
                         std::uint8_t chroma2, std::uint8_t& red, std::uint8_t& green,
                         std::uint8_t& blue)
{
    const std::int32_t l = lumafactor * luma;
    red = conversion.tone[std::clamp((l + 1865 * chroma2 - 255023) >> 8, 0, indexlimit)];
    green = conversion.tone[std::clamp((l - 441 * chroma1 - 949 * chroma2 + 199313) >> 8, 0, indexlimit)];
    blue = conversion.tone[std::clamp((l + 2271 * chroma1 - 353784) >> 8, 0, indexlimit)];
}

bool hasdata(const Plane* plane) { return plane != nullptr && plane->data != nullptr; }

bool hasregionsize(const Plane* plane, const ImageGeometry& geometry)
{
    return hasdata(plane) && static_cast<std::int64_t>(plane->width) == geometry.regionwidth &&
           static_cast<std::int64_t>(plane->height) == geometry.regionheight;
}

// Planes 2 and 3 are read at plane 1's positions, so they must be as large.
void checkcolourplanes(const Plane* plane1, const Plane* plane2, const Plane* plane3)
{
    if (!hasdata(plane1) || !hasdata(plane2) || !hasdata(plane3))
        report(ErrorCode::internal);
    if (plane2->width < plane1->width || plane2->height < plane1->height ||
        plane3->width < plane1->width || plane3->height < plane1->height)
        report(ErrorCode::internal);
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

RgbConversion rgbconversion(int correction)
{
    return {tonetable(correction), correction == correctlinear};
}

void rgbrow(const RgbConversion& conversion, const std::uint8_t* luma, const std::uint8_t* chroma1,
            const std::uint8_t* chroma2, std::uint8_t* out, std::size_t width)
{
    std::size_t x = 0;
    for (; x + lanecount <= width; x += lanecount) {
        Lanes red, green, blue;
        convertlanes(conversion, luma + x, chroma1 + x, chroma2 + x, red, green, blue);
        // Red and green side by side in 16-bit lanes, then blue beside them:
        // each pixel a 32-bit word r g b 0. Each 64-bit lane (two pixels) is
        // closed up to 6 bytes and stored 6 bytes after the one before, the
        // 2 spare bytes being overwritten by the next store.
        const UnsignedLanes redgreen = (UnsignedLanes)(red | green << 8);
        const UnsignedLanes zeroblue = (UnsignedLanes)blue;
        const auto first = (WordLanes)__builtin_shufflevector(redgreen, zeroblue, 0, 8, 1, 9, 2, 10, 3, 11);
        const auto second = (WordLanes)__builtin_shufflevector(redgreen, zeroblue, 4, 12, 5, 13, 6, 14, 7, 15);
        const WordLanes low = {0xFFFFFF, 0xFFFFFF};
        const WordLanes high = low << 24;
        const WordLanes packed1 = (first & low) | ((first >> 8) & high);
        const WordLanes packed2 = (second & low) | ((second >> 8) & high);
        std::uint8_t* pixel = out + 3 * x;
        std::memcpy(pixel, &packed1[0], 8);
        std::memcpy(pixel + 6, &packed1[1], 8);
        std::memcpy(pixel + 12, &packed2[0], 8);
        std::memcpy(pixel + 18, &packed2[1], 8);
    }
    for (; x < width; ++x)
        convertpixel(conversion, luma[x], chroma1[x], chroma2[x], out[3 * x], out[3 * x + 1],
                     out[3 * x + 2]);
}

void colconvert(ImageGeometry& geometry, Plane* lumaplane, Plane* chroma1plane,
                Plane* chroma2plane, bool rgbbywriter)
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
        if (rgbbywriter) {
            // The writer converts each row as it writes it; the step starts
            // here, with its checks.
            trace("ycctorgb");
            checkcolourplanes(lumaplane, chroma1plane, chroma2plane);
            rgbconversion(settings.correction);
            break;
        }
        [[fallthrough]];
    case outps:
    case outeps:
        ycctorgb(settings.correction, lumaplane, chroma1plane, chroma2plane);
        break;
    case outycc:
        break;
    case outpgm:
    case outpsg:
    case outepsg:
    case outpsd:
    case outepsd:
        monocorr(settings.correction, lumaplane);
        break;
    default:
        report(ErrorCode::internal);
    }
}

void ycctorgb(int correction, Plane* plane1, Plane* plane2, Plane* plane3)
{
    trace("ycctorgb");
    checkcolourplanes(plane1, plane2, plane3);
    convertplanes(rgbconversion(correction), plane1, plane2, plane3);
}

void convertplanes(const RgbConversion& conversion, Plane* plane1, Plane* plane2, Plane* plane3)
{
    const std::size_t width = plane1->width;
    const std::uint32_t height = plane1->height;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* red = planerow(plane1, y);
        std::uint8_t* green = planerow(plane2, y);
        std::uint8_t* blue = planerow(plane3, y);
        std::size_t x = 0;
        // All three inputs of a pixel are read before its outputs are stored.
        for (; x + lanecount <= width; x += lanecount) {
            Lanes r, g, b;
            convertlanes(conversion, red + x, green + x, blue + x, r, g, b);
            const ByteLanes rbytes = __builtin_convertvector(r, ByteLanes);
            const ByteLanes gbytes = __builtin_convertvector(g, ByteLanes);
            const ByteLanes bbytes = __builtin_convertvector(b, ByteLanes);
            std::memcpy(red + x, &rbytes, sizeof rbytes);
            std::memcpy(green + x, &gbytes, sizeof gbytes);
            std::memcpy(blue + x, &bbytes, sizeof bbytes);
        }
        for (; x < width; ++x)
            convertpixel(conversion, red[x], green[x], blue[x], red[x], green[x], blue[x]);
    }
}

void monocorr(int correction, Plane* plane1)
{
    trace("monocorr");
    if (!hasdata(plane1))
        report(ErrorCode::internal);
    // M(i) = T(clamp((1391 i) >> 8)), made from the correction on every call.
    const std::uint8_t* tone = tonetable(correction);
    std::uint8_t monotable[256];
    for (int i = 0; i < 256; ++i)
        monotable[i] = tone[std::min((lumafactor * i) >> monoshift, indexlimit)];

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
