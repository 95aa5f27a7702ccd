// Reading the decoded picture through lumora from the archiver's worker
// threads. lumora is made for programs of one thread: its scratch buffers,
// the rows it hands out and what it knows of the images it opened are
// process-wide, and an error ends the run through pm_error and pm_exit. So
// every call into it is made in a turn: under one lock, with an exit hook in
// force that turns the library's error exit into an exception failing only
// that picture (lumora has printed its one-line message by then). The turns
// are one call long, a header or a row, so that the workers read their
// pictures side by side. The header is checked against the size asked for
// and the bytes the file holds before anything is allocated for the raster,
// so that a hostile header costs nothing and no row read can fall short.
#include "decoded.h"

#include <lumora/lumora.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace filmarchive {

namespace {

std::mutex librarylock;

// What the exit hook throws in place of ending the run.
struct LibraryExit {
    int status;
};

[[noreturn]] void throwlibraryexit(int status) { throw LibraryExit{status}; }

// Makes one call into the library in this thread's turn; false when the
// library took its error exit.
template <typename Call> bool inturn(const Call& call)
{
    const std::lock_guard lock(librarylock);
    pm_setexithook(throwlibraryexit);
    bool completed = true;
    try {
        call();
    } catch (const LibraryExit&) {
        completed = false;
    }
    pm_setexithook(nullptr);
    return completed;
}

// A stream closed through the library, which then forgets what it knew of it.
struct LibraryClose {
    void operator()(std::FILE* stream) const
    {
        inturn([stream] { pm_close(stream); });
    }
};
using LibraryStream = std::unique_ptr<std::FILE, LibraryClose>;

std::string sizetext(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// Bytes of the file after the header, where the stream stands now.
long long bytesleft(std::FILE* stream)
{
    struct stat status;
    const long long position = ftello(stream);
    if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode) || position < 0)
        return -1;
    return static_cast<long long>(status.st_size) - position;
}

bool readrows(std::FILE* stream, const PictureSize& asked, YccImage& image, std::string& message)
{
    int width = 0, height = 0, format = 0;
    pixval maxval = 0;
    if (!inturn([&] { ppm_readppminit(stream, &width, &height, &maxval, &format); })) {
        message = "filmscan wrote no readable picture";
        return false;
    }
    if (format != RPPM_FORMAT || maxval != 255) {
        message = "filmscan wrote no raw PPM of 8-bit samples";
        return false;
    }
    if (!fitsasked(asked, width, height)) {
        message = "filmscan wrote a picture of " + sizetext(width, height) + ", not of " +
                  sizetext(asked.width, asked.height) + " as asked";
        return false;
    }
    const long long raster = 3LL * width * height;
    if (bytesleft(stream) < raster) {
        message = "filmscan's picture is cut short";
        return false;
    }
    image.width = width;
    image.height = height;
    image.samples.resize(static_cast<std::size_t>(raster));
    std::vector<pixel> row(static_cast<std::size_t>(width));
    std::uint8_t* out = image.samples.data();
    for (int y = 0; y < height; ++y) {
        if (!inturn([&] { ppm_readppmrow(stream, row.data(), width, maxval, format); })) {
            message = "filmscan's picture cannot be read";
            return false;
        }
        for (const pixel& p : row) {
            *out++ = static_cast<std::uint8_t>(p.r);
            *out++ = static_cast<std::uint8_t>(p.g);
            *out++ = static_cast<std::uint8_t>(p.b);
        }
    }
    return true;
}

}  // namespace

bool fitsasked(const PictureSize& asked, int width, int height)
{
    if (asked.heightatmost)
        return width == asked.width && height >= 1 && height <= asked.height;
    return width == asked.width && height == asked.height;
}

bool readdecoded(const std::string& path, const PictureSize& asked, YccImage& image,
                 std::string& message)
{
    image = YccImage{};
    const LibraryStream stream(std::fopen(path.c_str(), "rb"));
    if (!stream) {
        message = "filmscan wrote no picture";
        return false;
    }
    if (readrows(stream.get(), asked, image, message))
        return true;
    image = YccImage{};
    return false;
}

}  // namespace filmarchive
