// 8-bit sRGB copies of archive pictures, and their JPEG encoding.
#include "access.h"

#include "bag.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>

namespace filmarchive {

namespace {

// Every output sample from linear light goes through a table with a knot at
// every 1/65535: within a twentieth of an 8-bit step of the exact value.
constexpr int linearsteps = 65535;

// Which source pixels one output pixel of an axis covers, and how much of
// each. Output i covers [i n / m, (i + 1) n / m) of n source pixels; counted
// in m-ths of a pixel every overlap is a whole number and the weights of an
// output pixel add up to exactly n.
struct AxisTaps {
    std::vector<int> first;      // first source pixel of each output pixel
    std::vector<int> count;      // how many
    std::vector<int> start;      // where its weights begin in `weights`
    std::vector<float> weights;  // overlap / n
};

AxisTaps axistaps(int n, int m)
{
    AxisTaps taps;
    const auto size = static_cast<std::size_t>(m);
    taps.first.resize(size);
    taps.count.resize(size);
    taps.start.resize(size);
    const std::int64_t scale = n;
    for (int i = 0; i < m; ++i) {
        const std::int64_t from = std::int64_t{i} * n, to = from + n;  // in m-ths
        const int first = static_cast<int>(from / m);
        const int last = static_cast<int>((to - 1) / m);
        const auto at = static_cast<std::size_t>(i);
        taps.first[at] = first;
        taps.count[at] = last - first + 1;
        taps.start[at] = static_cast<int>(taps.weights.size());
        for (int j = first; j <= last; ++j) {
            const std::int64_t overlap =
                std::min(to, std::int64_t{j + 1} * m) - std::max(from, std::int64_t{j} * m);
            taps.weights.push_back(static_cast<float>(static_cast<double>(overlap) / scale));
        }
    }
    return taps;
}

// The tables below have an entry for every 16-bit sample; with 8 bits those
// above 255 count as 255.
constexpr std::size_t tablesize = 65536;

// Linear light of every possible input sample.
std::vector<float> lineartable(int depth, Encoding encoding)
{
    const int largest = depth == 8 ? 255 : 65535;
    std::vector<float> table(tablesize);
    for (int v = 0; v < int{tablesize}; ++v) {
        const double encoded = std::min(v, largest) / double(largest);
        table[static_cast<std::size_t>(v)] =
            static_cast<float>(encoding == Encoding::Srgb ? srgblinear(encoded) : encoded);
    }
    return table;
}

// The 8-bit sRGB sample of every possible input sample: an sRGB input is
// only rescaled, a linear one goes through the sRGB transfer.
std::vector<std::uint8_t> directtable(int depth, Encoding encoding)
{
    const int largest = depth == 8 ? 255 : 65535;
    std::vector<std::uint8_t> table(tablesize);
    for (int v = 0; v < int{tablesize}; ++v) {
        const double fraction = std::min(v, largest) / double(largest);
        const double encoded = encoding == Encoding::Srgb ? fraction : srgbtransfer(fraction);
        table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(255 * encoded + 0.5);
    }
    return table;
}

std::vector<std::uint8_t> encodetable()
{
    std::vector<std::uint8_t> table(linearsteps + 1);
    for (int v = 0; v <= linearsteps; ++v)
        table[static_cast<std::size_t>(v)] =
            static_cast<std::uint8_t>(255 * srgbtransfer(v / double(linearsteps)) + 0.5);
    return table;
}

// The tables of every depth and encoding, made once: every picture of a
// run (its thumbnail, its access copy) uses the same ones.
template <typename Table>
const Table& cached(int depth, Encoding encoding, Table (*make)(int, Encoding))
{
    static const std::array<Table, 4> tables = {make(8, Encoding::Srgb), make(8, Encoding::Linear),
                                                make(16, Encoding::Srgb),
                                                make(16, Encoding::Linear)};
    return tables[(depth == 16 ? 2 : 0) + (encoding == Encoding::Linear ? 1 : 0)];
}

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to compress(), whose locals are all trivially destructible.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegfailed(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// The APP1 segment of XMP: its namespace, a zero byte, the packet.
constexpr char xmpsignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr std::size_t largestsegment = 65533;  // a marker's length field counts itself

bool compress(jpeg_compress_struct& info, JpegError& error, const RgbImage& image,
              const std::uint8_t* rgb, int quality, const std::string& app1,
              const std::vector<std::uint8_t>& icc, unsigned char** buffer, unsigned long* size)
{
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegfailed;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.optimize_coding = TRUE;
    jpeg_start_compress(&info, TRUE);
    if (!app1.empty())
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                          static_cast<unsigned>(app1.size()));
    jpeg_write_icc_profile(&info, icc.data(), static_cast<unsigned>(icc.size()));
    const std::size_t rowbytes = static_cast<std::size_t>(image.width) * 3;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + info.next_scanline * rowbytes);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

void accesssize(int width, int height, int longedge, int& outwidth, int& outheight)
{
    outwidth = width;
    outheight = height;
    const int longest = std::max(width, height);
    if (longedge <= 0 || longest <= longedge)
        return;
    const auto scaled = [&](int edge) {
        return std::max(1, static_cast<int>(std::lround(double(edge) * longedge / longest)));
    };
    outwidth = width == longest ? longedge : scaled(width);
    outheight = width == longest ? scaled(height) : longedge;
}

RgbImage srgbcopy(const RgbImage& image, Encoding encoding, int longedge)
{
    RgbImage out;
    out.depth = 8;
    accesssize(image.width, image.height, longedge, out.width, out.height);
    const std::size_t outrow = static_cast<std::size_t>(out.width) * 3;
    out.samples.resize(outrow * static_cast<std::size_t>(out.height));
    if (out.width == image.width && out.height == image.height) {
        const std::vector<std::uint8_t>& table = cached(image.depth, encoding, directtable);
        std::transform(image.samples.begin(), image.samples.end(), out.samples.begin(),
                       [&](std::uint16_t v) { return table[v]; });
        return out;
    }

    const std::vector<float>& linear = cached(image.depth, encoding, lineartable);
    static const std::vector<std::uint8_t> encode = encodetable();
    const AxisTaps across = axistaps(image.width, out.width);
    const AxisTaps down = axistaps(image.height, out.height);
    const std::size_t inrow = static_cast<std::size_t>(image.width) * 3;
    // One source row averaged across, in linear light; the last one is kept,
    // as the rows at the border of two output rows are used by both.
    std::vector<float> row(outrow), sum(outrow);
    int rowmade = -1;
    for (int y = 0; y < out.height; ++y) {
        std::fill(sum.begin(), sum.end(), 0.0f);
        const auto yat = static_cast<std::size_t>(y);
        for (int k = 0; k < down.count[yat]; ++k) {
            const int source = down.first[yat] + k;
            if (source != rowmade) {
                const std::uint16_t* in = image.samples.data() + inrow * std::size_t(source);
                for (std::size_t x = 0; x < static_cast<std::size_t>(out.width); ++x) {
                    float r = 0, g = 0, b = 0;
                    const float* weight = across.weights.data() + across.start[x];
                    const std::uint16_t* pixel = in + 3 * std::size_t(across.first[x]);
                    for (int t = 0; t < across.count[x]; ++t, pixel += 3) {
                        r += weight[t] * linear[pixel[0]];
                        g += weight[t] * linear[pixel[1]];
                        b += weight[t] * linear[pixel[2]];
                    }
                    row[3 * x] = r, row[3 * x + 1] = g, row[3 * x + 2] = b;
                }
                rowmade = source;
            }
            const float weight = down.weights[static_cast<std::size_t>(down.start[yat] + k)];
            for (std::size_t i = 0; i < outrow; ++i)
                sum[i] += weight * row[i];
        }
        std::uint16_t* target = out.samples.data() + outrow * yat;
        for (std::size_t i = 0; i < outrow; ++i) {
            const float clamped = std::clamp(sum[i], 0.0f, 1.0f);
            target[i] = encode[static_cast<std::size_t>(clamped * linearsteps + 0.5f)];
        }
    }
    return out;
}

bool encodejpeg(const RgbImage& image, int quality, const std::string& xmp,
                std::vector<std::uint8_t>& bytes, std::string& message)
{
    if (image.depth != 8 || image.width <= 0 || image.height <= 0 ||
        image.width > largestjpegedge || image.height > largestjpegedge ||
        image.samples.size() != std::size_t(image.width) * std::size_t(image.height) * 3) {
        message = "the JPEG encoder takes 8-bit pictures of at most 65500 pixels a side";
        return false;
    }
    std::string app1;
    if (!xmp.empty()) {
        app1.assign(xmpsignature, sizeof xmpsignature);  // with its zero byte
        app1 += xmp;
        if (app1.size() > largestsegment) {
            message = "the XMP packet is too long for a JPEG APP1 segment";
            return false;
        }
    }
    std::vector<std::uint8_t> rgb(image.samples.size());
    std::transform(image.samples.begin(), image.samples.end(), rgb.begin(), [](std::uint16_t v) {
        return static_cast<std::uint8_t>(std::min<int>(v, 255));
    });
    jpeg_compress_struct info{};
    JpegError error{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool encoded = compress(info, error, image, rgb.data(), quality, app1,
                                  iccprofile(Encoding::Srgb), &buffer, &size);
    const std::unique_ptr<unsigned char, void (*)(void*)> owned(buffer, std::free);
    if (!encoded) {
        message = std::string("JPEG encoder: ") + error.message;
        return false;
    }
    bytes.assign(buffer, buffer + size);
    return true;
}

bool writeaccess(const std::string& path, const RgbImage& image, Encoding encoding,
                 const AccessOptions& options, const EmbeddedText& text, std::string& digest,
                 std::string& message)
{
    digest.clear();
    const std::size_t pixels = static_cast<std::size_t>(std::max(image.width, 0)) *
                               static_cast<std::size_t>(std::max(image.height, 0));
    if (image.width <= 0 || image.height <= 0 || (image.depth != 8 && image.depth != 16) ||
        image.samples.size() / 3 != pixels || image.samples.size() % 3 != 0) {
        message = "the picture's size, depth and samples do not agree";
        return false;
    }
    if (options.quality < smallestquality || options.quality > largestquality ||
        options.longedge < 0) {
        message = "JPEG quality must be 1 to 100 and the long edge 0 or more";
        return false;
    }
    int width = 0, height = 0;
    accesssize(image.width, image.height, options.longedge, width, height);
    if (width > largestjpegedge || height > largestjpegedge) {
        message = "a JPEG file holds at most 65500 pixels a side";
        return false;
    }
    std::vector<std::uint8_t> bytes;
    if (!encodejpeg(srgbcopy(image, encoding, options.longedge), options.quality,
                    xmppacket(text, "image/jpeg"), bytes, message))
        return false;

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         std::fclose);
    if (!file) {
        message = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (std::fclose(file.release()) != 0 || !written) {
        message = "cannot write " + path;
        return false;
    }
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), hash, &size, EVP_sha256(), nullptr)) {
        message = "cannot hash " + path;
        return false;
    }
    digest = hexdigits(hash, size);
    return true;
}

}  // namespace filmarchive
