// How much image data an input really holds: the remaining size of a file,
// against the fewest bytes a row of the declared size can take.
#include "inputdata.h"

#include <lumora/lumora.h>

#include <sys/stat.h>

std::uint64_t minimumrowbytes(int format, int width, int depth, std::uint32_t maxval)
{
    const std::uint64_t samples = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(depth);
    switch (format) {
    case RPBM_FORMAT:
        return (static_cast<std::uint64_t>(width) + 7) / 8;
    case PBM_FORMAT:
    case PGM_FORMAT:
    case PPM_FORMAT:
        // A plain sample is at least one digit (plain PBM digits may touch).
        return samples;
    default:
        return samples * (maxval > 255 ? 2 : 1);
    }
}

void requirerowdata(std::FILE* input, std::uint64_t rowbytes, std::uint64_t allocation)
{
    if (allocation <= headerallocationlimit)
        return;
    struct stat status;
    if (fstat(fileno(input), &status) != 0 || !S_ISREG(status.st_mode))
        return;
    const off_t position = ftello(input);
    if (position < 0)
        return;
    const std::uint64_t remaining =
        status.st_size > position ? static_cast<std::uint64_t>(status.st_size - position) : 0;
    if (remaining < rowbytes)
        pm_error("unexpected end of file in the image data: a row takes at least %llu bytes, "
                 "the input holds %llu more",
                 static_cast<unsigned long long>(rowbytes), static_cast<unsigned long long>(remaining));
}
