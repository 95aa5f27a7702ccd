// Test pictures and the writer's own plane arithmetic: drawing, downscaling,
// interpolation, and the picture a decoder must reconstruct from a pack,
// region by region, following the decoder's order of steps and sizes.
#include "pcdwriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace pcdwriter {

namespace {

struct LevelSize {
    Level level;
    const char* name;
    int width;
    int height;
};

// One row per resolution; levelwidth, levelheight and parselevel index or scan this table by
// int(level), so the rows must stay in the order of the Level enumerators.
constexpr LevelSize levelsizes[] = {
    {Level::Base16, "base16", 192, 128},
    {Level::Base4, "base4", 384, 256},
    {Level::Base, "base", 768, 512},
    {Level::FourBase, "4base", 1536, 1024},
    {Level::SixteenBase, "16base", 3072, 2048},
    {Level::SixtyFourBase, "64base", 6144, 4096},
};

// Saturates instead of wrapping: 300 becomes 255 and -7 becomes 0.
std::uint8_t clampsample(int value) { return std::uint8_t(std::clamp(value, 0, 255)); }

}  // namespace

// No range check; a Level outside the six enumerators would read past the table.
int levelwidth(Level level) { return levelsizes[int(level)].width; }

int levelheight(Level level) { return levelsizes[int(level)].height; }

// Linear scan for an exact, case-sensitive name match; on no match `level` is left as it was.
bool parselevel(const std::string& text, Level& level)
{
    for (const LevelSize& size : levelsizes) {
        if (text == size.name) {
            level = size.level;
            return true;
        }
    }
    return false;
}

// The sample count is multiplied in std::size_t, so a large w times h is not computed in int.
Plane::Plane(int w, int h, std::uint8_t fill)
    : width(w), height(h), samples(std::size_t(w) * h, fill)
{
}

// --- Drawing -------------------------------------------------------------------

namespace {

// Brightness and colour offsets of the patch grid, a function of cell and variant.
int patchoffset(int cellx, int celly, unsigned variant, int salt)
{
    // Mixes the cell, variant and salt into 0..90, then shifts it to -45..45; cell (0, 0) with
    // variant and salt 0 gives -45, and cell (1, 0) gives 37 - 45 = -8.
    return int((unsigned(cellx) * 37u + unsigned(celly) * 53u + variant * 29u +
                unsigned(salt) * 11u) %
               91u) -
           45;
}

// Triangle wave of the given period (pixels), amplitude -a..a.
int triangle(int t, int period, int amplitude)
{
    // Assumes t is not negative, as every caller here passes; a negative t would give a negative
    // phase.
    const int phase = t % period;
    const int half = period / 2;
    const int ramp = phase < half ? phase : period - phase;
    // Period 6 and amplitude 40 give half 3: phase 0 gives -40, phase 3 gives 3 * 80 / 3 - 40 =
    // 40, and phase 5 falls back to 1 * 80 / 3 - 40 = -14.
    return (ramp * 2 * amplitude) / half - amplitude;
}

void drawluma(Plane& plane, unsigned variant)
{
    const int w = plane.width, h = plane.height;
    // The result is 1 at 4Base and below (w / 1536 is 0 there), 2 at 16Base and 4 at 64Base.
    const int dotstep = std::max(1, w / 1536);  // a dot is one 4Base sample wide
    for (int y = 0; y < h; ++y) {
        // Positions are in 1024ths of the plane, so every feature lies at the same place at every
        // resolution; y = 256 of h = 512 gives v = 512.
        const int v = int(std::int64_t(y) * 1024 / h);
        for (int x = 0; x < w; ++x) {
            const int u = int(std::int64_t(x) * 1024 / w);
            // Base gradient: u = 1023 adds 1023 * 150 >> 10 = 149, so the left-to-right ramp spans
            // about 30..179 before the vertical term.
            int value = 30 + (u * 150 >> 10) + (v * 40 >> 10);
            // A grid of 6 by 4 cells, each 64 wide and 128 tall in 1024ths, each cell with its own
            // offset.
            if (u >= 64 && u < 448 && v >= 96 && v < 608)
                value += patchoffset((u - 64) / 64, (v - 96) / 128, variant, 0);
            if (u >= 600 && u < 900 && v >= 100 && v < 400)
                value += triangle(x + 2 * y + int(variant), 6 + int(variant % 3) * 2, 40);
            // A fixed fine pattern of -5..5, plus 0 or 4 from the bits of x ^ y.
            value += ((x * 5 + y * 3) % 11) - 5 + ((x ^ y) & 4);
            // This assignment and the next replace everything computed above: one sample in 36 is
            // 255 on 0, spaced in this plane's own samples.
            if (u >= 860 && u < 940 && v >= 800 && v < 900)
                value = (x % 6 == 0 && y % 6 == 0) ? 255 : 0;
            // Spaced in dotstep-sized steps, so the dots keep their spacing in 4Base samples at
            // larger sizes.
            if (u >= 760 && u < 840 && v >= 800 && v < 900)
                value = ((x / dotstep) % 6 == 0 && (y / dotstep) % 6 == 0) ? 250 : 3;
            plane.at(x, y) = clampsample(value);
        }
    }
}

void drawchroma(Plane& plane, unsigned variant, int channel)
{
    const int w = plane.width, h = plane.height;
    // These neutrals equal neutral[1] and neutral[2] further down.
    const int neutral = channel == 1 ? 156 : 137;
    for (int y = 0; y < h; ++y) {
        const int v = int(std::int64_t(y) * 1024 / h);
        for (int x = 0; x < w; ++x) {
            const int u = int(std::int64_t(x) * 1024 / w);
            // Channel 1 ramps horizontally from u = 0 (-35) to u = 1023 (+34); channel 2 ramps
            // vertically by about +-30.
            int value = neutral + (channel == 1 ? ((u - 512) * 70 >> 10) : ((v - 512) * 60 >> 10));
            if (u >= 64 && u < 448 && v >= 96 && v < 608)
                value += patchoffset((u - 64) / 64, (v - 96) / 128, variant, channel);
            if (u >= 500 && u < 700 && v >= 600 && v < 900)
                value += triangle(3 * x + y, 10, 25);
            value += ((x + 2 * y + channel) % 5) - 2;
            plane.at(x, y) = clampsample(value);
        }
    }
}

// --- A natural-looking scene ---------------------------------------------------

std::uint32_t hash32(std::uint32_t x, std::uint32_t y, std::uint32_t salt)
{
    // Deterministic: the same coordinates and salt always give the same value, so every drawn
    // picture is reproducible.
    std::uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ salt * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Smooth noise in -1..1 on a lattice of the given cell size (in samples).
double valuenoise(double x, double y, double cell, std::uint32_t salt)
{
    const double fx = x / cell, fy = y / cell;
    // std::floor keeps lattice cells consistent for negative coordinates; tx and ty are the
    // position inside the cell, 0..1.
    const double ix = std::floor(fx), iy = std::floor(fy);
    double tx = fx - ix, ty = fy - iy;
    // Smoothstep weights 3t^2 - 2t^3, e.g. t = 0.25 gives 0.15625; the noise has no visible seams
    // at cell edges.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const auto corner = [&](double cx, double cy) {
        // The top 24 bits of the hash, divided by 2^23, give 0..2, shifted to -1..just under 1.
        return double(
                   hash32(std::uint32_t(std::int64_t(cx)), std::uint32_t(std::int64_t(cy)), salt) >>
                   8) /
                   double(1 << 23) -
               1.0;
    };
    const double top = corner(ix, iy) + (corner(ix + 1, iy) - corner(ix, iy)) * tx;
    const double bottom = corner(ix, iy + 1) + (corner(ix + 1, iy + 1) - corner(ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
}

// Octaves of value noise from `coarsest` down to `finest` samples per cell,
// each half the size and amplitude of the one before; about -1..1.
double fractalnoise(double x, double y, double coarsest, double finest, std::uint32_t salt)
{
    // Coarsest 1024 and finest 256 give three octaves (cells 1024, 512, 256) with amplitudes 0.5 +
    // 0.25 + 0.125 = 0.875; the salt is incremented per octave so octaves differ. If finest
    // exceeds coarsest, the result is 0.
    double sum = 0, amplitude = 0.5;
    for (double cell = coarsest; cell >= finest; cell /= 2, amplitude *= 0.5)
        sum += amplitude * valuenoise(x, y, cell, salt++);
    return sum;
}

// Film grain: the sum of three uniform values, -6..6, mostly near 0.
int grain(int x, int y, std::uint32_t salt)
{
    const std::uint32_t h = hash32(std::uint32_t(x), std::uint32_t(y), salt);
    // Three digits 0..4 taken from different bytes of the hash, summed to 0..12 and centred.
    return int(h % 5) + int((h >> 8) % 5) + int((h >> 16) % 5) - 6;
}

// drawscenechroma indexes its colour table by int(area), so the table and this order must match.
enum class SceneArea { Sky, Sun, Hills, Ground, Wall, Roof, Window, Trunk, Canopy, Road };

// What lies at (u, v), both 0..1 across the picture.
SceneArea scenearea(double u, double v, unsigned variant)
{
    // Variants shift the sun left and the house right by 0.07 per step, up to 0.28.
    const double shift = 0.07 * double(variant % 5);
    // The test below is a radius of 0.05 in picture fractions, so on the 3:2 picture the sun is
    // wider than tall in samples.
    const double du = u - 0.78 + shift, dv = v - 0.17;
    if (du * du + dv * dv < 0.0025)
        return SceneArea::Sun;
    const double hills = 0.42 + 0.05 * std::sin(7 * u + shift) + 0.025 * std::sin(19 * u + 1);
    const double ground = 0.60 + 0.03 * std::sin(5 * u + 2);
    const double hu = u - 0.15 - shift;
    // The tests run in order and the first match wins: the sun lies in front of everything, the
    // house in front of the tree, the road in front of sky, hills and grass.
    if (hu >= 0 && hu < 0.22) {
        const double roofbase = 0.50, rooftop = 0.40;
        // peak is 0 at the house's centre and 1 at its edges, so the roof's lower edge rises from
        // 0.50 at the sides to 0.40 in the middle.
        const double peak = std::fabs(hu - 0.11) / 0.11;
        if (v >= roofbase && v < 0.74) {
            // Windows repeat every 0.055 across and 0.08 down; none start below v = 0.70.
            const double wx = std::fmod(hu, 0.055), wy = std::fmod(v - roofbase, 0.08);
            return (wx > 0.015 && wx < 0.04 && wy > 0.02 && wy < 0.06 && v < 0.70)
                       ? SceneArea::Window
                       : SceneArea::Wall;
        }
        if (v >= rooftop + peak * (roofbase - rooftop) && v < roofbase)
            return SceneArea::Roof;
    }
    const double cu = u - 0.62, cv = v - 0.40;
    // An ellipse centred at (0.62, 0.40) with half-axes of about 0.077 across and 0.141 down.
    if (cu * cu / 0.006 + cv * cv / 0.02 < 1)
        return SceneArea::Canopy;
    if (u >= 0.612 && u < 0.628 && v >= 0.45 && v < 0.72)
        return SceneArea::Trunk;
    // At the ground line the road is centred at u = 0.5 and 0.04 wide; further down it widens and
    // drifts right.
    if (v >= ground && std::fabs(u - 0.5 - (v - ground) * 0.3) < 0.02 + (v - ground) * 0.6)
        return SceneArea::Road;
    if (v < hills)
        return SceneArea::Sky;
    return v < ground ? SceneArea::Hills : SceneArea::Ground;
}

void drawsceneluma(Plane& plane, unsigned variant)
{
    const int w = plane.width, h = plane.height;
    // px and py are positions in 64Base samples, so the texture covers the same share of the
    // picture at every size; at Base (768 wide) scale is 0.125, so x = 1 gives px = 8.
    const double scale = double(w) / 6144;  // the texture keeps its size across resolutions
    for (int y = 0; y < h; ++y) {
        const double v = (y + 0.5) / h;
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w;
            const double px = x / scale, py = y / scale;
            double value = 0;
            switch (scenearea(u, v, variant)) {
            case SceneArea::Sun:
                value = 250;
                break;
            case SceneArea::Sky:
                // py is tripled, so the sky's noise features are three times flatter than wide.
                value = 178 - 50 * v + 14 * fractalnoise(px, py * 3, 1024, 256, 1 + variant);
                break;
            case SceneArea::Hills:
                value = 105 + 22 * fractalnoise(px, py, 512, 16, 10 + variant);
                break;
            case SceneArea::Ground:
                value = 95 + 20 * v + 30 * fractalnoise(px, py, 256, 4, 20 + variant);
                break;
            case SceneArea::Wall:
                value = 185 + 8 * fractalnoise(px, py, 64, 4, 30 + variant);
                break;
            case SceneArea::Roof:
                value = 75 + 15 * std::sin(py / 24) + 10 * fractalnoise(px, py, 32, 4, 40);
                break;
            case SceneArea::Window:
                value = 38;
                break;
            case SceneArea::Trunk:
                value = 55 + 12 * fractalnoise(px * 4, py, 64, 8, 50);
                break;
            case SceneArea::Canopy:
                value = 80 + 40 * fractalnoise(px, py, 128, 4, 60 + variant);
                break;
            case SceneArea::Road:
                value = 125 + 10 * fractalnoise(px, py, 32, 4, 70);
                break;
            }
            // The grain is per sample of this plane and is not scaled, so it gets coarser relative
            // to the picture at smaller sizes.
            plane.at(x, y) = clampsample(int(std::lround(value)) + grain(x, y, 100 + variant));
        }
    }
}

void drawscenechroma(Plane& plane, unsigned variant, int channel)
{
    const int w = plane.width, h = plane.height;
    // w is the chroma width here, 3072 at 64Base, so this scale matches the luma's.
    const double scale = double(w) / 3072;
    // Offsets from neutral (156, 137) per area: blue sky, green hills and
    // grass, a red roof, a yellow sun.
    struct Colour {
        int c1, c2;
    };
    // One pair per SceneArea enumerator, in enumerator order: channel 1 offset, then channel 2
    // offset.
    static const Colour colours[] = {{22, -14}, {-25, 12}, {-12, -6}, {-18, 4},  {-4, 6},
                                     {-10, 34}, {4, -4},   {-10, 10}, {-22, -2}, {0, 2}};
    for (int y = 0; y < h; ++y) {
        const double v = (y + 0.5) / h;
        for (int x = 0; x < w; ++x) {
            const double u = (x + 0.5) / w;
            const SceneArea area = scenearea(u, v, variant);
            const Colour colour = colours[int(area)];
            const double drift =
                6 * fractalnoise(x / scale, y / scale, 512, 64, 200 + unsigned(channel));
            const int value = channel == 1 ? 156 + colour.c1 : 137 + colour.c2;
            plane.at(x, y) = clampsample(value + int(std::lround(drift)) +
                                         grain(x, y, 300 + unsigned(channel)) / 2);
        }
    }
}

}  // namespace

YccPicture drawpicture(Level level, unsigned variant)
{
    const int w = levelwidth(level), h = levelheight(level);
    // Chroma is half the luma size each way, e.g. 384 x 256 at Base.
    YccPicture picture{Plane(w, h), Plane(w / 2, h / 2), Plane(w / 2, h / 2)};
    drawluma(picture.luma, variant);
    drawchroma(picture.chroma1, variant, 1);
    drawchroma(picture.chroma2, variant, 2);
    return picture;
}

YccPicture drawscene(Level level, unsigned variant)
{
    const int w = levelwidth(level), h = levelheight(level);
    YccPicture picture{Plane(w, h), Plane(w / 2, h / 2), Plane(w / 2, h / 2)};
    drawsceneluma(picture.luma, variant);
    drawscenechroma(picture.chroma1, variant, 1);
    drawscenechroma(picture.chroma2, variant, 2);
    return picture;
}

namespace {

void addgrain(Plane& plane, int strength, std::uint32_t salt)
{
    for (int y = 0; y < plane.height; ++y)
        for (int x = 0; x < plane.width; ++x) {
            const std::uint32_t h = hash32(std::uint32_t(x), std::uint32_t(y), salt);
            // One time in sixteen any value of a wide range, evenly; else a
            // sum of four uniform values, peaked at 0.
            int value = 0;
            if ((h & 0xF) == 0) {
                // The wide case is capped at +-120; strength 2 gives values evenly in -60..60.
                const int wide = std::min(120, 30 * strength);
                value = int((h >> 4) % std::uint32_t(2 * wide + 1)) - wide;
            } else {
                // Four 7-bit fields from bits 4..31, each scaled to 0..strength; strength 3 gives
                // terms 0..3, a sum of 0..12, centred to -6..6.
                value = -2 * strength;
                for (int term = 0; term < 4; ++term)
                    value += int((h >> (4 + 7 * term)) & 0x7F) * (strength + 1) / 128;
            }
            plane.at(x, y) = clampsample(plane.at(x, y) + value);
        }
}

}  // namespace

void addgrain(YccPicture& picture, int strength, unsigned salt)
{
    // Zero or negative strength leaves the picture untouched.
    if (strength <= 0)
        return;
    // Different salts per plane keep the grain uncorrelated between luma and chroma.
    addgrain(picture.luma, strength, 300 + salt);
    addgrain(picture.chroma1, strength, 400 + salt);
    addgrain(picture.chroma2, strength, 500 + salt);
}

// --- Plane arithmetic ------------------------------------------------------------

Plane downscale(const Plane& plane)
{
    // An odd last row or column is dropped.
    Plane out(plane.width / 2, plane.height / 2);
    for (int y = 0; y < out.height; ++y) {
        const std::uint8_t* top = &plane.samples[std::size_t(2 * y) * plane.width];
        const std::uint8_t* bottom = top + plane.width;
        std::uint8_t* row = &out.samples[std::size_t(y) * out.width];
        for (int x = 0; x < out.width; ++x)
            row[x] = std::uint8_t(
                (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
    }
    return out;
}

Plane interpolate(const Plane& plane)
{
    const int w = plane.width, h = plane.height;
    Plane out(2 * w, 2 * h);
    // An empty plane gives an empty result; the code below indexes in[w - 1] and row 2h - 2, which
    // would be out of range.
    if (w == 0 || h == 0)
        return out;
    const std::size_t stride = std::size_t(2) * w;
    // Even rows: the source samples at even columns, means of neighbours between.
    for (int r = 0; r < h; ++r) {
        const std::uint8_t* in = &plane.samples[std::size_t(r) * w];
        std::uint8_t* row = &out.samples[std::size_t(2 * r) * stride];
        // With w = 1 this loop does not run, and the two statements after it duplicate the single
        // sample.
        for (int x = 0; x + 1 < w; ++x) {
            row[2 * x] = in[x];
            // (a + b + 1) >> 1 rounds half up: 10 and 13 give 12.
            row[2 * x + 1] = std::uint8_t((in[x] + in[x + 1] + 1) >> 1);
        }
        // The last source sample has no right neighbour, so it fills both last columns.
        row[2 * w - 2] = in[w - 1];
        row[2 * w - 1] = in[w - 1];
    }
    // Odd rows from the even rows above and below.
    for (int j = 0; j + 1 < h; ++j) {
        const std::uint8_t* p = &out.samples[std::size_t(2 * j) * stride];
        const std::uint8_t* q = p + 2 * stride;
        std::uint8_t* row = &out.samples[std::size_t(2 * j + 1) * stride];
        for (int k = 0; k + 1 < w; ++k) {
            row[2 * k] = std::uint8_t((p[2 * k] + q[2 * k] + 1) >> 1);
            // Centre samples are the rounded mean of four source samples.
            row[2 * k + 1] =
                std::uint8_t((p[2 * k] + p[2 * k + 2] + q[2 * k] + q[2 * k + 2] + 2) >> 2);
        }
        // The last two columns of the even rows both hold in[w - 1], so only vertical means
        // remain.
        row[2 * w - 2] = std::uint8_t((p[2 * w - 2] + q[2 * w - 2] + 1) >> 1);
        row[2 * w - 1] = std::uint8_t((p[2 * w - 1] + q[2 * w - 1] + 1) >> 1);
    }
    // The last odd row has no row below and copies the last even row; with h = 1 it is the only
    // odd row.
    std::copy_n(&out.samples[std::size_t(2 * h - 2) * stride], stride,
                &out.samples[std::size_t(2 * h - 1) * stride]);
    return out;
}

Plane halve(const Plane& plane)
{
    // Point sampling without averaging, unlike downscale; odd sizes drop the last row or column.
    Plane out(plane.width / 2, plane.height / 2);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.at(x, y) = plane.at(2 * x, 2 * y);
    return out;
}

Plane cut(const Plane& plane, int x, int y, int width, int height)
{
    // Zero width or height passes and gives an empty plane.
    if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > plane.width ||
        y + height > plane.height)
        throw std::out_of_range("cut: rectangle outside the plane");
    Plane out(width, height);
    for (int r = 0; r < height; ++r)
        std::copy_n(&plane.samples[std::size_t(y + r) * plane.width + x], width,
                    &out.samples[std::size_t(r) * width]);
    return out;
}

// --- What a decoder reconstructs ---------------------------------------------------

namespace {

// Adds the residuals of the rectangle at (x0, y0) to the plane with clamping,
// leaving out what the damage left undecoded.
void addresiduals(Plane& plane, const Residuals& residuals, int x0, int y0, const LostSpan& lost,
                  Level section, int channel)
{
    // Empty values mean the pack holds no residuals for this resolution.
    if (residuals.values.empty())
        throw std::logic_error("expectedpicture: the pack holds no residuals for this resolution");
    for (int y = 0; y < plane.height; ++y) {
        const int row = y0 + y;
        // Damage applies to one row of one channel of one section; a default LostSpan has row -1
        // and matches nothing.
        const bool damaged = lost.row == row && lost.section == section && lost.channel == channel;
        for (int x = 0; x < plane.width; ++x) {
            const int column = x0 + x;
            // Lost columns form the half-open span first..last-1 and keep the interpolated value.
            if (damaged && column >= lost.first && column < lost.last)
                continue;
            // The plane is in region coordinates, the residuals in whole-plane coordinates.
            plane.at(x, y) = clampsample(plane.at(x, y) + residuals.at(column, row));
        }
    }
}

// Truncating division: {8, 4, 16, 12} by 4 gives {2, 1, 4, 3}, but an x of 6 would become 1, so
// regions should be multiples of the divisor.
Region scaled(Region region, int divisor)
{
    return {region.x / divisor, region.y / divisor, region.width / divisor,
            region.height / divisor};
}

Plane cut(const Plane& plane, Region region)
{
    return cut(plane, region.x, region.y, region.width, region.height);
}

// Neutral grey, onto which a differential picture adds only residuals.
constexpr std::uint8_t neutral[3] = {128, 156, 137};

// 4Base luma for a region in 4Base luma samples; `flat` starts from neutral grey.
Plane luma4(const Pack& pack, Region region, bool flat)
{
    // Base luma is half of 4Base, so the halved region is cut and interpolated back to region size
    // before the 4Base residuals are added.
    Plane plane = flat ? Plane(region.width, region.height, neutral[0])
                       : interpolate(cut(pack.base.luma, scaled(region, 2)));
    addresiduals(plane, pack.residual4, region.x, region.y, pack.lost, Level::FourBase, 0);
    return plane;
}

// 16Base luma for a region in 16Base luma samples.
Plane luma16(const Pack& pack, Region region, bool flat)
{
    // The 4Base stage is always built from Base, so `flat` only drops the layers below this level.
    Plane plane = flat ? Plane(region.width, region.height, neutral[0])
                       : interpolate(luma4(pack, scaled(region, 2), false));
    addresiduals(plane, pack.residual16[0], region.x, region.y, pack.lost, Level::SixteenBase, 0);
    return plane;
}

// 16Base chroma (half size) for a region in 16Base luma samples.
Plane chroma16(const Pack& pack, int channel, Region region, bool flat = false)
{
    const Plane& stored = channel == 1 ? pack.base.chroma1 : pack.base.chroma2;
    // Base chroma (384 wide) is an eighth of 16Base luma (3072), so the region is divided by 8 and
    // interpolated twice, to half the region: width 3072 becomes 384, 768, 1536.
    Plane plane = flat ? Plane(region.width / 2, region.height / 2, neutral[channel])
                       : interpolate(interpolate(cut(stored, scaled(region, 8))));
    // Chroma residuals are half the luma size, so the region origin is halved.
    addresiduals(plane, pack.residual16[channel], region.x / 2, region.y / 2, pack.lost,
                 Level::SixteenBase, channel);
    return plane;
}

const YccPicture& storedpicture(const Pack& pack, Level level)
{
    // Any level above Base falls through to the stored Base picture.
    return level == Level::Base16 ? pack.base16 : level == Level::Base4 ? pack.base4 : pack.base;
}

}  // namespace

YccPicture expectedpicture(const Pack& pack, Level level, Region region, bool overskip,
                           bool differential)
{
    if (differential && level < Level::FourBase)
        throw std::invalid_argument("expectedpicture: differential pictures start at 4Base");
    YccPicture out;
    switch (level) {
    case Level::Base16:
    case Level::Base4:
    case Level::Base: {
        const YccPicture& stored = storedpicture(pack, level);
        // Luma comes straight from the stored picture of this level.
        out.luma = cut(stored.luma, region);
        if (!overskip) {
            // Stored chroma is half the luma size, so one interpolation brings it to region size.
            out.chroma1 = interpolate(cut(stored.chroma1, scaled(region, 2)));
            out.chroma2 = interpolate(cut(stored.chroma2, scaled(region, 2)));
        } else if (level != Level::Base) {
            const YccPicture& next = storedpicture(pack, Level(int(level) + 1));
            out.chroma1 = cut(next.chroma1, region);
            out.chroma2 = cut(next.chroma2, region);
        } else {
            // Four times the region in 16Base luma coordinates; chroma16 returns twice the Base
            // region each way, and halve point-samples it back to region size.
            const Region sixteen{region.x * 4, region.y * 4, region.width * 4, region.height * 4};
            out.chroma1 = halve(chroma16(pack, 1, sixteen));
            out.chroma2 = halve(chroma16(pack, 2, sixteen));
        }
        break;
    }
    case Level::FourBase: {
        out.luma = luma4(pack, region, differential);
        if (differential) {
            // The 4Base level has luma residuals only, so differential chroma stays at neutral.
            out.chroma1 = Plane(region.width, region.height, neutral[1]);
            out.chroma2 = Plane(region.width, region.height, neutral[2]);
        } else if (!overskip) {
            // Base chroma is a quarter of 4Base luma, so the region is divided by 4 and
            // interpolated twice.
            out.chroma1 = interpolate(interpolate(cut(pack.base.chroma1, scaled(region, 4))));
            out.chroma2 = interpolate(interpolate(cut(pack.base.chroma2, scaled(region, 4))));
        } else {
            // 16Base chroma is 4Base luma size, so doubling the region into 16Base luma
            // coordinates yields chroma planes exactly the region's size.
            const Region sixteen{region.x * 2, region.y * 2, region.width * 2, region.height * 2};
            out.chroma1 = chroma16(pack, 1, sixteen);
            out.chroma2 = chroma16(pack, 2, sixteen);
        }
        break;
    }
    case Level::SixteenBase:
        out.luma = luma16(pack, region, differential);
        // chroma16 returns half size, so one interpolation brings it to luma size.
        out.chroma1 = interpolate(chroma16(pack, 1, region, differential));
        out.chroma2 = interpolate(chroma16(pack, 2, region, differential));
        break;
    case Level::SixtyFourBase: {
        // With differential, the 16Base stage starts from neutral grey plus its own residuals, and
        // the 64Base residuals are added on top after interpolation.
        const Region sixteen = scaled(region, 2);
        out.luma = interpolate(luma16(pack, sixteen, differential));
        addresiduals(out.luma, pack.residual64[0], region.x, region.y, pack.lost,
                     Level::SixtyFourBase, 0);
        for (int channel = 1; channel <= 2; ++channel) {
            // 16Base chroma interpolated once reaches 64Base chroma size (half the luma), takes
            // the 64Base chroma residuals at halved coordinates, then is interpolated once more to
            // luma size.
            Plane chroma = interpolate(chroma16(pack, channel, sixteen, differential));
            addresiduals(chroma, pack.residual64[channel], region.x / 2, region.y / 2, pack.lost,
                         Level::SixtyFourBase, channel);
            (channel == 1 ? out.chroma1 : out.chroma2) = interpolate(chroma);
        }
        break;
    }
    }
    return out;
}

YccPicture expectedpicture(const Pack& pack, Level level)
{
    return expectedpicture(pack, level, Region{0, 0, levelwidth(level), levelheight(level)});
}

YccPicture expectedcut(const Pack& pack, Level level, int x, int width, int y, int height,
                       bool differential)
{
    const int alignment = level == Level::SixtyFourBase ? 16 : level == Level::SixteenBase ? 8 : 4;
    // The mask works because each alignment is a power of two; 8 gives ~7, which clears the low
    // three bits.
    const int mask = ~(alignment - 1);
    // The region starts at or before the cut and ends where the margin left
    // of it is a multiple of the alignment.
    auto bound = [mask](int start, int length, int size) {
        const int rest = size - start - length;
        // The start rounds down and the right margin rounds down, so the region covers the cut. At
        // 4Base (1536), x = 10 and width 100 with alignment 4: start 8, rest 1426 becomes 1424, so
        // the width is 1528 - 1424 = 104, covering 8..111.
        return std::array<int, 2>{start & mask, (size - (start & mask)) - (rest & mask)};
    };
    const std::array<int, 2> h = bound(x, width, levelwidth(level));
    const std::array<int, 2> v = bound(y, height, levelheight(level));
    const YccPicture region =
        expectedpicture(pack, level, {h[0], v[0], h[1], v[1]}, false, differential);
    // All three decoded planes are at luma size, so one offset pair cuts each of them.
    return {cut(region.luma, x - h[0], y - v[0], width, height),
            cut(region.chroma1, x - h[0], y - v[0], width, height),
            cut(region.chroma2, x - h[0], y - v[0], width, height)};
}

}  // namespace pcdwriter
