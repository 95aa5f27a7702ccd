// From PhotoYCC samples to RGB output samples: the published PhotoYCC
// equations, linear light with sRGB (BT.709) primaries, a highlight curve and
// the output transfer, all in floating point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace filmarchive {

enum class Encoding { Srgb, Linear };
enum class Highlights { Clip, Compress, Scale };

struct ColourOptions {
    Encoding encoding = Encoding::Srgb;
    Highlights highlights = Highlights::Compress;
    int depth = 16;  // 8 or 16 bits per sample
};

const char* encodingname(Encoding encoding);        // "srgb", "linear"
const char* highlightsname(Highlights highlights);  // "clip", "compress", "scale"

// Non-linear values from the samples: Y' = 1.402 L / 255 and the two
// colour differences; R', G', B' reach about 1.402 and may be negative.
struct NonLinear {
    double red, green, blue;
};
NonLinear photoycc(int luma, int chroma1, int chroma2);

// Linear light of a non-linear value (odd-symmetric below 0).
double linearlight(double value);
// The sRGB transfer: linear light 0..1 to the encoded value 0..1, and back.
double srgbtransfer(double linear);
double srgblinear(double encoded);
// The highlight curve, linear light in, linear light out in 0..1.
double highlightcurve(double linear, Highlights highlights);
// Linear light of the largest luma a disc can hold, 1.402: what `scale`
// brings to 1.0.
double largestlinear();
// One non-linear value to an output fraction 0..1 (curve, clipping, transfer).
double outputvalue(double nonlinear, const ColourOptions& options);

// The whole mapping as tables. R' depends only on L and C2 and B' only on L
// and C1, so their output samples are tabled exactly (rounded from the
// formulas) for every pair of 8-bit samples. G' depends on all three: it is
// mapped through a table over the non-linear values with a knot at every
// multiple of 2^-16 (so at 0 and at reference white) and linear
// interpolation between, except where a line between two knots would miss
// the curve, where G is computed: around the break of the transfer curve at
// 0.081, where it jumps, and around 1.402, where `scale` clips. Then
// rounded. So the G sample lies within greenbound of the exact value (half a
// unit for the rounding, the rest for the interpolation): the exactly
// rounded value or, for an exact value that close to a rounding boundary,
// the one beside it. A neutral pixel (both colour differences 0) takes its G
// sample from R, so neutral greys stay neutral.
class ColourTable {
public:
    static constexpr double greenbound = 0.502;

    explicit ColourTable(const ColourOptions& options);
    // Converts pixels of three 8-bit samples (L, C1, C2) into three output
    // samples each (0..255 or 0..65535).
    void convert(const std::uint8_t* ycc, std::size_t pixels, std::uint16_t* rgb) const;

private:
    static constexpr double lowest = -1.0;
    static constexpr double knotsperunit = 1 << 16;
    static constexpr int steps = 7 << 15;  // up to 2.5
    ColourOptions options_;
    double maximum_;
    std::vector<double> table_;         // G' knots
    std::vector<std::uint16_t> red_;    // [L][C2]
    std::vector<std::uint16_t> blue_;   // [L][C1]
    std::vector<double> lumaposition_;  // [L]: knot position of Y'
    std::vector<double> greenoffset_;   // [C1][C2]: knot offset of G' - Y'
    std::size_t breakinterval_;         // the knot below the transfer's break
    std::size_t topinterval_;           // the knot below the largest luma, 1.402
};

}  // namespace filmarchive
