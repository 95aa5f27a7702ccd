// The picture files read back a row at a time: PNG through libspng's
// progressive decoding, TIFF through libtiff's scanlines.
#include "imageread.h"

#include <spng.h>
#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace filmarchive {

// Owns what one open file needs: the stdio stream used to read the first bytes (and kept for
// libspng), the spng context or the TIFF handle, and a byte buffer for one row. The deleters close
// and free each of them when the reader goes or when a member is reset.
struct PictureReader::State {
    std::string path;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, std::fclose};
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> png{nullptr, spng_ctx_free};
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff{nullptr, TIFFClose};
    std::vector<std::uint8_t> row;  // one row as the file's library gives it
    std::uint32_t next = 0;         // the row readrow gives next
};

namespace {

// Refuses empty pictures and any above largestpicturepixels. For example, 8192 x 8192 gives
// 67,108,864, exactly 64 << 20, and passes; one more row fails.
bool sizeallowed(std::uint32_t width, std::uint32_t height)
{
    const std::size_t pixels = std::size_t{width} * height;
    return pixels > 0 && pixels <= largestpicturepixels;
}

bool openpng(PictureReader::State& s, PictureShape& shape, std::string& message)
{
    s.png.reset(spng_ctx_new(0));
    spng_ihdr header{};
    // Every failure up to the header, a context that could not be made included, ends in the one
    // message built from spng_strerror.
    int status = !s.png ? SPNG_EMEM : spng_set_png_file(s.png.get(), s.file.get());
    if (!status)
        status = spng_get_ihdr(s.png.get(), &header);
    if (status) {
        message = s.path + ": " + spng_strerror(status);
        return false;
    }
    // Only plain truecolour without palette, grey or alpha is read, and only without interlacing,
    // because readrow hands out rows one at a time from top to bottom.
    if (header.color_type != SPNG_COLOR_TYPE_TRUECOLOR ||
        (header.bit_depth != 8 && header.bit_depth != 16) || header.interlace_method != 0 ||
        !sizeallowed(header.width, header.height)) {
        message = s.path + ": not 8- or 16-bit RGB of a size this program writes";
        return false;
    }
    shape = {static_cast<int>(header.width), static_cast<int>(header.height), header.bit_depth};
    // No output buffer is given: this only starts progressive decoding, and each row then comes
    // from spng_decode_row in readrow. SPNG_FMT_PNG keeps the file's own bit depth.
    status = spng_decode_image(s.png.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    if (status) {
        message = s.path + ": " + spng_strerror(status);
        return false;
    }
    return true;
}

bool opentiff(PictureReader::State& s, PictureShape& shape, std::string& message)
{
    // A function-local static runs its initializer once per process, so libtiff's warnings are
    // switched off at the first TIFF opened and stay off.
    static const bool warningsoff = (TIFFSetWarningHandler(nullptr), true);
    (void)warningsoff;
    // libtiff opens the file again by descriptor, so the stream that open used for the first bytes
    // is closed here.
    s.file.reset();
    const int fd = ::open(s.path.c_str(), O_RDONLY | O_CLOEXEC);
    s.tiff.reset(fd < 0 ? nullptr : TIFFFdOpen(fd, s.path.c_str(), "r"));
    // Only a descriptor that TIFFFdOpen did not take is closed here; one it took is closed by
    // TIFFClose together with the handle.
    if (fd >= 0 && !s.tiff)
        ::close(fd);
    TIFF* tiff = s.tiff.get();
    std::uint32_t width = 0, height = 0;
    std::uint16_t depth = 0, channels = 0, photometric = 0, planar = PLANARCONFIG_CONTIG;
    if (!tiff || !TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) ||
        !TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &depth) ||
        !TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels) ||
        !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) || TIFFIsTiled(tiff)) {
        message = s.path + ": not a TIFF file in strips";
        return false;
    }
    // The planar configuration may be absent from the file; the defaulted read then gives
    // libtiff's default.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if ((depth != 8 && depth != 16) || channels != 3 || photometric != PHOTOMETRIC_RGB ||
        planar != PLANARCONFIG_CONTIG || !sizeallowed(width, height) ||
        TIFFScanlineSize64(tiff) != std::uint64_t{width} * 3 * (depth / 8)) {
        message = s.path + ": not 8- or 16-bit RGB of a size this program writes";
        return false;
    }
    shape = {static_cast<int>(width), static_cast<int>(height), depth};
    return true;
}

}  // namespace

PictureReader::PictureReader() : state_(std::make_unique<State>()) {}

PictureReader::~PictureReader() = default;

bool PictureReader::open(const std::string& path, std::string& message)
{
    State& s = *state_;
    s.path = path;
    // The e asks glibc for close-on-exec, as O_CLOEXEC does in opentiff.
    s.file.reset(std::fopen(path.c_str(), "rbe"));
    unsigned char start[4] = {};
    // Four bytes tell the format; the stream then goes back to its start so that libspng reads the
    // signature too.
    if (!s.file || std::fread(start, 1, sizeof start, s.file.get()) != sizeof start ||
        std::fseek(s.file.get(), 0, SEEK_SET) != 0) {
        message = path + ": cannot be read";
        return false;
    }
    bool opened = false;
    // The first four bytes of the PNG signature, then TIFF's little-endian (II) and big-endian
    // (MM) headers.
    if (std::memcmp(start, "\x89PNG", 4) == 0)
        opened = openpng(s, shape_, message);
    else if (std::memcmp(start, "II*\0", 4) == 0 || std::memcmp(start, "MM\0*", 4) == 0)
        opened = opentiff(s, shape_, message);
    else
        message = path + ": neither PNG nor TIFF";
    if (!opened)
        return false;
    // One row in the file's byte layout, e.g. 1000 pixels at 16 bits make 6000 bytes; readrow
    // passes this size to libspng and libtiff.
    s.row.resize(std::size_t(shape_.width) * 3 * std::size_t(shape_.depth / 8));
    return true;
}

bool PictureReader::readrow(std::uint16_t* samples, std::string& message)
{
    State& s = *state_;
    // Refused before any successful open and after height rows have been given.
    if ((!s.png && !s.tiff) || s.next >= static_cast<std::uint32_t>(shape_.height)) {
        message = s.path + ": no more rows";
        return false;
    }
    if (s.png) {
        // libspng gives 16-bit samples in this machine's byte order.
        void* out = shape_.depth == 8 ? static_cast<void*>(s.row.data()) : samples;
        const int status = spng_decode_row(s.png.get(), out, s.row.size());
        // libspng returns SPNG_EOI when it decodes the last row, and that row is still good.
        if (status != 0 && status != SPNG_EOI) {
            message = s.path + ": " + spng_strerror(status);
            return false;
        }
    } else {
        // The row number is s.next, so scanlines are asked for in order; libtiff returns 1 on
        // success.
        if (TIFFReadScanline(s.tiff.get(), s.row.data(), s.next, 0) != 1) {
            message = s.path + ": cannot read row " + std::to_string(s.next);
            return false;
        }
        // libtiff gives 16-bit samples in this machine's byte order, so the bytes are copied as
        // they are.
        if (shape_.depth == 16)
            std::memcpy(samples, s.row.data(), s.row.size());
    }
    if (shape_.depth == 8)
        std::copy(s.row.begin(), s.row.end(), samples);
    ++s.next;
    return true;
}

// Allocates the whole picture, width x 3 x height samples, and fills it row by row. A failed row
// returns with image partly filled.
bool readimage(const std::string& path, RgbImage& image, std::string& message)
{
    PictureReader reader;
    if (!reader.open(path, message))
        return false;
    const PictureShape& shape = reader.shape();
    // Assigning the aggregate also clears any samples that image already held.
    image = {shape.width, shape.height, shape.depth, {}};
    const std::size_t rowsamples = std::size_t(shape.width) * 3;
    image.samples.resize(rowsamples * std::size_t(shape.height));
    for (int y = 0; y < shape.height; ++y)
        if (!reader.readrow(image.samples.data() + rowsamples * std::size_t(y), message))
            return false;
    return true;
}

}  // namespace filmarchive
