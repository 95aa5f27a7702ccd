// How much image data an input really holds: the remaining size of a file, or
// for other inputs the bytes read ahead, against the fewest bytes a row of the
// declared size can take.
#include "inputdata.h"

#include <lumora/lumora.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The first read ahead, doubled as the data arrives.
constexpr std::uint64_t firstreadahead = 65536;

[[noreturn]] void endsbeforetherow(std::uint64_t rowbytes, std::uint64_t held)
{
    pm_error("unexpected end of file in the image data: a row takes at least %llu bytes, "
             "the input holds %llu more",
             static_cast<unsigned long long>(rowbytes), static_cast<unsigned long long>(held));
}

// Bytes read ahead from `source`, given again before the rest of it.
struct ReadAhead {
    std::FILE* source;
    unsigned char* bytes;
    std::uint64_t size;
    std::uint64_t position;
};

ssize_t readaheadread(void* cookie, char* destination, std::size_t size)
{
    ReadAhead& ahead = *static_cast<ReadAhead*>(cookie);
    if (ahead.position < ahead.size) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, ahead.size - ahead.position));
        std::memcpy(destination, ahead.bytes + ahead.position, count);
        ahead.position += count;
        return static_cast<ssize_t>(count);
    }
    const std::size_t count = std::fread(destination, 1, size, ahead.source);
    if (count == 0 && std::ferror(ahead.source))
        return -1;
    return static_cast<ssize_t>(count);
}

int readaheadclose(void* cookie)
{
    ReadAhead* ahead = static_cast<ReadAhead*>(cookie);
    const int status = std::fclose(ahead->source);
    pm_freerow(ahead->bytes);
    pm_freerow(ahead);
    return status;
}

// The remaining size of a file; false for an input that is not one.
bool remainingsize(std::FILE* input, std::uint64_t* remaining)
{
    struct stat status;
    const int descriptor = fileno(input);
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    const off_t position = ftello(input);
    if (position < 0)
        return false;
    *remaining =
        status.st_size > position ? static_cast<std::uint64_t>(status.st_size - position) : 0;
    return true;
}

}  // namespace

std::uint64_t minimumrowbytes(int format, int width, int depth, std::uint32_t maxval)
{
    const std::uint64_t samples =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(depth);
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

std::FILE* requirerowdata(std::FILE* input, std::uint64_t rowbytes, std::uint64_t allocation)
{
    if (allocation <= headerallocationlimit)
        return input;
    std::uint64_t remaining = 0;
    if (remainingsize(input, &remaining)) {
        if (remaining < rowbytes)
            endsbeforetherow(rowbytes, remaining);
        return input;
    }

    // The rows are no larger than the library allows (2 GiB), so neither is
    // one row of the file.
    unsigned char* bytes = nullptr;
    std::uint64_t size = 0;
    std::uint64_t capacity = 0;
    while (size < rowbytes) {
        if (size == capacity) {
            capacity = std::min(rowbytes, std::max(firstreadahead, 2 * capacity));
            unsigned char* grown =
                static_cast<unsigned char*>(pm_allocrow(static_cast<int>(capacity), 1));
            if (size > 0)
                std::memcpy(grown, bytes, static_cast<std::size_t>(size));
            pm_freerow(bytes);
            bytes = grown;
        }
        const std::size_t count =
            std::fread(bytes + size, 1, static_cast<std::size_t>(capacity - size), input);
        if (count == 0)
            endsbeforetherow(rowbytes, size);
        size += count;
    }

    ReadAhead* ahead = static_cast<ReadAhead*>(pm_allocrow(1, sizeof(ReadAhead)));
    *ahead = ReadAhead{input, bytes, size, 0};
    std::FILE* stream = fopencookie(ahead, "rb", {readaheadread, nullptr, nullptr, readaheadclose});
    if (!stream)
        pm_error("cannot read ahead of the image data: %s", std::strerror(errno));
    return stream;
}

std::FILE* openoptionalinput(int argc, char* argv[], const char* synopsis)
{
    if (argc > 2)
        pm_usage(synopsis);
    return argc == 2 ? pm_openr(argv[1]) : stdin;
}
