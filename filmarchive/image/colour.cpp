// PhotoYCC to RGB in floating point.
#include "colour.h"

#include <algorithm>
#include <cmath>

namespace filmarchive {

namespace {

constexpr double kneestart = 0.8;  // compress leaves linear values up to here alone
constexpr double kneeroom = 1.0 - kneestart;
// Where the two pieces of the published transfer meet. They do not quite:
// the linear light jumps from 0.018 to 0.01794 there.
constexpr double transferbreak = 0.081;

}  // namespace

double srgbtransfer(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

double srgblinear(double encoded)
{
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

const char* encodingname(Encoding encoding)
{
    return encoding == Encoding::Srgb ? "srgb" : "linear";
}

const char* highlightsname(Highlights highlights)
{
    switch (highlights) {
    case Highlights::Clip:
        return "clip";
    case Highlights::Compress:
        return "compress";
    case Highlights::Scale:
        return "scale";
    }
    return "";
}

NonLinear photoycc(int luma, int chroma1, int chroma2)
{
    // G' = (Y' - 0.299 R' - 0.114 B') / 0.587, written with the colour
    // differences so that it is exactly Y' when both are 0.
    const double y = 1.402 * luma / 255.0;
    const double blueminusy = (chroma1 - 156) / 111.40;
    const double redminusy = (chroma2 - 137) / 135.64;
    return {y + redminusy, y - (0.299 * redminusy + 0.114 * blueminusy) / 0.587, y + blueminusy};
}

double linearlight(double value)
{
    const double magnitude = std::fabs(value);
    const double linear =
        magnitude >= transferbreak ? std::pow((magnitude + 0.099) / 1.099, 1.0 / 0.45) : magnitude / 4.5;
    return value < 0 ? -linear : linear;
}

double largestlinear() { return linearlight(1.402); }

double highlightcurve(double linear, Highlights highlights)
{
    switch (highlights) {
    case Highlights::Clip:
        break;
    case Highlights::Compress:
        // Slope 1 and value 0.8 at the knee; everything above approaches 1.0.
        if (linear > kneestart)
            linear = kneestart + kneeroom * (1.0 - std::exp(-(linear - kneestart) / kneeroom));
        break;
    case Highlights::Scale:
        linear /= largestlinear();
        break;
    }
    return std::clamp(linear, 0.0, 1.0);
}

double outputvalue(double nonlinear, const ColourOptions& options)
{
    const double linear = highlightcurve(linearlight(nonlinear), options.highlights);
    return options.encoding == Encoding::Srgb ? srgbtransfer(linear) : linear;
}

ColourTable::ColourTable(const ColourOptions& options)
    : options_(options), maximum_(options.depth == 8 ? 255.0 : 65535.0), table_(steps + 2),
      red_(256 * 256), blue_(256 * 256), lumaposition_(256), greenoffset_(256 * 256),
      breakinterval_(static_cast<std::size_t>((transferbreak - lowest) * knotsperunit)),
      topinterval_(static_cast<std::size_t>((1.402 - lowest) * knotsperunit))
{
    for (int i = 0; i <= steps + 1; ++i)
        table_[static_cast<std::size_t>(i)] =
            maximum_ * outputvalue(lowest + i / knotsperunit, options);
    auto sample = [&](double nonlinear) {
        return static_cast<std::uint16_t>(maximum_ * outputvalue(nonlinear, options) + 0.5);
    };
    for (int luma = 0; luma < 256; ++luma) {
        for (int chroma = 0; chroma < 256; ++chroma) {
            const std::size_t at = static_cast<std::size_t>(luma * 256 + chroma);
            red_[at] = sample(photoycc(luma, 156, chroma).red);
            blue_[at] = sample(photoycc(luma, chroma, 137).blue);
        }
        lumaposition_[static_cast<std::size_t>(luma)] =
            (photoycc(luma, 156, 137).green - lowest) * knotsperunit;
    }
    for (int chroma1 = 0; chroma1 < 256; ++chroma1)
        for (int chroma2 = 0; chroma2 < 256; ++chroma2)
            greenoffset_[static_cast<std::size_t>(chroma1 * 256 + chroma2)] =
                (photoycc(0, chroma1, chroma2).green) * knotsperunit;
}

void ColourTable::convert(const std::uint8_t* ycc, std::size_t pixels, std::uint16_t* rgb) const
{
    const double* table = table_.data();
    const std::uint16_t* red = red_.data();
    const std::uint16_t* blue = blue_.data();
    const double* lumaposition = lumaposition_.data();
    const double* greenoffset = greenoffset_.data();
    for (std::size_t p = 0; p < pixels; ++p, ycc += 3, rgb += 3) {
        const unsigned luma = ycc[0], chroma1 = ycc[1], chroma2 = ycc[2];
        rgb[0] = red[luma << 8 | chroma2];
        rgb[2] = blue[luma << 8 | chroma1];
        if (chroma1 == 156 && chroma2 == 137) {
            // Neutral: G' is Y' exactly, as R' and B' are.
            rgb[1] = rgb[0];
            continue;
        }
        // Every G' of 8-bit samples (about -0.62 to 2.19) lies well inside
        // the table.
        const double position = lumaposition[luma] + greenoffset[chroma1 << 8 | chroma2];
        const auto index = static_cast<std::size_t>(position);
        const double fraction = position - static_cast<double>(index);
        double output = table[index] + fraction * (table[index + 1] - table[index]);
        // Between the two knots around the transfer's break a line through
        // them would miss by up to 9 units of 16 bits, and around the top
        // that `scale` brings to 1.0 by 0.2: computed instead.
        if (index == breakinterval_ || index == topinterval_)
            output = maximum_ * outputvalue(lowest + position / knotsperunit, options_);
        rgb[1] = static_cast<std::uint16_t>(output + 0.5);
    }
}

}  // namespace filmarchive
