// PBM, PGM and PPM: header and row readers and writers. The PGM readers take
// PBM too, and the PPM readers take PBM and PGM, promoted to grey pixels.
// Writers write the raw forms unless asked for the plain one.
#include "internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const char* familyname(int family)
{
    switch (family) {
    case PBM_FORMAT:
        return "PBM";
    case PGM_FORMAT:
        return "PGM";
    case PPM_FORMAT:
        return "PPM";
    case PAM_FORMAT:
        return "PAM";
    default:
        return "unknown";
    }
}

// Reads the magic number and header of an image whose family is at most
// `widest` (PBM < PGM < PPM).
void readinit(std::FILE* stream, int widest, int* cols, int* rows, std::uint32_t* maxval,
              int* format)
{
    const int code = lumora::readmagic(stream);
    const int family = pnm_formattype(code);
    if (family == PAM_FORMAT || family > widest)
        pm_error("the input is a %s image, where a %s image is expected", familyname(family),
                 widest == PBM_FORMAT   ? "PBM"
                 : widest == PGM_FORMAT ? "PGM (or PBM)"
                                        : "PPM (or PGM or PBM)");
    lumora::readpnmheader(stream, code, cols, rows, maxval);
    *format = code;
}

int checkedfamily(int format, int widest)
{
    const int family = pnm_formattype(format);
    if (family == 0 || family == PAM_FORMAT || family > widest)
        pm_error("cannot read a row of format 0x%04x here", static_cast<unsigned>(format));
    return family;
}

bool isplain(int format)
{
    return format == PBM_FORMAT || format == PGM_FORMAT || format == PPM_FORMAT;
}

void checkrowargs(int cols, std::uint32_t maxval)
{
    if (cols <= 0)
        pm_error("invalid row width %d", cols);
    if (maxval == 0 || maxval > PNM_OVERALLMAXVAL)
        pm_error("invalid maxval %u", maxval);
}

void writesize(std::FILE* stream, const char* magic, int cols, int rows)
{
    if (cols <= 0 || rows <= 0)
        pm_error("cannot write an image of %d x %d pixels", cols, rows);
    lumora::writetext(stream, "%s\n%d %d\n", magic, cols, rows);
}

void checkmaxval(std::uint32_t maxval)
{
    if (maxval == 0 || maxval > PNM_OVERALLMAXVAL)
        pm_error("cannot write maxval %u: it must be 1 to %u", maxval, PNM_OVERALLMAXVAL);
}

// A pixel row is its samples, red, green and blue, one pixel after another;
// the raw row calls convert it as one run of samples.
static_assert(sizeof(pixel) == 3 * sizeof(pixval) && alignof(pixel) == alignof(pixval));

// Ends the run at the first sample above maxval, if there is one.
void checkpixelsamples(const pixel* row, std::size_t count, pixval maxval)
{
    for (std::size_t col = 0; col < count; ++col)
        for (const pixval value : {row[col].r, row[col].g, row[col].b})
            if (value > maxval)
                pm_error("sample value %u is above the maxval %u", value, maxval);
}

// Grows an array of rows one row at a time, so that a header that claims a
// huge picture costs memory only for the rows the file really holds.
template <typename Row> void appendrow(Row**& array, int count, int cols)
{
    if ((count & (count - 1)) == 0) {
        const std::size_t capacity = count == 0 ? 1 : 2 * static_cast<std::size_t>(count);
        array = static_cast<Row**>(
            lumora::resizeblock(array, capacity * sizeof(Row*), "an array of rows"));
    }
    array[count] = static_cast<Row*>(pm_allocrow(cols, sizeof(Row)));
}

// Reads a whole image row by row. An exit hook that throws gets no leak from
// the rows read so far.
template <typename Row, typename ReadRow> Row** readwhole(int cols, int rows, ReadRow readrow)
{
    Row** array = nullptr;
    int held = 0;
    try {
        for (; held < rows;) {
            appendrow(array, held, cols);
            ++held;
            readrow(array[held - 1]);
        }
    } catch (...) {
        pm_freearray(array, held);
        throw;
    }
    return array;
}

}  // namespace

// ----------------------------------------------------------------- PBM

void pbm_readpbminit(std::FILE* stream, int* cols, int* rows, int* format)
{
    std::uint32_t maxval = 0;
    readinit(stream, PBM_FORMAT, cols, rows, &maxval, format);
}

void pbm_readpbmrow(std::FILE* stream, bit* row, int cols, int format)
{
    checkedfamily(format, PBM_FORMAT);
    checkrowargs(cols, 1);
    lumora::readbitrow(stream, isplain(format), cols, row);
}

bit** pbm_readpbm(std::FILE* stream, int* cols, int* rows)
{
    int format = 0;
    pbm_readpbminit(stream, cols, rows, &format);
    return readwhole<bit>(*cols, *rows,
                          [&](bit* row) { pbm_readpbmrow(stream, row, *cols, format); });
}

void pbm_writepbminit(std::FILE* stream, int cols, int rows, int forceplain)
{
    writesize(stream, forceplain ? "P1" : "P4", cols, rows);
}

void pbm_writepbmrow(std::FILE* stream, const bit* row, int cols, int forceplain)
{
    lumora::writebitrow(stream, forceplain != 0, cols, row);
}

// ----------------------------------------------------------------- PGM

void pgm_readpgminit(std::FILE* stream, int* cols, int* rows, gray* maxval, int* format)
{
    readinit(stream, PGM_FORMAT, cols, rows, maxval, format);
}

void pgm_readpgmrow(std::FILE* stream, gray* row, int cols, gray maxval, int format)
{
    const int family = checkedfamily(format, PGM_FORMAT);
    checkrowargs(cols, maxval);
    if (family == PBM_FORMAT) {
        // The bits are read into the row's own memory, a byte each, and
        // widened from the end so that no bit is overwritten before use.
        bit* bits = reinterpret_cast<bit*>(row);
        lumora::readbitrow(stream, isplain(format), cols, bits);
        for (int col = cols - 1; col >= 0; --col)
            row[col] = bits[col] == PBM_BLACK ? 0 : 1;
        return;
    }
    lumora::readsamplerow(stream, isplain(format), static_cast<std::size_t>(cols), maxval, row);
}

void pgm_writepgminit(std::FILE* stream, int cols, int rows, gray maxval, int forceplain)
{
    checkmaxval(maxval);
    writesize(stream, forceplain ? "P2" : "P5", cols, rows);
    lumora::writetext(stream, "%u\n", maxval);
}

void pgm_writepgmrow(std::FILE* stream, const gray* row, int cols, gray maxval, int forceplain)
{
    checkmaxval(maxval);
    lumora::writesamplerow(stream, forceplain != 0, static_cast<std::size_t>(std::max(cols, 0)),
                           maxval, row);
}

// ----------------------------------------------------------------- PPM

void ppm_readppminit(std::FILE* stream, int* cols, int* rows, pixval* maxval, int* format)
{
    readinit(stream, PPM_FORMAT, cols, rows, maxval, format);
}

void ppm_readppmrow(std::FILE* stream, pixel* row, int cols, pixval maxval, int format)
{
    const int family = checkedfamily(format, PPM_FORMAT);
    checkrowargs(cols, maxval);
    const auto count = static_cast<std::size_t>(cols);
    // Bits and gray samples are read into the row's own memory and widened
    // to pixels from the end, so that nothing is overwritten before use.
    if (family == PBM_FORMAT) {
        bit* bits = reinterpret_cast<bit*>(row);
        lumora::readbitrow(stream, isplain(format), cols, bits);
        for (std::size_t col = count; col-- > 0;) {
            const pixval value = bits[col] == PBM_BLACK ? 0 : 1;
            row[col] = {value, value, value};
        }
        return;
    }
    if (family == PGM_FORMAT) {
        sample* grays = reinterpret_cast<sample*>(row);
        lumora::readsamplerow(stream, isplain(format), count, maxval, grays);
        for (std::size_t col = count; col-- > 0;) {
            const sample value = grays[col];
            row[col] = {value, value, value};
        }
        return;
    }
    // A pixel row is one run of samples, red, green and blue.
    lumora::readsamplerow(stream, isplain(format), 3 * count, maxval,
                          reinterpret_cast<sample*>(row));
}

pixel** ppm_readppm(std::FILE* stream, int* cols, int* rows, pixval* maxval)
{
    int format = 0;
    ppm_readppminit(stream, cols, rows, maxval, &format);
    return readwhole<pixel>(
        *cols, *rows, [&](pixel* row) { ppm_readppmrow(stream, row, *cols, *maxval, format); });
}

void ppm_writeppminit(std::FILE* stream, int cols, int rows, pixval maxval, int forceplain)
{
    checkmaxval(maxval);
    writesize(stream, forceplain ? "P3" : "P6", cols, rows);
    lumora::writetext(stream, "%u\n", maxval);
}

void ppm_writeppmrow(std::FILE* stream, const pixel* row, int cols, pixval maxval, int forceplain)
{
    checkmaxval(maxval);
    const auto count = static_cast<std::size_t>(std::max(cols, 0));
    if (forceplain) {
        sample* samples = lumora::scratchsamples(3 * count);
        for (std::size_t col = 0; col < count; ++col) {
            samples[3 * col] = row[col].r;
            samples[3 * col + 1] = row[col].g;
            samples[3 * col + 2] = row[col].b;
        }
        lumora::writesamplerow(stream, true, 3 * count, maxval, samples);
        return;
    }
    // The samples are converted first and checked after, so that the row is
    // read only once; a sample above maxval still stops the write.
    const int width = lumora::bytespersample(maxval);
    const std::size_t size = width * 3 * count;
    bool inbuffer = false;
    unsigned char* bytes = lumora::outputspace(stream, size, &inbuffer);
    if (lumora::packsamples(reinterpret_cast<const sample*>(row), 3 * count, width, bytes) > maxval)
        checkpixelsamples(row, count, maxval);
    lumora::outputcommit(stream, bytes, size, inbuffer);
}
