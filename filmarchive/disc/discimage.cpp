// Opening an image: its volume descriptor read, and libarchive set on it.
#include "discimage.h"

#include "text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace filmarchive {

namespace {

// The primary volume descriptor sits in sector 16 of 2048-byte sectors, at byte 32768.
constexpr std::uint64_t descriptoroffset = 16 * 2048;  // the primary volume descriptor
constexpr std::size_t descriptorsize = 2048;

std::uint32_t littleendian(const unsigned char* bytes, int size)
{
    // The value is built from the last byte down; e.g. bytes {0x00, 0x08} with size 2 give 0x0800,
    // which is 2048.
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    return value;
}

}  // namespace

// The reader is kept behind a unique_ptr, so the address given to libarchive as callback data
// stays valid when the handle is moved out.
std::optional<ImageHandle> openimage(const std::string& path, std::shared_ptr<const RawImage> raw)
{
    ImageHandle handle;
    ImageReader& image = *handle.image;
    if (raw) {
        image.raw = std::move(raw);
        // A raw image's size is its count of sectors times the user bytes of each.
        image.actual = image.raw->sectors() * sectorusersize;
    } else {
        image.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status {};
        if (image.fd < 0 || ::fstat(image.fd, &status) != 0 || !S_ISREG(status.st_mode))
            return std::nullopt;
        image.actual = static_cast<std::uint64_t>(status.st_size);
    }
    unsigned char descriptor[descriptorsize];
    // Only a descriptor of type 1 with "CD001" is read for size and label. Otherwise `declared`
    // stays 0 and libarchive still decides whether this is an image.
    if (image.readat(descriptoroffset, descriptor, sizeof descriptor) ==
            static_cast<ssize_t>(sizeof descriptor) &&
        descriptor[0] == 1 && std::memcmp(descriptor + 1, "CD001", 5) == 0) {
        // The little-endian halves of the volume's block count and block size.
        const std::uint64_t blocks = littleendian(descriptor + 80, 4);
        const std::uint64_t blocksize = littleendian(descriptor + 128, 2);
        if (blocksize == 512 || blocksize == 1024 || blocksize == 2048)
            image.declared = blocks * blocksize;
        std::string label(reinterpret_cast<const char*>(descriptor + 40), 32);
        // Trailing spaces and zero bytes are cut, so an all-blank label becomes empty.
        while (!label.empty() && (label.back() == ' ' || label.back() == '\0'))
            label.pop_back();
        handle.label = utf8text(label);
    }
    handle.reader.reset(archive_read_new());
    archive_read_support_format_iso9660(handle.reader.get());
    archive_read_set_callback_data(handle.reader.get(), &image);
    archive_read_set_read_callback(handle.reader.get(), ImageReader::read);
    archive_read_set_skip_callback(handle.reader.get(), ImageReader::skip);
    if (archive_read_open1(handle.reader.get()) != ARCHIVE_OK)
        return std::nullopt;
    return handle;
}

std::optional<ImageHandle> reopenimage(const std::string& path, std::string& message,
                                       std::shared_ptr<const RawImage> raw)
{
    std::optional<ImageHandle> handle = openimage(path, std::move(raw));
    if (!handle)
        message = utf8text(path) + ": cannot read the image";
    return handle;
}

bool nextentry(ImageHandle& handle, archive_entry*& entry)
{
    handle.status = archive_read_next_header(handle.reader.get(), &entry);
    // ARCHIVE_WARN still yields an entry. The saved status lets callers tell the listing's end
    // (ARCHIVE_EOF) from a failure.
    return handle.status == ARCHIVE_OK || handle.status == ARCHIVE_WARN;
}

}  // namespace filmarchive
