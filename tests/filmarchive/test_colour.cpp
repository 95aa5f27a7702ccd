// The colour table against the PhotoYCC equations written out here once more
// in double precision: for every encoding, highlight setting and depth, R and
// B are the exactly rounded values for every pair of samples they depend on,
// and G stays within the bound the table states of the exact value (so it is
// rounded, not cut) over every pixel a disc can hold.
#include "colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using namespace filmarchive;

// The published equations: Y' = 1.402 L / 255, the colour differences
// (C1 - 156) / 111.40 and (C2 - 137) / 135.64, the BT.709 transfer inverted
// (odd-symmetric), then the highlight curve and the output transfer.
double nonlinearred(int luma, int chroma2) { return 1.402 * luma / 255.0 + (chroma2 - 137) / 135.64; }
double nonlinearblue(int luma, int chroma1) { return 1.402 * luma / 255.0 + (chroma1 - 156) / 111.40; }
double nonlineargreen(int luma, int chroma1, int chroma2)
{
    const double y = 1.402 * luma / 255.0;
    return (y - 0.299 * nonlinearred(luma, chroma2) - 0.114 * nonlinearblue(luma, chroma1)) / 0.587;
}

double exactsample(double nonlinear, Encoding encoding, Highlights highlights, double maximum)
{
    const double magnitude = std::fabs(nonlinear);
    double linear = magnitude >= 0.081 ? std::pow((magnitude + 0.099) / 1.099, 1 / 0.45)
                                       : magnitude / 4.5;
    if (nonlinear < 0)
        linear = -linear;
    if (highlights == Highlights::Compress && linear > 0.8)
        linear = 0.8 + 0.2 * (1 - std::exp(-(linear - 0.8) / 0.2));
    if (highlights == Highlights::Scale)
        linear /= std::pow((1.402 + 0.099) / 1.099, 1 / 0.45);
    linear = std::clamp(linear, 0.0, 1.0);
    const double encoded =
        encoding == Encoding::Linear ? linear
        : linear <= 0.0031308        ? 12.92 * linear
                                     : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return maximum * encoded;
}

std::vector<ColourOptions> everysetting()
{
    std::vector<ColourOptions> settings;
    for (const int depth : {8, 16})
        for (const Encoding encoding : {Encoding::Srgb, Encoding::Linear})
            for (const Highlights highlights :
                 {Highlights::Clip, Highlights::Compress, Highlights::Scale})
                settings.push_back({encoding, highlights, depth});
    return settings;
}

std::string named(const ColourOptions& options)
{
    return std::string(encodingname(options.encoding)) + " " + highlightsname(options.highlights) +
           " " + std::to_string(options.depth) + "-bit";
}

// The table's samples for every pixel of one luma: [C1][C2] in a row.
std::vector<std::uint16_t> convertedplane(const ColourTable& table, int luma)
{
    std::vector<std::uint8_t> ycc(256 * 256 * 3);
    for (int chroma1 = 0; chroma1 < 256; ++chroma1)
        for (int chroma2 = 0; chroma2 < 256; ++chroma2) {
            std::uint8_t* pixel = &ycc[static_cast<std::size_t>(chroma1 * 256 + chroma2) * 3];
            pixel[0] = static_cast<std::uint8_t>(luma);
            pixel[1] = static_cast<std::uint8_t>(chroma1);
            pixel[2] = static_cast<std::uint8_t>(chroma2);
        }
    std::vector<std::uint16_t> rgb(ycc.size());
    table.convert(ycc.data(), 256 * 256, rgb.data());
    return rgb;
}

TEST(ColourTable, RedAndBlueAreTheExactlyRoundedValues)
{
    for (const ColourOptions& options : everysetting()) {
        SCOPED_TRACE(named(options));
        const double maximum = options.depth == 8 ? 255 : 65535;
        const ColourTable table(options);
        int wrong = 0;
        for (int luma = 0; luma < 256; ++luma) {
            const std::vector<std::uint16_t> rgb = convertedplane(table, luma);
            for (int chroma = 0; chroma < 256; ++chroma) {
                // R taken where C1 varies and C2 is `chroma`, B the other way.
                const auto red = std::lround(
                    exactsample(nonlinearred(luma, chroma), options.encoding,
                                options.highlights, maximum));
                const auto blue = std::lround(
                    exactsample(nonlinearblue(luma, chroma), options.encoding,
                                options.highlights, maximum));
                for (int other = 0; other < 256; ++other) {
                    const std::uint16_t* redpixel = &rgb[static_cast<std::size_t>(other * 256 + chroma) * 3];
                    const std::uint16_t* bluepixel = &rgb[static_cast<std::size_t>(chroma * 256 + other) * 3];
                    if (redpixel[0] != red || bluepixel[2] != blue) {
                        if (++wrong <= 5)
                            ADD_FAILURE() << "L " << luma << " C " << chroma << " other " << other
                                          << ": R " << redpixel[0] << " for " << red << ", B "
                                          << bluepixel[2] << " for " << blue;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ColourTable, GreenIsWithinTheStatedBoundOfTheExactValue)
{
    for (const ColourOptions& options : everysetting()) {
        SCOPED_TRACE(named(options));
        const double maximum = options.depth == 8 ? 255 : 65535;
        const ColourTable table(options);
        double farthest = 0;
        int neutralwrong = 0;
        for (int luma = 0; luma < 256; ++luma) {
            const std::vector<std::uint16_t> rgb = convertedplane(table, luma);
            for (int chroma1 = 0; chroma1 < 256; ++chroma1)
                for (int chroma2 = 0; chroma2 < 256; ++chroma2) {
                    const double exact = exactsample(nonlineargreen(luma, chroma1, chroma2),
                                                     options.encoding, options.highlights, maximum);
                    const std::uint16_t* pixel =
                        &rgb[static_cast<std::size_t>(chroma1 * 256 + chroma2) * 3];
                    farthest = std::max(farthest, std::fabs(pixel[1] - exact));
                    // A neutral pixel's G is exact, as its R and B are.
                    if (chroma1 == 156 && chroma2 == 137)
                        neutralwrong += pixel[1] != std::lround(exact);
                }
        }
        EXPECT_LE(farthest, ColourTable::greenbound) << "G farthest from its exact value";
        EXPECT_EQ(neutralwrong, 0) << "neutral greys not exact";
    }
}

}  // namespace
