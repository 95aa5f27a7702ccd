// Raw disc images: the sheets read into track layouts, the images the test
// writer makes read back as the very ISO image they wrap (and as libcdio
// reads the same cue and toc images), damage mended or reported by sector,
// a cut image read as far as it goes, and sheets that point outside their
// folder or at a layout their files do not hold refused.
#include "rawimage.h"

#include "pcddisc.h"
#include "testsupport.h"

#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace filmarchive;

// --- The sheets ------------------------------------------------------------------

struct Layout {
    // How a track's sectors are stored. storagefacts turns it into the name used when printing.
    TrackStorage storage;
    std::string file;
    // The byte in the file where the track's first sector starts.
    std::uint64_t offset;
    // The bytes from one sector to the next, including any sub-channel data.
    std::size_t stride;
    // The track's sector count when the sheet fixes one; when empty, the track runs to the end of
    // its file.
    std::optional<std::uint64_t> sectors;
};

// Copies just the layout fields of each track, so expected layouts can be written as brace lists.
std::vector<Layout> layoutof(const ImageSheet& sheet)
{
    std::vector<Layout> tracks;
    for (const ImageTrack& t : sheet.tracks)
        tracks.push_back({t.storage, t.file, t.offset, t.stride, t.sectors});
    return tracks;
}

// Lets EXPECT_EQ compare layouts field by field.
bool operator==(const Layout& a, const Layout& b)
{
    return a.storage == b.storage && a.file == b.file && a.offset == b.offset &&
           a.stride == b.stride && a.sectors == b.sectors;
}

// gtest calls this to print a layout in failure messages, for example "{name disc.bin @0 /2352
// n=-}".
void PrintTo(const Layout& l, std::ostream* out)
{
    *out << "{" << storagefacts(l.storage).name << " " << l.file << " @" << l.offset << " /"
         << l.stride << " n=" << (l.sectors ? std::to_string(*l.sectors) : "-") << "}";
}

struct SheetCase {
    const char* what;
    const char* text;
    // An empty list means the sheet must be refused.
    std::vector<Layout> tracks;  // empty: refused
    const char* message;         // when refused
};

TEST(RawImage, CueSheetsGiveTheirTrackLayout)
{
    // Raw sectors are 2352 bytes. Sheet times count 75 frames a second, so 00:12:00 is 900
    // sectors.
    constexpr std::uint64_t raw = 2352;
    // Traced from the cases: INDEX 01 at 00:02:00 is 150 frames, so the Mode 2 headerless track
    // starts at 150 * 2336. When a sound track follows, the data track ends at the next track's
    // INDEX 00 at 00:10:00, which is 750 sectors, and the sound track starts at its own INDEX 01,
    // 900 * 2352. The last track of a file has no count. Messages give line numbers from 1, and
    // 00:60:00 is no time because seconds stop at 59.
    const SheetCase cases[] = {
        {"one data track", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
         {{TrackStorage::Mode2Raw, "disc.bin", 0, 2352, {}}}, ""},
        {"any letter case, unquoted names, remarks, CR LF",
         "REM made by hand\r\nfile disc.img binary\r\ntrack 1 mode1/2048\r\nindex 1 00:00:00\r\n",
         {{TrackStorage::Mode1Cooked, "disc.img", 0, 2048, {}}}, ""},
        {"a stored pregap before index 1",
         "FILE \"a b.bin\" BINARY\nTRACK 01 MODE2/2336\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n",
         {{TrackStorage::Mode2Headerless, "a b.bin", 150 * 2336, 2336, {}}}, ""},
        {"a data track and a sound track in one file",
         "FILE \"d.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
         "TRACK 02 AUDIO\nINDEX 00 00:10:00\nINDEX 01 00:12:00\n",
         {{TrackStorage::Mode1Raw, "d.bin", 0, 2352, 750},
          {TrackStorage::Audio, "d.bin", 900 * raw, 2352, {}}},
         ""},
        {"a file per track",
         "FILE \"1.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
         "FILE \"2.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         {{TrackStorage::Mode2Raw, "1.bin", 0, 2352, {}}, {TrackStorage::Audio, "2.bin", 0, 2352, {}}},
         ""},
        {"a track before any file", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", {},
         "line 1: a TRACK before any FILE"},
        {"a mode not read", "FILE x.bin BINARY\nTRACK 01 MODE3/2352\n", {},
         "line 2: a track mode not read: MODE3/2352"},
        {"a sound file", "FILE x.wav WAVE\nTRACK 01 AUDIO\n", {},
         "line 1: only BINARY data files are read, not WAVE"},
        {"no index 1", "FILE x.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 00 00:00:00\n", {},
         "track 1 has no INDEX 01"},
        {"a time that is none", "FILE x.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:60:00\n", {},
         "line 3: INDEX needs a number and mm:ss:ff"},
        {"points out of order",
         "FILE x.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:10:00\nTRACK 02 AUDIO\n"
         "INDEX 01 00:05:00\n",
         {}, "line 5: index points out of order"},
        {"a line of something else", "FILE x.bin BINARY\nBOGUS 1\n", {},
         "line 2: not a cue sheet line: BOGUS"},
        {"nothing", "REM nothing\n", {}, "no tracks"},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.what);
        ImageSheet sheet;
        std::string message;
        const bool parsed = parsecuesheet(c.text, sheet, message);
        // A sheet is read exactly when the case expects tracks; on a mismatch the parser's message
        // is shown.
        EXPECT_EQ(parsed, !c.tracks.empty()) << message;
        if (parsed) {
            EXPECT_EQ(layoutof(sheet), c.tracks);
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST(RawImage, TocAndCloneCdTextsGiveTheirTrackLayout)
{
    // Traced from the cases. A DATAFILE length of 00:10:00 is 750 sectors. "#4096" is a byte
    // offset. RW_RAW adds 96 sub-channel bytes to each 2048-byte sector, a stride of 2144. For the
    // second track of d.bin, the first track's 75 sectors plus START's 10 frames give an offset of
    // 85 sectors, and 00:02:00 less those 10 frames leaves 140. The "//" line and the CD_TEXT
    // block are skipped.
    const SheetCase tocs[] = {
        {"a raw Mode 2 track with its length",
         "CD_ROM_XA\n// made by hand\nTRACK MODE2_RAW\nDATAFILE \"disc.bin\" 00:10:00\n",
         {{TrackStorage::Mode2Raw, "disc.bin", 0, 2352, 750}}, ""},
        {"2,048-byte sectors from a byte offset, with sub-channel data",
         "CD_ROM\nCD_TEXT {\n LANGUAGE 0 { TITLE \"x\" }\n}\nTRACK MODE1 RW_RAW\n"
         "DATAFILE \"d.img\" #4096\n",
         {{TrackStorage::Mode1Cooked, "d.img", 4096, 2048 + 96, {}}}, ""},
        {"two tracks of one file, the second after a start",
         "CD_ROM_XA\nTRACK MODE2_RAW\nFILE \"d.bin\" 0 00:01:00\nTRACK AUDIO\n"
         "FILE \"d.bin\" 0 00:02:00\nSTART 00:00:10\n",
         {{TrackStorage::Mode2Raw, "d.bin", 0, 2352, 75},
          {TrackStorage::Audio, "d.bin", 85 * 2352, 2352, 140}},
         ""},
        {"a mode not read", "TRACK MODE3\n", {}, "line 1: a track mode not read: MODE3"},
        {"a file outside a track", "CD_ROM\nDATAFILE \"x.bin\"\n", {},
         "line 2: one data file per track, inside a TRACK"},
        {"a track without a file", "TRACK MODE1\n", {}, "track 1 has no data file"},
    };
    for (const SheetCase& c : tocs) {
        SCOPED_TRACE(c.what);
        ImageSheet sheet;
        std::string message;
        const bool parsed = parsetoc(c.text, sheet, message);
        EXPECT_EQ(parsed, !c.tracks.empty()) << message;
        if (parsed) {
            EXPECT_EQ(layoutof(sheet), c.tracks);
        } else {
            EXPECT_EQ(message, c.message);
        }
    }

    ImageSheet sheet;
    std::string message;
    // The data file's name comes from the second argument, not from the text. The [TRACK] sections
    // may come in any order. Track 1 (MODE=2) runs up to track 2's INDEX 1 at 6000, track 2
    // (MODE=0) is the sound track, and PLBA of the 0xa2 entry gives the disc's length.
    ASSERT_TRUE(parseclonecd("[CloneCD]\nVersion=3\n[Entry 2]\nPoint=0xa2\nPLBA=9000\n"
                             "[TRACK 2]\nMODE=0\nINDEX 1=6000\n[TRACK 1]\nMODE=2\nINDEX 0=0\n"
                             "INDEX 1=0\n",
                             "d.img", sheet, message))
        << message;
    EXPECT_EQ(layoutof(sheet), (std::vector<Layout>{{TrackStorage::Mode2Raw, "d.img", 0, 2352, 6000},
                                                    {TrackStorage::Audio, "d.img", 6000 * 2352ull,
                                                     2352, {}}}));
    EXPECT_EQ(sheet.discsectors, 9000u);
    EXPECT_FALSE(parseclonecd("[Disc]\nSessions=1\n", "d.img", sheet, message));
    EXPECT_EQ(message, "no [CloneCD] section");
    // MODE=7 is outside 0..2, so the whole section is refused with one message that lists its
    // needs.
    EXPECT_FALSE(parseclonecd("[CloneCD]\n[TRACK 1]\nMODE=7\nINDEX 1=0\n", "d.img", sheet, message));
    EXPECT_EQ(message, "[TRACK 1]: needs a number 1..99, MODE=0..2 and INDEX 1=address");
}

// --- Images the writer makes -------------------------------------------------------

std::optional<std::string> xorriso() { return findcommand("xorriso"); }

// A small ISO image: a few files in a PHOTO_CD tree, the largest spanning
// many sectors.
std::string smalliso(const std::string& directory)
{
    // The files sit in a PHOTO_CD/IMAGES tree inside the temporary directory.
    const fs::path tree = fs::path(directory) / "tree";
    fs::create_directories(tree / "PHOTO_CD" / "IMAGES");
    // The pattern i * 7 + i / 2048 makes each 2048-byte sector of the pack differ, so a sector
    // read from the wrong place shows up. 300000 bytes span 147 sectors.
    std::string pack(300000, '\0');
    for (std::size_t i = 0; i < pack.size(); ++i)
        pack[i] = static_cast<char>(i * 7 + i / 2048);
    writefile((tree / "PHOTO_CD" / "IMAGES" / "IMG0001.PCD").string(), pack);
    writefile((tree / "PHOTO_CD" / "IMAGES" / "IMG0002.PCD").string(), pack.substr(0, 5000));
    const std::string iso = directory + "/disc.iso";
    // xorriso in mkisofs mode writes a Rock Ridge ISO image with the volume label SMALL.
    const RunResult made = runprogram({*xorriso(), "-as", "mkisofs", "-quiet", "-R", "-V", "SMALL",
                                       "-o", iso, tree.string()});
    // EXPECT, because gtest's ASSERT macros work only in functions that return void.
    EXPECT_EQ(made.status, 0) << made.err;
    return iso;
}

// Reads every sector's user data from the start. The string is cut to the bytes actually read, so
// a short read cannot compare equal.
std::string readuser(const RawImage& image)
{
    std::string bytes(image.sectors() * sectorusersize, '\0');
    bytes.resize(image.read(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
    return bytes;
}

struct KindCase {
    pcdwriter::RawKind kind;
    const char* name;
    // Whether a scan counts this kind's sectors as checked. The cooked 2048-byte Mode 1 sectors
    // count as unchecked.
    bool checked;
};
// Every raw kind the writer makes, with the name RawImage::kind reports for it. All four cue kinds
// share one name.
const KindCase kinds[] = {
    {pcdwriter::RawKind::CueMode2, "BIN/CUE image", true},
    {pcdwriter::RawKind::CueMode1, "BIN/CUE image", true},
    {pcdwriter::RawKind::CueMode1Cooked, "BIN/CUE image", false},
    {pcdwriter::RawKind::CueMode2Headerless, "BIN/CUE image", true},
    {pcdwriter::RawKind::CloneCD, "CloneCD image", true},
    {pcdwriter::RawKind::Toc, "cdrdao TOC image", true},
    {pcdwriter::RawKind::Bare, "raw image", true},
};

TEST(RawImage, EachKindReadsAsTheIsoItWraps)
{
    // These tests need xorriso to make their ISO image, and are skipped without it.
    if (!xorriso())
        GTEST_SKIP() << "xorriso is not installed";
    const std::string directory = tempdir();
    const std::string iso = smalliso(directory);
    const std::string isobytes = readfile(iso);
    for (const KindCase& c : kinds) {
        SCOPED_TRACE(c.name + std::to_string(int(c.kind)));
        const std::string base = directory + "/kind" + std::to_string(int(c.kind));
        fs::create_directories(base);
        // writeraw returns the file to open: the sheet, or for a bare image the image itself.
        const std::string opened = pcdwriter::writeraw(iso, base + "/disc", c.kind);
        std::string message;
        bool refused = false;
        const std::optional<RawImage> image = RawImage::open(opened, message, refused);
        ASSERT_TRUE(image) << message;
        EXPECT_EQ(image->kind(), c.name);
        // The ISO image is made of whole 2048-byte sectors, so the sector count accounts for all
        // of it.
        EXPECT_EQ(image->sectors() * sectorusersize, isobytes.size());
        EXPECT_TRUE(readuser(*image) == isobytes);
        // A read from the middle of a sector to the middle of another.
        std::string part(5000, '\0');
        EXPECT_EQ(image->read(3000, reinterpret_cast<std::uint8_t*>(part.data()), part.size()),
                  part.size());
        EXPECT_TRUE(part == isobytes.substr(3000, 5000));
        const SectorScan scan = image->scan();
        // An undamaged image has every sector counted, with no damage and no problems.
        EXPECT_EQ(c.checked ? scan.checked : scan.unchecked, image->sectors());
        EXPECT_TRUE(scan.damaged.empty());
        EXPECT_TRUE(image->problems().empty());
    }
}

// libcdio reads the cue and toc images as well: the same track, the same
// user data of every sector, and the same extents of the files.
TEST(RawImage, LibcdioReadsTheSameImages)
{
    if (!xorriso())
        GTEST_SKIP() << "xorriso is not installed";
    const std::string directory = tempdir();
    const std::string iso = smalliso(directory);
    // The two kinds libcdio opens, each with its opener: cue sheets and cdrdao toc files.
    const struct {
        pcdwriter::RawKind kind;
        CdIo_t* (*opener)(const char*);
    } images[] = {{pcdwriter::RawKind::CueMode2, cdio_open_cue},
                  {pcdwriter::RawKind::Toc, cdio_open_cdrdao}};
    for (const auto& [kind, opener] : images) {
        const std::string sheet = pcdwriter::writeraw(iso, directory + "/disc", kind);
        SCOPED_TRACE(sheet);
        std::string message;
        bool refused = false;
        const std::optional<RawImage> ours = RawImage::open(sheet, message, refused);
        ASSERT_TRUE(ours) << message;
        // libcdio finds a toc's data file from the working directory.
        const fs::path before = fs::current_path();
        // The directory is changed only around the open and restored at once, before any ASSERT
        // can leave the test.
        fs::current_path(directory);
        CdIo_t* theirs = opener(sheet.c_str());
        fs::current_path(before);
        ASSERT_NE(theirs, nullptr);
        EXPECT_EQ(cdio_get_num_tracks(theirs), ours->sheet().tracks.size());
        // libcdio must see track 1 as an XA track that starts at sector 0.
        EXPECT_EQ(cdio_get_track_format(theirs, 1), TRACK_FORMAT_XA);
        EXPECT_EQ(cdio_get_track_lsn(theirs, 1), 0);
        const std::string user = readuser(*ours);
        std::uint8_t sector[2048];
        // With form false, cdio_read_mode2_sector reads a 2048-byte form 1 sector, the same user
        // data RawImage gives.
        for (std::uint32_t n = 0; n < ours->sectors(); ++n) {
            ASSERT_EQ(cdio_read_mode2_sector(theirs, sector, n, false), DRIVER_OP_SUCCESS);
            ASSERT_EQ(0, std::memcmp(sector, user.data() + n * 2048, 2048)) << "sector " << n;
        }
        // The extents of the two PCD files, keyed by a path with no leading slash, which is why
        // "/" is added for libcdio.
        const std::map<std::string, FileExtent> extents = ours->extents();
        EXPECT_EQ(extents.size(), 2u);
        for (const auto& [path, extent] : extents) {
            iso9660_stat_t* stat = iso9660_fs_stat_translate(theirs, ("/" + path).c_str());
            ASSERT_NE(stat, nullptr) << path;
            EXPECT_EQ(std::uint32_t(stat->lsn), extent.sector) << path;
            EXPECT_EQ(stat->size, extent.size) << path;
            // libcdio's stat is freed in the loop, and the handle once the images are compared.
            iso9660_stat_free(stat);
        }
        cdio_destroy(theirs);
    }
}

TEST(RawImage, DamagedSectorsAreMendedOrReported)
{
    if (!xorriso())
        GTEST_SKIP() << "xorriso is not installed";
    const std::string directory = tempdir();
    const std::string iso = smalliso(directory);
    const std::string isobytes = readfile(iso);
    struct Case {
        const char* what;
        pcdwriter::RawKind kind;
        pcdwriter::RawDamage damage;
        bool repaired;
        const char* problem;
    };
    // Each damage sets the sector first and a byte offset and count after it; its last field, -1,
    // means no cut. Offset 4 lies in the 12 sync bytes that open a raw sector. A single byte is
    // mended, while 1300 bytes of data and parity are beyond repair.
    const Case cases[] = {
        {"a byte of a Mode 2 sector", pcdwriter::RawKind::CueMode2, {40, 300, 1, -1}, true,
         "EDC mismatch"},
        {"a byte of a Mode 1 sector", pcdwriter::RawKind::CloneCD, {41, 300, 1, -1}, true,
         "EDC mismatch"},
        {"a byte of a headerless sector", pcdwriter::RawKind::CueMode2Headerless,
         {42, 300, 1, -1}, true, "EDC mismatch"},
        {"a sync byte", pcdwriter::RawKind::Bare, {43, 4, 1, -1}, true, "sync damaged"},
        {"many bytes of data and parity", pcdwriter::RawKind::Toc, {44, 1000, 1300, -1}, false,
         "EDC mismatch, beyond repair"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sheet = pcdwriter::writeraw(iso, directory + "/damaged", c.kind, c.damage);
        std::string message;
        bool refused = false;
        const std::optional<RawImage> image = RawImage::open(sheet, message, refused);
        ASSERT_TRUE(image) << message;
        const SectorScan scan = image->scan();
        // Exactly one sector is reported, and it is the damaged one.
        ASSERT_EQ(scan.damaged.size(), 1u);
        EXPECT_EQ(scan.damaged[0].sector, std::uint32_t(c.damage.sector));
        EXPECT_EQ(scan.damaged[0].repaired, c.repaired);
        EXPECT_EQ(scan.damaged[0].problem, c.problem);
        // Each damaged sector is counted once, either as repaired or as unreadable.
        EXPECT_EQ(scan.repaired + scan.unreadable, 1u);
        const std::string user = readuser(*image);
        // The damaged sector's first byte in the user data, at 2048 bytes a sector.
        const std::size_t at = std::size_t(c.damage.sector) * 2048;
        // Mended: the ISO's bytes; beyond repair: the bytes as read.
        EXPECT_EQ(user.substr(at, 2048) == isobytes.substr(at, 2048), c.repaired);
        // Nothing outside the damaged sector may change, either before it or after.
        EXPECT_TRUE(user.substr(0, at) == isobytes.substr(0, at));
        EXPECT_TRUE(user.substr(at + 2048) == isobytes.substr(at + 2048));
    }
}

TEST(RawImage, ACutImageIsReadAsFarAsItGoes)
{
    if (!xorriso())
        GTEST_SKIP() << "xorriso is not installed";
    const std::string directory = tempdir();
    const std::string iso = smalliso(directory);
    // Each case sets how long the file is cut and the problem text that must start the report. The
    // rest of the text names the full count, which depends on the image.
    const struct {
        pcdwriter::RawKind kind;
        long cut;
        std::uint64_t sectors;
        const char* problem;
    } cases[] = {
        {pcdwriter::RawKind::Toc, 100 * 2352 + 2000, 100, "disc.bin ends inside sector 100 of "},
        {pcdwriter::RawKind::CloneCD, 100 * 2352 + 7, 100, "track 1 is cut: disc.img holds 100 of "},
        {pcdwriter::RawKind::CueMode2, 100 * 2352 + 7, 100, "disc.bin ends inside sector 100 of "},
    };
    for (const auto& c : cases) {
        const std::string sheet =
            pcdwriter::writeraw(iso, directory + "/disc", c.kind, {-1, 0, 0, c.cut});
        std::string message;
        bool refused = false;
        const std::optional<RawImage> image = RawImage::open(sheet, message, refused);
        ASSERT_TRUE(image) << message;
        EXPECT_EQ(image->sectors(), c.sectors);
        ASSERT_EQ(image->problems().size(), 1u);
        EXPECT_TRUE(image->problems()[0].starts_with(c.problem)) << image->problems()[0];
        // A scan checks only the sectors that are actually there.
        EXPECT_EQ(image->scan().checked, c.sectors);
    }
}

TEST(RawImage, SheetsAreReadOnlyInsideTheirFolder)
{
    if (!xorriso())
        GTEST_SKIP() << "xorriso is not installed";
    const std::string directory = tempdir();
    const std::string iso = smalliso(directory);
    // The sheets are written into "sheets". The image outside it lies one folder up, link.bin
    // leads out to it, and sub/inside.bin leads back to disc.bin inside.
    const fs::path folder = fs::path(directory) / "sheets";
    fs::create_directories(folder / "sub");
    pcdwriter::writeraw(iso, directory + "/outside", pcdwriter::RawKind::CueMode2);
    pcdwriter::writeraw(iso, (folder / "disc").string(), pcdwriter::RawKind::CueMode2);
    fs::copy_file(iso, folder / "cooked.iso");
    fs::create_symlink(directory + "/outside.bin", folder / "link.bin");
    fs::create_symlink(folder / "disc.bin", folder / "sub" / "inside.bin");
    // A one-track cue sheet naming a data file and a track mode, starting at 00:00:00.
    const auto cue = [](const std::string& file, const std::string& mode) {
        return "FILE \"" + file + "\" BINARY\nTRACK 01 " + mode + "\nINDEX 01 00:00:00\n";
    };
    const struct {
        const char* what;
        std::string text;
        const char* message;  // empty: read
    } cases[] = {
        {"a file beside it", cue("disc.bin", "MODE2/2352"), ""},
        {"a file below it through a link inside", cue("sub/inside.bin", "MODE2/2352"), ""},
        {"a way up and back down", cue("sub/../disc.bin", "MODE2/2352"), ""},
        {"a parent folder", cue("../outside.bin", "MODE2/2352"),
         "../outside.bin: a data file outside the sheet's folder"},
        {"an absolute path", cue(directory + "/outside.bin", "MODE2/2352"),
         "a data file outside the sheet's folder"},
        {"a link leading out", cue("link.bin", "MODE2/2352"),
         "link.bin: leads outside the sheet's folder"},
        {"a missing file", cue("gone.bin", "MODE2/2352"), "gone.bin: no such data file beside the sheet"},
        {"a folder", cue("sub", "MODE2/2352"), "sub: not a regular file"},
        {"raw sectors called 2,048-byte ones", cue("disc.bin", "MODE1/2048"),
         "track 1 is MODE1/2048 by the sheet, but its file holds raw 2,352-byte sectors"},
        {"Mode 2 sectors called Mode 1", cue("disc.bin", "MODE1/2352"),
         "track 1 is MODE1/2352 by the sheet, but its file holds sectors of another mode"},
        {"2,048-byte sectors called raw ones", cue("cooked.iso", "MODE2/2352"),
         "track 1 is MODE2/2352 by the sheet, but its file holds no sectors of that kind"},
        {"a sound track first", cue("disc.bin", "AUDIO"),
         "track 1 is an audio track; the file system lies on a data track"},
        {"a track beyond the file's end",
         "FILE \"disc.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 90:00:00\n",
         "track 1 starts at byte 952560000 of disc.bin, which holds "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sheet = (folder / "test.cue").string();
        writefile(sheet, c.text);
        std::string message;
        bool refused = false;
        const std::optional<RawImage> image = RawImage::open(sheet, message, refused);
        // A sheet is opened exactly when no message is expected.
        EXPECT_EQ(bool(image), std::string(c.message).empty()) << message;
        // refused is set exactly when a sheet is turned down.
        EXPECT_EQ(refused, !image);
        if (!image) {
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
    // Neither a sheet nor raw sectors: not a raw image, and not refused.
    std::string message;
    // Starts true so the open must be seen to clear it: a plain ISO image is not a raw image, but
    // it is not refused either.
    bool refused = true;
    EXPECT_FALSE(RawImage::open(iso, message, refused));
    EXPECT_FALSE(refused);
}

}  // namespace
