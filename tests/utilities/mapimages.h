// Small images for the map utilities' tests: raw PGM, PPM and PAM files built
// from sample lists, a reader for the PBM, PGM, PPM and PAM files the
// programs write (independent of lumora), and a second opinion on those files
// from Python's Pillow when it is installed.
#pragma once

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace mapimages {

// Writes one sample big-endian: two bytes when maxval exceeds 255, otherwise only the low byte.
// For example, 0x1234 at maxval 65535 gives 0x12 then 0x34, and at maxval 255 a value above 255
// keeps only its low eight bits.
inline void appendsample(std::string& bytes, std::uint32_t value, std::uint32_t maxval)
{
    if (maxval > 255)
        bytes.push_back(static_cast<char>(value >> 8));
    bytes.push_back(static_cast<char>(value & 0xff));
}

// Samples are appended in the given order, and nothing checks their number against a header. A
// short list therefore yields a truncated raster, which the failure tests use on purpose.
inline std::string samplebytes(const std::vector<std::uint32_t>& samples, std::uint32_t maxval)
{
    std::string bytes;
    for (std::uint32_t value : samples)
        appendsample(bytes, value, maxval);
    return bytes;
}

// A raw PAM image; samples row by row, column by column, plane by plane.
inline std::string makepam(int width, int height, int depth, std::uint32_t maxval,
                           const std::string& tupletype, const std::vector<std::uint32_t>& samples)
{
    // Each PAM keyword sits on its own newline-terminated line, because Reader::readpamheader
    // splits the header at newlines.
    std::ostringstream header;
    header << "P7\nWIDTH " << width << "\nHEIGHT " << height << "\nDEPTH " << depth << "\nMAXVAL "
           << maxval << "\n";
    // An empty tuple type leaves the TUPLTYPE line out entirely.
    if (!tupletype.empty())
        header << "TUPLTYPE " << tupletype << "\n";
    header << "ENDHDR\n";
    return header.str() + samplebytes(samples, maxval);
}

inline std::string makepgm(int width, int height, std::uint32_t maxval,
                           const std::vector<std::uint32_t>& samples)
{
    // The single newline after maxval is the one whitespace byte before the raster that
    // Reader::read steps over.
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
           std::to_string(maxval) + "\n" + samplebytes(samples, maxval);
}

inline std::string makeppm(int width, int height, std::uint32_t maxval,
                           const std::vector<std::uint32_t>& samples)
{
    // PPM samples go red, green, blue per pixel, so the list needs 3 * width * height values.
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
           std::to_string(maxval) + "\n" + samplebytes(samples, maxval);
}

// A decoded image. For PBM the samples are the file's bits: 1 black, 0 white.
struct Image {
    std::string magic;  // "P4", "P5", "P6" or "P7"
    int width = 0;
    int height = 0;
    // Planes per pixel: 1 for P4 and P5, 3 for P6, and the header's DEPTH for P7.
    int depth = 0;
    std::uint32_t maxval = 0;
    std::string tupletype;
    // Flat in row, column, plane order, with P4 row padding bits already dropped.
    std::vector<std::uint32_t> samples;
};

// Walks a cursor through borrowed bytes. The referenced string must outlive the Reader, which
// holds as long as construction and read happen in one expression, as decode does.
class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}

    // Any malformation gives nothing, and the raster must fill the rest of the input exactly, so
    // both short and trailing data are refused.
    std::optional<Image> read()
    {
        Image image;
        if (bytes_.size() < 2 || bytes_[0] != 'P')
            return std::nullopt;
        image.magic = bytes_.substr(0, 2);
        position_ = 2;
        if (image.magic == "P7") {
            if (!readpamheader(image))
                return std::nullopt;
        } else if (image.magic == "P4" || image.magic == "P5" || image.magic == "P6") {
            // number() returns -1 when digits are missing, which the positive-size check below
            // rejects.
            image.width = number();
            image.height = number();
            // P4 has no maxval field; treating it as 1 makes every sample 0 or 1.
            image.maxval = image.magic == "P4" ? 1 : number();
            image.depth = image.magic == "P6" ? 3 : 1;
            // The position check guarantees the header-ending blank exists before it is skipped.
            if (image.width <= 0 || image.height <= 0 || image.maxval == 0 ||
                position_ >= bytes_.size())
                return std::nullopt;
            ++position_;  // the single blank that ends the header
        } else {
            return std::nullopt;
        }
        // P4 packs eight pixels per byte, so it bypasses the per-sample loop.
        if (image.magic == "P4")
            return readbits(image) ? std::optional<Image>(image) : std::nullopt;
        // Computed in size_t so that widths up to the 10^9 allowed by number() cannot overflow
        // int. For example, a 3x1 P6 image has 9 samples.
        const std::size_t count =
            static_cast<std::size_t>(image.width) * image.height * image.depth;
        const std::size_t bytespersample = image.maxval > 255 ? 2 : 1;
        // The exact-size comparison also guarantees that byteat below never reads past the end.
        if (bytes_.size() - position_ != count * bytespersample)
            return std::nullopt;
        for (std::size_t index = 0; index < count; ++index) {
            std::uint32_t value = byteat(position_++);
            if (bytespersample == 2)
                value = value << 8 | byteat(position_++);
            image.samples.push_back(value);
        }
        return image;
    }

private:
    std::uint32_t byteat(std::size_t index) const
    {
        return static_cast<unsigned char>(bytes_[index]);
    }

    // A '#' comment runs to the newline, and the newline is then consumed as whitespace on the
    // next pass.
    void skipblanks()
    {
        while (position_ < bytes_.size()) {
            if (bytes_[position_] == '#') {
                while (position_ < bytes_.size() && bytes_[position_] != '\n')
                    ++position_;
            } else if (std::isspace(static_cast<unsigned char>(bytes_[position_]))) {
                ++position_;
            } else {
                break;
            }
        }
    }

    // Parses a decimal number, returning -1 when there are no digits or the value passes 10^9,
    // which keeps the result within int.
    int number()
    {
        skipblanks();
        long value = 0;
        bool any = false;
        while (position_ < bytes_.size() &&
               std::isdigit(static_cast<unsigned char>(bytes_[position_]))) {
            value = value * 10 + (bytes_[position_++] - '0');
            any = true;
            if (value > 1000000000)
                return -1;
        }
        return any ? static_cast<int>(value) : -1;
    }

    // Unknown keywords make the header fail. Blank lines and lines starting with '#' are skipped.
    bool readpamheader(Image& image)
    {
        for (;;) {
            const std::size_t end = bytes_.find('\n', position_);
            if (end == std::string::npos)
                return false;
            std::string line = bytes_.substr(position_, end - position_);
            position_ = end + 1;
            std::istringstream words(line);
            std::string key;
            words >> key;
            if (key == "ENDHDR")
                return image.width > 0 && image.height > 0 && image.depth > 0 && image.maxval > 0;
            if (key == "WIDTH")
                words >> image.width;
            else if (key == "HEIGHT")
                words >> image.height;
            else if (key == "DEPTH")
                words >> image.depth;
            else if (key == "MAXVAL")
                words >> image.maxval;
            else if (key == "TUPLTYPE") {
                std::string rest;
                std::getline(words >> std::ws, rest);
                // Repeated TUPLTYPE lines are joined with one space, and each keeps its inner
                // spaces through getline.
                image.tupletype += image.tupletype.empty() ? rest : " " + rest;
            } else if (!key.empty() && key[0] != '#')
                return false;
        }
    }

    // Each row is padded to whole bytes, with bit 7 holding the leftmost pixel. For example, width
    // 13 uses 2 bytes per row and ignores the last 3 bits.
    bool readbits(Image& image)
    {
        const std::size_t rowbytes = (static_cast<std::size_t>(image.width) + 7) / 8;
        if (bytes_.size() - position_ != rowbytes * image.height)
            return false;
        for (int row = 0; row < image.height; ++row) {
            for (int column = 0; column < image.width; ++column)
                image.samples.push_back(byteat(position_ + column / 8) >> (7 - column % 8) & 1);
            position_ += rowbytes;
        }
        return true;
    }

    const std::string& bytes_;
    std::size_t position_ = 0;
};

// A failed parse is recorded as a non-fatal test failure, and an empty Image is returned so the
// test's own comparisons still run and fail.
inline Image decode(const std::string& bytes)
{
    std::optional<Image> image = Reader(bytes).read();
    EXPECT_TRUE(image.has_value()) << "not a well-formed raw PNM or PAM file";
    return image.value_or(Image{});
}

// What Pillow makes of an image file: its mode, size and the samples, flat.
struct PillowView {
    std::string mode;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> samples;
};

// A fixed interpreter path, not a PATH lookup.
constexpr const char* python = "/usr/bin/python3";

inline bool pillowavailable()
{
    if (!fileexists(python))
        return false;
    // Pillow counts as available only if the interpreter exists and the import exits with status
    // 0.
    return runprogram({python, "-c", "import PIL.Image"}).status == 0;
}

// The image goes to a fresh temporary file. The script prints the mode and size on one line, then
// every band of every pixel, wrapping single-band values so that grey and colour images flatten
// alike.
inline PillowView pillowview(const std::string& bytes)
{
    const std::string path = tempdir() + "/image";
    writefile(path, bytes);
    const char* script = "import sys\n"
                         "from PIL import Image\n"
                         "image = Image.open(sys.argv[1])\n"
                         "image.load()\n"
                         "print(image.mode, image.size[0], image.size[1])\n"
                         "values = []\n"
                         "for pixel in image.getdata():\n"
                         "    values.extend(pixel if isinstance(pixel, tuple) else (pixel,))\n"
                         "print(' '.join(str(value) for value in values))\n";
    const RunResult result = runprogram({python, "-c", script, path});
    // The check is non-fatal: on failure the parse below simply leaves the view partly empty.
    EXPECT_EQ(result.status, 0) << result.err;
    PillowView view;
    std::istringstream text(result.out);
    text >> view.mode >> view.width >> view.height;
    std::uint32_t value;
    // Reading stops at the end of output or at the first token that is not a number.
    while (text >> value)
        view.samples.push_back(value);
    return view;
}

// GTEST_SKIP returns from the enclosing function, so this macro only skips when used directly in a
// test body.
#define SKIP_WITHOUT_PILLOW()                                                                      \
    do {                                                                                           \
        if (!mapimages::pillowavailable())                                                         \
            GTEST_SKIP() << "Python's Pillow (python3-pil) is not installed; "                     \
                            "the independent reader check is skipped";                             \
    } while (0)

}  // namespace mapimages
