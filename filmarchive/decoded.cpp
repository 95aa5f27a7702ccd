// Reading the decoded picture through lumora from the archiver's worker
// threads. lumora is made for programs of one thread: the rows it hands out,
// its scratch buffers and what it knows of the images it opened are
// process-wide, and an error ends the run through pm_error and pm_exit. So
// the workers take turns through one lock, and while one holds it an exit
// hook turns the library's error exit into an exception that fails only that
// picture (lumora has printed its one-line message by then). The header is
// read first and checked against the size asked for and the bytes the file
// holds, so that a hostile header allocates nothing and no row read can
// fall short.
#include "decoded.h"

#include <lumora/lumora.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace filmarchive {

namespace {

std::mutex librarylock;

// What the exit hook throws in place of ending the run.
struct LibraryExit {
    int status;
};

[[noreturn]] void throwlibraryexit(int status) { throw LibraryExit{status}; }

// The library's lock with the throwing exit hook in force while it is held.
class LibraryTurn {
public:
    LibraryTurn() : lock_(librarylock) { pm_setexithook(throwlibraryexit); }
    ~LibraryTurn() { pm_setexithook(nullptr); }

private:
    std::lock_guard<std::mutex> lock_;
};

// A stream closed through the library, which then forgets what it knew of it.
struct LibraryClose {
    void operator()(std::FILE* stream) const
    {
        try {
            pm_close(stream);
        } catch (const LibraryExit&) {
            // A stream only read from: nothing was lost.
        }
    }
};
using LibraryStream = std::unique_ptr<std::FILE, LibraryClose>;

struct LibraryRow {
    void operator()(pixel* row) const { pm_freerow(row); }
};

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
    ppm_readppminit(stream, &width, &height, &maxval, &format);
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
    const std::unique_ptr<pixel, LibraryRow> row(
        static_cast<pixel*>(pm_allocrow(width, sizeof(pixel))));
    std::uint8_t* out = image.samples.data();
    for (int y = 0; y < height; ++y) {
        ppm_readppmrow(stream, row.get(), width, maxval, format);
        for (int x = 0; x < width; ++x) {
            *out++ = static_cast<std::uint8_t>(row.get()[x].r);
            *out++ = static_cast<std::uint8_t>(row.get()[x].g);
            *out++ = static_cast<std::uint8_t>(row.get()[x].b);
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
    const LibraryTurn turn;
    const LibraryStream stream(std::fopen(path.c_str(), "rb"));
    if (!stream) {
        message = "filmscan wrote no picture";
        return false;
    }
    try {
        if (readrows(stream.get(), asked, image, message))
            return true;
    } catch (const LibraryExit&) {
        message = "filmscan wrote no readable picture";
    }
    image = YccImage{};
    return false;
}

}  // namespace filmarchive
