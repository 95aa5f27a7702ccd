// The bag: manifest paths encoded as RFC 8493 asks, only regular files read,
// renames made durable (a placed file's too), temporaries of killed writers
// found and a placement they cut short completed, files the manifest does
// not list named, the user's bag-info elements and a foreign bag's other
// manifests kept consistent.
#include "bag.h"
#include "bagverify.h"
#include "digest.h"
#include "durablefile.h"
#include "journal.h"
#include "payload.h"
#include "manifest.h"
#include "baginfo.h"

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
// Each entry is one line such as "rename A to B" or "fsync directory NAME", pushed by the
// overrides below in the order the calls happen. Tests clear it, record around a single call and
// compare it whole, so an extra or missing flush or rename in the code under test shows as a
// mismatch.
std::vector<std::string> calls;

}  // namespace

// "fsync file NAME", "fdatasync directory NAME" ...
void recordflush(const char* call, int fd)
{
    // Zero-initialised so that if fstat fails the mode is 0, S_ISDIR is false and the call is
    // reported as one on a file.
    struct stat status {};
    ::fstat(fd, &status);
    // readlink fills this without a terminating NUL; the size it returns gives the length, and one
    // byte is left spare.
    char path[4096] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // /proc/self/fd/N links to the path the descriptor was opened with. On failure readlink
    // returns -1, and the name below is then empty.
    const ssize_t size = ::readlink(link.c_str(), path, sizeof path - 1);
    // Only the last component is kept, so the expected entries do not depend on where tempdir put
    // the files.
    calls.push_back(
        std::string(call) + (S_ISDIR(status.st_mode) ? " directory " : " file ") +
        fs::path(std::string(path, size > 0 ? std::size_t(size) : 0)).filename().string());
}

// The call is recorded before it is forwarded, so the order in `calls` is the order of the calls,
// even when the real fsync then fails.
extern "C" int fsync(int fd)
{
    if (recording)
        recordflush("fsync", fd);
    using Fsync = int (*)(int);
    // Looked up once, on the first call. RTLD_NEXT skips this definition and finds the next one in
    // search order, the C library's, so the data still reaches the disk.
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

// Kept apart from fsync so the expected lists can tell the two apart: a journal line is flushed
// with fdatasync, a placed file with fsync.
extern "C" int fdatasync(int fd)
{
    if (recording)
        recordflush("fdatasync", fd);
    using Fdatasync = int (*)(int);
    static const auto real = reinterpret_cast<Fdatasync>(dlsym(RTLD_NEXT, "fdatasync"));
    return real(fd);
}

// Both names are cut to their last component, so a move from the scratch directory into data/ of a
// file of the same name reads "rename X to X".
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

// Joins with std::filesystem's operator/, so a path such as "data/IMG0001.png" lands inside the
// bag.
std::string bagfile(const std::string& bag, const std::string& path)
{
    return (fs::path(bag) / path).string();
}

// A small bag made by finishbag over the given payload files.
std::string makebag(const std::vector<std::pair<std::string, std::string>>& payload)
{
    // Each call gets a directory from tempdir; data/ is made first so the payload files below can
    // be written into it.
    const std::string bag = tempdir();
    fs::create_directories(fs::path(bag) / "data");
    Manifest manifest;
    // Payload paths are given relative to the bag, with their "data/" prefix, which is also the
    // form they take as manifest keys.
    for (const auto& [path, contents] : payload) {
        writefile(bagfile(bag, path), contents);
        // Digests are taken from the files as written, so the manifest matches the payload and any
        // later verify failure comes from what the test changes afterwards.
        manifest[path] = sha256file(bagfile(bag, path));
    }
    std::string message;
    // EXPECT, not ASSERT: gtest's ASSERT macros only work in functions returning void. A failed
    // finishbag still returns the bag, and the calling test's later checks fail on it.
    EXPECT_TRUE(finishbag(bag, manifest, "disc", "filmarchive test", message)) << message;
    return bag;
}

TEST(Bag, ManifestPathsArePercentEncodedAndDecoded)
{
    struct Case {
        std::string path;
        std::string line;  // as the manifest holds it
    };
    // Only '%', CR and LF change. '%' must be encoded too, or "%0A literally" would decode back
    // into a newline. Spaces, '#' and UTF-8 bytes pass as they are.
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
        // The files themselves carry these names, newlines included, so the bag below proves that
        // the writer encodes and the verifier decodes.
        payload.emplace_back(c.path, "contents of " + c.line);
    }
    const std::string bag = makebag(payload);
    const std::string text = readfile(bagfile(bag, "manifest-sha256.txt"));
    // Two spaces before the path and a newline after it: the encoded path must make up the whole
    // rest of its line.
    for (const Case& c : cases)
        EXPECT_NE(text.find("  " + c.line + "\n"), std::string::npos) << c.line;
    // One line a file: no path splits a line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t(std::size(cases)));
    const Manifest back = readmanifest(bagfile(bag, "manifest-sha256.txt"));
    for (const Case& c : cases)
        EXPECT_TRUE(back.contains(c.path)) << c.line;
    std::vector<std::string> problems;
    // The verifier has to decode each line back to the file's real name, or the newline-named
    // files would count as missing.
    EXPECT_TRUE(verifybag(bag, problems)) << ::testing::PrintToString(problems);
}

TEST(Bag, VerifyReadsOnlyRegularFilesAndNamesTheOthers)
{
    // Two listed files, so that after the swap below the manifest still names a path that is no
    // longer a regular file.
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}, {"data/pipe", "listed"}});
    // Listed in the manifest, now a FIFO: reading it would wait for a writer.
    fs::remove(bagfile(bag, "data/pipe"));
    ASSERT_EQ(::mkfifo(bagfile(bag, "data/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(bagfile(bag, "data/unlisted-pipe").c_str(), 0600), 0);
    // The link's target is a regular file; it is refused as a link all the same, since the
    // verifier does not follow it.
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
    // sha256file gives an empty digest for the FIFO rather than reading it.
    EXPECT_EQ(sha256file(bagfile(bag, "data/pipe")), "");
}

TEST(Bag, VerifyRefusesManifestPathsOutsideTheBag)
{
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
    // The appended lines carry a real file's digest, so their paths are the only reason left to
    // refuse them.
    const std::string digest = sha256file(bagfile(bag, "data/IMG0001.png"));
    std::string manifest = readfile(bagfile(bag, "manifest-sha256.txt"));
    // Parent steps that climb out of the bag, an absolute path, a tag file beside data/, and a
    // doubled slash that is no normalised payload path.
    for (const char* path :
         {"data/../../outside", "/etc/hostname", "bagit.txt", "data//IMG0001.png"})
        manifest += digest + "  " + path + "\n";
    writefile(bagfile(bag, "manifest-sha256.txt"), manifest);
    std::vector<std::string> problems;
    EXPECT_FALSE(verifybag(bag, problems));
    // Each bad line has its own problem, prefixed with the manifest's name, in the form checked
    // here.
    for (const char* path :
         {"data/../../outside", "/etc/hostname", "bagit.txt", "data//IMG0001.png"})
        EXPECT_NE(std::find(problems.begin(), problems.end(),
                            std::string("manifest-sha256.txt: ") + path +
                                ": a path outside the payload directory"),
                  problems.end())
            << path;
}

// Order matters: the temporary is flushed before the rename, so the final name never points at
// unwritten contents, and the directory is flushed after it, so the rename itself survives a
// crash.
TEST(Bag, WritesReachTheDiskBeforeAndAfterTheRename)
{
    const std::string directory = tempdir();
    const std::string path = directory + "/manifest-sha256.txt";
    calls.clear();
    // Recording covers just the one call, so tempdir, readfile and fileexists add nothing to
    // `calls`.
    recording = true;
    const bool written = writeatomically(path, "contents\n");
    recording = false;
    ASSERT_TRUE(written);
    // The temporary sits beside the target and is named after it with ".partial-" and the writer's
    // process number; the cleanup tests below rely on that form.
    const std::string temporary = "manifest-sha256.txt.partial-" + std::to_string(::getpid());
    const std::vector<std::string> expected = {
        "fsync file " + temporary,
        "rename " + temporary + " to manifest-sha256.txt",
        "fsync directory " + fs::path(directory).filename().string(),
    };
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(readfile(path), "contents\n");
    // After a successful rename no temporary is left behind.
    EXPECT_FALSE(fileexists(directory + "/" + temporary));
}

TEST(Bag, APlacedFileAndItsJournalLineReachTheDiskBeforeItsRename)
{
    const std::string bag = makebag({{"data/IMG0001.json", "{}"}});
    const std::string scratch = tempdir();
    writefile(scratch + "/IMG0001.png", "picture");
    // The payload starts from the bag makebag finished, whose manifest lists only the sidecar.
    Payload payload(bag, false);
    calls.clear();
    recording = true;
    std::string message;
    const bool placed = payload.place(scratch + "/IMG0001.png", "data/IMG0001.png", message);
    // settle runs only when place succeeded, so message holds the first failure.
    const bool settled = placed && payload.settle(message);
    recording = false;
    ASSERT_TRUE(placed && settled) << message;
    // The manifest is appended to, not written anew, for a placement.
    const std::vector<std::string> expected = {
        "fsync file IMG0001.png",
        std::string("fdatasync file ") + journalname,
        "rename IMG0001.png to IMG0001.png",
        "fsync directory data",
    };
    EXPECT_EQ(calls, expected);
    // The journal line pairs the path with the digest of the file as placed, which lets a later
    // run check the file before adopting it.
    const auto lines = readjournal(bagfile(bag, journalname));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "data/IMG0001.png");
    EXPECT_EQ(lines[0].second, sha256file(bagfile(bag, "data/IMG0001.png")));
    // The appended manifest parses to the same map that Payload holds: the sidecar and the new
    // picture.
    EXPECT_EQ(readmanifest(bagfile(bag, "manifest-sha256.txt")), payload.manifest());
    EXPECT_EQ(payload.manifest().size(), 2u);
}

TEST(Bag, TheManifestIsWrittenWholeOnlyWhenAListedFileIsReplaced)
{
    const std::string bag = makebag({});
    const std::string scratch = tempdir();
    Payload payload(bag, false);
    // The same temporary name writeatomically uses, as in the test above; its count tells whole
    // rewrites from appends.
    const std::string renamed =
        "rename manifest-sha256.txt.partial-" + std::to_string(::getpid()) + " to manifest-sha256.txt";
    // The fourth argument is left at {}; `replace` says whether the path may already be listed.
    const auto place = [&](const std::string& name, const std::string& contents, bool replace) {
        writefile(scratch + "/" + name, contents);
        std::string message;
        EXPECT_TRUE(payload.place(scratch + "/" + name, "data/" + name, message, {}, replace))
            << message;
    };
    calls.clear();
    recording = true;
    // New paths only: every placement appends to the manifest, none rewrites it, however many
    // there are.
    for (int i = 0; i < 200; ++i)
        place("F" + std::to_string(i) + ".png", "picture " + std::to_string(i), false);
    recording = false;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), renamed), 0);
    EXPECT_EQ(readmanifest(bagfile(bag, "manifest-sha256.txt")), payload.manifest());

    calls.clear();
    recording = true;
    // F7 is listed already, so its old line has to go, and the manifest is written whole exactly
    // once.
    place("F7.png", "picture 7, made again", true);
    recording = false;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), renamed), 1);
    std::vector<std::string> problems;
    // No problems means the rewritten manifest parses cleanly, and it holds still 200 paths, F7's
    // with its new digest.
    const Manifest written = readmanifest(bagfile(bag, "manifest-sha256.txt"), problems);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(written, payload.manifest());
    EXPECT_EQ(written.at("data/F7.png"), sha256text("picture 7, made again"));
    EXPECT_EQ(written.size(), 200u);
}

// The number of a process that has ended: a writer killed between writing
// and renaming.
pid_t deadwriter()
{
    // The child kills itself at once with SIGKILL, so it runs no exit handlers and none of gtest's
    // teardown. If fork fails, -1 comes back, which only TemporariesOfKilledWritersAreRemoved
    // checks for.
    const pid_t child = ::fork();
    if (child == 0)
        ::raise(SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The parent waits for the child, so it is reaped and leaves no zombie behind.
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
    // B is listed with its real digest and C with A's, so only B's line matches the file on disk.
    Manifest listed = readmanifest(bagfile(bag, "manifest-sha256.txt"));
    listed["data/B.png"] = sha256file(bagfile(bag, "data/B.png"));
    listed["data/C.png"] = sha256file(bagfile(bag, "data/A.png"));
    // getppid names the parent, a process that exists while the test runs; its temporary counts as
    // a running writer's.
    const std::string dead = std::to_string(deadwriter());
    // manifesttext(listed) followed by 20 characters of D's digest, with no path and no line end:
    // the cut-short last line.
    writefile(bagfile(bag, "manifest-sha256.txt.partial-" + dead),
              manifesttext(listed) + sha256file(bagfile(bag, "data/D.png")).substr(0, 20));
    // The running writer's temporary lists D in full, yet it is not adopted, as adoptplacements
    // returns only B.
    Manifest running = listed;
    running["data/D.png"] = sha256file(bagfile(bag, "data/D.png"));
    writefile(bagfile(bag, "manifest-sha256.txt.partial-" + std::to_string(::getppid())),
              manifesttext(running));

    // C is not adopted, since its digest does not match the file, and D is not adopted from either
    // temporary.
    EXPECT_EQ(adoptplacements(bag), std::vector<std::string>{"data/B.png"});
    const Manifest after = readmanifest(bagfile(bag, "manifest-sha256.txt"));
    EXPECT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at("data/B.png"), listed["data/B.png"]);
    // Only the dead writer's temporary is removed; the parent's stays. With it gone, a second
    // adoption finds nothing.
    EXPECT_EQ(removestalepartials(bag),
              std::vector<std::string>{"manifest-sha256.txt.partial-" + dead});
    EXPECT_EQ(adoptplacements(bag), std::vector<std::string>{});
}

TEST(Bag, AKilledRunsJournalIsReplayed)
{
    // The journal a run killed after its last checkpoint leaves: B placed;
    // C's line written but the kill came before its move (another file is
    // there); E placed twice, the second time with other contents; then a
    // line cut short within D's path, and a last one without its end.
    const std::string bag = makebag({{"data/A.png", "a"}});
    for (const char* name : {"B", "C", "D", "E"})
        writefile(bagfile(bag, std::string("data/") + name + ".png"), name);
    const auto digest = [&](const char* name) {
        return sha256file(bagfile(bag, std::string("data/") + name + ".png"));
    };
    // B matches; C's digest is of other contents; E's first line mismatches and its second
    // matches; D's first line has a cut-short path and its second has no newline.
    const std::string journal = digest("B") + "  data/B.png\n" +
                                sha256text("c before") + "  data/C.png\n" +
                                sha256text("e before") + "  data/E.png\n" +
                                digest("E") + "  data/E.png\n" +
                                digest("D") + "  data/D.p\n" +
                                digest("D") + "  data/D.png";
    // journalname is the shared name that Payload writes and adoptplacements reads.
    writefile(bagfile(bag, journalname), journal);

    // E is adopted by the line whose digest matches its file. D is not adopted even by its
    // whole-path last line, since that line lacks its end.
    EXPECT_EQ(adoptplacements(bag), (std::vector<std::string>{"data/B.png", "data/E.png"}));
    const Manifest after = readmanifest(bagfile(bag, "manifest-sha256.txt"));
    EXPECT_EQ(after.size(), 3u);
    EXPECT_EQ(after.at("data/B.png"), digest("B"));
    EXPECT_EQ(after.at("data/E.png"), digest("E"));
    // Once replayed into the manifest, the journal is removed, so a second replay cannot happen.
    EXPECT_FALSE(fileexists(bagfile(bag, journalname)));
    // C and D stay in data/ unlisted; unlistedpayload names them in sorted order.
    EXPECT_EQ(unlistedpayload(bag, after), (std::vector<std::string>{"data/C.png", "data/D.png"}));
}

TEST(Bag, ADirectoryARunWasKilledInBeforeItsDeclarationIsStillEmpty)
{
    const std::string dead = std::to_string(deadwriter());
    struct Case {
        std::string file;  // beside an empty data/
        bool accepted;
    };
    // Only the dead writer's temporary of a file this program writes is taken for a killed run. A
    // running process's, or another name, makes the directory look foreign.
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
        // The owner holds a disc label with its 64-character file-list digest, then an empty
        // object, force off and no reader, in the field order spelt out in the other-disc test
        // below.
        EXPECT_EQ(prepareoutput(directory, {{"DISC", std::string(64, '0')}, {}, false, {}}, message),
                  c.accepted)
            << c.file << ": " << message;
        // An accepted directory gets its declaration, and the temporary goes; a refused one is
        // left exactly as found.
        EXPECT_EQ(fileexists(bagfile(directory, "bagit.txt")), c.accepted) << c.file;
        EXPECT_EQ(fileexists(bagfile(directory, c.file)), !c.accepted) << c.file;
    }
}

TEST(Bag, TemporariesOfKilledWritersAreRemoved)
{
    // A failed fork would give -1, and every "dead" name below would then be wrong.
    const pid_t child = deadwriter();
    ASSERT_GT(child, 0);
    const std::string dead = std::to_string(child);
    const std::string self = std::to_string(::getpid());
    const std::string alive = std::to_string(::getppid());

    const std::string bag = tempdir();
    fs::create_directories(fs::path(bag) / "data" / "source");
    struct Case {
        std::string path;
        bool removed;
    };
    // Only tag files outside data/, whose suffix names a process that has ended, are removed.
    const Case cases[] = {
        {"manifest-sha256.txt.partial-" + dead, true},
        {"bag-info.txt.partial-" + dead, true},
        {"disc.json.partial-" + dead, true},
        {"premis.xml.partial-" + dead, true},
        {"tagmanifest-md5.txt.partial-" + dead, true},
        // Files of the disc kept in the payload may have any name; no
        // temporary is made in data/, nor for files this program does not write.
        {"data/IMG0001.json.partial-" + dead, false},
        {"data/source/NOTES.partial-999999999", false},
        {"notes.txt.partial-" + dead, false},
        {"bag-info.txt.partial-" + self, false},             // this process's own
        {"tagmanifest-sha256.txt.partial-" + alive, false},  // a running writer's
        {"data/IMG0002.png.partial-x1", false},              // not a temporary's name
        {"data/IMG0003.partial-0", false},
        {"data/IMG0004.png", false},
    };
    for (const Case& c : cases)
        writefile(bagfile(bag, c.path), "partial");
    // partialwriter reads the process number from the suffix. A suffix that is not all digits
    // gives 0.
    EXPECT_EQ(partialwriter("manifest-sha256.txt.partial-" + dead), child);
    EXPECT_EQ(partialwriter("data/IMG0002.png.partial-x1"), 0);

    std::vector<std::string> expected;
    for (const Case& c : cases)
        if (c.removed)
            expected.push_back(c.path);
    // removestalepartials returns bag-relative paths in sorted order, so the expectation is sorted
    // to match.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removestalepartials(bag), expected);
    for (const Case& c : cases)
        EXPECT_EQ(fileexists(bagfile(bag, c.path)), !c.removed) << c.path;
}

TEST(Bag, TagFilesAreReadAsRfc8493WritesThem)
{
    // Line ends of any system, a byte-order mark before the first line of a
    // manifest or bag-info.txt, and no tag manifest (it is optional): a
    // valid bag. A byte-order mark in bagit.txt is what the RFC forbids.
    struct Case {
        const char* what;
        std::string bagit, info;
        bool manifestbom, tagmanifest;
        std::string problem;  // empty: the bag verifies
    };
    const std::string declaration = bagdeclaration;
    // Each case rewrites bagit.txt, bag-info.txt and the manifest of a fresh bag, then remakes or
    // drops the tag manifest so it matches the edited files.
    const Case cases[] = {
        {"as written", declaration, "", false, true, ""},
        {"CR LF", "BagIt-Version: 1.0\r\nTag-File-Character-Encoding: UTF-8\r\n", "\r\n", false,
         true, ""},
        {"CR alone", declaration, "\r", false, true, ""},
        {"byte-order marks", declaration, "", true, true, ""},
        {"no tag manifest", declaration, "", false, false, ""},
        {"byte-order mark in bagit.txt", "\xEF\xBB\xBF" + declaration, "", false, true,
         "bagit.txt: begins with a byte-order mark, which a bag declaration must not"},
    };
    for (const Case& c : cases) {
        const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
        const std::size_t bytes = std::string("picture").size();
        // With an empty `info` the line end is "\n"; otherwise `info` is the line end itself,
        // "\r\n" or a lone "\r".
        const std::string end = c.info.empty() ? "\n" : c.info;  // the line end
        const std::string info =
            "Contact-Name: Ada" + end + "Payload-Oxum: " + std::to_string(bytes) + ".1" + end;
        writefile(bagfile(bag, "bagit.txt"), c.bagit);
        writefile(bagfile(bag, "bag-info.txt"), (c.manifestbom ? "\xEF\xBB\xBF" : "") + info);
        const std::string manifest = readfile(bagfile(bag, "manifest-sha256.txt"));
        // The one-line manifest loses its final "\n" and gets the case's line end instead; a
        // byte-order mark goes before it when the case asks for one.
        writefile(bagfile(bag, "manifest-sha256.txt"),
                  (c.manifestbom ? "\xEF\xBB\xBF" : "") +
                      (c.info.empty() ? manifest
                                      : manifest.substr(0, manifest.size() - 1) + c.info));
        fs::remove(bagfile(bag, "tagmanifest-sha256.txt"));
        if (c.tagmanifest) {
            std::string message;
            // Written after the edits, so that the only thing that can fail is how the tag files
            // themselves are read.
            ASSERT_TRUE(writemanifest(bag, "tagmanifest-sha256.txt", "sha256",
                                      {"bagit.txt", "bag-info.txt", "manifest-sha256.txt"},
                                      message))
                << message;
        }
        std::vector<std::string> problems;
        EXPECT_EQ(verifybag(bag, problems), c.problem.empty())
            << c.what << ": " << ::testing::PrintToString(problems);
        if (!c.problem.empty()) {
            EXPECT_EQ(problems, std::vector<std::string>{c.problem}) << c.what;
        }
        // What a resume reads: one Payload-Oxum, the manifest's path whole.
        const BagInfo read = parsebaginfo(readfile(bagfile(bag, "bag-info.txt")));
        // In every case two elements come out, and the first label carries no byte-order mark or
        // CR: what a resumed run reads does not depend on line ends.
        ASSERT_EQ(read.size(), 2u) << c.what;
        EXPECT_EQ(read[0].label, "Contact-Name") << c.what;
        EXPECT_EQ(readmanifest(bagfile(bag, "manifest-sha256.txt")).count("data/IMG0001.png"), 1u)
            << c.what;
    }
}

TEST(Bag, TagFilesThatAreNoRegularFilesAreRefusedWithoutWaiting)
{
    // A FIFO would hold the reader until a writer came (with the signals
    // blocked meanwhile), a link to /dev/zero would never end.
    ::alarm(60);  // a hang ends the test as a failure
    // Each tag file in turn becomes a FIFO, or a link to /dev/zero, in a fresh bag.
    for (const char* name : {"bagit.txt", "bag-info.txt", "manifest-sha256.txt"}) {
        for (const bool fifo : {true, false}) {
            const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
            fs::remove(bagfile(bag, name));
            if (fifo)
                ASSERT_EQ(::mkfifo(bagfile(bag, name).c_str(), 0600), 0);
            else
                fs::create_symlink("/dev/zero", bagfile(bag, name));
            // Either wording counts, as long as the problem names the file.
            const auto refused = [&](const std::string& text) {
                return text.find(name) != std::string::npos &&
                       (text.ends_with(": not a regular file") || text.ends_with(": a link"));
            };
            std::vector<std::string> problems;
            EXPECT_FALSE(verifybag(bag, problems)) << name;
            EXPECT_NE(std::find_if(problems.begin(), problems.end(), refused), problems.end())
                << name << " in " << ::testing::PrintToString(problems);
            // A run into the bag is refused before it writes anything.
            std::string message;
            // Only bag-info.txt and the manifest go through prepareoutput here.
            if (std::string(name) != "bagit.txt") {
                EXPECT_FALSE(prepareoutput(bag, {{"disc", std::string(64, '0')}, {}, false, {}},
                                           message))
                    << name;
                EXPECT_TRUE(refused(message)) << message;
            }
        }
    }
    ::alarm(0);
    // A tag file larger than the bound is refused, not read whole.
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
    // One byte over the bound is enough: the size is refused without the text being read whole.
    writefile(bagfile(bag, "bag-info.txt"), std::string(largesttagfile + 1, 'x'));
    std::string text, problem;
    EXPECT_EQ(readboundedfile(bagfile(bag, "bag-info.txt"), largesttagfile, text, problem),
              BoundedRead::Refused);
    EXPECT_EQ(problem, "larger than " + std::to_string(largesttagfile) + " bytes");
}

TEST(Bag, APayloadFolderThatIsALinkIsRefused)
{
    const std::string outside = tempdir();
    writefile(outside + "/IMG0001.png", "picture");
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
    fs::remove_all(bagfile(bag, "data"));
    // data/ now links to a folder that holds a file of the same name and contents, so a verifier
    // that followed it would find nothing wrong.
    fs::create_directory_symlink(outside, bagfile(bag, "data"));
    std::vector<std::string> problems;
    EXPECT_FALSE(verifybag(bag, problems));
    // Exactly one problem: the link is named and nothing is read through it.
    EXPECT_EQ(problems, std::vector<std::string>{"data: a link, not the payload folder"});
    std::string message;
    EXPECT_FALSE(prepareoutput(bag, {{"disc", std::string(64, '0')}, {}, false, {}}, message));
    EXPECT_EQ(message, bagfile(bag, "data") + " is a link: a bag's payload is the folder data/ "
                                              "itself; use another output directory");
    // The folder the link pointed to still holds its file; prepareoutput removed nothing through
    // the link.
    EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "IMG0001.png");
}

TEST(Bag, ScratchOfARunStillRunningIsKept)
{
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
    const std::string dead = std::to_string(deadwriter());
    struct Case {
        std::string name;
        bool removed;
    };
    // Each scratch folder is named after its process. Only the dead process's folder is removed;
    // the running parent's and this process's own stay.
    const Case cases[] = {
        {".filmarchive-work-" + dead, true},
        {".filmarchive-work-" + std::to_string(::getppid()), false},  // a running process's
        {".filmarchive-work-" + std::to_string(::getpid()), false},   // this one's
    };
    for (const Case& c : cases) {
        // Each one gets a nested file, so removing it means removing a tree, not just an empty
        // folder.
        fs::create_directories(bagfile(bag, c.name + "/0"));
        writefile(bagfile(bag, c.name + "/0/decoded.ppm"), "P6");
    }
    std::string message;
    ASSERT_TRUE(prepareoutput(bag, {{"disc", std::string(64, '0')}, {}, false, {}}, message))
        << message;
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(bagfile(bag, c.name)), !c.removed) << c.name;
}

TEST(Bag, ALockOnTheDirectoryKeepsASecondRunOut)
{
    // The folder does not exist yet; take makes it, since fs::is_empty would throw on a missing
    // path.
    const std::string directory = tempdir() + "/out";
    OutputLock first;
    std::string message;
    ASSERT_TRUE(first.take(directory, message)) << message;
    // Nothing in the directory to remove or swap: the lock is the folder's.
    EXPECT_TRUE(fs::is_empty(directory));
    // A second OutputLock in the same process is refused as well, so no second process is needed
    // to test the refusal.
    OutputLock second;
    EXPECT_FALSE(second.take(directory, message));
    EXPECT_EQ(message, "another run is writing " + directory);
}

TEST(Bag, AManifestChangedAfterTheBagWasFinishedIsNoticed)
{
    // Finished: the tag manifest vouches for the manifest; a line changed by
    // hand (as sha256sum would make it) is noticed; a killed run's newer
    // manifest, in a bag marked unfinished, is not taken for one.
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
    const BagOwner owner{{"disc", std::string(64, '0')}, {}, false, {}};
    BagState state;
    std::string message;
    EXPECT_TRUE(manifestvouched(bag));
    writefile(bagfile(bag, "data/IMG0001.png"), "edited");
    // The manifest is made consistent with the edited picture; only the tag manifest's digest of
    // the manifest now disagrees.
    writefile(bagfile(bag, "manifest-sha256.txt"),
              sha256file(bagfile(bag, "data/IMG0001.png")) + "  data/IMG0001.png\n");
    EXPECT_FALSE(manifestvouched(bag));
    // The state pointer is optional; through it prepareoutput reports what it found.
    ASSERT_TRUE(prepareoutput(bag, owner, message, &state)) << message;
    EXPECT_TRUE(state.manifestchanged);
    // The run that prepared it marked it unfinished; killed now, its next
    // run finds the mark and the same manifest.
    EXPECT_TRUE(markedunfinished(bag));
    // Reset, so the flag read below comes from the second call alone.
    state = {};
    ASSERT_TRUE(prepareoutput(bag, owner, message, &state)) << message;
    // A bag marked unfinished is expected to hold a manifest newer than its tag manifest, so the
    // same mismatch is no longer reported.
    EXPECT_FALSE(state.manifestchanged);
    // Finishing the bag removes the mark: vouched for again.
    ASSERT_TRUE(finishbag(bag, readmanifest(bagfile(bag, "manifest-sha256.txt")), "disc",
                          "filmarchive test", message))
        << message;
    EXPECT_FALSE(markedunfinished(bag));
    EXPECT_TRUE(manifestvouched(bag));
}

TEST(Bag, AnotherDiscIsKnownByTheBytesItsPicturesWereMadeFrom)
{
    // A bag of one picture, whose sidecar records its pack's SHA-256.
    const auto sidecar = [](const char* sha256) {
        // The pack's digest is the only per-case field; the source path matches the one the reader
        // below answers for.
        return nlohmann::json{{"picture", "IMG0001"},
                              {"settings", nlohmann::json::object()},
                              {"provenance",
                               {{"sources", {{{"path", "PHOTO_CD/IMAGES/IMG0001.PCD"},
                                              {"sha256", sha256}}}}}}}
            .dump();
    };
    struct Case {
        const char* what;
        std::string recorded;   // the sidecar's source digest
        std::string disclist;   // this disc's file list
        std::string disc;       // the disc's bytes now
        bool force;
        bool accepted;
        bool emptied;           // the bag's files removed to make it again
    };
    // bag-info.txt always records `list`. The cases vary the disc's list and its bytes against it.
    const std::string list(64, '1'), otherlist(64, '2');
    const Case cases[] = {
        {"the same disc", "a", list, "a", false, true, false},
        // Its file list changed (a pack cut short on the first run was read
        // again): the same disc, by its bytes.
        {"the same disc, another file list", "a", otherlist, "a", false, true, false},
        // Another disc of the same names and sizes.
        {"another disc, the same file list", "a", list, "b", false, false, false},
        {"another disc, made again with --force", "a", list, "b", true, true, true},
    };
    for (const Case& c : cases) {
        const std::string bag = makebag({{"data/IMG0001.json", sidecar(c.recorded.c_str())}});
        // The bag records the label "DISC" and `list`, which the owner's label and file-list
        // digest are compared with.
        writefile(bagfile(bag, "bag-info.txt"),
                  readfile(bagfile(bag, "bag-info.txt")) + "Disc-Label: DISC\nDisc-File-List-SHA256: " +
                      list + "\n");
        const BagOwner owner{{"DISC", c.disclist},
                             nlohmann::json::object(),
                             c.force,
                             [&](const std::string& path) {
                                 // For the recorded pack, the reader returns the case's `disc`,
                                 // which is compared with the digest the sidecar recorded: "a"
                                 // against "a" passes, "b" against "a" does not. Any other path
                                 // gives an empty string.
                                 return path == "PHOTO_CD/IMAGES/IMG0001.PCD" ? c.disc
                                                                              : std::string();
                             }};
        std::string message;
        EXPECT_EQ(prepareoutput(bag, owner, message), c.accepted) << c.what << ": " << message;
        if (!c.accepted) {
            EXPECT_NE(message.find("holds the bag of another disc"), std::string::npos) << message;
        }
        // Only the forced case empties the bag. A refused run leaves the sidecar in place, as an
        // accepted one does.
        EXPECT_EQ(fs::exists(bagfile(bag, "data/IMG0001.json")), !c.emptied) << c.what;
    }
}

TEST(Bag, FilesTheManifestDoesNotListAreNamed)
{
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}, {"data/IMG0001.json", "{}"}});
    writefile(bagfile(bag, "data/mine.txt"), "the user's");
    fs::create_directories(fs::path(bag) / "data/notes");
    writefile(bagfile(bag, "data/notes/a.txt"), "the user's");
    // A FIFO and a link to a folder count as unlisted entries too. The link is named once, and
    // nothing behind it is listed.
    ASSERT_EQ(::mkfifo(bagfile(bag, "data/pipe").c_str(), 0600), 0);
    fs::create_directory_symlink("/etc", bagfile(bag, "data/etc"));
    const Manifest manifest = readmanifest(bagfile(bag, "manifest-sha256.txt"));
    const std::vector<std::string> expected = {"data/etc", "data/mine.txt", "data/notes/a.txt",
                                               "data/pipe"};
    // Paths come back bag-relative and sorted, with nested files given by their full path under
    // data/.
    EXPECT_EQ(unlistedpayload(bag, manifest), expected);
}

TEST(Bag, RewriteKeepsTheElementsTheUserAddedToBagInfo)
{
    const std::string bag = makebag({{"data/IMG0001.png", "picture"}});
    // A lower-case Bagging-Date, a value continued on an indented line, and Payload-Oxum twice
    // over, beside plain user fields.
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
    // Labels are compared exactly, so the lower-case "bagging-date" is looked up apart from
    // "Bagging-Date".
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
    // Both old Payload-Oxum lines give way to one counted from the payload: 7 bytes in 1 file.
    EXPECT_EQ(values("Payload-Oxum"), Values{"7.1"});
    EXPECT_EQ(values("Bag-Size"), Values{"7 bytes"});
    // The user's lower-case Bagging-Date is replaced, not kept beside the new one, and the value
    // is a new date.
    EXPECT_EQ(values("bagging-date"), Values{});
    EXPECT_EQ(values("Bagging-Date").size(), 1u);
    EXPECT_NE(values("Bagging-Date").front(), "1999-01-01");
    // The identifier comes from finishbag's third argument; the extra element comes from its last.
    EXPECT_EQ(values("External-Identifier"), Values{"disc"});
    EXPECT_EQ(values("Source-Disc-Digest"), Values{"sha256:0123"});
    // Writing, parsing and writing again gives the same text, continuation lines included.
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
    // An empty bag-info gets the defaults. An identifier the user wrote, in any case, is kept. A
    // field the run gives replaces the user's, while the description it does not give is kept.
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
        // Counted without regard to case, so a kept lower-case label and a new one would make two.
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
    // The md5 payload manifest comes first and the sha1 tag manifest second.
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].file, "manifest-md5.txt");
    EXPECT_FALSE(others[0].tag);
    EXPECT_TRUE(others[1].tag && others[1].computable);
    const Manifest md5 = readmanifest(bagfile(bag, "manifest-md5.txt"));
    // Remade from the payload as it is now: old.png is gone, and both pictures are listed.
    EXPECT_EQ(md5.size(), 2u);
    EXPECT_TRUE(md5.contains("data/IMG0001.png") && md5.contains("data/IMG0002.png"));
    std::vector<std::string> problems;
    EXPECT_TRUE(verifybag(bag, problems)) << ::testing::PrintToString(problems);
    // Checked by an independent reader too, where there is one.
    for (const char* program : {"md5sum", "sha1sum", "sha256sum"}) {
        // Each checker is skipped where it is not installed.
        if (!findcommand(program))
            continue;
        const std::string file = std::string(program) == "md5sum"    ? "manifest-md5.txt"
                                 : std::string(program) == "sha1sum" ? "tagmanifest-sha1.txt"
                                                                     : "tagmanifest-sha256.txt";
        // The bag is given as the third argument, the directory the checker runs in, since the
        // manifest paths are relative to the bag.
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
    // The manifest passed in differs from the one on disk, so an unchanged file afterwards shows
    // that nothing was written.
    manifest.erase("data/IMG0002.png");
    EXPECT_FALSE(finishbag(bag, manifest, "disc", "filmarchive test", message));
    // The refusal names the manifest it cannot compute.
    EXPECT_NE(message.find("manifest-nosuchsum.txt"), std::string::npos) << message;
    EXPECT_EQ(readfile(bagfile(bag, "manifest-sha256.txt")), before);
}

TEST(Bag, ADiscAndItsOutputDirectoryNeverLieInsideEachOther)
{
    const std::string place = tempdir();
    fs::create_directories(place + "/disc/PHOTO_CD/IMAGES");
    fs::create_directories(place + "/bag/data/source/PHOTO_CD/IMAGES");
    writefile(place + "/bag/disc.iso", "an image kept in the bag");
    fs::create_directory_symlink(place + "/bag", place + "/bag-link");
    fs::create_directory_symlink(place + "/disc", place + "/disc-link");
    struct Case {
        std::string given, root, outdir;
        const char* problem;  // the start of the message; null: none
    };
    // Each case gives the path as typed, the disc root it resolves to, and the output directory.
    // Links are seen through, and a shared prefix of names alone is no overlap.
    const Case cases[] = {
        {"disc", "disc", "bag", nullptr},
        {"disc/PHOTO_CD/IMAGES", "disc", "bag/", nullptr},
        {"disc", "disc", "disc-bag", nullptr},  // a name that only starts the same
        {"bag/data/source", "bag/data/source", "bag", "bag/data/source lies inside"},
        {"bag/data/source", "bag/data/source", "bag-link/", "bag/data/source lies inside"},
        {"bag-link/data/source/PHOTO_CD", "bag/data/source", "bag", "bag-link/data/source/PHOTO_CD lies inside"},
        {"bag/disc.iso", "bag/disc.iso", "bag", "bag/disc.iso lies inside"},
        {"disc", "disc", "disc", "disc lies inside"},
        {"disc", "disc", "disc/PHOTO_CD/new-bag", "the output directory disc/PHOTO_CD/new-bag lies inside"},
        {"disc/PHOTO_CD/IMAGES", "disc", "disc-link/out", "the output directory disc-link/out lies inside"},
    };
    const fs::path was = fs::current_path();
    // The cases are relative to `place`; the old directory is restored at the end, as no ASSERT
    // can leave the loop early.
    fs::current_path(place);
    for (const Case& c : cases) {
        // The message starts with the path as the user gave it, or with "the output directory" and
        // its path when that directory lies inside the disc.
        const std::string problem = overlapproblem(c.given, c.root, c.outdir);
        if (c.problem)
            EXPECT_TRUE(problem.starts_with(c.problem)) << c.given << " " << c.outdir << ": " << problem;
        else
            EXPECT_EQ(problem, "") << c.given << " " << c.outdir;
    }
    // The output directory inside the disc is only checked, never made.
    EXPECT_FALSE(fs::exists(place + "/disc/PHOTO_CD/new-bag"));  // nothing made
    fs::current_path(was);
}

TEST(Bag, BagSizeInDecimalUnits)
{
    // Units step by 1000, with one decimal place from KB up. Below 1000 it is plain bytes, and PB
    // is the largest unit, so 5e18 bytes reads 5000.0 PB.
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
