// Reading the decoded picture through lumora from the archiver's worker
// threads. lumora is made for programs of one thread: its scratch buffers,
// the rows it hands out and what it knows of the images it opened are
// process-wide, and an error ends the run through pm_error and pm_exit. So
// every call into it is made in a turn: under one lock, with an exit hook in
// force that turns the library's error exit into an exception failing only
// that picture (lumora has printed its one-line message by then). The turns
// are one call long, a header or a row, so that the workers read their
// pictures side by side. The header is checked against the size asked for
// and the bytes the file holds before a row is allocated, so that a hostile
// header costs nothing and no row read can fall short; the header reading
// itself allocates nothing by the size it reads.
#include "decoded.h"

#include <lumora/lumora.h>

#include <sys/stat.h>

#include <cstdio>
#include <mutex>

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

}  // namespace

bool fitsasked(const PictureSize& asked, int width, int height)
{
    if (asked.heightatmost)
        return width == asked.width && height >= 1 && height <= asked.height;
    return width == asked.width && height == asked.height;
}

void DecodedPicture::LibraryClose::operator()(std::FILE* stream) const
{
    // The library then forgets what it knew of the stream.
    inturn([stream] { pm_close(stream); });
}

bool DecodedPicture::open(const std::string& path, const PictureSize& asked, std::string& message)
{
    *this = DecodedPicture{};
    stream_.reset(std::fopen(path.c_str(), "rbe"));
    if (!stream_) {
        message = "filmscan wrote no picture";
        return false;
    }
    int width = 0, height = 0;
    pixval maxval = 0;
    if (!inturn([&] { ppm_readppminit(stream_.get(), &width, &height, &maxval, &format_); })) {
        message = "filmscan wrote no readable picture";
        return false;
    }
    if (format_ != RPPM_FORMAT || maxval != 255) {
        message = "filmscan wrote no raw PPM of 8-bit samples";
        return false;
    }
    if (!fitsasked(asked, width, height)) {
        message = "filmscan wrote a picture of " + sizetext(width, height) + ", not of " +
                  sizetext(asked.width, asked.height) + " as asked";
        return false;
    }
    if (bytesleft(stream_.get()) < 3LL * width * height) {
        message = "filmscan's picture is cut short";
        return false;
    }
    width_ = width;
    height_ = height;
    row_.resize(static_cast<std::size_t>(width));
    return true;
}

bool DecodedPicture::readrow(std::uint8_t* samples)
{
    if (!inturn([&] { ppm_readppmrow(stream_.get(), row_.data(), width_, 255, format_); }))
        return false;
    for (const pixel& p : row_) {
        *samples++ = static_cast<std::uint8_t>(p.r);
        *samples++ = static_cast<std::uint8_t>(p.g);
        *samples++ = static_cast<std::uint8_t>(p.b);
    }
    return true;
}

}  // namespace filmarchive
