// Real Photo CD files from the shared samples folder, when there are any: every
// stored picture converts, in the orientation of the pack's header, the
// resolutions agree with each other, and overview files give one file per
// thumbnail and a sheet of the expected size. Skipped when no sample exists.
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Tests filmscan on real Photo CD files in the shared samples folder, and skips when there are
// none. samples() picks .pcd files by a signature at a fixed offset. convert() runs filmscan with
// -ycc, and parseluma() keeps the first byte of each pixel as a Grey picture. boxdown() and psnr()
// then check that the levels agree: a higher level averaged down to the size of a lower one must
// be within 25 dB of it. Grey stores doubles so the block means keep their fractions.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<double> samples;
};

// The luma channel of a raw PPM written with -ycc (maxval 255).
bool parseluma(const std::string& ppm, Grey& picture)
{
    // %n stores how many characters were read up to the end of maxval. The header must have
    // exactly three numbers and a maxval of 255.
    int width = 0, height = 0, maxval = 0, consumed = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3 ||
        maxval != 255)
        return false;
    // The + 1 skips the single whitespace byte that follows maxval before the pixel data.
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;
    // The size must be exactly three bytes per pixel after the header, so a short or padded output
    // is rejected.
    if (ppm.size() != start + 3ull * width * height)
        return false;
    picture.width = width;
    picture.height = height;
    picture.samples.resize(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < picture.samples.size(); ++i)
        picture.samples[i] = static_cast<unsigned char>(ppm[start + 3 * i]);
    return true;
}

// Mean of each factor x factor block.
Grey boxdown(const Grey& picture, int factor)
{
    Grey smaller;
    // Integer division drops partial blocks at the right and bottom. For example, a width of 770
    // with factor 4 gives 192, and columns 768 and 769 are ignored.
    smaller.width = picture.width / factor;
    smaller.height = picture.height / factor;
    smaller.samples.assign(static_cast<std::size_t>(smaller.width) * smaller.height, 0.0);
    // Each sample of the covered area is added into the block it falls in; the sums are turned
    // into means below.
    for (int y = 0; y < smaller.height * factor; ++y)
        for (int x = 0; x < smaller.width * factor; ++x)
            smaller.samples[static_cast<std::size_t>(y / factor) * smaller.width + x / factor] +=
                picture.samples[static_cast<std::size_t>(y) * picture.width + x];
    for (double& sample : smaller.samples)
        sample /= factor * factor;
    return smaller;
}

double psnr(const Grey& a, const Grey& b)
{
    // b must have at least as many samples as a, because the loop indexes both with a's count.
    double squares = 0;
    for (std::size_t i = 0; i < a.samples.size(); ++i)
        squares += (a.samples[i] - b.samples[i]) * (a.samples[i] - b.samples[i]);
    const double mean = squares / static_cast<double>(a.samples.size());
    // PSNR is 10 log10(255² / mean squared error). For example, a mean of 65.025 gives 10
    // log10(1000) = 30 dB. Identical pictures give a mean of 0, and 99 is returned instead of an
    // infinite value.
    return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

std::vector<std::string> samples(const std::string& signature, std::size_t offset)
{
    std::vector<std::string> found;
    // Filesystem errors are stored in error rather than thrown, so a missing or unreadable folder
    // just yields an empty list.
    const fs::path folder = fs::path(LUMORA_SHARED_DIR) / "samples";
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return found;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        std::string extension = entry.path().extension().string();
        // The extension is lower-cased so that ".PCD" matches as well.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (extension != ".pcd" || !entry.is_regular_file())
            continue;
        const std::string bytes = readfile(entry.path().string());
        // A file too short to hold the signature at the offset is skipped rather than read past
        // its end.
        if (bytes.size() >= offset + signature.size() &&
            bytes.compare(offset, signature.size(), signature) == 0)
            found.push_back(entry.path().string());
    }
    // Sorting gives the same order of files on every run.
    std::sort(found.begin(), found.end());
    return found;
}

Grey convert(const std::string& pack, const char* resolution)
{
    const RunResult run = runprogram({"filmscan", resolution, "-n", "-ycc", pack});
    EXPECT_EQ(run.status, 0) << pack << " " << resolution << ": " << run.err;
    EXPECT_EQ(run.err, "") << pack << " " << resolution;
    Grey picture;
    EXPECT_TRUE(parseluma(run.out, picture)) << pack << " " << resolution;
    return picture;
}

}  // namespace

TEST(RealSamples, ImagePacksConvertAndTheirResolutionsAgree)
{
    // Image packs have "PCD_IPI" at byte 2048, the start of the second sector.
    const std::vector<std::string> packs = samples("PCD_IPI", 2048);
    if (packs.empty())
        GTEST_SKIP() << "no real image packs in the shared samples folder";
    for (const std::string& pack : packs) {
        // The orientation comes from the header: portrait packs come out tall.
        const unsigned char orientation = static_cast<unsigned char>(readfile(pack)[2048 + 1538]);
        const bool portrait = (orientation & 3) == 1 || (orientation & 3) == 3;
        const RunResult automatic = runprogram({"filmscan", "-3", pack});
        ASSERT_EQ(automatic.status, 0) << pack << ": " << automatic.err;
        // rfind with position 0 tests whether the output starts with the header. This run uses the
        // default output, not -ycc.
        EXPECT_EQ(automatic.out.rfind(portrait ? "P6\n512 768\n" : "P6\n768 512\n", 0), 0u) << pack;

        const Grey base16 = convert(pack, "-1");
        const Grey base4 = convert(pack, "-2");
        const Grey base = convert(pack, "-3");
        ASSERT_EQ(base.width, 768) << pack;
        // Base averaged in 4 x 4 blocks is 192 x 128, the size of Base16, and in 2 x 2 blocks it
        // is the size of Base4.
        EXPECT_GT(psnr(boxdown(base, 4), base16), 25.0) << pack;
        EXPECT_GT(psnr(boxdown(base, 2), base4), 25.0) << pack;

        // Above Base the residuals decode without a message and refine the Base picture.
        const Grey fourbase = convert(pack, "-4");
        const Grey sixteenbase = convert(pack, "-5");
        ASSERT_EQ(fourbase.width, 1536) << pack;
        ASSERT_EQ(sixteenbase.width, 3072) << pack;
        // 4Base averaged in 2 x 2 blocks and 16Base in 4 x 4 blocks are both Base-sized.
        const double psnr4 = psnr(boxdown(fourbase, 2), base);
        const double psnr16 = psnr(boxdown(sixteenbase, 4), base);
        // The values are printed so the actual margin above 25 dB shows in the test log.
        std::printf("%s: 4Base/Base PSNR %.1f dB, 16Base/Base PSNR %.1f dB\n", pack.c_str(), psnr4,
                    psnr16);
        EXPECT_GT(psnr4, 25.0) << pack;
        EXPECT_GT(psnr16, 25.0) << pack;
    }
}

TEST(RealSamples, OverviewFilesGiveThumbnailsAndSheets)
{
    // Overview files have "PCD_OPA" at the very start.
    const std::vector<std::string> overviews = samples("PCD_OPA", 0);
    if (overviews.empty())
        GTEST_SKIP() << "no real overview files in the shared samples folder";
    for (const std::string& overview : overviews) {
        const std::string bytes = readfile(overview);
        // The thumbnail count is a big-endian 16-bit number in bytes 10 and 11.
        const int count =
            (static_cast<unsigned char>(bytes[10]) << 8) | static_cast<unsigned char>(bytes[11]);
        // Counts the thumbnails the file can actually hold: the sectors after the first 5, divided
        // by 18 sectors per thumbnail, and never below 0. For example, 185 sectors give (185 - 5)
        // / 18 = 10.
        const long present = std::max<long>(0, (static_cast<long>(bytes.size()) / 2048 - 5) / 18);
        // One file per thumbnail is expected, but never more than the file holds.
        const int expected = static_cast<int>(std::min<long>(count, present));

        const std::string folder = tempdir();
        const RunResult thumbnails = runprogram({"filmscan", "-0", overview, folder + "/thumb"});
        ASSERT_EQ(thumbnails.status, 0) << overview << ": " << thumbnails.err;
        int written = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            written += entry.path().filename().string().rfind("thumb", 0) == 0;
        EXPECT_EQ(written, expected) << overview;

        const RunResult sheet = runprogram({"filmscan", "-C", "6", "n", overview});
        ASSERT_EQ(sheet.status, 0) << overview << ": " << sheet.err;
        // With 6 thumbnails per row, the rows round up: a count of 13 gives 3 rows, so the sheet
        // is 1152 x 576. This uses the header's count, not the number of thumbnails present.
        const int rows = (count + 5) / 6;
        const std::string header =
            "P6\n" + std::to_string(6 * 192) + " " + std::to_string(rows * 192) + "\n";
        EXPECT_EQ(sheet.out.rfind(header, 0), 0u) << overview;
    }
}
