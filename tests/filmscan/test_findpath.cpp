// Finding files of a disc copy in another letter case: the lookup itself on a
// small tree, and a 64Base picture whose IPE tree and extension files are all
// upper case, decoded by the built filmscan.
#include "findpath.h"
#include "pcdwriter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace pcdwriter;

namespace {

// Every name on disk differs in case from at least one asked spelling. findpath must swap in the
// on-disk spelling of each component, or else hand the asked path back whole.
TEST(FindPath, EachComponentInAnyCase)
{
    const std::string root = tempdir();
    fs::create_directories(root + "/PHOTO_CD/IMAGES");
    fs::create_directories(root + "/PHOTO_CD/IPE/Img0001/64Base");
    // Both spellings have to exist side by side, which needs a case-sensitive file system, so that
    // "Ab" matches two entries.
    fs::create_directories(root + "/Twice/ab");
    fs::create_directories(root + "/Twice/AB");
    writefile(root + "/PHOTO_CD/IPE/Img0001/64Base/INFO.IC", "x");
    struct Case {
        std::string asked, found;
    };
    // A ".." component is kept as written while the names around it are matched. When the last
    // name has no match, or Ab fits both ab and AB, even components that exist in another case
    // come back as asked, as "/twice/Ab" shows.
    const Case cases[] = {
        {"/photo_cd/images/../ipe/img0001/64base/info.ic", "/PHOTO_CD/IMAGES/../IPE/Img0001/64Base/INFO.IC"},
        {"/PHOTO_CD/IPE/Img0001/64Base/INFO.IC", "/PHOTO_CD/IPE/Img0001/64Base/INFO.IC"},  // exists as given
        {"/photo_cd/ipe/img0001/64base/ipe00.ext", "/photo_cd/ipe/img0001/64base/ipe00.ext"},  // no such file
        {"/twice/Ab", "/twice/Ab"},                                                            // ambiguous
        {"/twice", "/Twice"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findpath(root + c.asked), root + c.found) << c.asked;
}

// filmscan has to reach the 64Base files of IMG0001.PCD although the IPE tree and every file name
// in it are upper case.
TEST(FindPath, UpperCaseDiscGivesTheSixtyFourBasePicture)
{
    const std::string root = tempdir();
    const std::string images = root + "/PHOTO_CD/IMAGES";
    fs::create_directories(images);
    const Pack pack = makepack(drawpicture(Level::SixtyFourBase, 1));
    writebytes(images + "/IMG0001.PCD", pack.bytes);
    // Besides asking write64base for upper case, the loop below renames every file in the
    // directory to its upper-case name.
    ExtensionOptions upper;
    upper.uppercase = true;
    const std::string directory = root + "/PHOTO_CD/IPE/IMG0001/64BASE";
    write64base(pack, directory, upper);
    // The listing is copied into a vector before any rename, so the directory is not changed while
    // an iterator still walks it.
    for (const fs::directory_entry& file : std::vector<fs::directory_entry>(fs::directory_iterator(directory), {})) {
        std::string name = file.path().filename().string();
        // toupper takes the char as unsigned char, since a negative value would be outside its
        // domain.
        for (char& c : name)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        fs::rename(file.path(), directory + "/" + name);
    }

    // The two -S values match the numbers handed to expectedcut, so the program's cut and the
    // expected one cover the same region.
    const RunResult run = runprogram({programpath("filmscan"), "-ycc", "-64Base", "-S", "2000+300", "3000+96",
                                      images + "/IMG0001.PCD"});
    ASSERT_EQ(run.status, 0) << run.err;
    YccPicture got;
    ASSERT_TRUE(parseppm(run.out, got));
    // An empty string from comparepictures means the pictures agree.
    EXPECT_EQ(comparepictures(got, expectedcut(pack, Level::SixtyFourBase, 2000, 300, 3000, 96)), "");
}

}  // namespace
