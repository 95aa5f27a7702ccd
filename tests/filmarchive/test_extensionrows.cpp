// The rows a 64Base directory's files hold against those its information
// file promises: a directory as the test writer makes it, with files cut or
// missing, and a small information file made here for the exact bounds.
#include <gtest/gtest.h>

#include "extensionrows.h"
#include "pcdwriter.h"
#include "testsupport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace filmarchive;

using Sizes = std::map<std::string, std::uintmax_t>;

struct Directory {
    std::vector<std::uint8_t> info;
    Sizes sizes;
};

// A 64Base directory of the test writer: luma in ipe00..03, chroma 1 in
// ipe04..05, chroma 2 in ipe06..07, each channel padded to whole sectors.
const Directory& writtendirectory()
{
    static const Directory directory = [] {
        const std::string path = tempdir() + "/64base";
        const pcdwriter::Pack pack =
            pcdwriter::makepack(pcdwriter::drawpicture(pcdwriter::Level::SixtyFourBase));
        pcdwriter::write64base(pack, path);
        Directory made;
        const std::string info = readfile(path + "/info.ic");
        made.info.assign(info.begin(), info.end());
        for (const fs::directory_entry& file : fs::directory_iterator(path))
            made.sizes[file.path().filename().string()] = file.file_size();
        return made;
    }();
    return directory;
}

TEST(ExtensionRows, CutAndMissingFilesOfAWrittenDirectory)
{
    const Directory& written = writtendirectory();
    struct Cut {
        const char* what;
        const char* file;
        std::intmax_t keep;  // bytes kept; -1 the file missing, -2 cut by 16 bytes
        const char* form;    // what is reported, its count, first and last row as %d; "" nothing
    };
    const Cut cuts[] = {
        {"every file whole", "ipe00.ext", 0x7FFFFFFF, ""},
        {"only the zero padding after the last row cut", "ipe07.ext", -2, ""},
        {"the last chroma 2 file cut", "ipe07.ext", 200000,
         "chroma 2: %d of 2048 rows are missing (rows %d to %d); ipe07.ext ends at byte 200000"},
        {"a luma file in the middle cut", "ipe01.ext", 1000000,
         "luma: %d of 4096 rows are missing (rows %d to %d); ipe01.ext ends at byte 1000000"},
        {"a chroma 1 file missing", "ipe05.ext", -1,
         "chroma 1: %d of 2048 rows are missing (rows %d to %d); ipe05.ext is missing"},
    };
    for (const Cut& cut : cuts) {
        Sizes sizes = written.sizes;
        ASSERT_TRUE(sizes.contains(cut.file)) << cut.file;
        if (cut.keep == -1)
            sizes.erase(cut.file);
        else if (cut.keep == -2)
            sizes[cut.file] -= 16;
        else
            sizes[cut.file] = std::min<std::uintmax_t>(sizes[cut.file], cut.keep);
        const std::vector<std::string> missing = missingextensionrows(written.info, sizes);
        if (*cut.form == '\0') {
            EXPECT_TRUE(missing.empty()) << cut.what << ": " << testing::PrintToString(missing);
            continue;
        }
        ASSERT_EQ(missing.size(), 1u) << cut.what << ": " << testing::PrintToString(missing);
        // The text is the form with its numbers, and the rows counted are
        // the rows named, one run of them, up to the channel's last row
        // unless a file in the middle was cut.
        int count = 0, first = 0, last = 0;
        ASSERT_EQ(std::sscanf(missing[0].c_str(), cut.form, &count, &first, &last), 3)
            << cut.what << ": " << missing[0];
        char text[200];
        std::snprintf(text, sizeof text, cut.form, count, first, last);
        EXPECT_EQ(missing[0], text) << cut.what;
        EXPECT_EQ(count, last - first + 1) << cut.what;
        EXPECT_GT(first, 0) << cut.what;
        const int lastrow = missing[0].starts_with("luma") ? 4095 : 2047;
        EXPECT_EQ(last == lastrow, cut.file != std::string("ipe01.ext")) << cut.what;
    }
}

// An information file of one file a channel: row r of luma at byte
// 1000 r of file "l", chroma rows at 500 r of "c1" and "c2"; segments of
// 384 luma and 256 chroma codes.
std::vector<std::uint8_t> smallinfo()
{
    const std::size_t channellist = 60, filelist = channellist + 2 + 3 * 22;
    const std::size_t rowtables = filelist + 2 + 3 * 16;
    std::vector<std::uint8_t> info(rowtables + (4096 + 2 * 2048) * 24, 0);
    const auto put = [&](std::size_t at, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            info[at + i] = std::uint8_t(value >> (8 * (size - 1 - i)));
    };
    put(44, channellist, 4);
    put(48, filelist, 4);
    put(channellist, 3, 2);
    put(filelist, 3, 2);
    const char* const names[] = {"L", "C1", "C2"};
    std::size_t table = rowtables;
    for (int k = 0; k < 3; ++k) {
        put(channellist + 2 + k * 22 + 10, k == 0 ? 384 : 256, 4);
        put(channellist + 2 + k * 22 + 14, std::uint32_t(table), 4);
        std::copy_n(names[k], std::strlen(names[k]), info.begin() + filelist + 2 + k * 16);
        const int rows = k == 0 ? 4096 : 2048;
        for (int row = 0; row < rows; ++row) {
            put(table + row * 24, k, 2);
            put(table + row * 24 + 2, (k == 0 ? 1000 : 500) * row, 4);
        }
        table += rows * 24;
    }
    return info;
}

TEST(ExtensionRows, TheLastRowNeedsTheBytesOfTheSmallestRow)
{
    // The smallest luma row: 16 segments of a 48-bit mark and header and
    // 6144 codes of one bit, 864 bytes; a chroma row 12 segments and 3072
    // codes, 456 bytes.
    const std::vector<std::uint8_t> info = smallinfo();
    const std::uintmax_t lumaend = 4095 * 1000, chromaend = 2047 * 500;
    struct Bound {
        std::uintmax_t luma, chroma;
        std::vector<std::string> missing;
    };
    const Bound bounds[] = {
        {lumaend + 864, chromaend + 456, {}},
        {lumaend + 863,
         chromaend + 456,
         {"luma: 1 of 4096 rows are missing (rows 4095 to 4095); L ends at byte 4095863"}},
        {lumaend + 864,
         chromaend + 455,
         {"chroma 2: 1 of 2048 rows are missing (rows 2047 to 2047); C2 ends at byte 1023955"}},
        // A row's start at the very end of its file is not in it.
        {lumaend,
         chromaend + 456,
         {"luma: 1 of 4096 rows are missing (rows 4095 to 4095); L ends at byte 4095000"}},
    };
    for (const Bound& bound : bounds) {
        const Sizes sizes = {{"l", bound.luma}, {"c1", chromaend + 456}, {"c2", bound.chroma}};
        EXPECT_EQ(missingextensionrows(info, sizes), bound.missing) << bound.luma;
    }
}

TEST(ExtensionRows, AnInformationFileThatCannotBeReadIsSaidSo)
{
    const std::vector<std::uint8_t> info = smallinfo();
    const Sizes sizes = {{"l", 5'000'000}, {"c1", 2'000'000}, {"c2", 2'000'000}};
    const std::vector<std::string> unreadable = {
        "the 64Base information file cannot be read to check its rows"};
    std::vector<std::uint8_t> cut(info.begin(), info.end() - 1);  // inside the last row table
    std::vector<std::uint8_t> nochannels = info;
    nochannels[61] = 0;
    std::vector<std::uint8_t> farlist = info;
    farlist[48] = 0x7F;
    const std::vector<std::uint8_t> cases[] = {
        {}, std::vector<std::uint8_t>(info.begin(), info.begin() + 59), cut, nochannels, farlist};
    for (const std::vector<std::uint8_t>& bytes : cases)
        EXPECT_EQ(missingextensionrows(bytes, sizes), unreadable) << bytes.size();
    EXPECT_TRUE(missingextensionrows(info, sizes).empty());
}

}  // namespace
