// Memory in proportion to the input: what each header announced, whether the
// input really holds the data that the rows a program allocates for it
// stand for, and the bytes read ahead from a pipe to find out.
#include "internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace lumora {
int readaheadpending = 0;
}  // namespace lumora

namespace {

// An image whose header has been read. A program reads at most a few at
// once (planemerge sixteen); past that the oldest is forgotten.
struct Image {
    std::FILE* stream = nullptr;
    std::uint64_t raster = 0;        // bytes of the raster in the file (plain: the least)
    std::uint64_t factor = 16;       // bytes in memory a byte of input may justify
    std::uint64_t shown = 0;         // bytes after the header known to be there
    bool regular = false;            // a regular file: `shown` is all there is
    bool rowsstarted = false;        // the row readers have begun
    unsigned char* ahead = nullptr;  // bytes read ahead, not yet taken
    std::size_t aheadsize = 0;
    std::size_t aheadposition = 0;
};
constexpr int maximages = 16;
Image images[maximages];
int imagecount = 0;

Image* findimage(std::FILE* stream)
{
    for (int index = imagecount - 1; index >= 0; --index)
        if (images[index].stream == stream)
            return &images[index];
    return nullptr;
}

void dropahead(Image* image)
{
    if (image->ahead)
        --lumora::readaheadpending;
    std::free(image->ahead);
    image->ahead = nullptr;
    image->aheadsize = image->aheadposition = 0;
}

void dropimage(int index)
{
    dropahead(&images[index]);
    std::copy(images + index + 1, images + imagecount, images + index);
    images[--imagecount] = Image{};
}

[[noreturn]] void inputshort(std::FILE* stream)
{
    if (std::ferror(stream))
        pm_error("error reading the image data: %s", std::strerror(errno));
    pm_error("unexpected end of file in the image data");
}

// Reads ahead until `need` bytes after the header are held, or ends the run.
void readahead(Image* image, std::uint64_t need)
{
    std::size_t capacity = image->aheadsize;
    const std::size_t chunk = std::size_t{1} << 16;
    while (image->shown < need) {
        if (image->aheadsize == capacity) {
            capacity = std::min<std::uint64_t>(need, std::max(2 * capacity, chunk));
            void* grown = std::realloc(image->ahead, capacity);
            if (!grown)
                pm_error("out of memory reading the image");
            if (!image->ahead)
                ++lumora::readaheadpending;
            image->ahead = static_cast<unsigned char*>(grown);
        }
        const std::size_t got = std::fread(image->ahead + image->aheadsize, 1,
                                           capacity - image->aheadsize, image->stream);
        if (got == 0)
            inputshort(image->stream);
        image->aheadsize += got;
        image->shown += got;
    }
}

}  // namespace

namespace lumora {

void announceimage(std::FILE* stream, int format, int cols, int rows, int depth,
                   std::uint32_t maxval)
{
    forgetimage(stream);
    if (imagecount == maximages)
        dropimage(0);
    Image image;
    image.stream = stream;
    const int family = pnm_formattype(format);
    const bool plain = format == PBM_FORMAT || format == PGM_FORMAT || format == PPM_FORMAT;
    const auto columns = static_cast<std::uint64_t>(cols);
    const auto samples = columns * static_cast<std::uint64_t>(depth);
    // A plain raster takes at least a digit per sample and a separator
    // between samples (PBM digits need none).
    const std::uint64_t rowbytes = family == PBM_FORMAT ? (plain ? columns : (columns + 7) / 8)
                                   : plain              ? 2 * samples - 1
                                                        : samples * bytespersample(maxval);
    if (!multiply(rowbytes, static_cast<std::uint64_t>(rows), &image.raster))
        image.raster = UINT64_MAX;
    image.factor = family == PBM_FORMAT ? 8 : 16;
    struct stat status;
    const int descriptor = fileno(stream);
    if (descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        const off_t position = ftello(stream);
        if (position >= 0) {
            image.regular = true;
            image.shown = status.st_size > position
                              ? static_cast<std::uint64_t>(status.st_size - position)
                              : 0;
        }
    }
    images[imagecount++] = image;
}

void checkrowmemory(std::uint64_t livebytes, std::FILE* stream)
{
    Image* image = stream ? findimage(stream) : nullptr;
    if (!image && imagecount > 0)
        image = &images[imagecount - 1];
    if (!image)
        return;
    const std::uint64_t need =
        std::min(image->raster, (livebytes - freememory + image->factor - 1) / image->factor);
    if (need <= image->shown)
        return;
    // Rows allocated while the raster is being read stand for data already read.
    if (image->regular || image->rowsstarted) {
        if (image->regular)
            pm_error("unexpected end of file in the image data");
        return;
    }
    readahead(image, need);
}

void startrows(std::FILE* stream)
{
    if (imagecount > 0 && images[imagecount - 1].stream == stream) [[likely]] {
        images[imagecount - 1].rowsstarted = true;
        return;
    }
    if (Image* image = findimage(stream))
        image->rowsstarted = true;
}

void forgetimage(std::FILE* stream)
{
    for (int index = imagecount - 1; index >= 0; --index)
        if (images[index].stream == stream)
            dropimage(index);
}

std::size_t takereadahead(std::FILE* stream, unsigned char* buffer, std::size_t size)
{
    Image* image = findimage(stream);
    if (!image || !image->ahead)
        return 0;
    const std::size_t taken = std::min(size, image->aheadsize - image->aheadposition);
    std::memcpy(buffer, image->ahead + image->aheadposition, taken);
    image->aheadposition += taken;
    if (image->aheadposition == image->aheadsize)
        dropahead(image);
    return taken;
}

bool putbackreadahead(std::FILE* stream)
{
    Image* image = findimage(stream);
    if (!image || !image->ahead || image->aheadposition == 0)
        return false;
    --image->aheadposition;
    return true;
}

}  // namespace lumora
