// filmarchive's command line: what each accepted command line sets, and the
// one-line reason each refused one is refused with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "options.h"

namespace {

using namespace filmarchive;

const char* const defaultsettings =
    R"({"format": "png", "compression": "none", "depth": 16, "encoding": "srgb",
        "highlights": "compress", "resolution_limit": null})";

struct Accepted {
    std::vector<std::string> arguments;
    Action action = Action::Archive;
    const char* settings = defaultsettings;  // as the sidecars record them
    bool force = false;
    bool quiet = false;
    int jobs = 0;
    std::string disc = "d";
    std::string outdir = "o";
    std::string verify = "";
    std::string decoder = "";
    double decodertimeout = 10;
};

TEST(Options, AcceptedCommandLines)
{
    const Accepted cases[] = {
        {.arguments = {"d", "o"}},
        {.arguments = {"--format", "tiff", "d", "o"},
         .settings = R"({"format": "tiff", "compression": "none", "depth": 16, "encoding": "srgb",
                         "highlights": "compress", "resolution_limit": null})"},
        {.arguments = {"--format=tiff", "--compression", "none", "--depth=8", "--encoding",
                       "linear", "--highlights", "scale", "--resolution", "16base", "d", "o"},
         .settings = R"({"format": "tiff", "compression": "none", "depth": 8,
                         "encoding": "linear", "highlights": "scale",
                         "resolution_limit": "16Base"})"},
        // Long options abbreviated while unambiguous.
        {.arguments = {"--res", "base", "--comp=small", "--hi", "clip", "d", "o"},
         .settings = R"({"format": "png", "compression": "small", "depth": 16, "encoding": "srgb",
                         "highlights": "clip", "resolution_limit": "Base"})"},
        {.arguments = {"-j", "3", "-q", "--force", "d", "o"},
         .force = true,
         .quiet = true,
         .jobs = 3},
        {.arguments = {"-qj12", "d", "o"}, .quiet = true, .jobs = 12},
        {.arguments = {"--jobs=256", "d", "o"}, .jobs = 256},
        {.arguments = {"--", "-disc", "-out"}, .disc = "-disc", .outdir = "-out"},
        {.arguments = {"--decoder", "/opt/filmscan", "--decoder-timeout=2.5", "d", "o"},
         .decoder = "/opt/filmscan",
         .decodertimeout = 2.5},
        {.arguments = {"--decoder-t", "0", "d", "o"}, .decodertimeout = 0},
        {.arguments = {"--verify", "bag"},
         .action = Action::Verify,
         .disc = "",
         .outdir = "",
         .verify = "bag"},
        // --help and --version answer before anything else is looked at.
        {.arguments = {"--help", "--bogus"}, .action = Action::Help, .disc = "", .outdir = ""},
        {.arguments = {"--vers"}, .action = Action::Version, .disc = "", .outdir = ""},
    };
    for (const Accepted& expected : cases) {
        const std::string line = testing::PrintToString(expected.arguments);
        const CommandLine result = parseoptions(expected.arguments);
        ASSERT_TRUE(result.options) << line << ": " << result.error;
        const Options& options = *result.options;
        EXPECT_EQ(options.action, expected.action) << line;
        EXPECT_EQ(settingsrecord(options.settings), nlohmann::json::parse(expected.settings))
            << line;
        EXPECT_EQ(options.force, expected.force) << line;
        EXPECT_EQ(options.quiet, expected.quiet) << line;
        EXPECT_EQ(options.jobs, expected.jobs) << line;
        EXPECT_EQ(options.disc, expected.disc) << line;
        EXPECT_EQ(options.outdir, expected.outdir) << line;
        EXPECT_EQ(options.verify, expected.verify) << line;
        EXPECT_EQ(options.decoder, expected.decoder) << line;
        EXPECT_EQ(options.decodertimeout, expected.decodertimeout) << line;
    }
}

struct Refused {
    std::vector<std::string> arguments;
    const char* error;
};

TEST(Options, RefusedCommandLines)
{
    const Refused cases[] = {
        {{"--depth", "12", "d", "o"}, "bad value for --depth: 12"},
        {{"--highlights", "soft", "d", "o"}, "bad value for --highlights: soft"},
        {{"--resolution", "256base", "d", "o"}, "bad value for --resolution: 256base"},
        {{"-j", "0", "d", "o"}, "bad value for -j: 0"},
        {{"--jobs", "257", "d", "o"}, "bad value for --jobs: 257"},
        {{"-j4x", "d", "o"}, "bad value for -j: 4x"},
        {{"-j", "", "d", "o"}, "bad value for -j: "},
        {{"--decoder-timeout", "-1", "d", "o"}, "bad value for --decoder-timeout: -1"},
        {{"--decoder-timeout", "nan", "d", "o"}, "bad value for --decoder-timeout: nan"},
        {{"--decoder-timeout", "5s", "d", "o"}, "bad value for --decoder-timeout: 5s"},
        {{"--decoder", "", "d", "o"}, "bad value for --decoder: "},
        {{"d", "o", "--format"}, "a disc and an output directory are needed"},
        {{"--format"}, "missing value for --format"},
        {{"-q", "-j"}, "missing value for -j"},
        {{"--bogus", "d", "o"}, "unknown option: --bogus"},
        {{"--ver", "d", "o"}, "unknown option: --ver"},  // --verify or --version
        {{"-x", "d", "o"}, "unknown option: -x"},
        {{"--force=yes", "d", "o"}, "--force takes no value"},
        {{"d"}, "a disc and an output directory are needed"},
        // Options end at the first other argument.
        {{"d", "--force", "o"}, "a disc and an output directory are needed"},
        {{"--verify", "bag", "extra"}, "--verify takes only the bag's directory"},
        // An empty name would be the current directory.
        {{"d", ""}, "the output directory is an empty name"},
        {{"", "o"}, "the disc is an empty name"},
        {{"--verify", ""}, "the output directory is an empty name"},
    };
    for (const Refused& refused : cases) {
        const CommandLine result = parseoptions(refused.arguments);
        EXPECT_FALSE(result.options) << testing::PrintToString(refused.arguments);
        EXPECT_EQ(result.error, refused.error) << testing::PrintToString(refused.arguments);
    }
}

}  // namespace
