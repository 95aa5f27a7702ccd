// Image planes: allocation, halving, interpolation, filling, and cutting and
// pasting of planes.
//
// A plane is one buffer of 8-bit samples; its current picture starts at
// `data` and uses `allocwidth` as the row stride. Halving and interpolation
// work in place inside that buffer; crop and shrink only move `data` forward
// and shrink `width` and `height`, they never move a sample.
#include "tools.h"

#include "geometry.h"
#include "orientation.h"
#include "planes.h"
#include "reporter.h"
#include "vectors.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

// The row kernels of interpolation at each fast-path level.
struct InterpolationKernels {
    void (*widenrow)(const std::uint8_t* in, std::uint8_t* out, std::uint32_t w);
    void (*betweenrow)(const std::uint8_t* above, const std::uint8_t* below, std::uint8_t* out,
                       std::uint32_t w);
};

namespace {

using Size = std::size_t;

// The planes that crop and shrink cut: luma always, the chroma planes when
// the output is in colour. Every plane must hold the decoded region.
void checkregionplanes(const ImageGeometry& geometry, bool monochrome, Plane* lumaplane,
                       Plane* chroma1plane, Plane* chroma2plane)
{
    if (!hasregionsize(lumaplane, geometry))
        report(ErrorCode::internal);
    if (!monochrome || chroma1plane != nullptr) {
        if (!hasregionsize(chroma1plane, geometry))
            report(ErrorCode::internal);
    }
    if (!monochrome || chroma2plane != nullptr) {
        if (!hasregionsize(chroma2plane, geometry))
            report(ErrorCode::internal);
    }
}

void cutplane(Plane* plane, std::uint32_t left, std::uint32_t top, std::uint32_t width,
              std::uint32_t height)
{
    if (plane == nullptr)
        return;
    plane->data = planerow(plane, top) + left;
    plane->width = width;
    plane->height = height;
}

bool rowisblack(const std::uint8_t* samples, std::uint32_t width)
{
    for (std::uint32_t x = 0; x < width; ++x)
        if (samples[x] != 0)
            return false;
    return true;
}

bool columnisblack(const Plane* plane, std::uint32_t x, std::uint32_t top, std::uint32_t height)
{
    for (std::uint32_t y = top; y < top + height; ++y)
        if (planerow(plane, y)[x] != 0)
            return false;
    return true;
}

// Interpolation works in blocks of a fixed number of source samples, and
// the ends of rows sample by sample. Every block loads its source samples
// before it stores anything.
//
// widen: source samples in[0 .. size] become out[0 .. 2 * size - 1]: each
// sample, then the rounded mean of it and its right neighbour.
// between: the row between two widened rows, from their samples
// 0 .. 2 * size: even positions the mean of the two samples above and below,
// odd positions the mean of the four even samples around them.

// The plain blocks work through local copies: with a constant length and no
// aliasing the compiler turns the loops into what vector code it can.
struct PlainBlocks {
    static constexpr std::uint32_t size = 64;

    static void widen(const std::uint8_t* in, std::uint8_t* out)
    {
        std::uint8_t source[size + 1];
        std::memcpy(source, in, sizeof source);
        std::uint8_t widened[2 * size];
        for (std::uint32_t i = 0; i < size; ++i) {
            widened[2 * i] = source[i];
            widened[2 * i + 1] = static_cast<std::uint8_t>((source[i] + source[i + 1] + 1u) >> 1);
        }
        std::memcpy(out, widened, sizeof widened);
    }

    static void between(const std::uint8_t* above, const std::uint8_t* below, std::uint8_t* out)
    {
        std::uint8_t upper[2 * size + 1];
        std::uint8_t lower[2 * size + 1];
        std::memcpy(upper, above, sizeof upper);
        std::memcpy(lower, below, sizeof lower);
        // Sums of the even samples above and below.
        std::uint16_t sums[size + 1];
        for (std::uint32_t i = 0; i <= size; ++i)
            sums[i] = static_cast<std::uint16_t>(upper[2 * i] + lower[2 * i]);
        std::uint8_t result[2 * size];
        for (std::uint32_t i = 0; i < size; ++i) {
            result[2 * i] = static_cast<std::uint8_t>((sums[i] + 1u) >> 1);
            result[2 * i + 1] = static_cast<std::uint8_t>((sums[i] + sums[i + 1] + 2u) >> 2);
        }
        std::memcpy(out, result, sizeof result);
    }
};

#ifdef __SSE2__
// Sixteen source samples a block, in SSE2 registers.
struct Sse2Blocks {
    static constexpr std::uint32_t size = 16;

    static void widen(const std::uint8_t* in, std::uint8_t* out)
    {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
        const __m128i means = _mm_avg_epu8(samples, right);  // (a + b + 1) >> 1
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(samples, means));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(samples, means));
    }

    // Eight samples a step in 16-bit lanes, from the even bytes of the
    // widened rows; each lane's result is an output byte pair.
    static void between(const std::uint8_t* above, const std::uint8_t* below, std::uint8_t* out)
    {
        const __m128i evens = _mm_set1_epi16(0x00FF);
        const auto even = [&](const std::uint8_t* widened) {
            return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(widened)), evens);
        };
        for (int half = 0; half < 32; half += 16) {
            const __m128i here = _mm_add_epi16(even(above + half), even(below + half));
            const __m128i next = _mm_add_epi16(even(above + half + 2), even(below + half + 2));
            const __m128i vertical = _mm_srli_epi16(_mm_add_epi16(here, _mm_set1_epi16(1)), 1);
            const __m128i diagonal =
                _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(here, next), _mm_set1_epi16(2)), 2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + half),
                             _mm_or_si128(vertical, _mm_slli_epi16(diagonal, 8)));
        }
    }
};
using BaselineBlocks = Sse2Blocks;
#else
using BaselineBlocks = PlainBlocks;
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// Thirty-two source samples a block, in AVX2 registers: the SSE2 steps on
// both 128-bit halves at once.
struct Avx2Blocks {
    static constexpr std::uint32_t size = 32;

    [[gnu::target("avx2")]] static void widen(const std::uint8_t* in, std::uint8_t* out)
    {
        const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 1));
        const __m256i means = _mm256_avg_epu8(samples, right);
        // Within each half: samples 0..7 (low) and 8..15 (high) of it with
        // their means; the halves then put back in order.
        const __m256i low = _mm256_unpacklo_epi8(samples, means);
        const __m256i high = _mm256_unpackhi_epi8(samples, means);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                            _mm256_permute2x128_si256(low, high, 0x31));
    }

    // The even bytes of 32 widened samples, in 16-bit lanes.
    [[gnu::target("avx2")]] static __m256i even(const std::uint8_t* widened)
    {
        return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(widened)),
                                _mm256_set1_epi16(0x00FF));
    }

    [[gnu::target("avx2")]] static void between(const std::uint8_t* above,
                                                const std::uint8_t* below, std::uint8_t* out)
    {
        for (int half = 0; half < 64; half += 32) {
            const __m256i here = _mm256_add_epi16(even(above + half), even(below + half));
            const __m256i next = _mm256_add_epi16(even(above + half + 2), even(below + half + 2));
            const __m256i vertical =
                _mm256_srli_epi16(_mm256_add_epi16(here, _mm256_set1_epi16(1)), 1);
            const __m256i diagonal = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_add_epi16(here, next), _mm256_set1_epi16(2)), 2);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + half),
                                _mm256_or_si256(vertical, _mm256_slli_epi16(diagonal, 8)));
        }
    }
};
#endif

// The start of an operation on the picture of one plane: the trace line, and
// an internal error (naming the caller's line) when there is no picture.
void beginplanestep(const char* name, const Plane* plane, int line = __builtin_LINE())
{
    trace(name);
    if (plane == nullptr || plane->data == nullptr)
        report(ErrorCode::internal, REPORTUNIT, line);
}

}  // namespace

void planealloc(Plane* plane, std::uint32_t width, std::uint32_t height)
{
    trace("planealloc");
    if (plane == nullptr)
        report(ErrorCode::internal);
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * height;
    // A plane too large to address fails like any allocation; the main flow
    // reports every allocation failure.
    if (bytes > std::numeric_limits<Size>::max() ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        throw std::bad_alloc();
    // Zero-size planes still get a (one-byte) buffer so that data is present.
    const Size size = bytes == 0 ? 1 : static_cast<Size>(bytes);
    plane->storage = planebuffer(size);
    std::uint8_t* buffer = plane->storage.get();
    plane->allocwidth = width;
    plane->allocheight = height;
    plane->width = 0;
    plane->height = 0;
    plane->base = buffer;
    plane->data = buffer;
}

void halve(Plane* plane)
{
    beginplanestep("halve", plane);
    const std::uint32_t width = plane->width / 2;
    const std::uint32_t height = plane->height / 2;
    // Each destination lies at or before its source, so ascending order is safe.
    for (std::uint32_t i = 0; i < height; ++i) {
        std::uint8_t* out = planerow(plane, i);
        const std::uint8_t* in = planerow(plane, 2 * i);
        for (std::uint32_t j = 0; j < width; ++j)
            out[j] = in[2 * j];
    }
    plane->width = width;
    plane->height = height;
}

namespace {

// Half row `in` of `w` samples widened into `out` (2 * w samples): each
// sample, then the rounded mean of it and its right neighbour; the last
// sample twice. Right to left, so that `out` may start where `in` does.
template <typename Blocks> void widenrow(const std::uint8_t* in, std::uint8_t* out, std::uint32_t w)
{
    // The blocks copy their source samples before they write, so each block
    // is safe wherever its output lands.
    const std::uint32_t pairs = w - 1;  // samples followed by a right neighbour
    const std::uint32_t partial = pairs % Blocks::size;
    out[2 * w - 1] = in[w - 1];
    out[2 * w - 2] = in[w - 1];
    for (std::uint32_t x = pairs; x > partial;) {
        x -= Blocks::size;
        Blocks::widen(in + x, out + 2 * static_cast<Size>(x));
    }
    for (std::uint32_t x = partial; x-- > 0;) {
        const unsigned left = in[x];
        const unsigned right = in[x + 1];
        out[2 * x + 1] = static_cast<std::uint8_t>((left + right + 1) >> 1);
        out[2 * x] = static_cast<std::uint8_t>(left);
    }
}

// The row between two widened rows of 2 * w samples.
template <typename Blocks>
void betweenrow(const std::uint8_t* above, const std::uint8_t* below, std::uint8_t* out,
                std::uint32_t w)
{
    const std::uint32_t pairs = w - 1;
    std::uint32_t k = 0;
    for (; k + Blocks::size <= pairs; k += Blocks::size) {
        const Size offset = 2 * static_cast<Size>(k);
        Blocks::between(above + offset, below + offset, out + offset);
    }
    for (; k < pairs; ++k) {
        const unsigned p0 = above[2 * k];
        const unsigned p2 = above[2 * k + 2];
        const unsigned q0 = below[2 * k];
        const unsigned q2 = below[2 * k + 2];
        out[2 * k] = static_cast<std::uint8_t>((p0 + q0 + 1) >> 1);
        out[2 * k + 1] = static_cast<std::uint8_t>((p0 + p2 + q0 + q2 + 2) >> 2);
    }
    out[2 * w - 2] = static_cast<std::uint8_t>((above[2 * w - 2] + below[2 * w - 2] + 1u) >> 1);
    out[2 * w - 1] = static_cast<std::uint8_t>((above[2 * w - 1] + below[2 * w - 1] + 1u) >> 1);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The wide row kernels, compiled for the AVX2 instructions with the blocks
// inlined into them.
[[gnu::target("avx2"), gnu::flatten]] void widenrowwide(const std::uint8_t* in, std::uint8_t* out,
                                                        std::uint32_t w)
{
    widenrow<Avx2Blocks>(in, out, w);
}

[[gnu::target("avx2"), gnu::flatten]] void betweenrowwide(const std::uint8_t* above,
                                                          const std::uint8_t* below,
                                                          std::uint8_t* out, std::uint32_t w)
{
    betweenrow<Avx2Blocks>(above, below, out, w);
}
#else
constexpr auto widenrowwide = widenrow<BaselineBlocks>;
constexpr auto betweenrowwide = betweenrow<BaselineBlocks>;
#endif

// The kernels of each fast-path level.
const KernelForms<InterpolationKernels> interpolationkernels = {
    {widenrow<PlainBlocks>, betweenrow<PlainBlocks>},
    {widenrow<BaselineBlocks>, betweenrow<BaselineBlocks>},
    {widenrowwide, betweenrowwide},
};

}  // namespace

void interpolate(Plane* plane)
{
    beginplanestep("interpolate", plane);
    const std::uint32_t w = plane->width;
    const std::uint32_t h = plane->height;
    if (plane->allocwidth < 2 * static_cast<std::uint64_t>(w))
        report(ErrorCode::internal);
    if (plane->allocheight < 2 * static_cast<std::uint64_t>(h))
        report(ErrorCode::internal);
    plane->width = 2 * w;
    plane->height = 2 * h;
    if (w == 0 || h == 0)
        return;

    const InterpolationKernels& kernels = kernelfor(interpolationkernels);
    // Horizontal pass: source row r becomes output row 2r, bottom row first,
    // so that no unread source row is overwritten (row 0 widens onto itself).
    for (std::uint32_t r = h; r-- > 0;)
        kernels.widenrow(planerow(plane, r), planerow(plane, 2 * r), w);

    // Vertical pass: odd rows from the widened even rows above and below.
    for (std::uint32_t j = 0; j + 1 < h; ++j)
        kernels.betweenrow(planerow(plane, 2 * j), planerow(plane, 2 * j + 2),
                           planerow(plane, 2 * j + 1), w);

    std::memcpy(planerow(plane, 2 * h - 1), planerow(plane, 2 * h - 2), 2 * static_cast<Size>(w));
}

ChromaRows::ChromaRows(const Plane* plane, bool half)
    : plane(plane), half(half), kernels(&kernelfor(interpolationkernels))
{
    if (half && plane->width > 0) {
        for (std::vector<std::uint8_t>& buffer : widened)
            buffer.resize(2 * static_cast<Size>(plane->width));
        between.resize(2 * static_cast<Size>(plane->width));
    }
}

const std::uint8_t* ChromaRows::row(std::uint32_t y)
{
    if (!half)
        return planerow(plane, y);
    // Even rows are widened half rows; odd rows lie between two of them,
    // except the last, which repeats the one above it.
    const std::uint32_t j = y / 2;
    if (y % 2 == 0 || j + 1 >= plane->height)
        return widenedrow(j);
    const std::uint8_t* above = widenedrow(j);
    const std::uint8_t* below = widenedrow(j + 1);
    kernels->betweenrow(above, below, between.data(), plane->width);
    return between.data();
}

const std::uint8_t* ChromaRows::widenedrow(std::uint32_t j)
{
    const std::uint32_t slot = j % 2;
    std::uint8_t* row = widened[slot].data();
    if (widenedindex[slot] != j) {
        widenedindex[slot] = j;
        kernels->widenrow(planerow(plane, j), row, plane->width);
    }
    return row;
}

void planefill(Plane* plane, std::uint8_t value)
{
    if (plane == nullptr || plane->data == nullptr || plane->base == nullptr)
        report(ErrorCode::internal);
    // Callers fill while data equals base, i.e. the whole buffer; a plane that
    // has been cut is filled only from data to the end of its buffer.
    const Size total = static_cast<Size>(plane->allocwidth) * plane->allocheight;
    const Size offset = static_cast<Size>(plane->data - plane->base);
    if (offset < total)
        std::memset(plane->data, value, total - offset);
}

void crop(ImageGeometry& geometry, bool monochrome, Plane* lumaplane, Plane* chroma1plane,
          Plane* chroma2plane)
{
    trace("crop");
    if (geometry.cutwidth != 0 || geometry.cutheight != 0)
        report(ErrorCode::internal);
    checkregionplanes(geometry, monochrome, lumaplane, chroma1plane, chroma2plane);

    const std::uint32_t width = lumaplane->width;
    const std::uint32_t height = lumaplane->height;
    const Plane* plane = lumaplane;

    std::uint32_t top = 0;
    while (top < height && rowisblack(planerow(plane, top), width))
        ++top;

    std::uint32_t bottom = 0;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    // An entirely black picture has no first non-black row: it stays uncut.
    if (top == height)
        top = 0;
    else {
        while (height - top - bottom > 1 && rowisblack(planerow(plane, height - 1 - bottom), width))
            ++bottom;
        const std::uint32_t remaining = height - top - bottom;
        while (columnisblack(plane, left, top, remaining))
            ++left;  // stops: row `top` holds a non-zero sample
        while (width - left - right > 1 && columnisblack(plane, width - 1 - right, top, remaining))
            ++right;
    }

    const std::uint32_t newwidth = width - left - right;
    const std::uint32_t newheight = height - top - bottom;
    cutplane(lumaplane, left, top, newwidth, newheight);
    cutplane(chroma1plane, left, top, newwidth, newheight);
    cutplane(chroma2plane, left, top, newwidth, newheight);

    if (tracing()) {
        if (top != 0 || bottom != 0 || left != 0 || right != 0)
            std::fprintf(
                stderr, "Cut off %d top, %d bottom, %d left, %d right,  new size is %dx%d\n",
                static_cast<int>(top), static_cast<int>(bottom), static_cast<int>(left),
                static_cast<int>(right), static_cast<int>(newwidth), static_cast<int>(newheight));
        else
            std::fprintf(stderr, "Nothing cut off\n");
    }
    geometry.cutwidth = static_cast<std::int32_t>(newwidth);
    geometry.cutheight = static_cast<std::int32_t>(newheight);
}

void shrink(ImageGeometry& geometry, bool monochrome, Plane* lumaplane, Plane* chroma1plane,
            Plane* chroma2plane)
{
    trace("shrink");
    checkregionplanes(geometry, monochrome, lumaplane, chroma1plane, chroma2plane);
    if (geometry.cutwidth == 0 && geometry.cutheight == 0) {
        geometry.cutwidth = geometry.regionwidth;
        geometry.cutheight = geometry.regionheight;
        return;
    }
    // The region equals the plane size here, so these bounds keep the cut
    // inside every plane.
    if (geometry.cutheight <= 0 || geometry.cutheight > geometry.regionheight)
        report(ErrorCode::internal);
    if (geometry.cuty < 0 || geometry.cuty > geometry.regionheight - geometry.cutheight)
        report(ErrorCode::internal);
    if (geometry.cutwidth <= 0 || geometry.cutwidth > geometry.regionwidth)
        report(ErrorCode::internal);
    if (geometry.cutx < 0 || geometry.cutx > geometry.regionwidth - geometry.cutwidth)
        report(ErrorCode::internal);

    const auto left = static_cast<std::uint32_t>(geometry.cutx);
    const auto top = static_cast<std::uint32_t>(geometry.cuty);
    const auto width = static_cast<std::uint32_t>(geometry.cutwidth);
    const auto height = static_cast<std::uint32_t>(geometry.cutheight);
    cutplane(lumaplane, left, top, width, height);
    cutplane(chroma1plane, left, top, width, height);
    cutplane(chroma2plane, left, top, width, height);
}

void planepaste(Plane* destination, std::uint32_t cellleft, std::uint32_t cellwidth,
                std::uint32_t celltop, std::uint32_t cellheight, const Plane* source,
                int orientation)
{
    if (destination == nullptr || destination->data == nullptr || source == nullptr ||
        source->data == nullptr)
        report(ErrorCode::internal);
    if (orientation < orientnone || orientation > orienthead)
        report(ErrorCode::internal);

    const std::uint32_t sw = source->width;
    const std::uint32_t sh = source->height;
    const bool turned = orientation == orientright || orientation == orientleft;
    const std::uint32_t rw = turned ? sh : sw;
    const std::uint32_t rh = turned ? sw : sh;

    // A source larger than its cell never fits; the offsets are kept in
    // 64 bits so that no cell position can wrap them back into range.
    if (rw > cellwidth || rh > cellheight)
        report(ErrorCode::internal);
    const std::uint64_t dx = static_cast<std::uint64_t>(cellleft) + (cellwidth - rw) / 2;
    const std::uint64_t dy = static_cast<std::uint64_t>(celltop) + (cellheight - rh) / 2;
    if (dx + rw > destination->width)
        report(ErrorCode::internal);
    if (dy + rh > destination->height)
        report(ErrorCode::internal);
    if (rw == 0 || rh == 0)
        return;

    const std::ptrdiff_t stride = source->allocwidth;
    for (std::uint32_t i = 0; i < rh; ++i) {
        std::uint8_t* out = planerow(destination, static_cast<std::uint32_t>(dy + i)) + dx;
        // Source address of destination column 0 and the step per column.
        const std::uint8_t* in = nullptr;
        std::ptrdiff_t step = 0;
        switch (orientation) {
        case orientnone:  // x = j, y = i
            in = planerow(source, i);
            step = 1;
            break;
        case orientright:  // x = i, y = sh - 1 - j
            in = planerow(source, sh - 1) + i;
            step = -stride;
            break;
        case orientleft:  // x = sw - 1 - i, y = j
            in = source->data + (sw - 1 - i);
            step = stride;
            break;
        default:  // -h: x = sw - 1 - j, y = sh - 1 - i
            in = planerow(source, sh - 1 - i) + (sw - 1);
            step = -1;
            break;
        }
        for (std::uint32_t j = 0; j < rw; ++j)
            out[j] = in[static_cast<std::ptrdiff_t>(j) * step];
    }
}

bool hasregionsize(const Plane* plane, const ImageGeometry& geometry)
{
    return plane != nullptr && plane->data != nullptr &&
           static_cast<std::int64_t>(plane->width) == geometry.regionwidth &&
           static_cast<std::int64_t>(plane->height) == geometry.regionheight;
}

bool hashalfregionsize(const Plane* plane, const ImageGeometry& geometry)
{
    return plane != nullptr && plane->data != nullptr && geometry.regionwidth % 2 == 0 &&
           geometry.regionheight % 2 == 0 &&
           2 * static_cast<std::int64_t>(plane->width) == geometry.regionwidth &&
           2 * static_cast<std::int64_t>(plane->height) == geometry.regionheight;
}
