// The bag: manifest paths encoded as RFC 8493 asks, only regular files read,
// renames made durable (a placed file's too), temporaries of killed writers
// found and a placement they cut short completed, files the manifest does
// not list named, the user's bag-info elements and a foreign bag's other
// manifests kept consistent.
#include "bag.h"
#include "bagverify.h"
#include "digest.h"
#include "durablefile.h"
#include "payload.h"

#include "testsupport.h"
#include "text.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace filmarchive;

// --- fsync and rename seen from the test ------------------------------------------

// The calls writeatomically makes, recorded while `recording` is set: the
// test binary's own fsync and rename stand in front of the C library's.
bool recording = false;
std::vector<std::string> calls;

}  // namespace

extern "C" int fsync(int fd)
{
    if (recording) {
        struct stat status {};
        ::fstat(fd, &status);
        char path[4096] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t size = ::readlink(link.c_str(), path, sizeof path - 1);
        calls.push_back(
            std::string(S_ISDIR(status.st_mode) ? "fsync directory " : "fsync file ") +
            fs::path(std::string(path, size > 0 ? std::size_t(size) : 0)).filename().string());
    }
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to)
{
    if (recording)
        calls.push_back("rename " + fs::path(from).filename().string() + " to " +
                        fs::path(to).filename().string());
    using Rename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

namespace {

std::string bagfile(const std::string& bag, const std::string& path)
{
    return (fs::path(bag) / path).string();
}

// A small bag made by finishbag over the given payload files.
std::string makebag(const std::vector<std::pair<std::string, std::string>>& payload)
{
    const std::string bag = tempdir();
    fs::create_directories(fs::path(bag) / "data");
    Manifest manifest;
    for (const auto& [path, contents] : payload) {
        writefile(bagfile(bag, path), contents);
        manifest[path] = sha256file(bagfile(bag, path));
    }
    std::string message;
    EXPECT_TRUE(finishbag(bag, manifest, "disc", "filmarchive test", message)) << message;
    return bag;
}

TEST(Bag, ManifestPathsArePercentEncodedAndDecoded)
{
    struct Case {
        std::string path;
        std::string line;  // as the manifest holds it
    };
    const Case cases[] = {
        {"data/IMG0001.png", "data/IMG0001.png"},
        {"data/100%.png", "data/100%25.png"},
        {"data/two\nlines.png", "data/two%0Alines.png"},
        {"data/carriage\rreturn.png", "data/carriage%0Dreturn.png"},
        {"data/crlf\r\n.png", "data/crlf%0D%0A.png"},
        {"data/%0A literally.png", "data/%250A literally.png"},
        {"data/K\xC3\xB6ln #1.png", "data/K\xC3\xB6ln #1.png"},
    };
    std::vector<std::pair<std::string, std::string>> payload;
    for (const Case& c : cases) {
        EXPECT_EQ(encodemanifestpath(c.path), c.line);
        EXPECT_EQ(decodemanifestpath(c.line), c.path);
        payload.emplace_back(c.path, "contents of " + c.line);
    }
    const std::string bag = makebag(payload);
    const std::string text = readfile(bagfile(bag, "manifest-sha256.txt"));
    for (const Case& c : cases)
        EXPECT_NE(text.find("  " + c.line + "\n"), std::string::npos) << c.line;
    // One line a file: no path splits a line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t(std::size(cases)));
    const Manifest back = readmanifest(bagfile(bag, "manifest-sha256.txt"));
    for (const Case& c : cases)
        EXPECT_TRUE(back.contains(c.path)) << c.line;
    std::vector<std::string> problems;
    EXPECT_TRUE(verifybag(bag, problems)) << ::testing::PrintToString(problems);
}

TEST(Bag, VerifyReadsOnlyRegularFilesAndNamesTheOthers)
{
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}, {"data/pipe", "listed"}});
    // Listed in the manifest, now a FIFO: reading it would wait for a writer.
    fs::remove(bagfile(bag, "data/pipe"));
    ASSERT_EQ(::mkfifo(bagfile(bag, "data/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(bagfile(bag, "data/unlisted-pipe").c_str(), 0600), 0);
    fs::create_symlink("/etc/hostname", bagfile(bag, "data/link"));
    ::alarm(60);  // a hang ends the test as a failure
    std::vector<std::string> problems;
    EXPECT_FALSE(verifybag(bag, problems));
    ::alarm(0);
    for (const char* expected :
         {"data/pipe: not a regular file", "data/unlisted-pipe: not a regular file",
          "data/link: not a regular file"})
        EXPECT_NE(std::find(problems.begin(), problems.end(), expected), problems.end())
            << expected << " in " << ::testing::PrintToString(problems);
    EXPECT_EQ(sha256file(bagfile(bag, "data/pipe")), "");
}

TEST(Bag, VerifyRefusesManifestPathsOutsideTheBag)
{
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
    const std::string digest = sha256file(bagfile(bag, "data/IMG0001.png"));
    std::string manifest = readfile(bagfile(bag, "manifest-sha256.txt"));
    for (const char* path :
         {"data/../../outside", "/etc/hostname", "bagit.txt", "data//IMG0001.png"})
        manifest += digest + "  " + path + "\n";
    writefile(bagfile(bag, "manifest-sha256.txt"), manifest);
    std::vector<std::string> problems;
    EXPECT_FALSE(verifybag(bag, problems));
    for (const char* path :
         {"data/../../outside", "/etc/hostname", "bagit.txt", "data//IMG0001.png"})
        EXPECT_NE(std::find(problems.begin(), problems.end(),
                            std::string("manifest-sha256.txt: ") + path +
                                ": a path outside the payload directory"),
                  problems.end())
            << path;
}

TEST(Bag, WritesReachTheDiskBeforeAndAfterTheRename)
{
    const std::string directory = tempdir();
    const std::string path = directory + "/manifest-sha256.txt";
    calls.clear();
    recording = true;
    const bool written = writeatomically(path, "contents\n");
    recording = false;
    ASSERT_TRUE(written);
    const std::string temporary = "manifest-sha256.txt.partial-" + std::to_string(::getpid());
    const std::vector<std::string> expected = {
        "fsync file " + temporary,
        "rename " + temporary + " to manifest-sha256.txt",
        "fsync directory " + fs::path(directory).filename().string(),
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(readfile(path), "contents\n");
    EXPECT_FALSE(fileexists(directory + "/" + temporary));
}

TEST(Bag, APlacedFileReachesTheDiskBeforeAndAfterItsRename)
{
    const std::string bag = makebag({{"data/IMG0001.json", "{}"}});
    const std::string scratch = tempdir();
    writefile(scratch + "/IMG0001.png", "picture");
    Payload payload(bag, false);
    calls.clear();
    recording = true;
    std::string message;
    const bool placed = payload.place(scratch + "/IMG0001.png", "data/IMG0001.png", message);
    recording = false;
    ASSERT_TRUE(placed) << message;
    const std::string temporary = "manifest-sha256.txt.partial-" + std::to_string(::getpid());
    const std::vector<std::string> expected = {
        "fsync file IMG0001.png",
        "fsync file " + temporary,
        "rename IMG0001.png to IMG0001.png",
        "rename " + temporary + " to manifest-sha256.txt",
        "fsync directory " + fs::path(bag).filename().string(),
        "fsync directory data",
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(readmanifest(bagfile(bag, "manifest-sha256.txt")).count("data/IMG0001.png"), 1u);
}

// The number of a process that has ended: a writer killed between writing
// and renaming.
pid_t deadwriter()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::raise(SIGKILL);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(Bag, APlacementAKilledRunCutShortIsCompleted)
{
    // The run placed B, and was killed before renaming the manifest that
    // lists it; the temporary also lists C with another digest and ends in
    // a line cut short. A running writer's temporary is its own business.
    const std::string bag = makebag({{"data/A.png", "a"}});
    writefile(bagfile(bag, "data/B.png"), "b");
    writefile(bagfile(bag, "data/C.png"), "c");
    writefile(bagfile(bag, "data/D.png"), "d");
    Manifest listed = readmanifest(bagfile(bag, "manifest-sha256.txt"));
    listed["data/B.png"] = sha256file(bagfile(bag, "data/B.png"));
    listed["data/C.png"] = sha256file(bagfile(bag, "data/A.png"));
    const std::string dead = std::to_string(deadwriter());
    writefile(bagfile(bag, "manifest-sha256.txt.partial-" + dead),
              manifesttext(listed) + sha256file(bagfile(bag, "data/D.png")).substr(0, 20));
    Manifest running = listed;
    running["data/D.png"] = sha256file(bagfile(bag, "data/D.png"));
    writefile(bagfile(bag, "manifest-sha256.txt.partial-" + std::to_string(::getppid())),
              manifesttext(running));

    EXPECT_EQ(adoptplacements(bag), std::vector<std::string>{"data/B.png"});
    const Manifest after = readmanifest(bagfile(bag, "manifest-sha256.txt"));
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at("data/B.png"), listed["data/B.png"]);
    EXPECT_EQ(removestalepartials(bag),
              std::vector<std::string>{"manifest-sha256.txt.partial-" + dead});
    EXPECT_EQ(adoptplacements(bag), std::vector<std::string>{});
}

TEST(Bag, ADirectoryARunWasKilledInBeforeItsDeclarationIsStillEmpty)
{
    const std::string dead = std::to_string(deadwriter());
    struct Case {
        std::string file;  // beside an empty data/
        bool accepted;
    };
    const Case cases[] = {
        {"bagit.txt.partial-" + dead, true},
        {"bagit.txt.partial-" + std::to_string(::getppid()), false},  // a running writer's
        {"notes.partial-" + dead, false},                             // not this program's
    };
    for (const Case& c : cases) {
        const std::string directory = tempdir();
        fs::create_directories(fs::path(directory) / "data");
        writefile(bagfile(directory, c.file), "BagIt");
        std::string message;
        EXPECT_EQ(prepareoutput(directory, {{"DISC", std::string(64, '0')}, {}, false}, message),
                  c.accepted)
            << c.file << ": " << message;
        EXPECT_EQ(fileexists(bagfile(directory, "bagit.txt")), c.accepted) << c.file;
        EXPECT_EQ(fileexists(bagfile(directory, c.file)), !c.accepted) << c.file;
    }
}

TEST(Bag, TemporariesOfKilledWritersAreRemoved)
{
    const pid_t child = deadwriter();
    ASSERT_GT(child, 0);
    const std::string dead = std::to_string(child);
    const std::string self = std::to_string(::getpid());
    const std::string alive = std::to_string(::getppid());

    const std::string bag = tempdir();
    fs::create_directories(fs::path(bag) / "data" / "sub");
    struct Case {
        std::string path;
        bool removed;
    };
    const Case cases[] = {
        {"manifest-sha256.txt.partial-" + dead, true},
        {"data/IMG0001.json.partial-" + dead, true},
        {"data/sub/notes.txt.partial-" + dead, true},
        {"bag-info.txt.partial-" + self, false},             // this process's own
        {"tagmanifest-sha256.txt.partial-" + alive, false},  // a running writer's
        {"data/IMG0002.png.partial-x1", false},              // not a temporary's name
        {"data/IMG0003.partial-0", false},
        {"data/IMG0004.png", false},
    };
    for (const Case& c : cases)
        writefile(bagfile(bag, c.path), "partial");
    EXPECT_EQ(partialwriter("manifest-sha256.txt.partial-" + dead), child);
    EXPECT_EQ(partialwriter("data/IMG0002.png.partial-x1"), 0);

    std::vector<std::string> expected;
    for (const Case& c : cases)
        if (c.removed)
            expected.push_back(c.path);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removestalepartials(bag), expected);
    for (const Case& c : cases)
        EXPECT_EQ(fileexists(bagfile(bag, c.path)), !c.removed) << c.path;
}

TEST(Bag, FilesTheManifestDoesNotListAreNamed)
{
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}, {"data/IMG0001.json", "{}"}});
    writefile(bagfile(bag, "data/mine.txt"), "the user's");
    fs::create_directories(fs::path(bag) / "data/notes");
    writefile(bagfile(bag, "data/notes/a.txt"), "the user's");
    ASSERT_EQ(::mkfifo(bagfile(bag, "data/pipe").c_str(), 0600), 0);
    fs::create_directory_symlink("/etc", bagfile(bag, "data/etc"));
    const Manifest manifest = readmanifest(bagfile(bag, "manifest-sha256.txt"));
    const std::vector<std::string> expected = {"data/etc", "data/mine.txt", "data/notes/a.txt",
                                               "data/pipe"};
    EXPECT_EQ(unlistedpayload(bag, manifest), expected);
}

TEST(Bag, RewriteKeepsTheElementsTheUserAddedToBagInfo)
{
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
    writefile(bagfile(bag, "bag-info.txt"), "Contact-Name: Ada Archivist\n"
                                            "bagging-date: 1999-01-01\n"
                                            "Internal-Sender-Description: two lines,\n"
                                            "  the second indented\n"
                                            "Payload-Oxum: 1.1\n"
                                            "Payload-Oxum: 2.2\n"
                                            "Bag-Group-Identifier: box 7\n");
    std::string message;
    ASSERT_TRUE(finishbag(bag, readmanifest(bagfile(bag, "manifest-sha256.txt")), "disc",
                          "filmarchive test", message, {{"Source-Disc-Digest", "sha256:0123"}}))
        << message;
    const BagInfo info = parsebaginfo(readfile(bagfile(bag, "bag-info.txt")));
    auto values = [&](const std::string& label) {
        std::vector<std::string> found;
        for (const BagInfoElement& element : info)
            if (element.label == label)
                found.push_back(element.value);
        return found;
    };
    using Values = std::vector<std::string>;
    EXPECT_EQ(values("Contact-Name"), Values{"Ada Archivist"});
    EXPECT_EQ(values("Internal-Sender-Description"), Values{"two lines,\n  the second indented"});
    EXPECT_EQ(values("Bag-Group-Identifier"), Values{"box 7"});
    EXPECT_EQ(values("Payload-Oxum"), Values{"7.1"});
    EXPECT_EQ(values("Bag-Size"), Values{"7 bytes"});
    EXPECT_EQ(values("bagging-date"), Values{});
    EXPECT_EQ(values("Bagging-Date").size(), 1u);
    EXPECT_NE(values("Bagging-Date").front(), "1999-01-01");
    EXPECT_EQ(values("External-Identifier"), Values{"disc"});
    EXPECT_EQ(values("Source-Disc-Digest"), Values{"sha256:0123"});
    EXPECT_EQ(baginfotext(parsebaginfo(baginfotext(info))), baginfotext(info));
    std::vector<std::string> problems;
    EXPECT_TRUE(verifybag(bag, problems)) << ::testing::PrintToString(problems);
}

TEST(Bag, ExternalFieldsAreFilledInOnlyWhereTheBagHasNone)
{
    struct Case {
        const char* before;  // bag-info.txt before the run
        BagInfo given;       // the run's fields
        const char* identifier;
        const char* description;
    };
    const Case cases[] = {
        {"", {}, "disc", "Photo CD disc disc"},
        {"external-identifier: box 7\n", {}, "box 7", "Photo CD disc disc"},
        {"External-Identifier: box 7\nExternal-Description: Holidays\n",
         {{"External-Identifier", "box 8"}},
         "box 8",
         "Holidays"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
        writefile(bagfile(bag, "bag-info.txt"), c.before);
        std::string message;
        ASSERT_TRUE(finishbag(bag, readmanifest(bagfile(bag, "manifest-sha256.txt")), "disc",
                              "filmarchive test", message, c.given))
            << message;
        const BagInfo info = parsebaginfo(readfile(bagfile(bag, "bag-info.txt")));
        EXPECT_EQ(baginfovalue(info, "External-Identifier"), c.identifier);
        EXPECT_EQ(baginfovalue(info, "External-Description"), c.description);
        for (const char* label : {"external-identifier", "external-description"})
            EXPECT_EQ(std::count_if(
                          info.begin(), info.end(),
                          [&](const BagInfoElement& e) { return asciilower(e.label) == label; }),
                      1);
    }
}

TEST(Bag, AForeignBagsOtherManifestsAreKeptMatching)
{
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
    // Another tool's manifests, made when the bag held other contents.
    writefile(bagfile(bag, "manifest-md5.txt"), "00000000000000000000000000000000  data/old.png\n");
    writefile(bagfile(bag, "tagmanifest-sha1.txt"),
              "0000000000000000000000000000000000000000  bagit.txt\n");
    writefile(bagfile(bag, "data/IMG0002.png"), "another picture");
    Manifest manifest = readmanifest(bagfile(bag, "manifest-sha256.txt"));
    manifest["data/IMG0002.png"] = sha256file(bagfile(bag, "data/IMG0002.png"));
    std::string message;
    ASSERT_TRUE(finishbag(bag, manifest, "disc", "filmarchive test", message)) << message;

    const std::vector<OtherManifest> others = othermanifests(bag);
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].file, "manifest-md5.txt");
    EXPECT_FALSE(others[0].tag);
    EXPECT_TRUE(others[1].tag && others[1].computable);
    const Manifest md5 = readmanifest(bagfile(bag, "manifest-md5.txt"));
    EXPECT_EQ(md5.size(), 2u);
    EXPECT_TRUE(md5.contains("data/IMG0001.png") && md5.contains("data/IMG0002.png"));
    std::vector<std::string> problems;
    EXPECT_TRUE(verifybag(bag, problems)) << ::testing::PrintToString(problems);
    // Checked by an independent reader too, where there is one.
    for (const char* program : {"md5sum", "sha1sum", "sha256sum"}) {
        if (!findcommand(program))
            continue;
        const std::string file = std::string(program) == "md5sum"    ? "manifest-md5.txt"
                                 : std::string(program) == "sha1sum" ? "tagmanifest-sha1.txt"
                                                                     : "tagmanifest-sha256.txt";
        const RunResult check = runprogram({*findcommand(program), "-c", file}, {}, bag);
        EXPECT_EQ(check.status, 0) << program << ": " << check.out << check.err;
    }
    // The tag manifests list the other payload manifest too.
    EXPECT_NE(readfile(bagfile(bag, "tagmanifest-sha256.txt")).find("  manifest-md5.txt\n"),
              std::string::npos);

    // A manifest in an algorithm the program cannot compute: nothing is
    // changed and the bag is not called finished.
    writefile(bagfile(bag, "manifest-nosuchsum.txt"), "0  data/IMG0001.png\n");
    const std::string before = readfile(bagfile(bag, "manifest-sha256.txt"));
    manifest.erase("data/IMG0002.png");
    EXPECT_FALSE(finishbag(bag, manifest, "disc", "filmarchive test", message));
    EXPECT_NE(message.find("manifest-nosuchsum.txt"), std::string::npos) << message;
    EXPECT_EQ(readfile(bagfile(bag, "manifest-sha256.txt")), before);
}

TEST(Bag, BagSizeInDecimalUnits)
{
    const std::pair<std::uintmax_t, const char*> cases[] = {
        {0, "0 bytes"},
        {999, "999 bytes"},
        {1000, "1.0 KB"},
        {151'234'567, "151.2 MB"},
        {4'700'000'000, "4.7 GB"},
        {5'000'000'000'000'000'000, "5000.0 PB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(bagsize(bytes), text) << bytes;
}

}  // namespace
