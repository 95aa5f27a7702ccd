// An ISO 9660 image (an ISO file, or the checked user data of a raw image)
// read through libarchive, padded with zero bytes up to
// the size its volume descriptor declares, so that a cut image still lists
// every entry whose directory lies before the cut. Shared by the disc's
// listing and extraction (disc.cpp) and the reading of its files whole
// (discread.cpp); no other part uses it.
#pragma once

#include "rawimage.h"

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace filmarchive {

// The image file as libarchive reads it; `position` tells how far the
// reader had to go. A raw image gives its user data through `raw`.
struct ImageReader {
    int fd = -1;
    std::shared_ptr<const RawImage> raw;
    std::uint64_t actual = 0;
    std::uint64_t declared = 0;
    std::uint64_t position = 0;
    std::vector<char> buffer = std::vector<char>(1 << 16);

    ~ImageReader()
    {
        if (fd >= 0)
            ::close(fd);
    }
    std::uint64_t end() const { return std::max(actual, declared); }

    ssize_t readat(std::uint64_t offset, void* out, std::size_t count) const
    {
        if (raw)
            return static_cast<ssize_t>(
                raw->read(offset, static_cast<std::uint8_t*>(out), count));
        ssize_t got = 0;
        while ((got = ::pread(fd, out, count, static_cast<off_t>(offset))) < 0 && errno == EINTR) {
        }
        return got;
    }

    static la_ssize_t read(archive* reader, void* data, const void** block)
    {
        auto& image = *static_cast<ImageReader*>(data);
        *block = image.buffer.data();
        if (image.position >= image.end())
            return 0;
        std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>(image.buffer.size(), image.end() - image.position));
        if (image.position < image.actual) {
            count = static_cast<std::size_t>(
                std::min<std::uint64_t>(count, image.actual - image.position));
            const ssize_t got = image.readat(image.position, image.buffer.data(), count);
            if (got < 0) {
                archive_set_error(reader, errno, "read error at byte %llu",
                                  static_cast<unsigned long long>(image.position));
                return -1;
            }
            if (got == 0) {  // shorter than it was: the rest is padding
                image.actual = image.position;
                return read(reader, data, block);
            }
            count = static_cast<std::size_t>(got);
        } else {
            std::fill_n(image.buffer.begin(), count, '\0');
        }
        image.position += count;
        return static_cast<la_ssize_t>(count);
    }
    static la_int64_t skip(archive*, void* data, la_int64_t request)
    {
        auto& image = *static_cast<ImageReader*>(data);
        const auto step =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<la_int64_t>(request, 0)),
                                    image.end() - std::min(image.position, image.end()));
        image.position += step;
        return static_cast<la_int64_t>(step);
    }
};

struct ImageHandle {
    std::unique_ptr<ImageReader> image = std::make_unique<ImageReader>();
    std::unique_ptr<archive, int (*)(archive*)> reader{nullptr, archive_read_free};
    std::string label;
    int status = ARCHIVE_OK;  // of the last step through its listing (ARCHIVE_EOF at its end)
};

// Opens an image: its size, what its primary volume descriptor declares
// (size and label), and a reader over it; empty when it is not an image.
// With `raw` the image is its user data.
std::optional<ImageHandle> openimage(const std::string& path,
                                     std::shared_ptr<const RawImage> raw = nullptr);

// The same for an image the disc was listed from, to read its files: the
// message names it when it cannot be read any more.
std::optional<ImageHandle> reopenimage(const std::string& path, std::string& message,
                                       std::shared_ptr<const RawImage> raw = nullptr);

// The image's next entry, in the order of its listing; false at the end or
// where it cannot be read further (its status tells which).
bool nextentry(ImageHandle& handle, archive_entry*& entry);

}  // namespace filmarchive
