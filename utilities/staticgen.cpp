// staticgen: writes a PGM graymap of white noise. Every pixel is an
// independent pseudo-random grey level from 0 to 254; the generator is seeded
// from the clock, so each run gives a different picture.

#include "toolmains.h"

#include <lumora/lumora.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace {

constexpr const char* synopsis = "width height\n"
                                 "        width and height are picture dimensions in pixels\n";

constexpr gray noisemaxval = 255;

// Reads a leading decimal number the way "%d" does (blanks, a sign, digits;
// whatever follows is ignored). A text without digits, or a number outside
// the range of an int, is not a number.
bool readnumber(const char* text, int* number)
{
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const char* digits = text + (*text == '+' || *text == '-');
    if (!std::isdigit(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    *number = static_cast<int>(value);
    return true;
}

}  // namespace

int staticgenmain(int argc, char* argv[])
{
    pgm_init(&argc, argv);

    int width = 0;
    int height = 0;
    if (argc < 2)
        pm_usage(synopsis);
    if (!readnumber(argv[1], &width))
        pm_usage(synopsis);
    if (argc < 3)
        pm_usage(synopsis);
    if (!readnumber(argv[2], &height))
        pm_usage(synopsis);
    if (width <= 0 || height <= 0)
        pm_error("picture dimensions should be positive numbers");
    if (argc != 3)
        pm_usage(synopsis);

    gray* row = static_cast<gray*>(pm_allocrow(width, sizeof(gray)));
    pgm_writepgminit(stdout, width, height, noisemaxval, 0);

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (int line = 0; line < height; ++line) {
        // The remainder by the maxval, so no pixel ever reaches it.
        for (int column = 0; column < width; ++column)
            row[column] = static_cast<gray>(std::rand() % noisemaxval);
        pgm_writepgmrow(stdout, row, width, noisemaxval, 0);
    }

    pm_freerow(row);
    return 0;
}
