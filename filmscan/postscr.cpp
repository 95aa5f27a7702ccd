// PostScript and EPS output: colour and grey images in hexadecimal, and the
// error-diffused black-and-white raster.
//
// Every picture is placed in the paper rectangle it is given, as large as
// fits and centred. The sample data is written as upper-case hexadecimal
// pairs, 72 digits to a line, the line count running over the whole picture.
#include "postscr.h"

#include "color.h"
#include "hexwriter.h"
#include "paper.h"
#include "planes.h"
#include "reporter.h"
#include "tools.h"
#include "walk.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "version.h"

const std::int32_t dithertone[256] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1,   2,   2,   3,
    3,   4,   5,   5,   6,   7,   8,   8,   9,   10,  11,  12,  13,  14,  15,  15,  16,  17,  18,
    20,  21,  22,  23,  24,  25,  26,  27,  29,  30,  31,  32,  34,  35,  36,  37,  39,  40,  42,
    43,  44,  46,  47,  49,  50,  51,  53,  54,  56,  57,  59,  60,  62,  64,  65,  67,  68,  70,
    71,  73,  75,  76,  78,  80,  81,  83,  85,  86,  88,  90,  91,  93,  95,  96,  98,  100, 102,
    103, 105, 107, 109, 110, 112, 114, 116, 117, 119, 121, 123, 124, 126, 128, 130, 131, 133, 135,
    137, 138, 140, 142, 144, 145, 147, 149, 151, 152, 154, 156, 157, 159, 161, 163, 164, 166, 168,
    169, 171, 173, 174, 176, 178, 179, 181, 183, 184, 186, 187, 189, 190, 192, 194, 195, 197, 198,
    200, 201, 203, 204, 206, 207, 208, 210, 211, 213, 214, 215, 217, 218, 219, 221, 222, 223, 224,
    226, 227, 228, 229, 230, 231, 233, 234, 235, 236, 237, 238, 239, 240, 241, 242, 243, 243, 244,
    245, 246, 247, 248, 248, 249, 250, 250, 251, 252, 252, 253, 253, 254, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255,
};

namespace {

// The printable page ends with showpage; the encapsulated form leaves the
// page to the document that includes it.
struct DocumentForm {
    const char* firstline;
    const char* closing;
};

constexpr DocumentForm pageform = {"%!PS-Adobe-2.0", "showpage\n%%EOF\n\n"};
constexpr DocumentForm encapsulatedform = {"%!PS-Adobe-2.0 EPSF-2.0", "%%EOF\n\n"};

// ----------------------------------------------------------- placement

struct Placement {
    double x0, y0, x1, y1;
    double scalewidth, scaleheight;  // the picture's printed size
};

// The picture of width x height units made as large as fits into the paper
// rectangle and centred in it.
Placement place(double paperleft, double paperbottom, double paperwidth, double paperheight,
                double width, double height)
{
    const double scale =
        paperheight / height < paperwidth / width ? paperheight / height : paperwidth / width;
    const double centrex = paperleft + paperwidth / 2;
    const double centrey = paperbottom + paperheight / 2;
    return {centrex - scale * width / 2,
            centrey - scale * height / 2,
            centrex + scale * width / 2,
            centrey + scale * height / 2,
            scale * width,
            scale * height};
}

// The comment lines and the coordinate system up to the scale line.
void writeheader(std::FILE* stream, const DocumentForm& form, const Placement& placement,
                 const char* title)
{
    std::fprintf(stream, "%s\n", form.firstline);
    std::fprintf(stream, "%%%%BoundingBox: %.8g %.8g %.8g %.8g\n", placement.x0, placement.y0,
                 placement.x1, placement.y1);
    std::fprintf(stream, "%s", "%%Creator: filmscan v" LUMORA_VERSION "\n");
    std::fputs("%%Pages: 1 1\n", stream);
    if (title != nullptr)
        std::fprintf(stream, "%%%%Title: %s\n", title);
    std::fputs("%%EndComments\n\n", stream);
    std::fprintf(stream, "%f %f translate\n", placement.x0, placement.y0);
    std::fprintf(stream, "%f %f scale\n", placement.scalewidth, placement.scaleheight);
}

Placement placeonpaper(const Paper& paper, int width, int height)
{
    return place(paper.left, paper.bottom, paper.width, paper.height, width, height);
}

// ------------------------------------------------------ grey and colour

// The image operator and what it takes: the string of one row of `rowbytes`
// bytes (printed in 64 bits: three bytes per pixel of a very wide picture
// would not fit an int), the size and bits per sample, the matrix that puts
// the first row on top, and the operator reading the rows as hex data.
void writeimageoperator(std::FILE* stream, long long rowbytes, int width, int height, int bits,
                        const char* imageoperator)
{
    std::fprintf(stream, "%lld string\n", rowbytes);
    std::fprintf(stream, "%d %d %d\n", width, height, bits);
    std::fprintf(stream, "[%d 0 0 %d 0 %d]\n", width, -height, height);
    std::fprintf(stream, "{currentfile 1 index readhexstring pop} %s\n", imageoperator);
}

// The end of the hex data, the operator's result dropped, and the end of the
// document.
void finishimage(HexWriter& hex, std::FILE* stream, const DocumentForm& form)
{
    hex.flush();
    std::fputs("\npop\n\n", stream);
    std::fputs(form.closing, stream);
}

void writegrey(std::FILE* stream, int width, int height, Walk walk, const Paper& paper,
               const DocumentForm& form)
{
    writeheader(stream, form, placeonpaper(paper, width, height), paper.title);
    writeimageoperator(stream, width, width, height, 8, "image");

    HexWriter hex(stream);
    std::vector<std::uint8_t> line(walk.samplestep == 1 ? 0 : static_cast<std::size_t>(width));
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* row = walk.start + std::ptrdiff_t{r} * walk.rowstep;
        if (walk.samplestep != 1) {
            for (int c = 0; c < width; ++c)
                line[static_cast<std::size_t>(c)] = row[std::ptrdiff_t{c} * walk.samplestep];
            row = line.data();
        }
        hex.putbytes(row, static_cast<std::size_t>(width));
    }
    finishimage(hex, stream, form);
}

void writecolor(std::FILE* stream, int width, int height, Walk red, Walk green, Walk blue,
                const Paper& paper, const DocumentForm& form)
{
    writeheader(stream, form, placeonpaper(paper, width, height), paper.title);
    writeimageoperator(stream, 3LL * width, width, height, 8, "false 3 colorimage");

    HexWriter hex(stream);
    // Each row is interleaved into `line`, then encoded as a whole.
    std::vector<std::uint8_t> line(3 * static_cast<std::size_t>(width));
    const bool contiguous = red.samplestep == 1 && green.samplestep == 1 && blue.samplestep == 1;
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* redrow = red.start + std::ptrdiff_t{r} * red.rowstep;
        const std::uint8_t* greenrow = green.start + std::ptrdiff_t{r} * green.rowstep;
        const std::uint8_t* bluerow = blue.start + std::ptrdiff_t{r} * blue.rowstep;
        std::uint8_t* out = line.data();
        if (contiguous) {
            for (int c = 0; c < width; ++c, out += 3) {
                out[0] = redrow[c];
                out[1] = greenrow[c];
                out[2] = bluerow[c];
            }
        } else {
            for (int c = 0; c < width; ++c, out += 3) {
                out[0] = redrow[std::ptrdiff_t{c} * red.samplestep];
                out[1] = greenrow[std::ptrdiff_t{c} * green.samplestep];
                out[2] = bluerow[std::ptrdiff_t{c} * blue.samplestep];
            }
        }
        hex.putbytes(line.data(), line.size());
    }
    finishimage(hex, stream, form);
}

// The upright colour picture straight from YCC planes: each row is converted
// to RGB into `line` and encoded from there.
void writecolorrgb(std::FILE* stream, int width, int height, const RgbConversion& conversion,
                   const Plane* lumaplane, const Plane* chroma1plane, const Plane* chroma2plane,
                   bool halfchroma, const Paper& paper, const DocumentForm& form)
{
    writeheader(stream, form, placeonpaper(paper, width, height), paper.title);
    writeimageoperator(stream, 3LL * width, width, height, 8, "false 3 colorimage");

    HexWriter hex(stream);
    // The row converter stores up to four bytes beyond the row.
    std::vector<std::uint8_t> line(3 * static_cast<std::size_t>(width) + 4);
    ChromaRows chroma1rows(chroma1plane, halfchroma);
    ChromaRows chroma2rows(chroma2plane, halfchroma);
    for (int r = 0; r < height; ++r) {
        rgbrow(conversion, planerow(lumaplane, r), chroma1rows.row(r), chroma2rows.row(r),
               line.data(), static_cast<std::size_t>(width));
        hex.putbytes(line.data(), 3 * static_cast<std::size_t>(width));
    }
    finishimage(hex, stream, form);
}

// ------------------------------------------------------------ dithering

// The raster must stay addressable in 32 bits with its guard cells and its
// rounding up to whole bytes.
constexpr double maxrastersize = std::numeric_limits<std::int32_t>::max() - 16;

// Bits collected most significant first; every complete byte goes to the
// hex writer. Bit 1 is white.
class BitWriter {
public:
    explicit BitWriter(HexWriter& hex) : hex(hex) {}

    void put(unsigned bit)
    {
        pending = (pending << 1) | bit;
        if (++count == 8) {
            hex.put(static_cast<std::uint8_t>(pending));
            pending = 0;
            count = 0;
        }
    }

    void putwhite(std::int64_t bits)
    {
        for (std::int64_t i = 0; i < bits; ++i)
            put(1);
    }

private:
    HexWriter& hex;
    unsigned pending = 0;
    int count = 0;
};

// How the grey picture is read into raster rows.
struct RasterSource {
    Walk walk;
    int width;   // source w
    int height;  // source h
    bool scaled;
    double factor;
};

// Raster row `r` into cells 1 .. rasterwidth, through the dither tone table,
// with both guard cells set to 128.
void fillrow(std::int32_t* cells, int rasterwidth, int r, const RasterSource& source)
{
    const Walk& walk = source.walk;
    if (!source.scaled) {
        const std::uint8_t* row = walk.start + std::ptrdiff_t{r} * walk.rowstep;
        for (int c = 0; c < rasterwidth; ++c)
            cells[c + 1] = dithertone[row[std::ptrdiff_t{c} * walk.samplestep]];
    } else {
        // Bilinear interpolation at (c / f, r / f). Positions are never
        // negative, so truncation is the floor there.
        const double y = r / source.factor;
        if (!(y >= 0 && y < source.height))
            report(ErrorCode::internal);
        const int sourcerow = static_cast<int>(y);
        const double fy = y - sourcerow;
        const std::uint8_t* rowa = walk.start + std::ptrdiff_t{sourcerow} * walk.rowstep;
        const std::uint8_t* rowb = sourcerow == source.height - 1 ? rowa : rowa + walk.rowstep;
        const std::ptrdiff_t step = walk.samplestep;
        for (int c = 0; c < rasterwidth; ++c) {
            const double x = c / source.factor;
            if (!(x >= 0 && x < source.width))
                report(ErrorCode::internal);
            const int sourcecolumn = static_cast<int>(x);
            const double fx = x - sourcecolumn;
            const std::ptrdiff_t at = sourcecolumn * step;
            double a = rowa[at];
            double b = rowb[at];
            if (sourcecolumn < source.width - 1) {
                a += fx * (rowa[at + step] - a);
                b += fx * (rowb[at + step] - b);
            }
            const double value = a + fy * (b - a);
            if (!(value >= 0 && value < 256)) {
                const double shown =
                    std::isnan(value) ? 0.0 : std::clamp(std::floor(value), -1e9, 1e9);
                std::fprintf(stderr, "md %d\n", static_cast<int>(shown));
                report(ErrorCode::internal);
            }
            cells[c + 1] = dithertone[static_cast<int>(value)];
        }
    }
    cells[0] = 128;
    cells[rasterwidth + 1] = 128;
}

// One cell of the serpentine diffusion; `ahead` is +1 or -1, the direction of
// travel. Each share k * e / 16 is rounded to nearest, halves upward.
inline void diffusecell(std::int32_t* current, std::int32_t* next, int j, int ahead)
{
    const std::int32_t value = current[j];
    const std::int32_t output = value > 127 ? 255 : 0;
    const std::int32_t error = value - output;
    current[j] = output;
    current[j + ahead] += (7 * error + 8) >> 4;
    next[j + ahead] += (error + 8) >> 4;
    next[j] += (5 * error + 8) >> 4;
    next[j - ahead] += (3 * error + 8) >> 4;
}

// The dithered raster of a width x height picture on the paper: its size, the
// scaling factor, and its printed size. Every printing value that makes no
// raster is ErrorCode::printing.
struct DitherLayout {
    bool scaled;
    double factor;
    int rasterwidth;
    int rasterheight;
    int paddedwidth;
    int paddedheight;
    double printwidth;
    double printheight;
};

DitherLayout layoutdither(const Paper& paper, int width, int height)
{
    if (paper.sizegiven && paper.dpigiven && paper.factorgiven)
        report(ErrorCode::internal);

    // The factor in effect, if any. A derived factor is this picture's own;
    // the paper is left as given.
    DitherLayout layout{};
    layout.scaled = false;
    layout.factor = 0;
    if (paper.factorgiven) {
        layout.scaled = true;
        layout.factor = paper.ditherfactor;
    } else if (paper.sizegiven && paper.dpigiven) {
        layout.scaled = true;
        const double horizontal = paper.width / 72 * paper.dpihori / width;
        const double vertical = paper.height / 72 * paper.dpivert / height;
        layout.factor = horizontal < vertical ? horizontal : vertical;
    }
    if (layout.scaled && !(layout.factor > 0 && layout.factor < 1000))
        report(ErrorCode::printing);

    const double rasterwidthvalue = layout.scaled ? std::floor(width * layout.factor + 0.5) : width;
    const double rasterheightvalue =
        layout.scaled ? std::floor(height * layout.factor + 0.5) : height;
    if (!(rasterwidthvalue <= maxrastersize && rasterheightvalue <= maxrastersize))
        report(ErrorCode::printing);
    layout.rasterwidth = static_cast<int>(rasterwidthvalue);
    layout.rasterheight = static_cast<int>(rasterheightvalue);
    layout.paddedwidth = (layout.rasterwidth + 7) / 8 * 8;
    layout.paddedheight = (layout.rasterheight + 7) / 8 * 8;

    if (paper.sizegiven && !paper.dpigiven) {
        layout.printwidth = paper.width;
        layout.printheight = paper.height;
    } else {
        layout.printwidth = static_cast<double>(layout.paddedwidth) * 72 / paper.dpihori;
        layout.printheight = static_cast<double>(layout.paddedheight) * 72 / paper.dpivert;
    }
    if (!(layout.printwidth > 0 && layout.printheight > 0))
        report(ErrorCode::printing);
    if (layout.rasterwidth < 4 || layout.rasterheight < 4)
        report(ErrorCode::printing);
    return layout;
}

void writedithered(std::FILE* stream, int width, int height, Walk walk, const Paper& paper,
                   const DocumentForm& form)
{
    const DitherLayout layout = layoutdither(paper, width, height);

    std::vector<std::int32_t> current(static_cast<std::size_t>(layout.rasterwidth) + 2);
    std::vector<std::int32_t> next(static_cast<std::size_t>(layout.rasterwidth) + 2);

    writeheader(stream, form,
                place(paper.left, paper.bottom, layout.printwidth, layout.printheight,
                      layout.paddedwidth, layout.paddedheight),
                paper.title);
    writeimageoperator(stream, layout.paddedwidth, layout.paddedwidth, layout.paddedheight, 1,
                       "image");

    const int leftmargin = (layout.paddedwidth - layout.rasterwidth) / 2;
    const int rightmargin = layout.paddedwidth - layout.rasterwidth - leftmargin;
    const int topmargin = (layout.paddedheight - layout.rasterheight) / 2;
    const int bottommargin = layout.paddedheight - layout.rasterheight - topmargin;
    const RasterSource source{walk, width, height, layout.scaled, layout.factor};

    HexWriter hex(stream);
    BitWriter bits(hex);
    bits.putwhite(std::int64_t{topmargin} * layout.paddedwidth);
    std::int32_t* p = current.data();
    std::int32_t* q = next.data();
    fillrow(p, layout.rasterwidth, 0, source);
    for (int r = 0; r < layout.rasterheight; ++r) {
        if (r < layout.rasterheight - 1)
            fillrow(q, layout.rasterwidth, r + 1, source);
        diffuserow(p, q, layout.rasterwidth, r);
        bits.putwhite(leftmargin);
        for (int j = 1; j <= layout.rasterwidth; ++j)
            bits.put(p[j] < 128 ? 0u : 1u);
        bits.putwhite(rightmargin);
        std::swap(p, q);
    }
    bits.putwhite(std::int64_t{bottommargin} * layout.paddedwidth);
    finishimage(hex, stream, form);
}

}  // namespace

void diffuserow(std::int32_t* current, std::int32_t* next, int width, int row)
{
    if (row % 2 == 0) {
        for (int j = width; j >= 1; --j)
            diffusecell(current, next, j, -1);
    } else {
        for (int j = 1; j <= width; ++j)
            diffusecell(current, next, j, +1);
    }
}

void writeps(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3,
             const Paper& paper)
{
    writecolor(stream, width, height, plane1, plane2, plane3, paper, pageform);
}

void writeeps(std::FILE* stream, int width, int height, Walk plane1, Walk plane2, Walk plane3,
              const Paper& paper)
{
    writecolor(stream, width, height, plane1, plane2, plane3, paper, encapsulatedform);
}

void writepsrgb(std::FILE* stream, int width, int height, const RgbConversion& conversion,
                const Plane* lumaplane, const Plane* chroma1plane, const Plane* chroma2plane,
                bool halfchroma, const Paper& paper)
{
    writecolorrgb(stream, width, height, conversion, lumaplane, chroma1plane, chroma2plane,
                  halfchroma, paper, pageform);
}

void writeepsrgb(std::FILE* stream, int width, int height, const RgbConversion& conversion,
                 const Plane* lumaplane, const Plane* chroma1plane, const Plane* chroma2plane,
                 bool halfchroma, const Paper& paper)
{
    writecolorrgb(stream, width, height, conversion, lumaplane, chroma1plane, chroma2plane,
                  halfchroma, paper, encapsulatedform);
}

void writepsg(std::FILE* stream, int width, int height, Walk walk, const Paper& paper)
{
    writegrey(stream, width, height, walk, paper, pageform);
}

void writeepsg(std::FILE* stream, int width, int height, Walk walk, const Paper& paper)
{
    writegrey(stream, width, height, walk, paper, encapsulatedform);
}

void writepsd(std::FILE* stream, int width, int height, Walk walk, const Paper& paper)
{
    writedithered(stream, width, height, walk, paper, pageform);
}

void writeepsd(std::FILE* stream, int width, int height, Walk walk, const Paper& paper)
{
    writedithered(stream, width, height, walk, paper, encapsulatedform);
}

void checkdithering(const Paper& paper, int width, int height)
{
    layoutdither(paper, width, height);
}
