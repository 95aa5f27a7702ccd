// The disc as the archive lists it: every pack accounted for under a
// distinct name, every name from the disc checked, links followed only
// inside the disc, a cut image or an unreadable folder reported, and files
// extracted from an image only into the scratch directory.
#include "disc.h"
#include "discnames.h"
#include "text.h"

#include "testsupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace filmarchive;

struct TreeFile {
    std::string path;
    std::string contents;
};

void writetree(const std::string& root, const std::vector<TreeFile>& files)
{
    for (const TreeFile& file : files) {
        fs::create_directories((fs::path(root) / file.path).parent_path());
        writefile((fs::path(root) / file.path).string(), file.contents);
    }
}

Disc opendisc(const std::string& path)
{
    std::string message;
    std::optional<Disc> disc = Disc::open(path, message);
    if (!disc)
        ADD_FAILURE() << message;
    return disc ? std::move(*disc) : Disc::open(path, message).value();
}

std::vector<std::string> names(const Disc& disc)
{
    std::vector<std::string> found;
    for (const DiscPicture& picture : disc.pictures())
        found.push_back(picture.name + " <- " + picture.packtext);
    return found;
}

// The problems of one kind, their texts sorted.
std::vector<std::string> problems(const Disc& disc, DiscProblemKind kind)
{
    std::vector<std::string> found;
    for (const DiscProblem& problem : disc.problems())
        if (problem.kind == kind)
            found.push_back(problem.text);
    std::sort(found.begin(), found.end());
    return found;
}

using Texts = std::vector<std::string>;

const std::string latin1 = "K\xF6ln";  // as a Latin-1 disc writes it
const std::string longname(251, 'L');  // with ".PCD", a name of 255 bytes

// A directory disc holding every way of naming packs the archive must keep
// apart: case twins of packs and of PHOTO_CD, a second name of one file, a
// link inside the disc and links out of it, a Latin-1 name, a name of 255
// bytes and a pack named like the overview.
std::string oddnames(const std::string& outside)
{
    const std::string root = tempdir() + "/disc";
    writetree(root, {
                        {"PHOTO_CD/IMAGES/IMG0001.PCD", "upper"},
                        {"PHOTO_CD/IMAGES/img0001.pcd", "lower"},
                        {"photo_cd/IMAGES/IMG0001.PCD", "other folder"},
                        {"PHOTO_CD/IMAGES/" + latin1 + ".PCD", "latin"},
                        {"PHOTO_CD/IMAGES/" + longname + ".PCD", "long"},
                        {"PHOTO_CD/IMAGES/OVERVIEW.PCD", "a pack called overview"},
                        {"PHOTO_CD/OVERVIEW.PCD", "overview"},
                        {"PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC", "info"},
                        {"PHOTO_CD/IPE/IMG0001/64BASE/EXT.I01", "ext"},
                        {"NOTES/IMG9999.PCD", "not in the Photo CD part"},
                    });
    fs::create_hard_link(root + "/PHOTO_CD/IMAGES/IMG0001.PCD",
                         root + "/PHOTO_CD/IMAGES/IMG0002.PCD");
    fs::create_symlink("IMG0001.PCD", root + "/PHOTO_CD/IMAGES/IMG0003.PCD");
    fs::create_symlink("../../NOTES/IMG9999.PCD", root + "/PHOTO_CD/IMAGES/IMG0004.PCD");
    fs::create_symlink(outside, root + "/PHOTO_CD/IMAGES/IMG0005.PCD");
    writefile(fs::path(root).parent_path().string() + "/outside.pcd", "beside the disc");
    fs::create_symlink("../../../outside.pcd", root + "/PHOTO_CD/IMAGES/IMG0006.PCD");
    fs::create_symlink("nowhere.pcd", root + "/PHOTO_CD/IMAGES/IMG0007.PCD");
    return root;
}

TEST(Disc, EveryPackIsListedUnderADistinctName)
{
    const std::string outside = tempdir() + "/secret.pcd";
    writefile(outside, "outside the disc");
    const Disc disc = opendisc(oddnames(outside));

    const std::string shortened = std::string(200, 'L');
    const Texts expected = {
        "IMG0001 <- PHOTO_CD/IMAGES/IMG0001.PCD",
        "img0001-2 <- PHOTO_CD/IMAGES/img0001.pcd",
        "IMG0001-3 <- photo_cd/IMAGES/IMG0001.PCD",
        "IMG0002 <- PHOTO_CD/IMAGES/IMG0002.PCD",
        "IMG0003 <- PHOTO_CD/IMAGES/IMG0003.PCD",
        "IMG0004 <- PHOTO_CD/IMAGES/IMG0004.PCD",
        "K\xC3\xB6ln <- PHOTO_CD/IMAGES/K\xC3\xB6ln.PCD",
        shortened + " <- PHOTO_CD/IMAGES/" + longname + ".PCD",
        "OVERVIEW-2 <- PHOTO_CD/IMAGES/OVERVIEW.PCD",
    };
    EXPECT_EQ(names(disc), expected);
    EXPECT_EQ(disc.overview(), "PHOTO_CD/OVERVIEW.PCD");

    EXPECT_EQ(problems(disc, DiscProblemKind::SameFile),
              (Texts{"PHOTO_CD/IMAGES/IMG0002.PCD: the same file as PHOTO_CD/IMAGES/IMG0001.PCD",
                     "PHOTO_CD/IMAGES/IMG0003.PCD: a link to PHOTO_CD/IMAGES/IMG0001.PCD",
                     "PHOTO_CD/IMAGES/IMG0004.PCD: a link to NOTES/IMG9999.PCD"}));
    const Texts refused = problems(disc, DiscProblemKind::Refused);
    ASSERT_EQ(refused.size(), 3u) << ::testing::PrintToString(refused);
    EXPECT_EQ(refused[0], "PHOTO_CD/IMAGES/IMG0005.PCD: a link to " +
                              fs::canonical(outside).string() + ", outside the disc");
    EXPECT_TRUE(refused[1].starts_with("PHOTO_CD/IMAGES/IMG0006.PCD: a link to "));
    EXPECT_EQ(refused[2], "PHOTO_CD/IMAGES/IMG0007.PCD: a link that leads nowhere");
    EXPECT_EQ(problems(disc, DiscProblemKind::Renamed).size(), 4u);
    EXPECT_TRUE(discproblemloses(DiscProblemKind::Refused));
    EXPECT_FALSE(discproblemloses(DiscProblemKind::Renamed));

    // Every text is fit for JSON as it is; only the pack path keeps the
    // disc's own bytes, to find the file.
    nlohmann::json record = nlohmann::json::array();
    for (const DiscPicture& picture : disc.pictures())
        record.push_back({picture.name, picture.packtext});
    for (const DiscProblem& problem : disc.problems())
        record.push_back(problem.text);
    EXPECT_NO_THROW((void)record.dump());
    const auto latin = std::find_if(disc.pictures().begin(), disc.pictures().end(),
                                    [](const DiscPicture& p) { return p.name == "K\xC3\xB6ln"; });
    ASSERT_NE(latin, disc.pictures().end());
    EXPECT_EQ(latin->pack, "PHOTO_CD/IMAGES/" + latin1 + ".PCD");
    std::vector<std::string> local;
    std::string message;
    ASSERT_TRUE(disc.localfiles({latin->pack}, tempdir(), local, message)) << message;
    EXPECT_EQ(readfile(local.front()), "latin");

    // The 64Base files go with the packs of that name in any letter case
    // (as the decoder finds them), of the same PHOTO_CD folder only.
    EXPECT_TRUE(disc.pictures()[0].hasextension);
    EXPECT_EQ(disc.pictures()[0].extension.size(), 2u);
    EXPECT_TRUE(disc.pictures()[1].hasextension);
    EXPECT_FALSE(disc.pictures()[2].hasextension);
}

TEST(Disc, ImagesOrPhotoCdFolderStandsForTheDisc)
{
    const std::string root = tempdir() + "/disc042";
    writetree(root, {{"PHOTO_CD/IMAGES/IMG0001.PCD", "one"},
                     {"PHOTO_CD/IMAGES/IMG0002.PCD", "two"},
                     {"PHOTO_CD/OVERVIEW.PCD", "overview"},
                     {"PHOTO_CD/IPE/IMG0002/64BASE/INFO.IC", "info"}});
    const Disc whole = opendisc(root);
    EXPECT_EQ(whole.name(), "disc042");
    EXPECT_EQ(whole.identity().label, "disc042");
    EXPECT_EQ(whole.identity().digest.size(), 64u);
    for (const std::string sub : {"PHOTO_CD", "PHOTO_CD/", "PHOTO_CD/IMAGES", "PHOTO_CD/IMAGES/"}) {
        const Disc disc = opendisc(root + "/" + sub);
        EXPECT_EQ(names(disc), names(whole)) << sub;
        EXPECT_EQ(disc.overview(), whole.overview()) << sub;
        EXPECT_EQ(disc.name(), "disc042") << sub;
        EXPECT_EQ(disc.identity().digest, whole.identity().digest) << sub;
        EXPECT_TRUE(disc.pictures()[1].hasextension) << sub;
    }
    // The digest follows the file list: a file more, or one of another size.
    writefile(root + "/PHOTO_CD/IMAGES/IMG0002.PCD", "two, longer");
    EXPECT_NE(opendisc(root).identity().digest, whole.identity().digest);
}

TEST(Disc, UnreadableFolderIsReportedAndTheRestListed)
{
    const std::string root = tempdir() + "/disc";
    writetree(root, {{"IMAGES/IMG0001.PCD", "one"}, {"IMAGES/LOST/IMG0002.PCD", "lost"}});
    // The test's own folders, open to the ordinary user.
    ::chmod(root.c_str(), 0755);
    ::chmod(fs::path(root).parent_path().c_str(), 0755);
    ::chmod(fs::path(root).parent_path().parent_path().c_str(), 0755);
    ::chmod((root + "/IMAGES").c_str(), 0755);
    ::chmod((root + "/IMAGES/IMG0001.PCD").c_str(), 0644);
    ::chmod((root + "/IMAGES/LOST").c_str(), 0);
    // Root reads every folder: the listing runs as an ordinary user then.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        std::string message;
        const std::optional<Disc> disc = Disc::open(root, message);
        const bool listed =
            disc && disc->pictures().size() == 1 && disc->pictures()[0].name == "IMG0001" &&
            problems(*disc, DiscProblemKind::Unreadable) == Texts{"IMAGES/LOST: permission denied"};
        ::_exit(listed ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod((root + "/IMAGES/LOST").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Disc, PictureNamesNeedNoEncodingAndStayDistinct)
{
    struct Case {
        std::string stem, name, why;
    };
    const Case cases[] = {
        {"IMG0001", "IMG0001", ""},
        {"IMG%25", "IMG_25", "unsafe"},
        {"IMG_25", "IMG_25-2", "letter case"},
        {"two\nlines", "two_lines", "unsafe"},
        {"carriage\rreturn", "carriage_return", "unsafe"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i", "unsafe"},
        {"tab\there\x7F", "tab_here_", "unsafe"},
        {"dots...", "dots___", "unsafe"},
        {"CON", "CON_", "unsafe"},
        {"nul.x", "nul_.x", "unsafe"},
        {"console", "console", ""},
        {"K\xC3\xB6ln", "K\xC3\xB6ln", ""},
        {"", "unnamed", "empty"},
        {"overview", "overview-2", "letter case"},
    };
    PictureNames names;
    std::set<std::string> folded;
    for (const Case& c : cases) {
        std::string why;
        const std::string name = names.name(c.stem, why);
        EXPECT_EQ(name, c.name) << c.stem;
        EXPECT_EQ(why.empty(), c.why.empty()) << c.stem << ": " << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.stem << ": " << why;
        EXPECT_EQ(safename(name), name) << c.stem;
        EXPECT_TRUE(folded.insert(asciilower(name)).second) << name;
    }
}

TEST(Disc, SpecialFilesAreReportedNeverRead)
{
    const std::string root = tempdir() + "/disc";
    writetree(root, {{"PHOTO_CD/IMAGES/IMG0001.PCD", "one"}});
    const std::string images = root + "/PHOTO_CD/IMAGES/";
    ASSERT_EQ(::mkfifo((images + "FIFO.PCD").c_str(), 0644), 0);
    fs::create_symlink("FIFO.PCD", images + "LINK.PCD");
    const bool device = ::mknod((images + "DEVICE.PCD").c_str(), S_IFCHR | 0644, ::makedev(1, 3)) == 0;
    const Disc disc = opendisc(root);
    EXPECT_EQ(names(disc), Texts{"IMG0001 <- PHOTO_CD/IMAGES/IMG0001.PCD"});
    Texts expected = {
        "PHOTO_CD/IMAGES/FIFO.PCD: a FIFO, not a regular file",
        "PHOTO_CD/IMAGES/LINK.PCD: a link to PHOTO_CD/IMAGES/FIFO.PCD, a FIFO, not a regular file",
    };
    if (device)  // root only
        expected.insert(expected.begin(),
                        "PHOTO_CD/IMAGES/DEVICE.PCD: a character device, not a regular file");
    EXPECT_EQ(problems(disc, DiscProblemKind::Refused), expected);
    EXPECT_TRUE(discproblemloses(DiscProblemKind::Refused));
}

// Records what a sink is given of each file.
struct Collected : FileSink {
    std::map<std::string, std::string> contents, problems;
    bool begin(const std::string&) override { return true; }
    bool bytes(const std::string& file, const std::uint8_t* data, std::size_t count) override
    {
        contents[file].append(reinterpret_cast<const char*>(data), count);
        return true;
    }
    void end(const std::string& file, const std::string& problem) override
    {
        problems[file] = problem;
    }
};

TEST(Disc, FilesChangedAfterTheWalkAreReadOnlyBeneathTheRoot)
{
    const std::string place = tempdir();
    const std::string root = place + "/disc";
    writetree(root, {{"PHOTO_CD/IMAGES/IMG0001.PCD", "one"}, {"PHOTO_CD/IMAGES/IMG0003.PCD", "three"}});
    writefile(place + "/secret", "outside the disc");
    const std::string images = root + "/PHOTO_CD/IMAGES/";
    fs::create_symlink("IMG0001.PCD", images + "IMG0002.PCD");
    const Disc disc = opendisc(root);
    ASSERT_EQ(disc.pictures().size(), 3u);

    // Between the walk and the reading: the link inside the disc now leads
    // out of it, and a pack became a FIFO, which nothing may wait on.
    fs::remove(images + "IMG0002.PCD");
    fs::create_symlink("../../../secret", images + "IMG0002.PCD");
    fs::remove(images + "IMG0003.PCD");
    ASSERT_EQ(::mkfifo((images + "IMG0003.PCD").c_str(), 0644), 0);

    struct Case {
        std::string file, contents, problem;
    };
    const Case cases[] = {
        {"PHOTO_CD/IMAGES/IMG0001.PCD", "one", ""},
        {"PHOTO_CD/IMAGES/IMG0002.PCD", "", "a link that leads out of the disc"},
        {"PHOTO_CD/IMAGES/IMG0003.PCD", "", "not a regular file"},
    };
    Collected sink;
    std::string message;
    std::vector<std::string> files;
    for (const Case& c : cases)
        files.push_back(c.file);
    ASSERT_TRUE(disc.readfiles(files, sink, message)) << message;
    for (const Case& c : cases) {
        EXPECT_EQ(sink.contents[c.file], c.contents) << c.file;
        EXPECT_EQ(sink.problems[c.file], c.problem) << c.file;
        // The decoder's copy is made the same way.
        std::vector<std::string> local;
        const bool copied = disc.localfiles({c.file}, tempdir(), local, message);
        EXPECT_EQ(copied, c.problem.empty()) << c.file;
        if (copied)
            EXPECT_EQ(readfile(local.front()), c.contents);
        else
            EXPECT_EQ(message, c.file + ": " + c.problem);
    }
    // The copy is the decoder's own: the disc changing afterwards does not
    // change what it decodes.
    std::vector<std::string> local;
    ASSERT_TRUE(disc.localfiles({cases[0].file}, tempdir(), local, message)) << message;
    writefile(images + "IMG0001.PCD", "changed");
    EXPECT_EQ(readfile(local.front()), "one");
}

// --- Images ---------------------------------------------------------------------

std::optional<std::string> xorriso() { return findcommand("xorriso"); }

std::string makeiso(const std::string& tree, const std::vector<std::string>& options = {"-R", "-J"})
{
    const std::string iso = tempdir() + "/disc.iso";
    std::vector<std::string> argv = {*xorriso(), "-as", "mkisofs", "-quiet", "-V", "DISC_042"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", iso, tree});
    const RunResult made = runprogram(argv);
    EXPECT_EQ(made.status, 0) << made.err;
    return iso;
}

// Replaces every copy of a placeholder name in the image, as ASCII (the
// Rock Ridge name) and as UTF-16 (the Joliet name), by a hostile name of
// the same length that no tool would write.
void patchname(const std::string& iso, const std::string& placeholder, const std::string& hostile)
{
    ASSERT_EQ(placeholder.size(), hostile.size());
    std::string bytes = readfile(iso);
    const auto wide = [](const std::string& text) {
        std::string utf16;
        for (const char c : text)
            utf16 += std::string(1, '\0') + c;
        return utf16;
    };
    int replaced = 0;
    for (const auto& [from, to] :
         {std::pair(placeholder, hostile), std::pair(wide(placeholder), wide(hostile))})
        for (std::size_t at = bytes.find(from); at != std::string::npos;
             at = bytes.find(from, at)) {
            bytes.replace(at, from.size(), to);
            ++replaced;
        }
    ASSERT_GT(replaced, 0);
    writefile(iso, bytes);
}

// Every file below a directory, relative, sorted.
Texts filesbelow(const std::string& root)
{
    Texts found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory())
            found.push_back(entry.path().lexically_relative(root).generic_string());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Disc, HostileNamesInAnImageNeverLeaveTheScratchDirectory)
{
    if (!xorriso())
        GTEST_SKIP() << "xorriso is not installed";
    const std::string place = tempdir();
    const std::string canary = place + "/canary";
    const std::string scratch = place + "/a/b/c/d/e/f/g/h/scratch";
    // Names of the lengths the hostile ones will have.
    const std::string upward = "../../../../../../../../../../../../../../../../canary";
    const std::string absolute =
        "../../../../../../../../../../../../../../../../../../../../.." + canary;
    const std::string rooted = "/" + std::string(10, 'R');
    struct Case {
        const char* what;
        std::string placeholder;  // a file of 64BASE, or a folder, named so first
        std::string hostile;
        std::vector<std::string> options;
        bool refused = true;
    };
    const Case cases[] = {
        {"Rock Ridge ../ to the canary", std::string(upward.size(), 'q'), upward, {"-R", "-J"}},
        {"Rock Ridge ../ to the absolute path",
         std::string(absolute.size(), 'q'),
         absolute,
         {"-R"}},
        {"Joliet ../", std::string(upward.size(), 'q'), upward, {"-J"}},
        {"a folder named ..", "qqqqqqqqqqqqqqqqqqqqqqqq", "../../../../../../../../", {"-R"}},
        {"a folder named from the root", std::string(rooted.size(), 'q'), rooted, {"-R"}},
        {"a name of 255 bytes", std::string(255, 'N'), std::string(255, 'N'), {"-R"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writefile(canary, "canary");
        const std::string tree = tempdir() + "/tree";
        const bool folder = c.hostile.ends_with("/") || c.hostile.starts_with("/");
        writetree(tree, {{"PHOTO_CD/IMAGES/IMG0001.PCD", "pack one"},
                         {"PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC", "info"},
                         {"PHOTO_CD/IPE/IMG0001/64BASE/" +
                              (folder ? c.placeholder + "/EXT.I01" : c.placeholder),
                          "hostile contents"}});
        const std::string iso = makeiso(tree, c.options);
        std::string hostile = c.hostile;
        if (hostile.ends_with("/"))
            hostile.pop_back();
        if (c.placeholder != c.hostile)
            patchname(iso, folder ? c.placeholder.substr(0, hostile.size()) : c.placeholder,
                      hostile);

        fs::remove_all(place + "/a");
        std::string message;
        const std::optional<Disc> disc = Disc::open(iso, message);
        ASSERT_TRUE(disc) << message;
        ASSERT_EQ(disc->pictures().size(), 1u);
        const DiscPicture& picture = disc->pictures()[0];
        for (const std::string& file : picture.extension)
            EXPECT_EQ(file.find(".."), std::string::npos) << file;
        EXPECT_EQ(problems(*disc, DiscProblemKind::Refused).size(), c.refused ? 1u : 0u);
        std::vector<std::string> files = {picture.pack};
        files.insert(files.end(), picture.extension.begin(), picture.extension.end());
        std::vector<std::string> local;
        ASSERT_TRUE(disc->localfiles(files, scratch, local, message)) << message;
        EXPECT_EQ(readfile(local.front()), "pack one");
        EXPECT_EQ(readfile(canary), "canary");
        Texts expected = {"a/b/c/d/e/f/g/h/scratch/images/IMG0001.pcd",
                          "a/b/c/d/e/f/g/h/scratch/ipe/IMG0001/64base/INFO.IC", "canary"};
        if (!c.refused)
            expected.push_back("a/b/c/d/e/f/g/h/scratch/ipe/IMG0001/64base/" + c.hostile);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesbelow(place), expected);
    }
}

TEST(Disc, LinksAndSecondNamesInAnImageReadTheirFile)
{
    if (!xorriso())
        GTEST_SKIP() << "xorriso is not installed";
    const std::string tree = tempdir() + "/tree";
    const std::string pack(5000, 'P');
    writetree(tree, {{"PHOTO_CD/IMAGES/IMG0001.PCD", pack},
                     {"PHOTO_CD/IMAGES/img0001.pcd", "twin"},
                     {"PHOTO_CD/IMAGES/" + latin1 + ".PCD", "latin"},
                     {"PHOTO_CD/OVERVIEW.PCD", "overview"},
                     {"PHOTO_CD/IPE/IMG0002/64BASE/INFO.IC", "info of the second name"}});
    fs::create_hard_link(tree + "/PHOTO_CD/IMAGES/IMG0001.PCD",
                         tree + "/PHOTO_CD/IMAGES/IMG0002.PCD");
    fs::create_symlink("IMG0001.PCD", tree + "/PHOTO_CD/IMAGES/IMG0003.PCD");
    fs::create_symlink("../../../../etc/hostname", tree + "/PHOTO_CD/IMAGES/IMG0004.PCD");
    fs::create_symlink("/etc/hostname", tree + "/PHOTO_CD/IMAGES/IMG0005.PCD");
    const Disc disc = opendisc(makeiso(tree));
    EXPECT_EQ(disc.identity().label, "DISC_042");
    EXPECT_EQ(
        names(disc),
        (Texts{"IMG0001 <- PHOTO_CD/IMAGES/IMG0001.PCD", "img0001-2 <- PHOTO_CD/IMAGES/img0001.pcd",
               "IMG0002 <- PHOTO_CD/IMAGES/IMG0002.PCD", "IMG0003 <- PHOTO_CD/IMAGES/IMG0003.PCD",
               "K\xC3\xB6ln <- PHOTO_CD/IMAGES/K\xC3\xB6ln.PCD"}));
    EXPECT_EQ(
        problems(disc, DiscProblemKind::Refused),
        (Texts{"PHOTO_CD/IMAGES/IMG0004.PCD: a link to ../../../../etc/hostname, outside the disc",
               "PHOTO_CD/IMAGES/IMG0005.PCD: a link to /etc/hostname, outside the disc"}));
    struct Case {
        std::size_t picture;
        std::string contents;
    };
    for (const Case& c :
         {Case{0, pack}, Case{1, "twin"}, Case{2, pack}, Case{3, pack}, Case{4, "latin"}}) {
        const DiscPicture& picture = disc.pictures()[c.picture];
        std::vector<std::string> files = {picture.pack};
        files.insert(files.end(), picture.extension.begin(), picture.extension.end());
        std::vector<std::string> local;
        std::string message;
        const std::string scratch = tempdir();
        ASSERT_TRUE(disc.localfiles(files, scratch, local, message)) << picture.name << message;
        EXPECT_EQ(readfile(local.front()), c.contents) << picture.name;
        EXPECT_FALSE(fs::path(local.front()).filename().string().starts_with("-"));
    }
    // The second name keeps its own 64Base directory beside the local pack.
    const DiscPicture& second = disc.pictures()[2];
    ASSERT_TRUE(second.hasextension);
    std::vector<std::string> local;
    std::string message;
    const std::string scratch = tempdir();
    std::vector<std::string> files = {second.pack};
    files.insert(files.end(), second.extension.begin(), second.extension.end());
    ASSERT_TRUE(disc.localfiles(files, scratch, local, message)) << message;
    EXPECT_EQ(
        readfile(
            (fs::path(local.front()).parent_path() / "../ipe/IMG0002/64base/INFO.IC").string()),
        "info of the second name");
}

TEST(Disc, SemicolonsOfRockRidgeAndJolietNamesAreKept)
{
    if (!xorriso())
        GTEST_SKIP() << "xorriso is not installed";
    const std::string tree = tempdir() + "/tree";
    writetree(tree, {{"PHOTO_CD/IMAGES/IMG0001.PCD", "one"},
                     {"PHOTO_CD/IMAGES/Roll 3;frame 2.PCD", "roll"},
                     {"PHOTO_CD/IMAGES/+SUM(1;2).PCD", "sum"},
                     {"PHOTO_CD/IMAGES/A;1.PCD", "version-like"}});
    ASSERT_EQ(::mkfifo((tree + "/PHOTO_CD/IMAGES/FIFO.PCD").c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> options;
        Texts names;
    };
    const Case cases[] = {
        {{"-R", "-J"},
         {"+SUM(1;2) <- PHOTO_CD/IMAGES/+SUM(1;2).PCD", "A;1 <- PHOTO_CD/IMAGES/A;1.PCD",
          "IMG0001 <- PHOTO_CD/IMAGES/IMG0001.PCD",
          "Roll 3;frame 2 <- PHOTO_CD/IMAGES/Roll 3;frame 2.PCD"}},
        {{"-J"},
         {"+SUM(1;2) <- PHOTO_CD/IMAGES/+SUM(1;2).PCD", "A;1 <- PHOTO_CD/IMAGES/A;1.PCD",
          "IMG0001 <- PHOTO_CD/IMAGES/IMG0001.PCD",
          "Roll 3;frame 2 <- PHOTO_CD/IMAGES/Roll 3;frame 2.PCD"}},
    };
    for (const Case& c : cases) {
        const Disc disc = opendisc(makeiso(tree, c.options));
        EXPECT_EQ(names(disc), c.names) << c.options.size();
        EXPECT_EQ(problems(disc, DiscProblemKind::Refused),
                  Texts{"PHOTO_CD/IMAGES/FIFO.PCD: a FIFO, not a regular file"});
    }
    // Plain ISO 9660 names lose their version and nothing else.
    const Texts plain = {"IMG0001.PCD;1", "IMG0001;1", "A_B.PCD;32767", "photo_cd/IMAGES/IMG0001.PCD;1"};
    const Texts kept = {"Roll 3;frame 2.PCD", "+SUM(1;2).PCD", "IMG0001.PCD;1a", "A.B.C;1",
                        "IMG0001.PCD;", "IMG0001.PCD;123456", "a;1", ";1"};
    for (const std::string& name : plain)
        EXPECT_EQ(cleanname(name), name.substr(0, name.rfind(';'))) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(cleanname(name), name) << name;
}

TEST(Disc, LabelsAndNamesWithLineBreaksStayOneLine)
{
    // A folder's name and an image's volume label from the disc become one
    // line of bag-info.txt each.
    const std::string root = tempdir() + "/dn\nPayload-Oxum: 7.7";
    writetree(root, {{"IMAGES/IMG0001.PCD", "one"}});
    EXPECT_EQ(opendisc(root).name(), "dn\\x0APayload-Oxum: 7.7");
    EXPECT_EQ(opendisc(root).identity().label, "dn\\x0APayload-Oxum: 7.7");
    if (!xorriso())
        GTEST_SKIP() << "xorriso is not installed";
    const std::string iso = makeiso(root);
    patchname(iso, "DISC_042", "B\nDisc-L");
    const Disc image = opendisc(iso);
    EXPECT_EQ(image.identity().label, "B\\x0ADisc-L");
    EXPECT_EQ(image.name(), "disc");
}

TEST(Disc, CutImageIsReportedAndEveryPackStillListed)
{
    if (!xorriso())
        GTEST_SKIP() << "xorriso is not installed";
    const std::string tree = tempdir() + "/tree";
    std::vector<TreeFile> files;
    for (int i = 1; i <= 5; ++i)
        files.push_back({"PHOTO_CD/IMAGES/IMG000" + std::to_string(i) + ".PCD",
                         std::string(100000, static_cast<char>('0' + i))});
    files.push_back({"PHOTO_CD/OVERVIEW.PCD", std::string(100000, 'O')});
    writetree(tree, files);
    const std::string iso = makeiso(tree);
    const std::string whole = readfile(iso);
    // Cut inside the data of the second file the image holds.
    const std::size_t second = whole.find(std::string(2048, '2'));
    ASSERT_NE(second, std::string::npos);
    const std::size_t cut = second + 50000;
    writefile(iso, whole.substr(0, cut));

    const Disc disc = opendisc(iso);
    EXPECT_EQ(disc.pictures().size(), 5u);
    EXPECT_TRUE(disc.overview());
    const Texts truncated = problems(disc, DiscProblemKind::Truncated);
    ASSERT_EQ(truncated.size(), 1u);
    EXPECT_EQ(truncated[0], iso + ": the image is " + std::to_string(whole.size() - cut) +
                                " bytes shorter than it declares");
    int readable = 0;
    for (const DiscPicture& picture : disc.pictures()) {
        std::vector<std::string> local;
        std::string message;
        const std::string scratch = tempdir();
        if (disc.localfiles({picture.pack}, scratch, local, message)) {
            ++readable;
            EXPECT_EQ(readfile(local.front()), std::string(100000, picture.name.back()))
                << picture.name;
        } else {
            EXPECT_EQ(message, picture.packtext + ": the image ends before this file does");
        }
    }
    EXPECT_EQ(readable, 1);  // the first; the second is cut, the rest lie after it
    // Each file the image holds only in part is named, the overview too.
    Texts beyond;
    for (const char* name : {"IMAGES/IMG0002.PCD", "IMAGES/IMG0003.PCD", "IMAGES/IMG0004.PCD",
                             "IMAGES/IMG0005.PCD", "OVERVIEW.PCD"})
        beyond.push_back(std::string("PHOTO_CD/") + name +
                         ": beyond the end of the image, which is cut short");
    EXPECT_EQ(problems(disc, DiscProblemKind::Unreadable), beyond);
}

// --- Reading whole files --------------------------------------------------------

// What a sink was given: each file's bytes and its problem, in the order of
// the calls.
struct Taken : FileSink {
    std::size_t stopafter = 0;  // bytes wanted of each file; 0: all
    std::map<std::string, std::string> bytesof, problemof;
    std::vector<std::string> ended;
    bool begin(const std::string& file) override
    {
        bytesof[file].clear();
        return true;
    }
    bool bytes(const std::string& file, const std::uint8_t* data, std::size_t count) override
    {
        bytesof[file].append(reinterpret_cast<const char*>(data), count);
        return stopafter == 0 || bytesof[file].size() < stopafter;
    }
    void end(const std::string& file, const std::string& problem) override
    {
        problemof[file] = problem;
        ended.push_back(file);
    }
};

TEST(Disc, ReadFilesGivesEveryFilesBytesAndWritesNothing)
{
    const std::string tree = tempdir() + "/tree";
    const std::string pack(3 << 20, 'P');  // more than one read of a directory file
    writetree(tree, {{"PHOTO_CD/IMAGES/IMG0001.PCD", pack},
                     {"PHOTO_CD/IMAGES/IMG0009.PCD", ""},
                     {"PHOTO_CD/OVERVIEW.PCD", "overview"},
                     {"PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC", "info"}});
    fs::create_hard_link(tree + "/PHOTO_CD/IMAGES/IMG0001.PCD",
                         tree + "/PHOTO_CD/IMAGES/IMG0002.PCD");
    std::vector<std::string> discs = {tree};
    if (xorriso())
        discs.push_back(makeiso(tree));
    for (const std::string& path : discs) {
        SCOPED_TRACE(path);
        const Disc disc = opendisc(path);
        std::vector<std::string> files;
        for (const DiscFile& file : disc.files())
            files.push_back(file.path);
        EXPECT_EQ(files, (Texts{"PHOTO_CD/IMAGES/IMG0001.PCD", "PHOTO_CD/IMAGES/IMG0002.PCD",
                                "PHOTO_CD/IMAGES/IMG0009.PCD",
                                "PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC", "PHOTO_CD/OVERVIEW.PCD"}));
        files.push_back("PHOTO_CD/IMAGES/IMG0404.PCD");
        const auto before = filesbelow(fs::path(path).parent_path().string());
        Taken all;
        std::string message;
        ASSERT_TRUE(disc.readfiles(files, all, message)) << message;
        EXPECT_EQ(filesbelow(fs::path(path).parent_path().string()), before);
        EXPECT_EQ(all.ended.size(), files.size());
        EXPECT_EQ(all.bytesof["PHOTO_CD/IMAGES/IMG0001.PCD"], pack);
        EXPECT_EQ(all.bytesof["PHOTO_CD/IMAGES/IMG0002.PCD"], pack);  // a second name
        EXPECT_EQ(all.bytesof["PHOTO_CD/IMAGES/IMG0009.PCD"], "");
        EXPECT_EQ(all.bytesof["PHOTO_CD/OVERVIEW.PCD"], "overview");
        EXPECT_EQ(all.bytesof["PHOTO_CD/IPE/IMG0001/64BASE/INFO.IC"], "info");
        for (std::size_t i = 0; i + 1 < files.size(); ++i)
            EXPECT_EQ(all.problemof[files[i]], "") << files[i];
        EXPECT_EQ(all.problemof["PHOTO_CD/IMAGES/IMG0404.PCD"], "not a file of the disc");

        // A sink that has what it wants is given no more of that file.
        Taken starts;
        starts.stopafter = 4096;
        ASSERT_TRUE(disc.readfiles({"PHOTO_CD/IMAGES/IMG0001.PCD", "PHOTO_CD/OVERVIEW.PCD"}, starts,
                                   message));
        EXPECT_LE(starts.bytesof["PHOTO_CD/IMAGES/IMG0001.PCD"].size(), std::size_t{1} << 20);
        EXPECT_EQ(starts.bytesof["PHOTO_CD/OVERVIEW.PCD"], "overview");
    }
}

TEST(Disc, ReadFilesOfACutImageNamesEachFileItCannotGiveWhole)
{
    if (!xorriso())
        GTEST_SKIP() << "xorriso is not installed";
    const std::string tree = tempdir() + "/tree";
    writetree(tree, {{"PHOTO_CD/IMAGES/IMG0001.PCD", std::string(100000, '1')},
                     {"PHOTO_CD/IMAGES/IMG0002.PCD", std::string(100000, '2')},
                     {"PHOTO_CD/IMAGES/IMG0003.PCD", std::string(100000, '3')}});
    const std::string iso = makeiso(tree);
    const std::string whole = readfile(iso);
    writefile(iso, whole.substr(0, whole.find(std::string(2048, '2')) + 50000));
    const Disc disc = opendisc(iso);
    Taken taken;
    std::string message;
    std::vector<std::string> files;
    for (const DiscFile& file : disc.files())
        files.push_back(file.path);
    ASSERT_TRUE(disc.readfiles(files, taken, message)) << message;
    EXPECT_EQ(taken.problemof["PHOTO_CD/IMAGES/IMG0001.PCD"], "");
    EXPECT_EQ(taken.bytesof["PHOTO_CD/IMAGES/IMG0001.PCD"], std::string(100000, '1'));
    for (const char* cut : {"PHOTO_CD/IMAGES/IMG0002.PCD", "PHOTO_CD/IMAGES/IMG0003.PCD"})
        EXPECT_EQ(taken.problemof[cut], "the image ends before this file does") << cut;
}

}  // namespace
