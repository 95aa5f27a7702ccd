// The -S geometry: the two bounds "a-b" or "a+b" (integers or fractions of
// the size) parsed against the picture's size into a region aligned for the
// decoders and the cut inside it.
#include "geometry.h"

#include "reporter.h"

#include <cstdint>
#include <cstdlib>

namespace {

// One number of a bound, as found by the shape check.
struct BoundNumber {
    const char* text;  // first digit
    bool fraction;
};

// Checks the shape of one number (digits, or digits "." digits) at `text`
// and returns the character after it; null when the shape is wrong.
const char* skipnumber(const char* text, BoundNumber& number)
{
    auto isdigit = [](char c) { return c >= '0' && c <= '9'; };
    if (!isdigit(*text))
        return nullptr;
    number.text = text;
    number.fraction = false;
    while (isdigit(*text))
        ++text;
    if (*text == '.') {
        ++text;
        if (!isdigit(*text))
            return nullptr;
        while (isdigit(*text))
            ++text;
        number.fraction = true;
    }
    return text;
}

// Converts one number of a bound to pixels. An integer beyond the size, as
// large as it may be, is out of range.
int boundvalue(int size, const BoundNumber& number)
{
    if (number.fraction) {
        const double fraction = std::strtod(number.text, nullptr);
        if (!(fraction >= 0.0 && fraction <= 1.0))
            report(ErrorCode::subrect);
        return static_cast<int>(size * fraction + 0.5);
    }
    std::int64_t value = 0;
    for (const char* digit = number.text; *digit >= '0' && *digit <= '9'; ++digit) {
        value = value * 10 + (*digit - '0');
        if (value > size)
            report(ErrorCode::subrect);
    }
    return static_cast<int>(value);
}

}  // namespace

Bound parsebound(const char* text, int size, int alignment)
{
    BoundNumber first{};
    BoundNumber second{};
    const char* separator = skipnumber(text, first);
    if (!separator || (*separator != '-' && *separator != '+'))
        report(ErrorCode::subrect);
    const char* end = skipnumber(separator + 1, second);
    if (!end || *end != '\0')
        report(ErrorCode::subrect);

    const std::int64_t a = boundvalue(size, first);
    const std::int64_t b = boundvalue(size, second);
    const std::int64_t length = *separator == '-' ? b - a : b;
    const std::int64_t rest = size - a - length;
    if (a < 0 || length <= 0 || rest < 0)
        report(ErrorCode::subrect);

    const std::int64_t mask = ~static_cast<std::int64_t>(alignment - 1);
    Bound bound{};
    bound.regionstart = static_cast<std::int32_t>(a & mask);
    bound.regionlength = static_cast<std::int32_t>((size - (a & mask)) - (rest & mask));
    bound.cutoffset = static_cast<std::int32_t>(a - (a & mask));
    bound.cutlength = static_cast<std::int32_t>(length);
    return bound;
}

void makegeometry(ImageGeometry& geometry, int width, int height, int alignment,
                  const char* subrecthori, const char* subrectvert)
{
    geometry = ImageGeometry{};
    geometry.fullwidth = width;
    geometry.fullheight = height;
    if (!subrecthori) {
        geometry.regionwidth = width;
        geometry.regionheight = height;
        return;
    }
    const Bound hori = parsebound(subrecthori, width, alignment);
    const Bound vert = parsebound(subrectvert, height, alignment);
    geometry.regionx = hori.regionstart;
    geometry.regionwidth = hori.regionlength;
    geometry.cutx = hori.cutoffset;
    geometry.cutwidth = hori.cutlength;
    geometry.regiony = vert.regionstart;
    geometry.regionheight = vert.regionlength;
    geometry.cuty = vert.cutoffset;
    geometry.cutheight = vert.cutlength;
}
