// Hostile image files given to every small tool that reads one: headers that
// declare absurd sizes, depths or maxvals, and valid files cut short at every
// byte. Each must end with a message and a failure status, never a crash, a
// sanitizer report or status 0.
#include "robustness.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A valid graymap for the map mode of colorwash, written once.
std::string graypath;

// How a tool is run on an image file.
struct Reader {
    const char* name;
    std::vector<std::string> (*arguments)(const std::string& file);
};

const Reader readers[] = {
    {"runstroke",
     [](const std::string& f) {
         return std::vector<std::string>{"runstroke", f};
     }},
    {"deskpage",
     [](const std::string& f) {
         return std::vector<std::string>{"deskpage", f};
     }},
    {"rowpacker",
     [](const std::string& f) {
         return std::vector<std::string>{"rowpacker", f};
     }},
    {"tupletrim",
     [](const std::string& f) {
         return std::vector<std::string>{"tupletrim", f};
     }},
    {"tupletrim -assume",
     [](const std::string& f) {
         return std::vector<std::string>{"tupletrim", "-assume", f};
     }},
    {"planemerge",
     [](const std::string& f) {
         return std::vector<std::string>{"planemerge", f};
     }},
    {"colorwash",
     [](const std::string& f) {
         return std::vector<std::string>{"colorwash", "red", f};
     }},
    {"colorwash -map",
     [](const std::string& f) {
         return std::vector<std::string>{"colorwash", "-map", f, graypath};
     }},
    {"facebits",
     [](const std::string& f) {
         return std::vector<std::string>{"facebits", f};
     }},
};

struct HostileFile {
    const char* what;
    std::string bytes;
};

// Every tool above reads every one of these: the image readers through the
// library, which accepts any of P1 to P7 where it reads a wider family, and
// facebits, for which they are simply not face files.
const std::vector<HostileFile> hostilefiles = {
    {"PBM of the largest int in both sizes", "P4\n2147483647 2147483647\n\x55\x55"},
    {"PBM width beyond int", "P4\n4294967297 1\n\x80"},
    {"plain PBM with a 40-digit width", "P1\n1234567890123456789012345678901234567890 1\n1\n"},
    {"PBM of 100000 x 100000 with one byte", "P4\n100000 100000\n\xff"},
    {"PBM with a negative width", "P4\n-8 1\n\xff"},
    {"PGM of the largest int in both sizes", "P5\n2147483647 2147483647\n255\n\x01"},
    {"PGM maxval beyond 32 bits", "P5\n1 1\n4294967296\n\x01\x01"},
    {"PGM maxval above 65535", "P5\n1 1\n65536\n\x01\x01"},
    {"PGM maxval 0", "P5\n1 1\n0\n\x01"},
    {"plain PGM with a 30-digit maxval", "P2\n1 1\n999999999999999999999999999999\n1\n"},
    {"PPM of 65536 x 65536 with one pixel", "P6\n65536 65536\n255\n\x01\x02\x03"},
    {"PPM height beyond int", "P6\n1 2147483648\n255\n\x01\x02\x03"},
    {"PAM of the largest int in both sizes",
     "P7\nWIDTH 2147483647\nHEIGHT 2147483647\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x01"},
    {"PAM depth of the largest int",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2147483647\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01"},
    {"PAM width times depth beyond 32 bits",
     "P7\nWIDTH 1000000\nHEIGHT 1\nDEPTH 1000000\nMAXVAL 255\nENDHDR\n\x01"},
    {"PAM depth beyond int",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4294967299\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x01\x02\x03"},
    {"PAM maxval of 32 bits", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 4294967295\nTUPLTYPE "
                              "GRAYSCALE\nENDHDR\n\x01\x02\x03\x04"},
    {"PAM tuple type longer than its field",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE " + std::string(400, 'G') +
         "\nENDHDR\n"},
    {"PAM header without ENDHDR",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n"},
};

class HostileImages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A header may make a tool ask for gigabytes: under AddressSanitizer
        // a refused allocation then returns null as the C library's would,
        // instead of ending the run itself.
        const char* options = std::getenv("ASAN_OPTIONS");
        std::string merged = options ? std::string(options) + ":" : std::string();
        setenv("ASAN_OPTIONS", (merged + "allocator_may_return_null=1").c_str(), 1);
        graypath = tempdir() + "/gray.pgm";
        writefile(graypath, std::string("P5\n2 2\n255\n\x00\x40\x80\xff", 15));
    }
};

TEST_F(HostileImages, HugeOrBrokenHeadersAreRefusedByEveryReader)
{
    const std::string dir = tempdir();
    for (const HostileFile& file : hostilefiles) {
        const std::string path = dir + "/image";
        writefile(path, file.bytes);
        for (const Reader& reader : readers) {
            SCOPED_TRACE(std::string(reader.name) + " on " + file.what);
            EXPECT_TRUE(refused(runprogram(reader.arguments(path))));
        }
    }
}

TEST_F(HostileImages, FaceFileSizesBeyondTheData)
{
    const std::string dir = tempdir();
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"largest width and height, no rows", std::string("!!\x7f\xff\x7f\xff", 6)},
        {"largest width, one item", std::string("!!\x7f\xff\x00\x01\x01\x02", 8)},
        {"negative width", std::string("!!\xff\xf0\x00\x01\x01\x02", 8)},
        {"negative height", std::string("!!\x00\x10\x80\x00\x01\x02", 8)},
    };
    for (const auto& face : cases) {
        SCOPED_TRACE(face.what);
        writefile(dir + "/face.ybm", face.bytes);
        EXPECT_TRUE(refused(runprogram({"facebits", dir + "/face.ybm"})));
    }
}

// Two inputs whose depths are each allowed but whose sum does not fit the
// output's depth.
TEST_F(HostileImages, PlaneStackingDepthsThatOverflowTheirSum)
{
    const std::string dir = tempdir();
    const std::string deep =
        "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1610612736\nMAXVAL 255\nTUPLTYPE X\nENDHDR\n\x01";
    writefile(dir + "/a.pam", deep);
    writefile(dir + "/b.pam", deep);
    EXPECT_TRUE(refused(runprogram({"planemerge", dir + "/a.pam", dir + "/b.pam"})));
}

// Headers that declare rows of hundreds of megabytes in a few bytes.
const std::vector<HostileFile> sizebombs = {
    {"PAM of depth 500000000 and maxval 65535",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 500000000\nMAXVAL 65535\nENDHDR\n"},
    {"PAM 89000000 wide",
     "P7\nWIDTH 89000000\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n"},
    {"PGM 89000000 wide", "P5\n89000000 1\n255\n"},
    {"PPM 89000000 wide", "P6\n89000000 1\n255\n"},
    // Found by fuzzing colorwash -map: the plain map's row was zero-filled
    // before a sample was read.
    {"plain PPM 44444444 wide", "P3\n44444444 1\n25\n"},
    {"PBM 89000000 wide", "P4\n89000000 1\n"},
    {"PBM 89000000 wide with a row begun", "P4\n89000000 2\n" + std::string(1000, '\x55')},
};

// Memory use of a run: the largest resident size, in bytes.
struct MeasuredRun {
    RunResult run;
    std::uint64_t maxresident = 0;
};

// Runs the command through the shell with its address space limited to
// `limitkb` and measured by /usr/bin/time. With `pipe` the file comes through
// a pipe on standard input, where the command names "-".
MeasuredRun runlimited(const std::vector<std::string>& argv, const std::string& file, bool pipe,
                       unsigned long limitkb)
{
    const std::string measure = tempdir() + "/maxresident";
    std::string command = "ulimit -v " + std::to_string(limitkb) + "; ";
    if (pipe)
        command += "cat '" + file + "' | ";
    command += "/usr/bin/time -q -o '" + measure + "' -f %M";
    for (std::size_t i = 0; i < argv.size(); ++i)
        command += " '" + (i == 0 ? programpath(argv[0]) : argv[i]) + "'";
    MeasuredRun measured;
    measured.run = runprogram({"/bin/sh", "-c", command + " >/dev/null"});
    const std::string text = readfile(measure);
    measured.maxresident = std::strtoull(text.c_str(), nullptr, 10) * 1024;
    return measured;
}

bool undersanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Whatever a header declares, no tool allocates more than 64 MiB plus 16 times
// the bytes the input really holds: every tool refuses each of these files,
// named or through a pipe, with a message about the data, never about memory,
// in an address space a little larger than that allows.
TEST_F(HostileImages, SizeBombsAreRefusedWithMemoryInProportionToTheData)
{
    if (undersanitizer())
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit a limited address space";
    if (!fileexists("/usr/bin/time"))
        GTEST_SKIP() << "/usr/bin/time is not installed";
    constexpr std::uint64_t allowance = std::uint64_t{64} << 20;
    // The programs' own code, libraries and stacks.
    constexpr std::uint64_t baseline = std::uint64_t{32} << 20;
    const std::string path = tempdir() + "/bomb";
    for (const HostileFile& file : sizebombs) {
        writefile(path, file.bytes);
        const std::uint64_t bound = allowance + 16 * file.bytes.size() + baseline;
        for (const Reader& reader : readers) {
            for (const bool pipe : {false, true}) {
                SCOPED_TRACE(std::string(reader.name) + " on a " + file.what +
                             (pipe ? " through a pipe" : ""));
                const MeasuredRun measured = runlimited(reader.arguments(pipe ? "-" : path), path,
                                                        pipe, (bound + baseline) / 1024);
                EXPECT_TRUE(refused(measured.run));
                EXPECT_EQ(measured.run.status, 1);
                EXPECT_EQ(measured.run.err.find("out of memory"), std::string::npos)
                    << measured.run.err;
                EXPECT_EQ(measured.run.err.find("cannot allocate"), std::string::npos)
                    << measured.run.err;
                EXPECT_GT(measured.maxresident, 0u);
                EXPECT_LE(measured.maxresident, bound);
            }
        }
    }
}

// An allocation that fails ends the run with a message and the failure
// status, never with a signal: colorwash on a graymap 80000000 pixels wide,
// in an address space that holds it and in one that does not.
TEST_F(HostileImages, WideGraymapInALimitedAddressSpace)
{
    if (undersanitizer())
        GTEST_SKIP() << "the sanitizer's shadow memory does not fit a limited address space";
    if (!fileexists("/usr/bin/time"))
        GTEST_SKIP() << "/usr/bin/time is not installed";
    const int width = 80000000;
    const std::string path = tempdir() + "/wide.pgm";
    writefile(path, "P5\n" + std::to_string(width) + " 1\n255\n" + std::string(width, '\x80'));
    for (const unsigned long limitkb : {1500000ul, 250000ul}) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limitkb));
        const MeasuredRun measured = runlimited({"colorwash", "red", path}, path, false, limitkb);
        EXPECT_FALSE(sanitizerreport(measured.run.err));
        EXPECT_TRUE(measured.run.status == 0 || measured.run.status == 1) << measured.run.err;
        if (measured.run.status == 1) {
            EXPECT_NE(measured.run.err.find("colorwash: "), std::string::npos) << measured.run.err;
        }
    }
}

// A valid file of each kind, cut after every byte: no prefix is a whole
// image, so every one must be refused.
TEST_F(HostileImages, FilesCutShortAtEveryByte)
{
    const std::string dir = tempdir();
    const std::string pbm =
        std::string("P4\n13 3\n", 8) + std::string("\xa5\x58\xff\xf8\x01\x08", 6);
    const std::string pgm = std::string("P5\n3 2\n65535\n") +
                            std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\xff\xff", 12);
    const std::string ppm =
        std::string("P6 2 1 255\n") + std::string("\x01\x02\x03\x04\x05\x06", 6);
    const std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE "
                            "RGB\nENDHDR\n\x01\x02\x03\x04\x05\x06";
    const std::string face =
        std::string("!!\x00\x14\x00\x02", 6) + std::string("\x01\x80\x0f\x00\x10\x20\x30\x00", 8);
    const struct {
        const char* kind;
        const std::string& bytes;
        std::vector<std::string> tools;
    } cases[] = {
        {"PBM", pbm, {"runstroke", "deskpage", "rowpacker"}},
        {"PGM", pgm, {"colorwash", "tupletrim"}},
        {"PPM", ppm, {"colorwash -map"}},
        {"PAM", pam, {"planemerge", "tupletrim -assume"}},
        {"YBM", face, {"facebits"}},
    };
    const std::string path = dir + "/cut";
    for (const auto& file : cases) {
        for (const std::string& tool : file.tools) {
            std::vector<std::string> (*arguments)(const std::string&) = nullptr;
            for (const Reader& reader : readers)
                if (tool == reader.name)
                    arguments = reader.arguments;
            ASSERT_NE(arguments, nullptr) << tool;
            // The whole file is accepted, so the refusals below are about the cut.
            writefile(path, file.bytes);
            ASSERT_TRUE(succeeded(runprogram(arguments(path))))
                << tool << " on the whole " << file.kind;
            for (std::size_t length = 0; length < file.bytes.size(); ++length) {
                SCOPED_TRACE(tool + " on a " + file.kind + " cut to " + std::to_string(length) +
                             " bytes");
                writefile(path, file.bytes.substr(0, length));
                EXPECT_TRUE(refused(runprogram(arguments(path))));
            }
        }
    }
}

}  // namespace
