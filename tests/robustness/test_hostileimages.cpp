// Hostile image files given to every small tool that reads one: headers that
// declare absurd sizes, depths or maxvals, and valid files cut short at every
// byte. Each must end with a message and a failure status, never a crash, a
// sanitizer report or status 0.
#include "robustness.h"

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
    {"runstroke", [](const std::string& f) { return std::vector<std::string>{"runstroke", f}; }},
    {"deskpage", [](const std::string& f) { return std::vector<std::string>{"deskpage", f}; }},
    {"rowpacker", [](const std::string& f) { return std::vector<std::string>{"rowpacker", f}; }},
    {"tupletrim", [](const std::string& f) { return std::vector<std::string>{"tupletrim", f}; }},
    {"tupletrim -assume", [](const std::string& f) { return std::vector<std::string>{"tupletrim", "-assume", f}; }},
    {"planemerge", [](const std::string& f) { return std::vector<std::string>{"planemerge", f}; }},
    {"colorwash", [](const std::string& f) { return std::vector<std::string>{"colorwash", "red", f}; }},
    {"colorwash -map",
     [](const std::string& f) { return std::vector<std::string>{"colorwash", "-map", f, graypath}; }},
    {"facebits", [](const std::string& f) { return std::vector<std::string>{"facebits", f}; }},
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
    {"PAM maxval of 32 bits",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 4294967295\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01\x02\x03\x04"},
    {"PAM tuple type longer than its field",
     "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE " + std::string(400, 'G') + "\nENDHDR\n"},
    {"PAM header without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n"},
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
    const std::string deep = "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1610612736\nMAXVAL 255\nTUPLTYPE X\nENDHDR\n\x01";
    writefile(dir + "/a.pam", deep);
    writefile(dir + "/b.pam", deep);
    EXPECT_TRUE(refused(runprogram({"planemerge", dir + "/a.pam", dir + "/b.pam"})));
}

// A valid file of each kind, cut after every byte: no prefix is a whole
// image, so every one must be refused.
TEST_F(HostileImages, FilesCutShortAtEveryByte)
{
    const std::string dir = tempdir();
    const std::string pbm = std::string("P4\n13 3\n", 8) + std::string("\xa5\x58\xff\xf8\x01\x08", 6);
    const std::string pgm = std::string("P5\n3 2\n65535\n") + std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\xff\xff", 12);
    const std::string ppm = std::string("P6 2 1 255\n") + std::string("\x01\x02\x03\x04\x05\x06", 6);
    const std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\x01\x02\x03\x04\x05\x06";
    const std::string face = std::string("!!\x00\x14\x00\x02", 6) + std::string("\x01\x80\x0f\x00\x10\x20\x30\x00", 8);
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
            ASSERT_TRUE(succeeded(runprogram(arguments(path)))) << tool << " on the whole " << file.kind;
            for (std::size_t length = 0; length < file.bytes.size(); ++length) {
                SCOPED_TRACE(tool + " on a " + file.kind + " cut to " + std::to_string(length) + " bytes");
                writefile(path, file.bytes.substr(0, length));
                EXPECT_TRUE(refused(runprogram(arguments(path))));
            }
        }
    }
}

}  // namespace
