// Image headers: the magic number, the text header of PBM, PGM and PPM
// (decimal fields separated by whitespace, with '#' comments to the end of a
// line), and the size checks every reader applies before it trusts a header.
#include "internal.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>

namespace {

// The end of the input where more header was expected: a read error (a
// directory, a device failure) names the system's reason.
[[noreturn]] void headerended(std::FILE* stream, const char* context)
{
    if (std::ferror(stream))
        pm_error("error reading the image header: %s", std::strerror(errno));
    pm_error("unexpected end of file %s", context);
}

// Skips whitespace and comments; returns the first other character (or EOF)
// without consuming it.
int skipwhiteandcomments(std::FILE* stream)
{
    for (;;) {
        int c = std::getc(stream);
        if (c == '#') {
            do
                c = std::getc(stream);
            while (c != '\n' && c != '\r' && c != EOF);
        }
        if (c == EOF)
            return EOF;
        if (!lumora::iswhite(c)) {
            std::ungetc(c, stream);
            return c;
        }
    }
}

// One decimal header field. The character after its digits must be
// whitespace (consumed: for the last field it is the single separator before
// a raw raster), a comment or the end of the file. A comment there is consumed
// up to and including the line end that closes it, which then serves as that
// separator.
std::uint32_t readfield(std::FILE* stream, const char* what, std::uint32_t limit)
{
    int c = skipwhiteandcomments(stream);
    if (c == EOF) {
        char context[96];
        std::snprintf(context, sizeof context, "in the image header where the %s was expected",
                      what);
        headerended(stream, context);
    }
    if (c < '0' || c > '9')
        pm_error("invalid character '%c' in the image header where the %s was expected",
                 c >= 32 && c < 127 ? c : '?', what);
    std::uint64_t value = 0;
    while ((c = std::getc(stream)) >= '0' && c <= '9') {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > limit)
            pm_error("the %s in the image header is too large (more than %u)", what, limit);
    }
    if (c == '#') {
        do
            c = std::getc(stream);
        while (c != '\n' && c != '\r' && c != EOF);
    } else if (c != EOF && !lumora::iswhite(c))
        pm_error("invalid character '%c' after the %s in the image header",
                 c >= 32 && c < 127 ? c : '?', what);
    return static_cast<std::uint32_t>(value);
}

}  // namespace

namespace lumora {

void checkimagesize(int cols, int rows, int depth, std::uint32_t maxval)
{
    if (cols <= 0)
        pm_error("invalid image width %d", cols);
    if (rows <= 0)
        pm_error("invalid image height %d", rows);
    if (depth <= 0)
        pm_error("invalid image depth %d", depth);
    if (maxval == 0)
        pm_error("maxval is zero");
    if (maxval > PNM_OVERALLMAXVAL)
        pm_error("maxval %u is above the largest allowed, %u", maxval, PNM_OVERALLMAXVAL);
    // A row must fit the largest in-memory layout: a tuple row with its
    // pointers, or a pixel row.
    std::uint64_t samples = 0, tuplerow = 0, pixelrow = 0, raster = 0;
    const bool fits =
        multiply(static_cast<std::uint64_t>(cols), static_cast<std::uint64_t>(depth), &samples) &&
        multiply(samples, sizeof(sample), &tuplerow) &&
        multiply(static_cast<std::uint64_t>(cols), sizeof(pixel) + sizeof(tuple), &pixelrow) &&
        tuplerow + pixelrow <= INT_MAX &&
        multiply(samples, static_cast<std::uint64_t>(rows) * bytespersample(maxval), &raster) &&
        raster <= maxrasterbytes;
    if (!fits)
        pm_error("image size %d x %d x %d is too large", cols, rows, depth);
}

int readmagic(std::FILE* stream)
{
    const int first = std::getc(stream);
    const int second = first == EOF ? EOF : std::getc(stream);
    if (first == EOF || second == EOF)
        headerended(stream, "reading the magic number: the input is empty or truncated");
    if (first != 'P' || second < '1' || second > '7')
        pm_error("bad magic number 0x%02x%02x: not a PBM, PGM, PPM or PAM image", first, second);
    return first * 256 + second;
}

void readpnmheader(std::FILE* stream, int format, int* cols, int* rows, std::uint32_t* maxval)
{
    *cols = static_cast<int>(readfield(stream, "width", INT_MAX));
    *rows = static_cast<int>(readfield(stream, "height", INT_MAX));
    if (pnm_formattype(format) == PBM_FORMAT)
        *maxval = 1;
    else
        *maxval = readfield(stream, "maxval", PNM_OVERALLMAXVAL);
    checkimagesize(*cols, *rows, 1, *maxval);
    announceimage(stream, format, *cols, *rows, pnm_formattype(format) == PPM_FORMAT ? 3 : 1,
                  *maxval);
}

}  // namespace lumora

int pnm_formattype(int format)
{
    switch (format) {
    case PBM_FORMAT:
    case RPBM_FORMAT:
        return PBM_FORMAT;
    case PGM_FORMAT:
    case RPGM_FORMAT:
        return PGM_FORMAT;
    case PPM_FORMAT:
    case RPPM_FORMAT:
        return PPM_FORMAT;
    case PAM_FORMAT:
        return PAM_FORMAT;
    default:
        return 0;
    }
}
