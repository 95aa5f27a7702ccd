// Golden outputs: the built filmscan runs a table of conversions on packs from
// the synthetic writer, and the SHA-256 of what it writes (standard output and
// every file it creates), of its standard error and its exit status must be
// those recorded in the table. The table was recorded once from a known-good
// build; any change to the bytes a conversion writes shows up here.
//
// To print the table for the code as it is now (to inspect a difference, or
// after a deliberate change of output), run the test program with
// FILMSCAN_GOLDEN_PRINT=1 in the environment: each case then prints its row
// instead of being checked.
#include "pcdwriter.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <openssl/sha.h>

using namespace pcdwriter;

namespace {

// --- SHA-256 ----------------------------------------------------------------------------------

std::string sha256(const std::string& message)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // SHA256 is the one-shot OpenSSL call over the string's bytes, counted by size() rather than
    // by a terminating zero. Binary image data, embedded zero bytes and empty output are therefore
    // all hashed as they stand.
    SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
    // Builds the lowercase hex text that the table's errhash and outhash fields are compared
    // against. The comparison is plain string equality, so letter case and length both matter.
    std::string hex;
    for (unsigned char byte : digest) {
        // Room for two hex digits plus the terminating zero that snprintf always writes.
        char text[3];
        // %02x pads every byte to two digits: byte 0x0a becomes "0a" and 0xff becomes "ff". The 32
        // digest bytes therefore always give exactly 64 characters, the width of every hash in the
        // table.
        std::snprintf(text, sizeof text, "%02x", byte);
        hex += text;
    }
    // Returned by value. It is used three ways: for standard error, for standard output, and for
    // each written file, and then once more for the combined digest text.
    return hex;
}

// --- Inputs -----------------------------------------------------------------------------------

// Every input is made once per test program, on first use, in one directory
// in which filmscan runs, so that the names it may print are the same in
// every run.
class Inputs {
public:
    // Set once when the single Inputs object is built, so every row in every group shares this
    // directory. rungroup passes it to runprogram as the directory filmscan runs in. That lets the
    // table name inputs and "out/..." paths relative to it, and keeps any file names filmscan
    // prints the same from run to run.
    const std::string root = tempdir();

    // Called by rungroup with every argument of a row, not just the input names. Options such as
    // "-n", numbers such as "10", output paths such as "out/x.pgm", and "missing.pcd" or
    // "nodir/out.ppm" have no maker and are ignored. So "missing.pcd" is never created, which its
    // failing row relies on.
    void need(const std::string& name)
    {
        // Checking made_ first means a file already written is never rebuilt. Later rows for the
        // same input reuse the bytes the first row saw, and the cost of building each synthetic
        // pack is paid once per test program.
        if (made_.count(name) != 0 || makers().count(name) == 0)
            return;
        // The path joins root and the table name with "/". Names with a directory part such as
        // "img/p64.pcd" only work because their makers create the parent directory themselves;
        // writebytes is given the full path as is.
        makers().at(name)(root + "/" + name);
        // Marked only after the maker returns. If a maker throws, the name stays unmarked and the
        // next row that needs it tries again.
        made_[name] = true;
    }

private:
    // Only the presence of a key is used; the stored value is always true.
    std::map<std::string, bool> made_;

    // Shared by every "d..." input. It asks makepack for a pack drawn at one level with a single
    // damage of the given kind, placed in the given section and channel. Each damaged maker passes
    // the same level as both size and section, and the picture is always drawn with second
    // argument 1.
    static Pack damaged(Level size, Damage kind, Level section, int channel)
    {
        PackOptions options;
        options.damage.kind = kind;
        options.damage.section = section;
        options.damage.channel = channel;
        // The caller keeps only the .bytes of the returned Pack and writes them with writebytes.
        return makepack(drawpicture(size, 1), options);
    }

    using Maker = std::function<void(const std::string&)>;
    // A function-local static, so the table is built on the first call and then shared. Keys are
    // the exact strings used in the golden rows. Each Maker receives the full path under root and
    // writes exactly that file, plus, for the 64base entries, whatever write64base puts in
    // extensiondirectory(path).
    static const std::map<std::string, Maker>& makers()
    {
        // Besides the entries with their own comments, "ov.pcd" is the output of makeoverview(10,
        // 7, ...) with a ten-entry list, the same count as its first argument. The "d4-..." and
        // "d16-..." entries each go through damaged() with one Damage kind and, for the
        // sixteen-base ones, the channel given by the trailing digit of the name (0, 1 or 2).
        static const std::map<std::string, Maker> table = {
            {"p16.pcd", [](const std::string& path) { writebytes(path, makepack(drawpicture(Level::SixteenBase)).bytes); }},
            {"p16l.pcd",
             [](const std::string& path) {
                 // Same Level::SixteenBase as "p16.pcd", but with a non-default orientation and
                 // drawpicture's second argument set to 3, so its bytes differ from the plain
                 // pack.
                 PackOptions options;
                 // orientation 1 here against 3 for "p16r.pcd". The rows "-3 p16l.pcd" and "-a -5
                 // p16l.pcd" record what filmscan writes for this value.
                 options.orientation = 1;
                 // Written straight to the requested path; there is no subdirectory, so nothing
                 // needs creating.
                 writebytes(path, makepack(drawpicture(Level::SixteenBase, 3), options).bytes);
             }},
            {"p16r.pcd",
             [](const std::string& path) {
                 // Built from a Level::FourBase picture even though it is listed beside the
                 // sixteen-base packs. Its rows use resolutions up to "-4" only.
                 PackOptions options;
                 // orientation 3, the other non-default value exercised by the table.
                 options.orientation = 3;
                 // drawpicture's second argument is 2 here, so this picture also differs from the
                 // ones in "p16.pcd" and "p16l.pcd".
                 writebytes(path, makepack(drawpicture(Level::FourBase, 2), options).bytes);
             }},
            {"cut.pcd",
             [](const std::string& path) {
                 // Starts from the same full sixteen-base pack as "p16.pcd", then shortens it.
                 std::vector<std::uint8_t> bytes = makepack(drawpicture(Level::SixteenBase)).bytes;
                 // Keeps the first three fifths of the bytes, multiplying before the integer
                 // division so little is lost: 1000 bytes would become 3000/5 = 600. The recorded
                 // rows show "-n -5 cut.pcd" failing with status 9 unless "-rep" is given. "-n -4
                 // cut.pcd" succeeds with the same outhash as "-n -4 p16.pcd".
                 bytes.resize(bytes.size() * 3 / 5);
                 // Only the truncated copy reaches the disk; the full pack is discarded.
                 writebytes(path, bytes);
             }},
            {"short.pcd",
             [](const std::string& path) {
                 // A Base-level pack, the smallest drawn level used by the table.
                 std::vector<std::uint8_t> bytes = makepack(drawpicture(Level::Base)).bytes;
                 // The length is fixed at 96 * 2048 + 5000 = 196608 + 5000 = 201608 bytes,
                 // whatever the pack's own length. std::vector::resize cuts a longer pack there
                 // and pads a shorter one with zero bytes. The "-n -3 short.pcd" row records
                 // status 9.
                 bytes.resize(96 * 2048 + 5000);
                 // Written as resized, so filmscan sees exactly 201608 bytes.
                 writebytes(path, bytes);
             }},
            {"img/p64.pcd",
             [](const std::string& path) {
                 // need() only supplies a path, so the "img" directory under root is made here
                 // before writebytes. create_directories does nothing if the directory already
                 // exists.
                 std::filesystem::create_directories(std::filesystem::path(path).parent_path());
                 // Kept as a named Pack because both the main file and the extension data are
                 // produced from it.
                 const Pack pack = makepack(drawpicture(Level::SixtyFourBase));
                 // The pack file itself goes first, at "img/p64.pcd".
                 writebytes(path, pack.bytes);
                 // The companion data is written to extensiondirectory(path), derived from the
                 // pack's own path. This is why this input lives in its own directory rather than
                 // at root. The "-n -6 -" row, which feeds the same pack on standard input, is
                 // recorded with status 9.
                 write64base(pack, extensiondirectory(path));
             }},
            {"bad/p64.pcd",
             [](const std::string& path) {
                 // Its own "bad" directory, so its extension data cannot mix with that of
                 // "img/p64.pcd".
                 std::filesystem::create_directories(std::filesystem::path(path).parent_path());
                 // drawn with second argument 1, unlike the "img" pack
                 const Pack pack = makepack(drawpicture(Level::SixtyFourBase, 1));
                 writebytes(path, pack.bytes);
                 ExtensionOptions options;
                 // The only change from the "img" maker besides the picture argument. Its rows
                 // record status 9 both with and without "-rep", with the same errhash as "-n -6
                 // p16.pcd".
                 options.badfilename = true;
                 // Same call as for "img/p64.pcd" but passing the options, so only the extension
                 // output differs in how it is named.
                 write64base(pack, extensiondirectory(path), options);
             }},
            {"ov.pcd",
             [](const std::string& path) { writebytes(path, makeoverview(10, 7, {0, 1, 0, 0, 3, 0, 2, 0, 0, 0})); }},
            {"d4-missingsync.pcd",
             [](const std::string& p) { writebytes(p, damaged(Level::FourBase, Damage::MissingSync, Level::FourBase, 0).bytes); }},
            {"d4-undecodable.pcd",
             [](const std::string& p) { writebytes(p, damaged(Level::FourBase, Damage::Undecodable, Level::FourBase, 0).bytes); }},
            {"d4-wronglength.pcd",
             [](const std::string& p) { writebytes(p, damaged(Level::FourBase, Damage::WrongLength, Level::FourBase, 0).bytes); }},
            {"d4-tagone.pcd",
             [](const std::string& p) { writebytes(p, damaged(Level::FourBase, Damage::TagOne, Level::FourBase, 0).bytes); }},
            {"d4-linenumber.pcd",
             [](const std::string& p) { writebytes(p, damaged(Level::FourBase, Damage::LineNumber, Level::FourBase, 0).bytes); }},
            {"d4-nostartsync.pcd",
             [](const std::string& p) { writebytes(p, damaged(Level::FourBase, Damage::NoStartSync, Level::FourBase, 0).bytes); }},
            {"d16-undecodable1.pcd",
             [](const std::string& p) { writebytes(p, damaged(Level::SixteenBase, Damage::Undecodable, Level::SixteenBase, 1).bytes); }},
            {"d16-missingsync0.pcd",
             [](const std::string& p) { writebytes(p, damaged(Level::SixteenBase, Damage::MissingSync, Level::SixteenBase, 0).bytes); }},
            {"d16-wronglength2.pcd",
             [](const std::string& p) { writebytes(p, damaged(Level::SixteenBase, Damage::WrongLength, Level::SixteenBase, 2).bytes); }},
            {"d16-linenumber0.pcd",
             [](const std::string& p) { writebytes(p, damaged(Level::SixteenBase, Damage::LineNumber, Level::SixteenBase, 0).bytes); }},
        };
        // A reference to the static table, valid for the whole program, so callers can hold on to
        // it or look entries up again without copying the std::function objects.
        return table;
    }
};

// The one shared Inputs for all five TESTs. A function-local static is created on first call, so
// whichever group googletest runs first builds the root. Later groups find their inputs already
// made, and tests filtered or run in any order still get the files they need.
Inputs& inputs()
{
    // Built on first use and destroyed at program exit.
    static Inputs instance;
    return instance;
}

// --- The table --------------------------------------------------------------------------------

struct Golden {
    // Compared with the string passed to rungroup; rows whose group matches no TEST are never run.
    const char* group;
    // Every row is also scanned by need(), so any name listed here that has a maker is created
    // before the run. The empty list in the "overview" group runs filmscan with no arguments at
    // all.
    std::vector<std::string> args;  // after "filmscan"; inputs by their names above, outputs under "out/"
    // Rows that use this also name "-" among their arguments. Their recorded outhash equals that
    // of the same command given the file by name, for example "-n -5 -" and "-n -5 p16.pcd", and
    // likewise "-C 4 n" with "ov.pcd".
    const char* stdinput;           // name of an input fed on standard input, or nullptr
    // The exit status runprogram reports; the table records only 0 and 9.
    int status;
    // Hash of the whole standard error text, so any change in wording, order or line endings of
    // messages changes it.
    const char* errhash;            // SHA-256 of standard error
    // Produced by outputdigest, so it covers file names as well as contents. Rows that write
    // nothing share one value however filmscan failed.
    const char* outhash;            // SHA-256 of standard output followed by every file under out/
};

// Standard output, then for every file written under out/ (in name order) its
// name and the SHA-256 of its contents.
std::string outputdigest(const RunResult& run, const std::string& outdir)
{
    // Names are stored relative to outdir so the digest does not depend on the temporary root,
    // which differs from run to run; a file "out/x.pgm" is recorded as "x.pgm".
    std::vector<std::string> names;
    // Recursive, so files written into subdirectories of out/ count too. Only regular files are
    // listed, so empty directories leave the digest unchanged.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outdir))
        if (entry.is_regular_file())
            names.push_back(std::filesystem::relative(entry.path(), outdir).string());
    // Directory iteration order is unspecified, so the names are sorted as strings before hashing
    // to keep the digest the same on every file system.
    std::sort(names.begin(), names.end());
    // Standard output always comes first, then the files, so output moved from stdout into a file,
    // or back, changes the digest.
    std::string digest = sha256(run.out);
    for (const std::string& name : names)
        digest += "\n" + name + " " + sha256(readfile(outdir + "/" + name));
    // The combined text is hashed once more so that any number of files fits the table's single
    // 64-character outhash.
    return sha256(digest);
}

// The conversions and what they wrote, recorded with FILMSCAN_GOLDEN_PRINT=1.
const Golden goldentable[] = {
    {"resolution", {"-n", "-1", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "1b644dcaa0662188ece4fc4e72ef537937dcfa56d56ef72d7057876bac2f64c1"},
    {"resolution", {"-n", "-2", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "76b78df26044e9067658e511183a0165980e731ab8d75f328515791d2cd4783c"},
    {"resolution", {"-n", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "293e2ebcfda46c71af9d3c61467c14045581f1d4484ff55187cf88bfe20b19fa"},
    {"resolution", {"-n", "-4", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ce239defef4dbd3f9b7177e2c5c190d83d17b0c8d43f4154a30fbd4833a38527"},
    {"resolution", {"-n", "-5", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "816be00514972c2cbac8fa768b6c6f79d67d22c096dd41d6ab377ac39587e6d3"},
    {"resolution", {"-x", "-n", "-1", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "b9926e93e2e6154e4826b3b3776f9faf1c57e0396d6109d28f906de1fe8df611"},
    {"resolution", {"-x", "-n", "-2", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "546149cf1231822240736ab80cc58ebadb29fbcd22144d9d077b6e7ec637d71f"},
    {"resolution", {"-x", "-n", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ec26f8dbcd642c3a94a16f97b6e31045ced301c4d1157d87d9850feb651f1e7e"},
    {"resolution", {"-x", "-n", "-4", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "d81612cf8ca5ae23dcdaff8cae6dbcf05266155c81d745442a4547b0ece3d896"},
    {"resolution", {"-d", "-n", "-4", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "0b8fa3f40d1d7ac58ce5965c8bef3806a6dd14fe299a3f69eefb66f63e74d42b"},
    {"resolution", {"-d", "-n", "-5", "-ycc", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "68110e7fb80f64e036d2b3b46625655a21dcf2ed307b7518bf0a903739ca75e4"},
    {"resolution", {"-n", "-3", "-S", "0.1-0.6", "0.2+0.5", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "d4f3b585ca14196906e6b231988ed60bc53faa8ccee9e6532ee1d2bfa1ffabc1"},
    {"resolution", {"-n", "-5", "-pgm", "-S", "100+300", "64-400", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "324e6ead3e35cd7915d133b182de4109c1baf6628e4d02f29423b3c417090ac8"},
    {"resolution", {"-n", "-5", "-ycc", "-S", "1000+1001", "600+333", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "0ea51c8bed62691789a4e1286471de05d65e8733ec1c62663e91066d367f6030"},
    {"resolution", {"-n", "-4", "-S", "0-1", "0-1", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "7b1308bc87b6a50f0d615eb1192d7ba7bad39124a1f1dc9dbe25ceafd9e69062"},
    {"resolution", {"-n", "-2", "-S", "0.5-0.25", "3+7", "p16.pcd"}, nullptr, 9,
     "b2f8e5a47d6d079ccc594c068cd87aff3ef5074015311ce9f64c9e8acd192bc8",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"resolution", {"-crop", "-n", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "293e2ebcfda46c71af9d3c61467c14045581f1d4484ff55187cf88bfe20b19fa"},
    {"resolution", {"-crop", "-n", "-5", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "816be00514972c2cbac8fa768b6c6f79d67d22c096dd41d6ab377ac39587e6d3"},
    {"resolution", {"-s", "-n", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "5843b44edfc1f9ca8b4f4bbc7287461b02ca86e7d05fd65ded6a0165668312bc"},
    {"resolution", {"-s", "-n", "-5", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "a4a2b8212bd372745fee2bed74d44131a37259b407ad12f1222d60e35843cc5c"},
    {"resolution", {"-i", "-n", "-3", "p16.pcd"}, nullptr, 0,
     "4a4b05a8733c9869862b6cb885da92f5c1e6d7076559f29814441a28d44e77c0",
     "293e2ebcfda46c71af9d3c61467c14045581f1d4484ff55187cf88bfe20b19fa"},
    {"resolution", {"-pos", "-m", "-n", "-5", "p16.pcd"}, nullptr, 9,
     "2da3220699b7c01845b7cfc96595150377dc8dc5e112f553d29be21223e4135e",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"resolution", {"-m", "-x", "-n", "-3", "-eps", "p16.pcd"}, nullptr, 0,
     "89a393829ef223536fe005176f9c138a5012f14bbb4f9a2de75bbb43454789c9",
     "9e22715c9b10c94b1dbce20f53811705e324bb429f7e6667d4b4d95de14d6fce"},
    {"resolution", {"-n", "-5", "-"}, "p16.pcd", 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "816be00514972c2cbac8fa768b6c6f79d67d22c096dd41d6ab377ac39587e6d3"},
    {"resolution", {"-n", "-3", "-ycc", "-"}, "p16.pcd", 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "a6fbbdc8bc060e833ebfd1d576f89eb512eaf731576b5ae85b8a38fe9644c241"},
    {"resolution", {"-n", "-4", "-pgm", "-", "out/x.pgm"}, "p16.pcd", 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "7a990c2151e436353eca34103073d361e72caaf3724120cfb52d2641d08322dd"},
    {"resolution", {"-n", "-5", "p16.pcd", "out/pic.ppm"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "3d697fbb51ee8cf1c3dce6e5c023b4cbe7a583afe95cec0a86cf7f9474fa2a52"},
    {"resolution", {"-n", "-3", "-eps", "p16.pcd", "out/pic.eps"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "fa966398540405108fae65223518813788ced893e4c8a3e165ae281bdd23fae0"},
    {"resolution", {"-3", "p16l.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "c645ee7ec3e7cf080edb3649d7edb8b4d39d3e244672d4ce12a9bffcff1fe87f"},
    {"resolution", {"-a", "-5", "p16l.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "6b468627f8505423b2152f17aebb55f22fb95067af58894c6509cc9ca28a35d6"},
    {"resolution", {"-4", "p16r.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "8cce2088b16b25ae2c49ed746234acf0afbdd16766062ceecaba23552eaacd27"},
    {"resolution", {"-a", "-4", "-pgm", "-hori", "p16r.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "96610951de22e1f8142cb46ba8fd92cfdc692b0b387bffa8589669fde2782763"},
    {"resolution", {"-n", "-5", "cut.pcd"}, nullptr, 9,
     "a99508ca11f01a701469cf899c9576ea77c61c71f12aa18c1f4a486fd90a374a",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"resolution", {"-rep", "-n", "-5", "cut.pcd"}, nullptr, 0,
     "0d560d6886bcc1a9a9a69d5db61811e4a1b8c98c1c1c80d8763ae6dadc1976d3",
     "a0b008f3176b3e937d0693d85cadb63c05bec21583565d7bf3d6454fac803412"},
    {"resolution", {"-n", "-4", "cut.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ce239defef4dbd3f9b7177e2c5c190d83d17b0c8d43f4154a30fbd4833a38527"},
    {"resolution", {"-n", "-3", "short.pcd"}, nullptr, 9,
     "a99508ca11f01a701469cf899c9576ea77c61c71f12aa18c1f4a486fd90a374a",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"resolution", {"-rep", "-n", "-5", "-"}, "cut.pcd", 0,
     "0d560d6886bcc1a9a9a69d5db61811e4a1b8c98c1c1c80d8763ae6dadc1976d3",
     "a0b008f3176b3e937d0693d85cadb63c05bec21583565d7bf3d6454fac803412"},
    {"damage", {"-n", "-4", "d4-missingsync.pcd"}, nullptr, 9,
     "65c9c9b7a37cb6fc2a21792ea3a2fb526175abcbf26efe0d896de39577155ca1",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"damage", {"-rep", "-n", "-4", "d4-missingsync.pcd"}, nullptr, 0,
     "48a425bd90e8fbb81571d46fd45dcd8232dfc8b651a55d170caca1d6449cafa9",
     "c518e14aba73c27ae2523728c23a756741d3070cd7f99817a07c8debf0dca137"},
    {"damage", {"-n", "-4", "d4-undecodable.pcd"}, nullptr, 9,
     "8f562b49a79bf5f87e389e29274cb15df820d7c6734c237931d57bb32006b507",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"damage", {"-rep", "-n", "-4", "d4-undecodable.pcd"}, nullptr, 0,
     "17c8c8c3bd3c9e74494307ae383e4e9f85b11ea8797516365b1ef436bf2cf82b",
     "52dd993d8d7a8dba69a9144f290c382ca72cf39a5826c9291aa083195fca3c5d"},
    {"damage", {"-n", "-4", "d4-wronglength.pcd"}, nullptr, 9,
     "83d78d6dc5421086e87abb921eff45371e9ff8f5a7232b58bd40ca31f5907e88",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"damage", {"-rep", "-n", "-4", "d4-wronglength.pcd"}, nullptr, 0,
     "751c3a1c0c764d2f6c32cc31c2c82809f31e3e9624aa9b32c5a1513989e2875f",
     "627e49cd36169fe5875ded75bce2b37181649a992f575a5b0fa97877dabd550a"},
    {"damage", {"-n", "-4", "d4-tagone.pcd"}, nullptr, 9,
     "65f3c5c4c4a27dea619f6d3c333618eb4faae54ad705957632e89c01b926ffcd",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"damage", {"-rep", "-n", "-4", "d4-tagone.pcd"}, nullptr, 0,
     "d6ba896697c9f267cf0dd0b36b793e7f9aa14be0456d6dd2f7f1e28acb53d863",
     "aa963dfc1594cae151e7c6490d760ebc183cbe98202720e8fec37e2f951e2041"},
    {"damage", {"-n", "-4", "d4-linenumber.pcd"}, nullptr, 9,
     "a4bb7e8569856de314bbd97e93dfe5f15612eeeb15c04709838774eb380335b6",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"damage", {"-rep", "-n", "-4", "d4-linenumber.pcd"}, nullptr, 0,
     "2567e5a0c04d3df7e3d4f953d757c4163b8ea46a228096e7549262368c134d81",
     "c518e14aba73c27ae2523728c23a756741d3070cd7f99817a07c8debf0dca137"},
    {"damage", {"-n", "-4", "d4-nostartsync.pcd"}, nullptr, 9,
     "fd9f6370ab0e5e0bfd2d221c02f8443b961a321e8ca5b91001a248f0e368def6",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"damage", {"-rep", "-n", "-4", "d4-nostartsync.pcd"}, nullptr, 0,
     "a8383f27dc681217b1cf2d159b12af07acc150a70017bd18d9c158013e4379f5",
     "aa963dfc1594cae151e7c6490d760ebc183cbe98202720e8fec37e2f951e2041"},
    {"damage", {"-rep", "-x", "-n", "-3", "d4-undecodable.pcd"}, nullptr, 9,
     "a99508ca11f01a701469cf899c9576ea77c61c71f12aa18c1f4a486fd90a374a",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"damage", {"-n", "-5", "d16-undecodable1.pcd"}, nullptr, 9,
     "8f562b49a79bf5f87e389e29274cb15df820d7c6734c237931d57bb32006b507",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"damage", {"-rep", "-n", "-5", "d16-undecodable1.pcd"}, nullptr, 0,
     "f46fa3e4aa3af3c6071600b6a4e9d31539714bf01e67565bc19a2b85ac3ea66c",
     "546007f578014d43ddadf6dd7e466ede5796ba00385e8d6597cf0fb979bf51e3"},
    {"damage", {"-n", "-5", "d16-missingsync0.pcd"}, nullptr, 9,
     "65c9c9b7a37cb6fc2a21792ea3a2fb526175abcbf26efe0d896de39577155ca1",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"damage", {"-rep", "-n", "-5", "d16-missingsync0.pcd"}, nullptr, 0,
     "48a425bd90e8fbb81571d46fd45dcd8232dfc8b651a55d170caca1d6449cafa9",
     "00d8b0f1f39bd7acc67619a78fe726a8ad85c9a3041ded0a19be23bbaa31e614"},
    {"damage", {"-n", "-5", "d16-wronglength2.pcd"}, nullptr, 9,
     "83d78d6dc5421086e87abb921eff45371e9ff8f5a7232b58bd40ca31f5907e88",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"damage", {"-rep", "-n", "-5", "d16-wronglength2.pcd"}, nullptr, 0,
     "921cb07f76eb358d516d5e2afab2a243d3aab59878ca8b38af2036013564a061",
     "8c8561d19e98a5da6ed98bc460f9be7e4486d197923f0876a01640b71d0f8426"},
    {"damage", {"-n", "-5", "d16-linenumber0.pcd"}, nullptr, 9,
     "a4bb7e8569856de314bbd97e93dfe5f15612eeeb15c04709838774eb380335b6",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"damage", {"-rep", "-n", "-5", "d16-linenumber0.pcd"}, nullptr, 0,
     "6be207742a4cdafa3c940bd377c139aa15190152729d8a4be3e277aa3b16a6a9",
     "00d8b0f1f39bd7acc67619a78fe726a8ad85c9a3041ded0a19be23bbaa31e614"},
    {"damage", {"-rep", "-n", "-5", "-pgm", "d16-undecodable1.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "11266a93a3f2a8ef7169cd5b9003518a210fa174a5e6635625df37098a2a2386"},
    {"damage", {"-rep", "-x", "-n", "-4", "d16-undecodable1.pcd"}, nullptr, 0,
     "f46fa3e4aa3af3c6071600b6a4e9d31539714bf01e67565bc19a2b85ac3ea66c",
     "88118e43d6f33e06cc540c26a070f2fff419bc583a440f67dd2a3227165e549e"},
    {"damage", {"-rep", "-n", "-5", "-S", "0.5-0.9", "0.1-0.3", "d16-wronglength2.pcd"}, nullptr, 0,
     "921cb07f76eb358d516d5e2afab2a243d3aab59878ca8b38af2036013564a061",
     "5877f6bee942c1a343a2905a3550c9c905b8bd6ea0766b7e0fc944bd618dedb2"},
    {"damage", {"-rep", "-n", "-5", "-"}, "d16-missingsync0.pcd", 0,
     "48a425bd90e8fbb81571d46fd45dcd8232dfc8b651a55d170caca1d6449cafa9",
     "00d8b0f1f39bd7acc67619a78fe726a8ad85c9a3041ded0a19be23bbaa31e614"},
    {"output", {"-n", "-3", "-ppm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "293e2ebcfda46c71af9d3c61467c14045581f1d4484ff55187cf88bfe20b19fa"},
    {"output", {"-n", "-3", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "d2c2cdcb15727444588e0b35980ac3be21feea1fc5dc42a860b56f66c90daa94"},
    {"output", {"-n", "-3", "-ycc", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "a6fbbdc8bc060e833ebfd1d576f89eb512eaf731576b5ae85b8a38fe9644c241"},
    {"output", {"-n", "-3", "-ps", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "35288b3934e9e331de5c91ba1a902c86d987762dd673372a0e62eccc7479f59f"},
    {"output", {"-n", "-3", "-eps", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "14d0627873b30d0722541981b0d2c81bcef779a337d5caef8f37d7752b5d7fd4"},
    {"output", {"-n", "-3", "-psg", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "f4b9a95fb5ba5ae914c3d347dfd4dd1a413b37911325eafa51f70b5e12270579"},
    {"output", {"-n", "-3", "-epsg", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "4f4a6c0dc6d9df11919ab0e6bffb12ee03811d67aafbd25bf078e42bb2b781ea"},
    {"output", {"-n", "-3", "-psd", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "08f40a8d97a024c3c1284ebd5bd8353d0404bf9a2caa0168fb02756e976ec662"},
    {"output", {"-n", "-3", "-epsd", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "7233dd3e3f28ea74c95061248a0d7b8bf86091d1384b3188275dd9f8afd66b0a"},
    {"output", {"-n", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "293e2ebcfda46c71af9d3c61467c14045581f1d4484ff55187cf88bfe20b19fa"},
    {"output", {"-n", "-vert", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "28292b3e5de84c66a869727b0e660e7bf7a25f786ff7806545ff223167f914ed"},
    {"output", {"-n", "-hori", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "1e2f3101f41c33aff761abbd65fc3a146c5de497935ae3933892f9bfcb317283"},
    {"output", {"-n", "-vert", "-hori", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "9f3b7e18b842a390894de4259c2135525fce96435bb36149ea10a55717c4179f"},
    {"output", {"-r", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "516b4b4300f099567ea3762bbbeaed0949bbaafd2cfff78c3f42606dce5680b7"},
    {"output", {"-r", "-vert", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "d42addabf139e119f5b85897848ec4790efd01f694262e4dd59b629129d364a9"},
    {"output", {"-r", "-hori", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "54ba61889231ecc8ac60c2e6cdfb03a95d110d5c0e75efd6a9ba9179b3d1da9b"},
    {"output", {"-r", "-vert", "-hori", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "b3a06279952d34077133065fbdf6b6e85b800bb3648d03f76ee33e46bec9a6b1"},
    {"output", {"-l", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "b3a06279952d34077133065fbdf6b6e85b800bb3648d03f76ee33e46bec9a6b1"},
    {"output", {"-l", "-vert", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "54ba61889231ecc8ac60c2e6cdfb03a95d110d5c0e75efd6a9ba9179b3d1da9b"},
    {"output", {"-l", "-hori", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "d42addabf139e119f5b85897848ec4790efd01f694262e4dd59b629129d364a9"},
    {"output", {"-l", "-vert", "-hori", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "516b4b4300f099567ea3762bbbeaed0949bbaafd2cfff78c3f42606dce5680b7"},
    {"output", {"-h", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "9f3b7e18b842a390894de4259c2135525fce96435bb36149ea10a55717c4179f"},
    {"output", {"-h", "-vert", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "1e2f3101f41c33aff761abbd65fc3a146c5de497935ae3933892f9bfcb317283"},
    {"output", {"-h", "-hori", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "28292b3e5de84c66a869727b0e660e7bf7a25f786ff7806545ff223167f914ed"},
    {"output", {"-h", "-vert", "-hori", "-3", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "293e2ebcfda46c71af9d3c61467c14045581f1d4484ff55187cf88bfe20b19fa"},
    {"output", {"-r", "-vert", "-2", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "67af4c8f3289a9f65be63e2e2b6ef843e358f93a5333e177cda809d03bca645c"},
    {"output", {"-r", "-vert", "-2", "-ycc", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "9760c4ba9c40ca39d5361eb0c9af4e09d19d76e4aec09a6d1250341c9af44a58"},
    {"output", {"-r", "-vert", "-2", "-eps", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "31b5e588f43e944183f3fc4e2b23bc47fde2696789c40546dff2c6c0588640da"},
    {"output", {"-r", "-vert", "-2", "-psd", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "dc9ca51327402b24cc0a8c9f46e98b9404a9f92a568af58437444ddaf6f4d3fc"},
    {"output", {"-l", "-vert", "-2", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "470716b83b9d2fd9d0fe547e2b12e792a3e6bf48b5b072fe93763ad86ee42ade"},
    {"output", {"-l", "-vert", "-2", "-ycc", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "0486c1e39cb4ecc23231d22c11df05399cebbe4b6c097e15b4f7ee0c2a38617e"},
    {"output", {"-l", "-vert", "-2", "-eps", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "6d1c25e7a99f372d4fb40d012e4f7db324f37f788097002326a28061c952ebc4"},
    {"output", {"-l", "-vert", "-2", "-psd", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "d89b803e5a7606150e5ba37e754f2425d104057c6523031d0856964b72348a63"},
    {"output", {"-h", "-vert", "-2", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "9af147bbda688c89ce2d21a531dacf6b2c22e3d139101f68971a4e3ca3f235ea"},
    {"output", {"-h", "-vert", "-2", "-ycc", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "308c23c731a6c69c0aa3454805c99ac937d25b4148eb05a499ca8a9b7b664a51"},
    {"output", {"-h", "-vert", "-2", "-eps", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "1ed4ccfb84deefa51d3cebb0e7879fb17e64f631a8d1227715b40698897f4af5"},
    {"output", {"-h", "-vert", "-2", "-psd", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "20773b8f274b5acb8e87d527928b73aa2881c6405ed9e8e74e89e9ac4f6ca14c"},
    {"output", {"-n", "-c0", "-3", "-ppm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "293e2ebcfda46c71af9d3c61467c14045581f1d4484ff55187cf88bfe20b19fa"},
    {"output", {"-n", "-c0", "-3", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "d2c2cdcb15727444588e0b35980ac3be21feea1fc5dc42a860b56f66c90daa94"},
    {"output", {"-n", "-c0", "-3", "-ycc", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "a6fbbdc8bc060e833ebfd1d576f89eb512eaf731576b5ae85b8a38fe9644c241"},
    {"output", {"-n", "-c0", "-3", "-eps", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "14d0627873b30d0722541981b0d2c81bcef779a337d5caef8f37d7752b5d7fd4"},
    {"output", {"-n", "-c0", "-3", "-psg", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "f4b9a95fb5ba5ae914c3d347dfd4dd1a413b37911325eafa51f70b5e12270579"},
    {"output", {"-n", "-c-", "-3", "-ppm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "0481cddcfc4cfd0a218637835d83594a8cd518074a58d9081f9075ffacc02908"},
    {"output", {"-n", "-c-", "-3", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "8878df09ec62703f2162b4071ad0394e854068fb28cd68e1a16c9beb8da0ce78"},
    {"output", {"-n", "-c-", "-3", "-ycc", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "a6fbbdc8bc060e833ebfd1d576f89eb512eaf731576b5ae85b8a38fe9644c241"},
    {"output", {"-n", "-c-", "-3", "-eps", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "bb7db3656b98e4b7f1ead47cb6c07cf73a577dba8374a1dbcb60ada33ac5493d"},
    {"output", {"-n", "-c-", "-3", "-psg", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "a4a59ff22fccb6d1a95a6cb3f0bf9f477dc1df82b34830040b40263dbd9d3c38"},
    {"output", {"-n", "-c+", "-3", "-ppm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "73e44ff8e3a0bbec480899b974a0cdae72c012fd6ba4343fc79cd18e0d93c4b9"},
    {"output", {"-n", "-c+", "-3", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "6c323b6d5ae52f34311cd11a946c2a043caaf84a2015e065a767f4abbb1024f8"},
    {"output", {"-n", "-c+", "-3", "-ycc", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "a6fbbdc8bc060e833ebfd1d576f89eb512eaf731576b5ae85b8a38fe9644c241"},
    {"output", {"-n", "-c+", "-3", "-eps", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "9cb8eef852ad81a0f2e863c382544b4ecd77e832fd603e311dc24afc39531e3d"},
    {"output", {"-n", "-c+", "-3", "-psg", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "d4aa914478460794ba97f617f89745c9086d9fc3cd50eacb540da0f710b89d6f"},
    {"output", {"-n", "-5", "-ppm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "816be00514972c2cbac8fa768b6c6f79d67d22c096dd41d6ab377ac39587e6d3"},
    {"output", {"-n", "-5", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "0af9bcbe14611a8383a4353ecd7a707331f34190855c648885f7532700e7ffb4"},
    {"output", {"-n", "-5", "-ycc", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "b51790781fcb453c3e867388fa865d267851bb9d306dd6e1b1d5ec483cb69bdf"},
    {"output", {"-n", "-5", "-eps", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "581d487eae7529c33a98e9819c1178a0e6bb1be2f6a38d19bbc2c40d34bd93ef"},
    {"output", {"-n", "-5", "-psg", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "1e7aa805f1af50ad20bb6f38877b8fd72430f7c8a05ae25783800e1ec45ccdbc"},
    {"output", {"-n", "-5", "-psd", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ea032504c796e9f9651c7f96d7fe5b3ca15434f50fff9ecc626048f07a98e5e5"},
    {"output", {"-r", "-5", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "757b849af46650a74550c67e0e0c60a4356f03540a2b39bffb07b966aa1cc375"},
    {"output", {"-l", "-vert", "-5", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "44102269dc8c5f50e1fa9678b17f627a0a4d41df9703baf18f520bc65b876b7c"},
    {"output", {"-h", "-hori", "-5", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ffe9f5b5dce544dc1c235f332141506f7d2f150ff7750034b8c382e2653499a5"},
    {"output", {"-n", "-vert", "-5", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ffe9f5b5dce544dc1c235f332141506f7d2f150ff7750034b8c382e2653499a5"},
    {"output", {"-n", "-hori", "-5", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "96a4de1213fec49a2e2a01cd8fbdaae977e3f8506ee2752f52dce9b32fb9d02d"},
    {"output", {"-n", "-vert", "-hori", "-5", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "53a32661eedad011a5d5209e6ea49c90895ebad25aaafaff94f69d599952e704"},
    {"output", {"-n", "-hori", "-5", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "f54381d9d1161227071ef782da67ea8cfcac12965b62c3fcbb130f3cc1d03fbf"},
    {"output", {"-n", "-vert", "-5", "-ycc", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "be0e2c62289f00d28094c1f9110db279d9ee04555bfa8bf3fdd242872e8afa3d"},
    {"output", {"-n", "-c+", "-5", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "82d36f84f5cd31f3a1f344216f977d49125071a84c17356628d35b32814a3157"},
    {"output", {"-n", "-c-", "-5", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "3e2a29f5ad5977fc003fe2170aebde20719fa22cb149de8147ee8f4c48c5cefe"},
    {"output", {"-r", "-c+", "-5", "-pgm", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "38845cde23e4e1af66f45393fc260f875bffc9d9580c5d6a75ff85ea705f2348"},
    {"output", {"-n", "-pl", "10", "-pb", "20", "-pw", "300", "-ph", "400", "-2", "-eps", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "9588f5cac108fdad9207bde3d0b75d54aa058319c615f61b3f5477cdaf2e5aa4"},
    {"output", {"-r", "-dpi", "150", "-fak", "2", "-2", "-psd", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "1a57e01b57fd750bb5cb2a5b6e7f767ea3c1977ebe51c2ac925a76c0a09b0f04"},
    {"output", {"-n", "-dpi", "600", "-fak", "0.5", "-1", "-epsd", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "ddaea385d260887b522663ce136086cdf6fa1402ca23fa1f515d5dbb59d09ede"},
    {"output", {"-l", "-pw", "800", "-ph", "200", "-3", "-psg", "p16.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "8b202f949afb0e93d001ec54d845ac473a00d52ac90778f72eaca48e471bb785"},
    {"64base", {"-n", "-6", "img/p64.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "499de9523e1b7302bc8015ad5dd1fa78ff3b70afb1b958675efe2c0c35619f4a"},
    {"64base", {"-n", "-6", "-ycc", "img/p64.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "0e91fe97084366a8be6819a7223387e303bbc11c9fe8609ea82ad8f7cbbc6b95"},
    {"64base", {"-n", "-6", "-pgm", "img/p64.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "5bd03f80206e6ddd1f736792b7f0089609380b27de021c88490099d976221da8"},
    {"64base", {"-n", "-6", "-S", "1000+301", "2001+64", "img/p64.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "5a6f87562b7432399011752cb2bb74d8f3e7af5c1116515229771a954f69cd98"},
    {"64base", {"-r", "-hori", "-6", "-eps", "-S", "5000+1144", "3950+146", "img/p64.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "982572552fff6532be815d73f4d4273956f71a259f2e51252179b363d1846e4b"},
    {"64base", {"-rep", "-h", "-6", "-S", "0.2-0.4", "0.5-0.7", "img/p64.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "a26f88a2c7cce438cf3925616e7e2ed96a6043ce7a069554b025a1be317274fe"},
    {"64base", {"-d", "-n", "-6", "-S", "3000+200", "1000+50", "img/p64.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "387b0df76bf2737a56deae54997dad1212d51a84fd2557293a3b9394f421ae97"},
    {"64base", {"-x", "-n", "-6", "-c+", "-S", "0+64", "0+64", "img/p64.pcd"}, nullptr, 9,
     "6b7593d47d98a0924e31d6f8d1866d022cc8fab12279fb6d973ccfe38b0e88df",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"64base", {"-n", "-6", "bad/p64.pcd"}, nullptr, 9,
     "d9d46b71098e2ad4bf66bf076731b2c6b6054cd373baa400f4bd0431c136a0bb",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"64base", {"-rep", "-n", "-6", "bad/p64.pcd"}, nullptr, 9,
     "d9d46b71098e2ad4bf66bf076731b2c6b6054cd373baa400f4bd0431c136a0bb",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"64base", {"-n", "-6", "-"}, "img/p64.pcd", 9,
     "d9d46b71098e2ad4bf66bf076731b2c6b6054cd373baa400f4bd0431c136a0bb",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"64base", {"-n", "-6", "p16.pcd"}, nullptr, 9,
     "d9d46b71098e2ad4bf66bf076731b2c6b6054cd373baa400f4bd0431c136a0bb",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"overview", {"-0", "ov.pcd", "out/t"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "c38762ca9b0010825498c58bd8dc36a542115a45a967cf8462df4357f80e22ba"},
    {"overview", {"-0", "-pgm", "-r", "ov.pcd", "out/t"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "aeff36fa71ef6a9035c2e6c2d21e4c51fcd8b6563991e566433e066126ab2157"},
    {"overview", {"-0", "-ycc", "-crop", "ov.pcd", "out/t"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "615ef3b4852f819a15dd0a2f8089f56482df863a161ccd70518f68a09b981e91"},
    {"overview", {"-0", "-eps", "ov.pcd", "out/t"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "5e8f2701d307ebd7feade907c2fba370c4ffd0b90db576ad11d2680688143f24"},
    {"overview", {"-C", "4", "n", "ov.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "90657fdba711d7235dbf843497226bc8b83d1e0d9b1931ba8fc8158c3c445db0"},
    {"overview", {"-C", "3", "l", "-psd", "ov.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "3333b3bd017946aab4342837e12a0946e3cc583e74956a4f9beaf9218b60244b"},
    {"overview", {"-C", "5", "r", "-eps", "ov.pcd"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "c73c71ab1a82140dc5348068647d108c3b4a7d8170517480f8cda07edfcf1413"},
    {"overview", {"-C", "2", "h", "-pgm", "-c+", "ov.pcd", "out/sheet.pgm"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "7a0f4fff21d3de093cbc327662c0673dcff0388e1dff99093568eacd9a77a193"},
    {"overview", {"-C", "4", "n", "-"}, "ov.pcd", 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "90657fdba711d7235dbf843497226bc8b83d1e0d9b1931ba8fc8158c3c445db0"},
    {"overview", {"-0", "ov.pcd"}, nullptr, 9,
     "be9abf02f48322a39c8644024ca3c5fe982aa5de64729420c6f060b16f126042",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"overview", {"-n", "-3", "missing.pcd"}, nullptr, 9,
     "d9d46b71098e2ad4bf66bf076731b2c6b6054cd373baa400f4bd0431c136a0bb",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"overview", {}, nullptr, 9,
     "be9abf02f48322a39c8644024ca3c5fe982aa5de64729420c6f060b16f126042",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"overview", {"-q", "p16.pcd"}, nullptr, 9,
     "e701ca4bb9d995047659849610e2f40dcd07e4a093bfa6289ce6162947b81121",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"overview", {"-n", "-7", "p16.pcd"}, nullptr, 9,
     "539b7954dbc80229cabe5041e3ad9197ebe47385fbad558b2e366bf9a64e6188",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"overview", {"-C", "4", "n", "p16.pcd"}, nullptr, 9,
     "d3f06d5ed1c0dda628dd2af86f7322a8ff48147520afc9b089bed64b65d27b94",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"overview", {"-n", "-3", "-S", "0.7-0.2", "0-1", "p16.pcd"}, nullptr, 9,
     "b2f8e5a47d6d079ccc594c068cd87aff3ef5074015311ce9f64c9e8acd192bc8",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"overview", {"-n", "-5", "d4-tagone.pcd"}, nullptr, 9,
     "65f3c5c4c4a27dea619f6d3c333618eb4faae54ad705957632e89c01b926ffcd",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"overview", {"-n", "-3", "p16.pcd", "nodir/out.ppm"}, nullptr, 9,
     "27aca2958130014bfeff1f232f650f04712a16e18d434cb93580171d3d48667c",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"overview", {"-0", "p16.pcd", "out/t"}, nullptr, 0,
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
    {"overview", {"-n", "-3", "-pw", "abc", "p16.pcd"}, nullptr, 9,
     "be9abf02f48322a39c8644024ca3c5fe982aa5de64729420c6f060b16f126042",
     "cd372fb85148700fa88095e3492d3f9f5beb43e555e5ff26d95f5a6adc36f8e6"},
};

// Runs every row of one group in table order. For each row it makes its inputs, empties out/, runs
// filmscan in the shared root and compares status and both hashes. In print mode it writes the row
// as source instead of checking it.
void rungroup(const std::string& group)
{
    // Only the presence of the variable is tested, so any value, including "0" or an empty one,
    // switches to printing.
    const bool print = std::getenv("FILMSCAN_GOLDEN_PRINT") != nullptr;
    // The same object for every group, so inputs made by an earlier TEST are reused here.
    Inputs& in = inputs();
    // Counts matched rows so that a group name spelled differently from the table fails the test
    // instead of passing with nothing checked.
    int count = 0;
    for (const Golden& g : goldentable) {
        // std::string compared with the const char* by content.
        if (group != g.group)
            continue;
        ++count;
        // Every argument is offered, not only the input file; need() skips anything it has no
        // maker for, which keeps the table free of a separate input column.
        for (const std::string& arg : g.args)
            in.need(arg);
        std::string input;
        // For rows that read the pack through "-", the file is still made under root and its bytes
        // are then handed to runprogram as standard input.
        if (g.stdinput != nullptr) {
            in.need(g.stdinput);
            // Read after need(), so the file exists even when this row is the first to use it.
            input = readfile(in.root + "/" + g.stdinput);
        }
        // The only directory whose files enter the outhash. Files filmscan writes elsewhere, or
        // fails to write, such as "nodir/out.ppm", are not counted.
        const std::string outdir = in.root + "/out";
        // Cleared before every row, so files left by the previous row cannot enter this row's
        // digest.
        std::filesystem::remove_all(outdir);
        // Recreated empty, so output paths such as "out/x.pgm" or "out/t" have an existing
        // directory to go into.
        std::filesystem::create_directories(outdir);
        // The program name comes first; the table's args start after it.
        std::vector<std::string> argv{"filmscan"};
        argv.insert(argv.end(), g.args.begin(), g.args.end());
        // The third argument is the directory filmscan runs in, so the relative names in args
        // resolve against root. The input string is empty for rows without stdinput.
        const RunResult run = runprogram(argv, input, in.root);
        // Hashed even when empty, so a run that newly writes a warning on success fails the
        // errhash check.
        const std::string errhash = sha256(run.err);
        // Taken after the run, while the row's files are still in out/.
        const std::string outhash = outputdigest(run, outdir);
        // Builds " -n -3 p16.pcd" style text to follow "filmscan" in failure messages, so a
        // failing row can be found and rerun by hand.
        std::string line;
        for (const std::string& arg : g.args)
            line += " " + arg;
        // In print mode nothing is checked, so mismatches never fail a run; only the count check
        // at the end still applies.
        if (print) {
            std::string quoted;
            for (const std::string& arg : g.args)
                quoted += (quoted.empty() ? "\"" : ", \"") + arg + "\"";
            // stdinput is printed in quotes when set and as the bare word nullptr otherwise. The
            // status and hashes are the ones from this run, not the recorded ones.
            std::printf("    {\"%s\", {%s}, %s%s%s, %d,\n     \"%s\",\n     \"%s\"},\n", g.group, quoted.c_str(),
                        g.stdinput ? "\"" : "", g.stdinput ? g.stdinput : "nullptr", g.stdinput ? "\"" : "",
                        run.status, errhash.c_str(), outhash.c_str());
            // Skips the checks below, so every row of the group is printed even when they differ
            // from the table.
            continue;
        }
        // EXPECT rather than ASSERT, so a mismatch is reported and the remaining rows still run.
        // The message includes standard error, which usually explains an unexpected status.
        EXPECT_EQ(run.status, g.status) << "filmscan" << line << "\n" << run.err;
        // The full standard error text is printed, since the hash alone does not show which
        // message changed.
        EXPECT_EQ(errhash, g.errhash) << "standard error of filmscan" << line << ":\n" << run.err;
        // Only the command is shown, since the output may be large binary image data. Running the
        // printed command in a scratch directory shows the bytes. Several rows are recorded with
        // equal outhashes, for example "-r -3" and "-l -vert -hori -3", so a change may show in
        // one row of such a pair only.
        EXPECT_EQ(outhash, g.outhash) << "output of filmscan" << line;
    }
    // Runs in print mode too, catching a group name with no rows in the table.
    EXPECT_GT(count, 0) << "no case in group " << group;
}

// Covers every resolution from "-1" to "-5" on "p16.pcd", cut areas given with "-S", and the
// truncated and short packs. Also reading from standard input and naming output files under out/.
TEST(Golden, EveryResolutionCutAndOption) { rungroup("resolution"); }
// Each damaged pack is run once without "-rep", recorded with status 9, and once with it, recorded
// with status 0. The one exception is "-rep -x -n -3 d4-undecodable.pcd", which is recorded with
// status 9.
TEST(Golden, DamagedPacksWithAndWithoutRepair) { rungroup("damage"); }
// Holds the output types, the "-r", "-l" and "-h" turns combined with "-vert" and "-hori", the
// "-c0", "-c-" and "-c+" variants, and the page and size options. All of them run on "p16.pcd".
TEST(Golden, OrientationsFlipsTonesAndOutputTypes) { rungroup("output"); }
// Uses "-6" on the packs with extension data, on the pack whose extension file name is bad, on the
// same pack read from standard input, and on "p16.pcd", which has none.
TEST(Golden, SixtyFourBase) { rungroup("64base"); }
// Covers the "-0" and "-C" sheet modes on "ov.pcd", plus failing command lines and inputs: no
// arguments, an unknown option, a missing file, a bad cut, an output in a missing directory and a
// non-numeric "-pw".
TEST(Golden, OverviewAndFailures) { rungroup("overview"); }

}  // namespace
