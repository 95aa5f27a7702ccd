// --list: the facts of each picture read from its header sector as a
// conversion would plan it, the text and JSON made of them, and nothing
// written anywhere.
#include "listing.h"

#include "header.h"
#include "pcddisc.h"
#include "testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace filmarchive;

// Every entry below a directory with its size, sorted.
std::vector<std::string> tree(const std::string& root)
{
    std::vector<std::string> found;
    // Regular files carry their size, so a file added, removed or resized below root changes the
    // list. Sorting makes the list independent of iteration order.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        found.push_back(entry.path().string() +
                        (entry.is_regular_file() ? " " + std::to_string(entry.file_size()) : ""));
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Listing, EveryPictureOfTheTestDiscAsItWouldBeWritten)
{
    const std::string place = tempdir();
    const std::string root = place + "/disc";
    pcdwriter::writedisc(root, pcdwriter::testdisc());
    // 5000 bytes with no signature and a five-byte pack produce the two problems expected below.
    writefile(root + "/PHOTO_CD/IMAGES/IMG0009.PCD", std::string(5000, 'x'));  // no header
    writefile(root + "/PHOTO_CD/IMAGES/IMG0010.PCD", "short");
    // Packs whose header says Base though they hold more (a 16Base one and a
    // 4Base one): listed as a conversion writes them.
    for (const auto& [from, to] : {std::pair{"IMG0003", "IMG0011"}, {"IMG0002", "IMG0012"}}) {
        std::string pack = readfile(root + "/PHOTO_CD/IMAGES/" + from + ".PCD");
        // This is the attributes byte in the copy's header sector. Masking with ~0x0C clears bits
        // 2 and 3 (0x0C is binary 1100), so the header claims only Base.
        char& attributes = pack[headersectoroffset + headerlayout::attributes.offset];
        attributes = static_cast<char>(attributes & ~0x0C);  // bits 2-3, the highest: Base
        writefile(root + "/PHOTO_CD/IMAGES/" + to + ".PCD", pack);
    }
    // The whole temporary place is recorded before listing and compared afterwards, to show that
    // listing wrote nothing.
    const std::vector<std::string> before = tree(place);
    std::string message;
    const std::optional<Disc> disc = Disc::open(root, message);
    ASSERT_TRUE(disc) << message;
    const DiscListing listing = listdisc(*disc);
    EXPECT_EQ(tree(place), before);

    struct Expected {
        const char *name, *resolution;
        int width, height;
        const char *orientation, *scantime, *film, *problem;
    };
    // Pictures come in name order. IMG0011 and IMG0012 report the 16Base and 4Base of the packs
    // they were copied from, not the Base their edited headers claim. The two broken packs report
    // only their problem.
    const Expected expected[] = {
        {"IMG0001", "Base", 768, 512, "upright", "2001-06-27T05:29:36Z", "Kodak Gold 100 Gen 2",
         ""},
        {"IMG0002", "4Base", 1024, 1536, "turned: rotate 90 degrees anticlockwise",
         "2001-06-27T05:30:36Z", "Kodak Gold 400 Gen 3", ""},
        {"IMG0003", "16Base", 3072, 2048, "upright", "2001-06-27T05:31:36Z", "",
         ""},  // unknown film
        {"IMG0004", "16Base", 3072, 2048, "upright", "2001-06-27T05:32:36Z", "", ""},
        {"IMG0005", "64Base", 6144, 4096, "upright", "2001-06-27T05:33:36Z", "Kodak Gold 100 Gen 2",
         ""},
        {"IMG0009", "", 0, 0, "", "", "", "not an image pack: no PCD_IPI signature"},
        {"IMG0010", "", 0, 0, "", "", "", "the pack is too short for its header sector"},
        {"IMG0011", "16Base", 3072, 2048, "upright", "2001-06-27T05:31:36Z", "", ""},
        {"IMG0012", "4Base", 1024, 1536, "turned: rotate 90 degrees anticlockwise",
         "2001-06-27T05:30:36Z", "Kodak Gold 400 Gen 3", ""},
    };
    ASSERT_EQ(listing.pictures.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ListedPicture& got = listing.pictures[i];
        const Expected& want = expected[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.pack, std::string("PHOTO_CD/IMAGES/") + want.name + ".PCD");
        EXPECT_EQ(got.resolution, want.resolution);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.orientation, want.orientation);
        EXPECT_EQ(got.scantime, want.scantime);
        EXPECT_EQ(got.film, want.film);
        EXPECT_EQ(got.problem, want.problem);
    }
    // The test disc has an overview file, which the listing reports as a contact sheet.
    EXPECT_TRUE(listing.overview);
}

TEST(Listing, EndsAsArchivingWouldWhenPartOfTheDiscMayBeMissing)
{
    // --list ends with 3, as archiving does, for a pack that cannot be
    // converted and for a disc problem that may hide a picture; a second
    // name of one file loses nothing.
    struct Case {
        const char* what;
        const char* target;  // IMG0008.PCD a link to this, a short pack for "", none for null
        int status;
    };
    // Status 0 means a sound disc; 3 means a pack cannot be converted or something on the disc may
    // be hidden.
    const Case cases[] = {
        {"the test disc", nullptr, 0},
        {"a second name of a pack", "IMG0001.PCD", 0},
        {"a link out of the disc, refused", "../../../canary", 3},
        {"a pack too short", "", 3},
    };
    const std::string place = tempdir();
    const std::string root = place + "/disc";
    pcdwriter::writedisc(root, pcdwriter::testdisc());
    // From PHOTO_CD/IMAGES, ../../../canary climbs past the disc root to place, so the link
    // reaches this file outside the disc.
    writefile(place + "/canary", std::string(20000, 'c'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = root + "/PHOTO_CD/IMAGES/IMG0008.PCD";
        // Each case starts with IMG0008.PCD removed. A non-empty target makes it a symlink, an
        // empty one a five-byte file, and a null target leaves it absent.
        fs::remove(path);
        if (c.target != nullptr && *c.target != '\0')
            fs::create_symlink(c.target, path);
        else if (c.target != nullptr)
            writefile(path, "short");
        for (const bool json : {false, true}) {
            std::FILE* out = std::tmpfile();
            std::FILE* errors = std::tmpfile();
            // Text and JSON output must end with the same status. The output goes to temporary
            // files and is not checked here.
            EXPECT_EQ(listmain(root, json, out, errors), c.status) << (json ? "json" : "text");
            std::fclose(out);
            std::fclose(errors);
        }
    }
}

// A listing with one picture of each kind: a newline in a name, an empty scan time and film, and a
// problem with no size.
DiscListing sample()
{
    DiscListing listing;
    listing.disc = "disc 42";
    listing.overview = true;
    listing.pictures = {
        {"IMG0001", "PHOTO_CD/IMAGES/IMG0001.PCD", "16Base", 3072, 2048, "upright",
         "2001-06-27T05:29:36Z", "Kodak Gold 100 Gen 2", ""},
        {"TWO\nLINES", "PHOTO_CD/IMAGES/TWO\nLINES.PCD", "Base", 512, 768,
         "turned: rotate 90 degrees clockwise", "", "", ""},
        {"IMG0003", "PHOTO_CD/IMAGES/IMG0003.PCD", "", 0, 0, "", "", "", "not an image pack"},
        {"IMG0004", "PHOTO_CD/IMAGES/IMG0004.PCD", "16Base", 3072, 2048, "upright",
         "2001-06-27T05:31:36Z", "", ""},
    };
    return listing;
}

TEST(Listing, TextIsOneAlignedLinePerPictureAndATotal)
{
    // Each column is padded to its widest entry plus two spaces; for example, the name column is
    // 12 wide because the escaped TWO\nLINES is 10 characters. Missing values show as - and the
    // newline is written as backslash-n. A picture that cannot be converted shows dashes for
    // resolution and size and ends its line with its problem. The total counts pictures by
    // resolution and those that cannot be converted, and mentions a contact sheet only when there
    // is one.
    const std::string expected =
        "IMG0001     16Base  3072 x 2048  upright                              "
        "2001-06-27T05:29:36Z  Kodak Gold 100 Gen 2\n"
        "TWO\\nLINES  Base    512 x 768    turned: rotate 90 degrees clockwise  -                  "
        "   "
        "-\n"
        "IMG0003     -       -            cannot be converted: not an image pack\n"
        "IMG0004     16Base  3072 x 2048  upright                              "
        "2001-06-27T05:31:36Z  -\n"
        "total: 4 pictures (2 at 16Base, 1 at Base, 1 cannot be converted), and a contact sheet\n";
    EXPECT_EQ(listingtext(sample()), expected);
    DiscListing empty;
    // An empty listing prints only the total, with no breakdown.
    EXPECT_EQ(listingtext(empty), "total: 0 pictures\n");
}

TEST(Listing, JsonHoldsTheSameFacts)
{
    const nlohmann::json json = nlohmann::json::parse(listingjson(sample()));
    EXPECT_EQ(json["disc"], "disc 42");
    ASSERT_EQ(json["pictures"].size(), 4u);
    // In JSON, empty strings and zero sizes become null, and the newline stays a real newline
    // inside the string.
    EXPECT_EQ(json["pictures"][1], nlohmann::json::parse(R"({
        "name": "TWO\nLINES", "pack": "PHOTO_CD/IMAGES/TWO\nLINES.PCD", "resolution": "Base",
        "width": 512, "height": 768, "orientation": "turned: rotate 90 degrees clockwise",
        "scan_time": null, "film": null, "problem": null})"));
    EXPECT_EQ(json["pictures"][2]["problem"], "not an image pack");
    EXPECT_TRUE(json["pictures"][2]["width"].is_null());
    // The total gives the count for each resolution, the pictures that cannot be converted, and
    // whether there is a contact sheet.
    EXPECT_EQ(json["total"], nlohmann::json::parse(R"({"pictures": 4, "cannot_be_converted": 1,
        "by_resolution": {"16Base": 2, "Base": 1}, "contact_sheet": true})"));
}

}  // namespace
