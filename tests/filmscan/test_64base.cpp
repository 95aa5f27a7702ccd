// 64Base: an image pack and its directory of extension files, made by the
// synthetic writer, decoded by the built filmscan for regions of the picture;
// faults in the directory give the decoder's error messages.
#include "pcdwriter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

using namespace pcdwriter;

namespace {

YccPicture decoded(const RunResult& run)
{
    YccPicture picture;
    EXPECT_TRUE(parseppm(run.out, picture)) << "not a PPM; stderr: " << run.err;
    return picture;
}

// --- 64Base directories ------------------------------------------------------------------

struct SixtyFourBase {
    std::string root = tempdir();
    Pack pack = makepack(drawpicture(Level::SixtyFourBase));
};

const SixtyFourBase& sixtyfourbase()
{
    static const SixtyFourBase instance;
    return instance;
}

// Writes the pack as <root>/<name>/images/img0001.pcd with its directory.
std::string placepack(const std::string& name, const ExtensionOptions& options)
{
    const std::string images = sixtyfourbase().root + "/" + name + "/images";
    std::filesystem::create_directories(images);
    const std::string path = images + "/img0001.pcd";
    writebytes(path, sixtyfourbase().pack.bytes);
    write64base(sixtyfourbase().pack, extensiondirectory(path), options);
    return path;
}

TEST(SixtyFourBaseRoundTrip, SixtyFourBaseRegionsFromTheExtensionFiles)
{
    ExtensionOptions upper;
    upper.uppercase = true;
    const std::string path = placepack("upper", upper);
    struct CutCase {
        int x, width, y, height;
        bool differential;
    };
    const CutCase cases[] = {
        {0, 100, 0, 40, false},  // the first rows: file 0 from its start
        {1000, 301, 2001, 64, false},
        {5000, 1144, 3950, 146, false},  // bottom right: the last rows of every channel
        {3000, 200, 1000, 50, true},     // -d: 16Base and 64Base residuals on neutral grey
    };
    for (const CutCase& c : cases) {
        const std::string h = std::to_string(c.x) + "+" + std::to_string(c.width);
        const std::string v = std::to_string(c.y) + "+" + std::to_string(c.height);
        std::vector<std::string> argv{"filmscan", "-ycc", "-n", "-6", "-S", h, v, path};
        if (c.differential)
            argv.insert(argv.begin() + 1, "-d");
        const RunResult run = runprogram(argv);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const YccPicture expected = expectedcut(sixtyfourbase().pack, Level::SixtyFourBase, c.x,
                                                c.width, c.y, c.height, c.differential);
        EXPECT_EQ(comparepictures(decoded(run), expected), "") << "-S " << h << " " << v;
    }
}

// Renames every entry below `directory` (and the directory itself, which
// must not be the root) to upper case, deepest first.
void renametouppercase(const std::filesystem::path& directory)
{
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory))
        entries.push_back(entry.path());
    entries.push_back(directory);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.string().size() > b.string().size(); });
    for (const std::filesystem::path& entry : entries) {
        std::string name = entry.filename().string();
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        std::filesystem::rename(entry, entry.parent_path() / name);
    }
}

// A disc copied with upper-case names (IPE/IMG0001/64BASE/INFO.IC and the
// extension files): the directory and its files are found in any letter case.
TEST(SixtyFourBaseRoundTrip, ExtensionNamesInAnyLetterCase)
{
    const std::string path = placepack("anycase", {});
    renametouppercase(sixtyfourbase().root + "/anycase/ipe");
    ASSERT_TRUE(
        std::filesystem::exists(sixtyfourbase().root + "/anycase/IPE/IMG0001/64BASE/INFO.IC"));
    const RunResult run =
        runprogram({"filmscan", "-ycc", "-n", "-6", "-S", "1000+301", "2001+64", path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const YccPicture expected =
        expectedcut(sixtyfourbase().pack, Level::SixtyFourBase, 1000, 301, 2001, 64, false);
    EXPECT_EQ(comparepictures(decoded(run), expected), "");

    // A name that matches in no letter case is still missing.
    std::filesystem::rename(sixtyfourbase().root + "/anycase/IPE/IMG0001/64BASE/INFO.IC",
                            sixtyfourbase().root + "/anycase/IPE/IMG0001/64BASE/INFO.IC2");
    const RunResult missing =
        runprogram({"filmscan", "-ycc", "-n", "-6", "-S", "0+64", "0+64", path});
    EXPECT_EQ(missing.status, 9);
    EXPECT_EQ(missing.err, "Can't open file\n");
}

TEST(SixtyFourBaseRoundTrip, SixtyFourBaseDirectoryFaults)
{
    ExtensionOptions twochannels;
    twochannels.channelcount = 2;
    ExtensionOptions badname;
    badname.badfilename = true;
    struct Case {
        const char* name;
        ExtensionOptions options;
        const char* message;
    };
    const Case cases[] = {
        {"twochannels", twochannels, "Error in Huffman-Sequence, try option -rep\n"},
        {"badname", badname, "Can't open file\n"},
    };
    for (const Case& c : cases) {
        const std::string path = placepack(c.name, c.options);
        const RunResult run =
            runprogram({"filmscan", "-ycc", "-n", "-6", "-S", "0+64", "0+64", path});
        EXPECT_EQ(run.status, 9) << c.name;
        EXPECT_EQ(run.err, c.message) << c.name;
    }
    // Without its directory, and from standard input, there is nothing to read.
    const std::string lonely = sixtyfourbase().root + "/lonely.pcd";
    writebytes(lonely, sixtyfourbase().pack.bytes);
    for (const std::string& input : {lonely, std::string("-")}) {
        const RunResult run = runprogram({"filmscan", "-ycc", "-n", "-6", input}, "");
        EXPECT_EQ(run.status, 9) << input;
        EXPECT_EQ(run.err, "Can't open file\n") << input;
    }
}

// The extension files of a directory may have any lengths: the luma stream
// cut into files at 2048-byte block boundaries or at odd sizes (a byte either
// side of a block, files of 1 to 3 bytes) decodes to the same, right picture,
// with status 0 and nothing on standard error, with -rep and without. In the
// rows decoded in full the short blocks that odd files make fall inside runs
// of codes.
TEST(SixtyFourBaseRoundTrip, ExtensionFilesOfAnyLength)
{
    struct Layout {
        const char* name;
        std::vector<std::uint64_t> lumafiles;  // all luma files but the last
    };
    const Layout layouts[] = {
        {"block boundaries", {4 * 2048, 3 * 2048}},
        {"first file one byte over a block", {2049}},
        {"first file one byte short of a block", {2047}},
        {"one block and a byte, then tiny files", {4097, 1, 2, 3}},
        {"a byte, a block, a block less a byte", {1, 2048, 2047}},
        {"odd sizes", {3001, 2, 5555}},
    };
    struct Region {
        int x, width, y, height;
    };
    const Region regions[] = {{0, 6144, 0, 16}, {0, 1, 0, 1}};
    for (const Layout& layout : layouts) {
        ExtensionOptions options;
        options.lumafiles = layout.lumafiles;
        std::string name = layout.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        const std::string path = placepack(name, options);
        for (const Region& r : regions)
            for (bool repair : {false, true}) {
                SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(r.width) + " x " +
                             std::to_string(r.height) + (repair ? ", -rep" : ""));
                std::vector<std::string> argv{"filmscan",
                                              "-ycc",
                                              "-n",
                                              "-6",
                                              "-S",
                                              std::to_string(r.x) + "+" + std::to_string(r.width),
                                              std::to_string(r.y) + "+" + std::to_string(r.height),
                                              path};
                if (repair)
                    argv.insert(argv.begin() + 1, "-rep");
                const RunResult run = runprogram(argv);
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(run.err, "");
                const YccPicture expected = expectedcut(sixtyfourbase().pack, Level::SixtyFourBase,
                                                        r.x, r.width, r.y, r.height, false);
                EXPECT_EQ(comparepictures(decoded(run), expected), "");
            }
    }
}

}  // namespace
