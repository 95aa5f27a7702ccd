// Access copies as JPEG files, written straight into the file and hashed
// as libjpeg gives its bytes.
#include "access.h"

#include "digest.h"
#include "exif.h"
#include "iccprofile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace filmarchive {

namespace {

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the call into libjpeg, whose frame holds nothing that
// needs destroying.
struct JpegError {
    // The manager comes first, so libjpeg's err pointer is also this JpegError's address, which
    // jpegfailed's cast relies on.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// The message is formatted before the jump, so the caller can read it from error.message.
void jpegfailed(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// The APP1 segment of XMP: its namespace, a zero byte, the packet.
constexpr char xmpsignature[] = "http://ns.adobe.com/xap/1.0/";
// A segment's length field is at most 65535 and counts its own two bytes, which leaves 65533 for
// the data.
constexpr std::size_t largestsegment = 65533;  // a marker's length field counts itself

// Where libjpeg's bytes go: a buffer written to the file and hashed each
// time it fills.
constexpr std::size_t outputbuffer = 64 * 1024;
struct FileDestination {
    jpeg_destination_mgr manager;  // first, so that libjpeg's pointer is this one's
    std::FILE* file = nullptr;
    RunningDigest* hash = nullptr;
    bool failed = false;  // a write or the hash failed; the file is worthless
    JOCTET buffer[outputbuffer];
};

// The bytes are hashed and written in the order libjpeg produced them; failed only ever becomes
// true, and the buffer is offered again in full.
void flushdestination(FileDestination& out, std::size_t count)
{
    out.hash->add(out.buffer, count);
    if (std::fwrite(out.buffer, 1, count, out.file) != count || !out.hash->good())
        out.failed = true;
    out.manager.next_output_byte = out.buffer;
    out.manager.free_in_buffer = outputbuffer;
}

void startdestination(j_compress_ptr info)
{
    auto* out = reinterpret_cast<FileDestination*>(info->dest);
    out->manager.next_output_byte = out->buffer;
    out->manager.free_in_buffer = outputbuffer;
}

// libjpeg calls this when the buffer is full; the whole buffer is flushed, and TRUE tells libjpeg
// not to suspend.
boolean emptydestination(j_compress_ptr info)
{
    flushdestination(*reinterpret_cast<FileDestination*>(info->dest), outputbuffer);
    return TRUE;
}

// Only the filled part is flushed: with 1000 bytes still free, 65536 - 1000 = 64536 are written.
void enddestination(j_compress_ptr info)
{
    auto* out = reinterpret_cast<FileDestination*>(info->dest);
    flushdestination(*out, outputbuffer - out->manager.free_in_buffer);
}

}  // namespace

// The destructor's body runs before the members are destroyed, so the compressor is destroyed
// before the file is closed.
struct AccessWriter::State {
    JpegError error{};
    jpeg_compress_struct info{};
    FileDestination destination;
    RunningDigest hash;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, std::fclose};
    std::unique_ptr<SrgbRows> rows;
    std::string path;
    bool created = false;  // the compressor exists and must be destroyed
    bool started = false;  // jpeg_start_compress returned
    ~State()
    {
        if (created)
            jpeg_destroy_compress(&info);
    }
};

namespace {

// The calls into libjpeg, each in a frame of its own for the jump back.
bool startjpeg(jpeg_compress_struct& info, JpegError& error, FileDestination& destination,
               int width, int height, int quality, std::optional<double> pixelsperinch,
               const std::vector<std::string>& app1)
{
    // setjmp returns nonzero when jpegfailed jumps back; each call into libjpeg sets its own jump,
    // so the jump always lands in a frame that is still live.
    if (setjmp(error.jump))
        return false;
    info.dest = &destination.manager;
    destination.manager.init_destination = startdestination;
    destination.manager.empty_output_buffer = emptydestination;
    destination.manager.term_destination = enddestination;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space is set first.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // JFIF's density is whole dots per inch (the EXIF block has them exact).
    if (pixelsperinch) {
        const auto density =
            static_cast<UINT16>(std::clamp(std::lround(*pixelsperinch), 1L, 65535L));
        info.density_unit = 1;
        info.X_density = density;
        info.Y_density = density;
    }
    // Optimised Huffman coding is used only for pictures of up to optimisedpixels pixels.
    info.optimize_coding =
        std::size_t(width) * std::size_t(height) <= optimisedpixels ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    // Markers must be written after jpeg_start_compress and before the first scanline.
    for (const std::string& segment : app1)
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(segment.data()),
                          static_cast<unsigned>(segment.size()));
    // The sRGB profile is embedded because the rows are given to the encoder in sRGB.
    const std::vector<std::uint8_t>& icc = iccprofile(Encoding::Srgb);
    jpeg_write_icc_profile(&info, icc.data(), static_cast<unsigned>(icc.size()));
    return true;
}

bool writejpegrow(jpeg_compress_struct& info, JpegError& error, const std::uint8_t* row)
{
    if (setjmp(error.jump))
        return false;
    // libjpeg's row type is not const; the row is only read.
    JSAMPROW rows[] = {const_cast<JSAMPROW>(row)};
    jpeg_write_scanlines(&info, rows, 1);
    return true;
}

bool finishjpeg(jpeg_compress_struct& info, JpegError& error)
{
    if (setjmp(error.jump))
        return false;
    jpeg_finish_compress(&info);
    return true;
}

}  // namespace

AccessWriter::AccessWriter() : state_(std::make_unique<State>()) {}

AccessWriter::~AccessWriter() = default;

bool AccessWriter::begin(const std::string& path, const PictureShape& shape, Encoding encoding,
                         const AccessOptions& options, const EmbeddedText& text,
                         std::string& message)
{
    State& s = *state_;
    if (shape.width <= 0 || shape.height <= 0 || (shape.depth != 8 && shape.depth != 16)) {
        message = "the picture's size and depth cannot be copied";
        return false;
    }
    if (options.quality < smallestquality || options.quality > largestquality ||
        options.longedge < 0) {
        message = "JPEG quality must be 1 to 100 and the long edge 0 or more";
        return false;
    }
    int width = 0, height = 0;
    // The output size follows from the long edge, and the 65500-pixel limit is checked on that
    // output size.
    accesssize(shape.width, shape.height, options.longedge, width, height);
    if (width > largestjpegedge || height > largestjpegedge) {
        message = "a JPEG file holds at most 65500 pixels a side";
        return false;
    }
    // EXIF first, as EXIF readers expect it next to the start; then XMP.
    const std::optional<double> inch = pixelsperinch(text, width, height);
    const std::vector<std::uint8_t> exif = exifsegment(text, Encoding::Srgb, inch, width, height);
    std::vector<std::string> app1 = {std::string(exif.begin(), exif.end()),
                                     std::string(xmpsignature, sizeof xmpsignature) +  // its zero
                                         xmppacket(text, "image/jpeg")};
    // An empty EXIF block is refused even though its segment was already built into app1.
    if (exif.empty()) {
        message = "the EXIF block cannot be made";
        return false;
    }
    for (const std::string& segment : app1)
        if (segment.size() > largestsegment) {
            message = "the EXIF block or XMP packet is too long for a JPEG APP1 segment";
            return false;
        }
    s.path = path;
    // The "e" mode is the glibc extension for close-on-exec.
    s.file.reset(std::fopen(path.c_str(), "wbe"));
    if (!s.file || !s.hash.good()) {
        message = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    s.destination.file = s.file.get();
    s.destination.hash = &s.hash;
    s.info.err = jpeg_std_error(&s.error.manager);
    // libjpeg's default error_exit ends the process; this one jumps back instead.
    s.error.manager.error_exit = jpegfailed;
    jpeg_create_compress(&s.info);
    // Set as soon as the compressor exists, so ~State destroys it even when starting fails.
    s.created = true;
    if (!startjpeg(s.info, s.error, s.destination, width, height, options.quality, inch, app1)) {
        message = std::string("JPEG encoder: ") + s.error.message;
        return false;
    }
    s.started = true;
    // The row converter is built only after a successful start, so row() can use it once started
    // is set.
    s.rows = std::make_unique<SrgbRows>(shape, encoding, options.longedge);
    return true;
}

bool AccessWriter::row(const std::uint16_t* samples, std::string& message)
{
    State& s = *state_;
    if (!s.started) {
        message = "the JPEG file is not begun";
        return false;
    }
    // A null result means no output row is ready yet, and nothing goes to the encoder.
    const std::uint8_t* out = s.rows->add(samples);
    if (out && !writejpegrow(s.info, s.error, out)) {
        message = std::string("JPEG encoder: ") + s.error.message;
        return false;
    }
    // Flushes happen inside libjpeg's calls, so a failed write shows up here after the row that
    // caused it.
    if (s.destination.failed) {
        message = "cannot write " + s.path;
        return false;
    }
    return true;
}

bool AccessWriter::finish(std::string& digest, std::string& message)
{
    State& s = *state_;
    digest.clear();
    // Every output row must have reached the encoder: next_scanline counts the rows written so
    // far.
    if (!s.started || s.info.next_scanline < s.info.image_height) {
        message = "the picture's rows ran out before its access copy was made";
        return false;
    }
    if (!finishjpeg(s.info, s.error)) {
        message = std::string("JPEG encoder: ") + s.error.message;
        return false;
    }
    // started is cleared first, so a later row() is refused.
    s.started = false;
    // The file is released before it is closed, so the unique_ptr will not close it a second time.
    const bool closed = std::fclose(s.file.release()) == 0;
    digest = s.hash.finish();
    if (s.destination.failed || !closed || digest.empty()) {
        digest.clear();
        message = "cannot write " + s.path;
        return false;
    }
    return true;
}

bool writeaccess(const std::string& path, const RgbImage& image, Encoding encoding,
                 const AccessOptions& options, const EmbeddedText& text, std::string& digest,
                 std::string& message)
{
    digest.clear();
    // Negative sides count as 0, so the product cannot wrap; begin then rejects the size.
    const std::size_t pixels = static_cast<std::size_t>(std::max(image.width, 0)) *
                               static_cast<std::size_t>(std::max(image.height, 0));
    if (image.samples.size() != pixels * 3) {
        message = "the picture's size, depth and samples do not agree";
        return false;
    }
    AccessWriter writer;
    if (!writer.begin(path, {image.width, image.height, image.depth}, encoding, options, text,
                      message))
        return false;
    // Each row holds width * 3 samples, one red, green and blue sample per pixel.
    const std::size_t rowsamples = static_cast<std::size_t>(image.width) * 3;
    for (int y = 0; y < image.height; ++y)
        if (!writer.row(image.samples.data() + rowsamples * std::size_t(y), message))
            return false;
    return writer.finish(digest, message);
}

}  // namespace filmarchive
