// Planning a decode: from the header sector's signature and attribute byte,
// the pack's size, its 64Base directory and the resolution limit to the
// resolutions to try, best first, each with the decoder's arguments and the
// size it must answer with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plan.h"

namespace {

using namespace filmarchive;

// A pack size larger than basepackbytes; the cases take it as room for more than the Base picture.
constexpr std::uintmax_t fullpack = 4 * 2048 * 100;

// A header sector: the signature (or not) and the attribute byte, which
// holds the orientation in bits 0-1 and the highest resolution in bits 2-3.
std::vector<std::uint8_t> headersector(bool signature, int orientation, int highest)
{
    // The sector is filled with 0xFF so that fields the helper does not set are not read as zero.
    std::vector<std::uint8_t> sector(headersectorsize, 0xFF);
    // Only the seven signature characters are copied, without a terminating NUL.
    if (signature)
        std::copy_n("PCD_IPI", 7, sector.begin());
    // Since << binds tighter than |, orientation 1 with highest 2 gives 1 | 8 = 9.
    sector[headerlayout::attributes.offset] = static_cast<std::uint8_t>(orientation | highest << 2);
    return sector;
}

// A disc entry for IMG0001. The two 64Base files are attached only when extension is true.
DiscPicture entry(bool extension)
{
    DiscPicture picture{
        "IMG0001", "PHOTO_CD/IMAGES/IMG0001.PCD", "PHOTO_CD/IMAGES/IMG0001.PCD", {}, extension};
    if (extension)
        picture.extension = {"PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC",
                             "PHOTO_CD/IPE/IMG0001/64BASE/L0001.IC"};
    return picture;
}

// A 64Base limit counts as no limit given, like default Settings; any lower limit counts as given.
Settings limited(Resolution limit)
{
    Settings settings;
    settings.limit = limit;
    settings.limitgiven = limit != Resolution::SixtyFourBase;
    return settings;
}

// One planning case: the header sector's fields, the pack's size, the 64Base files and the limit,
// with the expected claim, attempts, first size or failure.
struct PlanCase {
    const char* what;
    bool signature;
    int orientation;
    int highest;  // the attribute byte's code: 0 Base, 1 4Base, 2 16Base, 3 reserved
    std::uintmax_t packsize;
    bool extension;
    Resolution limit;
    const char* claimed;   // "" when the plan fails
    const char* attempts;  // best first; "*" marks one above the claim
    // Turned pictures (orientation codes 1 and 3) swap these: 4Base turned asks for 2048 x 3072 at
    // 16Base.
    int width, height;     // of the first attempt
    // Empty when the plan succeeds.
    const char* failure;
};

// The attempts as the table writes them.
std::string attemptlist(const Plan& plan)
{
    std::string list;
    for (const Attempt& attempt : plan.attempts)
        list += (list.empty() ? "" : " ") + attempt.resolution + (attempt.beyondclaim ? "*" : "");
    return list;
}

TEST(Planning, HeaderSizeEntryAndSettingsGiveTheAttempts)
{
    using R = Resolution;
    // A pack that holds the Base picture and nothing more.
    constexpr std::uintmax_t baseonly = basepackbytes;
    // The cases show the rules. A pack larger than Base adds attempts above the claim, marked with
    // *. 64Base files with a 16Base claim raise the claim to 64Base. A limit caps both the claim
    // and the attempts. The reserved code 3 plans as 16Base. Upside down (code 2) keeps 3072 x
    // 2048. A pack one byte short of 2 * 2048 fails before any attempt is made.
    const PlanCase cases[] = {
        {"Base pack ending with its Base picture", true, 0, 0, baseonly, false, R::SixtyFourBase,
         "Base", "Base", 768, 512, ""},
        // A pack larger than Base may hold more than its header says.
        {"Base claimed, the pack larger", true, 0, 0, fullpack, false, R::SixtyFourBase, "Base",
         "16Base* 4Base* Base", 3072, 2048, ""},
        {"Base claimed, larger, with 64Base files", true, 0, 0, fullpack, true, R::SixtyFourBase,
         "Base", "64Base* 16Base* 4Base* Base", 6144, 4096, ""},
        {"4Base turned", true, 1, 1, fullpack, false, R::SixtyFourBase, "4Base",
         "16Base* 4Base Base", 2048, 3072, ""},
        {"16Base upside down", true, 2, 2, fullpack, false, R::SixtyFourBase, "16Base",
         "16Base 4Base Base", 3072, 2048, ""},
        {"16Base with 64Base files", true, 0, 2, fullpack, true, R::SixtyFourBase, "64Base",
         "64Base 16Base 4Base Base", 6144, 4096, ""},
        {"64Base turned clockwise", true, 3, 2, fullpack, true, R::SixtyFourBase, "64Base",
         "64Base 16Base 4Base Base", 4096, 6144, ""},
        {"64Base files under a 16Base limit", true, 0, 2, fullpack, true, R::SixteenBase, "16Base",
         "16Base 4Base Base", 3072, 2048, ""},
        {"16Base under a Base limit", true, 1, 2, fullpack, false, R::Base, "Base", "Base", 512,
         768, ""},
        // The claim is tried even when the pack is too short for it: its
        // failure is the reason a lower resolution is written.
        {"16Base claimed, the pack cut after Base", true, 0, 2, baseonly, false, R::SixtyFourBase,
         "16Base", "16Base 4Base Base", 3072, 2048, ""},
        {"reserved resolution code", true, 0, 3, fullpack, false, R::SixtyFourBase, "16Base",
         "16Base 4Base Base", 3072, 2048, ""},
        {"no signature", false, 0, 2, fullpack, false, R::SixtyFourBase, "", "", 0, 0,
         "not an image pack: no PCD_IPI signature"},
        {"pack ends inside the header sector", true, 0, 2, 2 * 2048 - 1, false, R::SixtyFourBase,
         "", "", 0, 0, "the pack is too short for its header sector"},
    };
    for (const PlanCase& c : cases) {
        const std::vector<std::uint8_t> sector =
            headersector(c.signature, c.orientation, c.highest);
        // limited() sets limitgiven only below 64Base, so the default cases plan with no limit.
        const Plan plan = planpicture(sector, c.packsize, entry(c.extension), limited(c.limit));
        EXPECT_EQ(plan.failure, c.failure) << c.what;
        EXPECT_EQ(plan.claimed, c.claimed) << c.what;
        EXPECT_EQ(attemptlist(plan), c.attempts) << c.what;
        // A failed plan has no attempts, so there are no arguments or sizes to check.
        if (plan.attempts.empty())
            continue;
        for (const Attempt& attempt : plan.attempts) {
            // Every attempt runs the decoder the same way, differing only in the last argument,
            // the resolution's name with a leading dash.
            const std::vector<std::string> arguments = {"-ycc", "-rep", "-a",
                                                        "-" + attempt.resolution};
            EXPECT_EQ(attempt.arguments, arguments) << c.what;
            EXPECT_FALSE(attempt.size.heightatmost) << c.what;
        }
        EXPECT_EQ(plan.attempts.front().size.width, c.width) << c.what;
        EXPECT_EQ(plan.attempts.front().size.height, c.height) << c.what;
        // The header records the orientation code as read from the attribute byte.
        EXPECT_EQ(plan.header["orientation"]["code"], c.orientation) << c.what;
    }
}

// The estimate follows the highest resolution a pack can give. A Base-only pack is 768 * 512 =
// 0.393216 megapixels. A larger pack is 16Base at 6.291456. Adding the 64Base files gives
// 25.165824. A 4Base limit caps it at 1.572864.
TEST(Planning, ExpectedMegapixelsFollowTheCeiling)
{
    DiscPicture small = entry(false);
    small.size = basepackbytes;
    DiscPicture large = entry(false);
    large.size = fullpack;
    DiscPicture extended = entry(true);
    extended.size = fullpack;
    EXPECT_DOUBLE_EQ(expectedmegapixels(&small, Settings{}), 768 * 512 / 1e6);
    EXPECT_DOUBLE_EQ(expectedmegapixels(&large, Settings{}), 3072 * 2048 / 1e6);
    EXPECT_DOUBLE_EQ(expectedmegapixels(&extended, Settings{}), 6144 * 4096 / 1e6);
    EXPECT_DOUBLE_EQ(expectedmegapixels(&extended, limited(Resolution::FourBase)),
                     1536 * 1024 / 1e6);
    // With no disc entry the estimate is still positive, so a progress rate never divides by zero
    // megapixels.
    EXPECT_GT(expectedmegapixels(nullptr, Settings{}), 0.0);
}

// The plan fails for lack of a signature, yet the header fields are still read and recorded: the
// signature as null, and attribute code 0 as "Base".
TEST(Planning, HeaderFieldsAreRecordedEvenWithoutTheSignature)
{
    const Plan plan = planpicture(headersector(false, 0, 0), fullpack, entry(false), Settings{});
    ASSERT_TRUE(plan.header.is_object());
    EXPECT_TRUE(plan.header["signature"].is_null());
    EXPECT_EQ(plan.header["highest_resolution_in_pack"], "Base");
}

// The 64Base files join the pack's files only when the entry has them and the limit allows 64Base.
TEST(Planning, The64BaseFilesComeAlongOnlyWhen64BaseMayBeWritten)
{
    const std::vector<std::string> packonly = {"PHOTO_CD/IMAGES/IMG0001.PCD"};
    const DiscPicture extended = entry(true);
    std::vector<std::string> withextension = packonly;
    withextension.insert(withextension.end(), extended.extension.begin(), extended.extension.end());
    EXPECT_EQ(packfiles(extended, limited(Resolution::SixtyFourBase)), withextension);
    EXPECT_EQ(packfiles(extended, limited(Resolution::SixteenBase)), packonly);
    EXPECT_EQ(packfiles(entry(false), limited(Resolution::SixtyFourBase)), packonly);
}

// The contact sheet is one "Contact" attempt that reads no header sector, so its header stays
// null.
TEST(Planning, ContactSheetIsSixCellsWideAndAsHighAsAnOverviewCanName)
{
    const Plan plan = plancontactsheet();
    ASSERT_EQ(plan.attempts.size(), 1u);
    const Attempt& sheet = plan.attempts.front();
    EXPECT_EQ(sheet.resolution, "Contact");
    EXPECT_EQ(sheet.arguments, (std::vector<std::string>{"-ycc", "-rep", "-C", "6", "n"}));
    EXPECT_TRUE(plan.header.is_null());
    // 2036 thumbnails at most, in rows of six cells of 192 x 128.
    struct Answer {
        int width, height;
        bool fits;
    };
    // The width must be exactly 6 * 192 = 1152, and the height must be from one row up to 340 rows
    // (ceil(2036 / 6) = 340). 341 rows, a zero height, a width one short and a huge size all fail.
    const Answer answers[] = {
        {1152, 128, true}, {1152, 340 * 128, true}, {1152, 341 * 128, false},
        {1152, 0, false},  {1151, 128, false},      {65536, 65536, false},
    };
    for (const Answer& answer : answers)
        EXPECT_EQ(fitsasked(sheet.size, answer.width, answer.height), answer.fits)
            << answer.width << " x " << answer.height;
}

}  // namespace
