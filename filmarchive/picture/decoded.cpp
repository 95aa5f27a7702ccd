// Reading the decoded picture: the header as lumora reads it (the tests hold
// the two side by side on random and hostile headers), checked against the
// size asked for and the bytes the file holds before a row is read, so that
// a hostile header costs nothing and no row read can fall short; then the
// raster through a buffer of its own, a megabyte a read.
#include "decoded.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace filmarchive {

namespace {

// Bytes read from the file at a time; the header must end within them.
constexpr std::size_t blockbytes = 1 << 20;
constexpr std::uint32_t largestmaxval = 65535;

bool iswhite(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The header's text, read a character at a time; "end" past its bytes.
struct HeaderText {
    std::string_view bytes;
    std::size_t at = 0;
    bool ended() const { return at >= bytes.size(); }
    char peek() const { return bytes[at]; }
    void skipcomment()
    {
        while (!ended() && bytes[at] != '\n' && bytes[at] != '\r')
            ++at;
        if (!ended())
            ++at;  // the line end closes it
    }
    void skipwhiteandcomments()
    {
        while (!ended() && (iswhite(peek()) || peek() == '#')) {
            if (peek() == '#') {
                ++at;
                skipcomment();
            } else {
                ++at;
            }
        }
    }
    // One decimal field at most `limit`, and the one character after it:
    // whitespace, or a comment up to its line end.
    bool field(std::uint32_t limit, std::uint32_t& value)
    {
        skipwhiteandcomments();
        if (ended() || peek() < '0' || peek() > '9')
            return false;
        std::uint64_t number = 0;
        while (!ended() && peek() >= '0' && peek() <= '9') {
            number = number * 10 + static_cast<unsigned>(peek() - '0');
            if (number > limit)
                return false;
            ++at;
        }
        if (!ended()) {
            if (peek() == '#') {
                ++at;
                skipcomment();
            } else if (iswhite(peek())) {
                ++at;
            } else {
                return false;
            }
        }
        value = static_cast<std::uint32_t>(number);
        return true;
    }
};

std::string sizetext(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace

bool fitsasked(const PictureSize& asked, int width, int height)
{
    if (asked.heightatmost)
        return width == asked.width && height >= 1 && height <= asked.height;
    return width == asked.width && height == asked.height;
}

bool readpnmheader(std::string_view bytes, PnmHeader& header)
{
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6')
        return false;
    header = PnmHeader{};
    header.kind = bytes[1];
    HeaderText text{bytes, 2};
    const bool bitmap = header.kind == '1' || header.kind == '4';
    if (!text.field(INT_MAX, header.width) || !text.field(INT_MAX, header.height) ||
        (!bitmap && !text.field(largestmaxval, header.maxval)))
        return false;
    if (bitmap)
        header.maxval = 1;
    // The header must end within the bytes given: a field cut at their end
    // might go on in the file.
    if (text.ended() && bytes.size() >= blockbytes)
        return false;
    header.rasterstart = text.at;
    return header.width > 0 && header.height > 0 && header.maxval > 0;
}

DecodedPicture::DecodedPicture(DecodedPicture&& other) noexcept { *this = std::move(other); }

DecodedPicture& DecodedPicture::operator=(DecodedPicture&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        width_ = other.width_;
        height_ = other.height_;
        buffer_ = std::move(other.buffer_);
        start_ = other.start_;
        end_ = other.end_;
    }
    return *this;
}

DecodedPicture::~DecodedPicture()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool DecodedPicture::refill()
{
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    while (end_ < buffer_.size()) {
        const ssize_t count = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0;
        end_ += static_cast<std::size_t>(count);
    }
    return true;
}

bool DecodedPicture::open(const std::string& path, const PictureSize& asked, std::string& message)
{
    *this = DecodedPicture{};
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode)) {
        message = "filmscan wrote no picture";
        return false;
    }
    buffer_.resize(blockbytes);
    PnmHeader header;
    if (!refill() || !readpnmheader({reinterpret_cast<const char*>(buffer_.data()), end_}, header)) {
        message = "filmscan wrote no readable picture";
        return false;
    }
    if (header.kind != '6' || header.maxval != 255) {
        message = "filmscan wrote no raw PPM of 8-bit samples";
        return false;
    }
    const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    if (!fitsasked(asked, width, height)) {
        message = "filmscan wrote a picture of " + sizetext(width, height) + ", not of " +
                  sizetext(asked.width, asked.height) + " as asked";
        return false;
    }
    if (static_cast<long long>(status.st_size) - static_cast<long long>(header.rasterstart) <
        3LL * width * height) {
        message = "filmscan's picture is cut short";
        return false;
    }
    width_ = width;
    height_ = height;
    start_ = header.rasterstart;
    // A row larger than a block gets a buffer of its size.
    buffer_.resize(std::max(blockbytes, 3 * static_cast<std::size_t>(width)));
    return true;
}

bool DecodedPicture::readrow(std::uint8_t* samples)
{
    const std::size_t rowbytes = 3 * static_cast<std::size_t>(width_);
    if (fd_ < 0 || (end_ - start_ < rowbytes && !refill()) || end_ - start_ < rowbytes)
        return false;
    std::memcpy(samples, buffer_.data() + start_, rowbytes);
    start_ += rowbytes;
    return true;
}

}  // namespace filmarchive
