// Colour conversion and tone correction of the YCC planes, and luma
// sharpening.
//
// Photo CD YCC turns into red, green and blue through integer lookup tables:
// each output is a sum of table entries shifted right by 8, which gives an
// intensity index 0..1023 into one of three tone tables (linear, darker,
// brighter) of 8-bit output samples. Everything works in place in the planes.
#include "color.h"

#include "geometry.h"
#include "planes.h"
#include "reporter.h"
#include "settings.h"
#include "tools.h"
#include "vectors.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include "interleave.h"
#include <immintrin.h>
#endif

// The row kernels of one fast-path level.
struct RgbKernels {
    void (*interleaved)(const RgbConversion& conversion, const std::uint8_t* luma,
                        const std::uint8_t* chroma1, const std::uint8_t* chroma2, std::uint8_t* out,
                        std::size_t width);
    void (*planar)(const RgbConversion& conversion, std::uint8_t* red, std::uint8_t* green,
                   std::uint8_t* blue, std::size_t width);
};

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
                                 (-2 * t3 + 3 * t2) * values[k + 1] + (t3 - t2) * h * slope[k + 1];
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

// N samples in one vector: 16-bit lanes for the arithmetic, bytes as stored,
// 64-bit lanes for the interleaving.
template <int N> struct Vectors {
    typedef std::int16_t Lanes __attribute__((vector_size(2 * N)));
    typedef std::uint16_t UnsignedLanes __attribute__((vector_size(2 * N)));
    typedef std::uint8_t Bytes __attribute__((vector_size(N)));
    typedef std::uint64_t Words __attribute__((vector_size(2 * N)));
};

template <int N>
[[gnu::always_inline]] inline void loadlanes(const std::uint8_t* samples,
                                             typename Vectors<N>::Lanes& lanes)
{
    typename Vectors<N>::Bytes bytes;
    std::memcpy(&bytes, samples, sizeof bytes);
    lanes = __builtin_convertvector(bytes, typename Vectors<N>::Lanes);
}

template <int N> [[gnu::always_inline]] inline void clampindex(typename Vectors<N>::Lanes& index)
{
    using Lanes = typename Vectors<N>::Lanes;
    const Lanes zero = {};
    const Lanes limit = zero + indexlimit;
    index = index < zero ? zero : index;
    index = index > limit ? limit : index;
}

// The tone indices 0..1023 of red, green and blue for N pixels.
template <int N>
[[gnu::always_inline]] inline void
toneindices(const std::uint8_t* luma, const std::uint8_t* chroma1, const std::uint8_t* chroma2,
            typename Vectors<N>::Lanes& red, typename Vectors<N>::Lanes& green,
            typename Vectors<N>::Lanes& blue)
{
    using Lanes = typename Vectors<N>::Lanes;
    using UnsignedLanes = typename Vectors<N>::UnsignedLanes;
    Lanes y, c1, c2;
    loadlanes<N>(luma, y);
    loadlanes<N>(chroma1, c1);
    loadlanes<N>(chroma2, c2);
    // 1865 = 7 * 256 + 73 and -255023 = -997 * 256 + 209; the rest's sum stays
    // below 65536, so it is shifted in one piece.
    // The rests' sums of red and green exceed the signed range: unsigned lanes.
    const UnsignedLanes uy = (UnsignedLanes)y, uc1 = (UnsignedLanes)c1, uc2 = (UnsignedLanes)c2;
    const UnsignedLanes redlow = uy * 111 + uc2 * 73 + 209;
    red = y * 5 + c2 * 7 - 997 + (Lanes)(redlow >> 8);
    // -441 = -2 * 256 + 71, -949 = -4 * 256 + 75, 199313 = 778 * 256 + 145;
    // the products' sum alone may reach 65535.
    const UnsignedLanes greenlow = uy * 111 + uc1 * 71 + uc2 * 75;
    green = y * 5 - c1 * 2 - c2 * 4 + 778 + (Lanes)(greenlow >> 8) +
            (Lanes)(((greenlow & 255) + 145) >> 8);
    // 2271 = 9 * 256 - 33 and -353784 = -1382 * 256 + 8, signed.
    const Lanes bluelow = y * 111 - c1 * 33 + 8;
    blue = y * 5 + c1 * 9 - 1382 + (bluelow >> 8);
    clampindex<N>(red);
    clampindex<N>(green);
    clampindex<N>(blue);
}

// N pixels converted, as red, green and blue samples in 16-bit lanes.
template <int N>
[[gnu::always_inline]] inline void
convertlanes(const RgbConversion& conversion, const std::uint8_t* luma, const std::uint8_t* chroma1,
             const std::uint8_t* chroma2, typename Vectors<N>::Lanes& red,
             typename Vectors<N>::Lanes& green, typename Vectors<N>::Lanes& blue)
{
    toneindices<N>(luma, chroma1, chroma2, red, green, blue);
    if (conversion.linear) {
        // The linear table's entry i is i / 4.
        red >>= 2;
        green >>= 2;
        blue >>= 2;
        return;
    }
    for (int i = 0; i < N; ++i) {
        red[i] = conversion.tone[red[i]];
        green[i] = conversion.tone[green[i]];
        blue[i] = conversion.tone[blue[i]];
    }
}

// One pixel.
inline void convertpixel(const RgbConversion& conversion, std::uint8_t luma, std::uint8_t chroma1,
                         std::uint8_t chroma2, std::uint8_t& red, std::uint8_t& green,
                         std::uint8_t& blue)
{
    const std::int32_t l = lumafactor * luma;
    red = conversion.tone[std::clamp((l + 1865 * chroma2 - 255023) >> 8, 0, indexlimit)];
    green = conversion
                .tone[std::clamp((l - 441 * chroma1 - 949 * chroma2 + 199313) >> 8, 0, indexlimit)];
    blue = conversion.tone[std::clamp((l + 2271 * chroma1 - 353784) >> 8, 0, indexlimit)];
}

// The plain forms of the row kernels, one pixel at a time; the vector forms
// take them for the ends of rows.
void interleavedrowplain(const RgbConversion& conversion, const std::uint8_t* luma,
                         const std::uint8_t* chroma1, const std::uint8_t* chroma2,
                         std::uint8_t* out, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x)
        convertpixel(conversion, luma[x], chroma1[x], chroma2[x], out[3 * x], out[3 * x + 1],
                     out[3 * x + 2]);
}

void planarrowplain(const RgbConversion& conversion, std::uint8_t* red, std::uint8_t* green,
                    std::uint8_t* blue, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x)
        convertpixel(conversion, red[x], green[x], blue[x], red[x], green[x], blue[x]);
}

// A row converted and interleaved, N pixels at a time. Red and green go side
// by side in 16-bit lanes, then blue beside them: each pixel a 32-bit word
// r g b 0. Each 64-bit lane (two pixels) is closed up to 6 bytes and stored 6
// bytes after the one before, its 2 spare bytes overwritten by the next store.
template <int N>
[[gnu::always_inline]] inline void
interleavedrow(const RgbConversion& conversion, const std::uint8_t* luma,
               const std::uint8_t* chroma1, const std::uint8_t* chroma2, std::uint8_t* out,
               std::size_t width)
{
    using UnsignedLanes = typename Vectors<N>::UnsignedLanes;
    using Words = typename Vectors<N>::Words;
    std::size_t x = 0;
    for (; x + N <= width; x += N) {
        typename Vectors<N>::Lanes red, green, blue;
        convertlanes<N>(conversion, luma + x, chroma1 + x, chroma2 + x, red, green, blue);
        const UnsignedLanes redgreen = (UnsignedLanes)red | (UnsignedLanes)green << 8;
        const UnsignedLanes zeroblue = (UnsignedLanes)blue;
        Words first, second;
        if constexpr (N == 8) {
            first = (Words)__builtin_shufflevector(redgreen, zeroblue, 0, 8, 1, 9, 2, 10, 3, 11);
            second = (Words)__builtin_shufflevector(redgreen, zeroblue, 4, 12, 5, 13, 6, 14, 7, 15);
        } else {
            static_assert(N == 16);
            first = (Words)__builtin_shufflevector(redgreen, zeroblue, 0, 16, 1, 17, 2, 18, 3, 19,
                                                   4, 20, 5, 21, 6, 22, 7, 23);
            second = (Words)__builtin_shufflevector(redgreen, zeroblue, 8, 24, 9, 25, 10, 26, 11,
                                                    27, 12, 28, 13, 29, 14, 30, 15, 31);
        }
        const Words low = Words{} + 0xFFFFFF;
        const Words high = low << 24;
        first = (first & low) | ((first >> 8) & high);
        second = (second & low) | ((second >> 8) & high);
        std::uint8_t* pixel = out + 3 * x;
        // Each word is taken out of its vector first: clang allows no
        // address of a vector element.
        for (int i = 0; i < N / 4; ++i, pixel += 6) {
            const std::uint64_t word = first[i];
            std::memcpy(pixel, &word, 8);
        }
        for (int i = 0; i < N / 4; ++i, pixel += 6) {
            const std::uint64_t word = second[i];
            std::memcpy(pixel, &word, 8);
        }
    }
    interleavedrowplain(conversion, luma + x, chroma1 + x, chroma2 + x, out + 3 * x, width - x);
}

// A row of three planes converted in place, N pixels at a time; all three
// inputs of a pixel are read before its outputs are stored.
template <int N>
[[gnu::always_inline]] inline void planarrow(const RgbConversion& conversion, std::uint8_t* red,
                                             std::uint8_t* green, std::uint8_t* blue,
                                             std::size_t width)
{
    using Bytes = typename Vectors<N>::Bytes;
    std::size_t x = 0;
    for (; x + N <= width; x += N) {
        typename Vectors<N>::Lanes r, g, b;
        convertlanes<N>(conversion, red + x, green + x, blue + x, r, g, b);
        const Bytes rbytes = __builtin_convertvector(r, Bytes);
        const Bytes gbytes = __builtin_convertvector(g, Bytes);
        const Bytes bbytes = __builtin_convertvector(b, Bytes);
        std::memcpy(red + x, &rbytes, sizeof rbytes);
        std::memcpy(green + x, &gbytes, sizeof gbytes);
        std::memcpy(blue + x, &bbytes, sizeof bbytes);
    }
    planarrowplain(conversion, red + x, green + x, blue + x, width - x);
}

// Eight pixels a vector, in the vectors every processor has.
void interleavedrow8(const RgbConversion& conversion, const std::uint8_t* luma,
                     const std::uint8_t* chroma1, const std::uint8_t* chroma2, std::uint8_t* out,
                     std::size_t width)
{
    interleavedrow<8>(conversion, luma, chroma1, chroma2, out, width);
}

void planarrow8(const RgbConversion& conversion, std::uint8_t* red, std::uint8_t* green,
                std::uint8_t* blue, std::size_t width)
{
    planarrow<8>(conversion, red, green, blue, width);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The interleaved row with AVX2 instructions, sixteen pixels a step: the same
// arithmetic as toneindices, then each pixel's three bytes closed up within
// each 128-bit half and stored 12 bytes after the ones before, the 4 spare
// bytes of a store overwritten by the next one.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i constant(int value)
{
    return _mm256_set1_epi16(static_cast<short>(value));
}

[[gnu::target("avx2")]] void interleavedrow16(const RgbConversion& conversion,
                                              const std::uint8_t* luma, const std::uint8_t* chroma1,
                                              const std::uint8_t* chroma2, std::uint8_t* out,
                                              std::size_t width)
{
    if (!conversion.linear) {
        interleavedrow<16>(conversion, luma, chroma1, chroma2, out, width);
        return;
    }
    const __m256i zero = _mm256_setzero_si256();
    const __m256i limit = constant(indexlimit);
    const __m256i low8 = constant(255);
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i y =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x)));
        const __m256i c1 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma1 + x)));
        const __m256i c2 =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma2 + x)));
        const __m256i y111 = _mm256_mullo_epi16(y, constant(111));
        const __m256i y5 = _mm256_mullo_epi16(y, constant(5));

        const __m256i redlow = _mm256_add_epi16(
            _mm256_add_epi16(y111, _mm256_mullo_epi16(c2, constant(73))), constant(209));
        __m256i red =
            _mm256_add_epi16(_mm256_add_epi16(y5, _mm256_mullo_epi16(c2, constant(7))),
                             _mm256_sub_epi16(_mm256_srli_epi16(redlow, 8), constant(997)));

        const __m256i greenlow =
            _mm256_add_epi16(_mm256_add_epi16(y111, _mm256_mullo_epi16(c1, constant(71))),
                             _mm256_mullo_epi16(c2, constant(75)));
        const __m256i greencarry =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_and_si256(greenlow, low8), constant(145)), 8);
        __m256i green = _mm256_sub_epi16(
            y5, _mm256_add_epi16(_mm256_add_epi16(c1, c1), _mm256_slli_epi16(c2, 2)));
        green = _mm256_add_epi16(_mm256_add_epi16(green, constant(778)),
                                 _mm256_add_epi16(_mm256_srli_epi16(greenlow, 8), greencarry));

        const __m256i bluelow = _mm256_add_epi16(
            _mm256_sub_epi16(y111, _mm256_mullo_epi16(c1, constant(33))), constant(8));
        __m256i blue =
            _mm256_add_epi16(_mm256_add_epi16(y5, _mm256_mullo_epi16(c1, constant(9))),
                             _mm256_sub_epi16(_mm256_srai_epi16(bluelow, 8), constant(1382)));

        // Clamped to 0..1023, then the linear table: i / 4.
        red = _mm256_srli_epi16(_mm256_min_epi16(_mm256_max_epi16(red, zero), limit), 2);
        green = _mm256_srli_epi16(_mm256_min_epi16(_mm256_max_epi16(green, zero), limit), 2);
        blue = _mm256_srli_epi16(_mm256_min_epi16(_mm256_max_epi16(blue, zero), limit), 2);

        const __m256i redgreen = _mm256_or_si256(red, _mm256_slli_epi16(green, 8));
        storesixteenpixels(out + 3 * x, redgreen, blue);
    }
    interleavedrowplain(conversion, luma + x, chroma1 + x, chroma2 + x, out + 3 * x, width - x);
}

[[gnu::target("avx2")]] void planarrow16(const RgbConversion& conversion, std::uint8_t* red,
                                         std::uint8_t* green, std::uint8_t* blue, std::size_t width)
{
    planarrow<16>(conversion, red, green, blue, width);
}
#endif

// The kernels of each fast-path level.
const KernelForms<RgbKernels> rgbkernels = {
    {interleavedrowplain, planarrowplain},
    {interleavedrow8, planarrow8},
#if defined(__x86_64__) && defined(__GNUC__)
    {interleavedrow16, planarrow16},
#else
    {interleavedrow8, planarrow8},
#endif
};

bool hasdata(const Plane* plane) { return plane != nullptr && plane->data != nullptr; }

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
    return {tonetable(correction), correction == correctlinear, &kernelfor(rgbkernels)};
}

void rgbrow(const RgbConversion& conversion, const std::uint8_t* luma, const std::uint8_t* chroma1,
            const std::uint8_t* chroma2, std::uint8_t* out, std::size_t width)
{
    conversion.kernels->interleaved(conversion, luma, chroma1, chroma2, out, width);
}

void colconvert(ImageGeometry& geometry, Plane* lumaplane, Plane* chroma1plane, Plane* chroma2plane,
                bool rgbbywriter, bool halfchroma)
{
    trace("colconvert");
    if (!hasregionsize(lumaplane, geometry))
        report(ErrorCode::internal);
    if (halfchroma) {
        // Nothing is cut: the writer reads the whole region.
        if (!(rgbbywriter || settings.outputtype == outycc) || settings.monochrome ||
            settings.crop || geometry.cutwidth != 0 || geometry.cutheight != 0)
            report(ErrorCode::internal);
        if (!hashalfregionsize(chroma1plane, geometry) ||
            !hashalfregionsize(chroma2plane, geometry))
            report(ErrorCode::internal);
    } else if (!settings.monochrome) {
        if (!hasregionsize(chroma1plane, geometry))
            report(ErrorCode::internal);
        if (!hasregionsize(chroma2plane, geometry))
            report(ErrorCode::internal);
    }

    if (settings.crop)
        crop(geometry, settings.monochrome != 0, lumaplane, chroma1plane, chroma2plane);
    else if (halfchroma)
        shrink(geometry, true, lumaplane, nullptr, nullptr);
    else
        shrink(geometry, settings.monochrome != 0, lumaplane, chroma1plane, chroma2plane);

    if (settings.sharpen)
        sharpit(lumaplane);

    switch (settings.outputtype) {
    case outppm:
    case outps:
    case outeps:
        if (rgbbywriter) {
            // The writer converts each row as it writes it; the step starts
            // here, with its checks.
            trace("ycctorgb");
            if (!halfchroma)
                checkcolourplanes(lumaplane, chroma1plane, chroma2plane);
            rgbconversion(settings.correction);
            break;
        }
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
    for (std::uint32_t y = 0; y < height; ++y)
        conversion.kernels->planar(conversion, planerow(plane1, y), planerow(plane2, y),
                                   planerow(plane3, y), width);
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
