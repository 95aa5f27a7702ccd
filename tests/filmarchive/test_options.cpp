// filmarchive's command line: what each accepted command line sets, and the
// one-line reason each refused one is refused with.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "options.h"

namespace {

using namespace filmarchive;

// The settings record a command line yields when it names no setting. Without --resolution the
// limit is recorded as null, and the creators, rights and date taken are left out entirely.
const char* const defaultsettings =
    R"({"format": "png", "compression": "none", "depth": 16, "encoding": "srgb",
        "highlights": "compress", "resolution_limit": null})";

// One accepted command line, with what parseoptions must give for it. Each default below is what
// the plain line "d o" gives, so a case names only the fields its options change.
struct Accepted {
    std::vector<std::string> arguments;
    Action action = Action::Archive;
    // Parsed as JSON and compared with settingsrecord, so its spacing and key order do not matter.
    const char* settings = defaultsettings;  // as the sidecars record them
    bool force = false;
    bool quiet = false;
    int jobs = 0;
    // The disc and the output directory are the two arguments left after the options.
    std::string disc = "d";
    std::string outdir = "o";
    // Stays empty unless --verify names a bag's directory.
    std::string verify = "";
    std::string decoder = "";
    // The decoder timeout when --decoder-timeout is not given; the case "--decoder-t 0" shows that
    // zero is accepted.
    double decodertimeout = 10;
};

TEST(Options, AcceptedCommandLines)
{
    // The cases show several rules. Option values match without regard to letter case but are
    // recorded in their own spelling ("16base" becomes "16Base"). "-qj12" bundles -q with -j,
    // whose value follows the letter. A lone "--" makes "-disc" and "-out" plain arguments. --jobs
    // accepts 256. --verify takes no disc or output directory. --help wins over an unknown option
    // that follows it.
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
        // The people, the rights and the date taken are settings, in their order.
        {.arguments = {"--creator", "Ada", "--rights=CC BY 4.0", "--creator=Bob", "--date-taken",
                       "1987-06-14T15:20+02:00", "d", "o"},
         .settings = R"({"format": "png", "compression": "none", "depth": 16, "encoding": "srgb",
                         "highlights": "compress", "resolution_limit": null,
                         "creators": ["Ada", "Bob"], "rights": "CC BY 4.0",
                         "date_taken": "1987-06-14T15:20+02:00"})"},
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
        // The argument list as gtest prints it, so a failing expectation names the command line
        // that broke.
        const std::string line = testing::PrintToString(expected.arguments);
        const CommandLine result = parseoptions(expected.arguments);
        // ASSERT rather than EXPECT: a refused line has no Options to read, so the loop stops
        // there and shows parseoptions' error.
        ASSERT_TRUE(result.options) << line << ": " << result.error;
        const Options& options = *result.options;
        EXPECT_EQ(options.action, expected.action) << line;
        // Compared as JSON values, so the order of keys in the expected text does not matter. The
        // creators stay a list in the order given, while --rights appears once.
        EXPECT_EQ(settingsrecord(options.settings), nlohmann::json::parse(expected.settings))
            << line;
        EXPECT_EQ(options.force, expected.force) << line;
        EXPECT_EQ(options.quiet, expected.quiet) << line;
        EXPECT_EQ(options.jobs, expected.jobs) << line;
        EXPECT_EQ(options.disc, expected.disc) << line;
        EXPECT_EQ(options.outdir, expected.outdir) << line;
        EXPECT_EQ(options.verify, expected.verify) << line;
        EXPECT_EQ(options.decoder, expected.decoder) << line;
        // An exact comparison of doubles; 2.5 and 0 are both exactly representable, so it holds.
        EXPECT_EQ(options.decodertimeout, expected.decodertimeout) << line;
    }
}

// One refused command line and the one-line reason parseoptions must give, matched character for
// character.
struct Refused {
    std::vector<std::string> arguments;
    std::string error;
};

TEST(Options, RefusedCommandLines)
{
    // The cases show the limits. -j accepts 1 to 256, so both 0 and 257 are refused. A bundled
    // "-j4x" reports only the value after the letter, "4x". An empty value is a bad value, not a
    // missing one. "--ver" is reported as unknown because it fits two options. Options end at the
    // first other argument, so "d o --format" has three arguments and gets the same message as "d"
    // alone. Even --verify's empty value is reported as an empty output directory.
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
    // Each case must fail with exactly its message; a difference in wording fails the case.
    for (const Refused& refused : cases) {
        const CommandLine result = parseoptions(refused.arguments);
        EXPECT_FALSE(result.options) << testing::PrintToString(refused.arguments);
        EXPECT_EQ(result.error, refused.error) << testing::PrintToString(refused.arguments);
    }
}

// The options that shape what the bag holds beside its pictures, and --list.
TEST(Options, ExtrasListingAndTheInstitutionsFields)
{
    // One line with every extra. The three field sources are mixed: two --bag-info texts around
    // one --bag-info-file.
    const CommandLine all =
        parseoptions({"--access", "jpeg:75", "--access-size=1600", "--keep-source", "--prefix",
                      "D042_", "--bag-info", "Contact-Name=Ada", "--bag-info-file", "fields.txt",
                      "--bag-info=External-Identifier=box 7", "d", "o"});
    ASSERT_TRUE(all.options) << all.error;
    // accessoptions has a value only when --access was given (the plain "d o" line further down
    // has none).
    const std::optional<AccessOptions> access = accessoptions(all.options->settings);
    ASSERT_TRUE(access);
    EXPECT_EQ(access->quality, 75);
    EXPECT_EQ(access->longedge, 1600);
    EXPECT_TRUE(all.options->keepsource);
    // The prefix goes before the picture's name, and the default png format supplies the
    // extension.
    EXPECT_EQ(picturefile("IMG0001", all.options->settings), "D042_IMG0001.png");
    EXPECT_EQ(sidecarfile("IMG0001", all.options->settings), "D042_IMG0001.json");
    // The prefix and the access copies shape the bag's files: the sidecars
    // record them, and only when given.
    nlohmann::json recorded = settingsrecord(Settings{});
    EXPECT_FALSE(recorded.contains("prefix") || recorded.contains("access"));
    recorded["prefix"] = "D042_";
    recorded["access"] = "jpeg:75";
    recorded["access_size"] = 1600;
    // Only the three added keys differ from the default record. --keep-source and the bag-info
    // fields shape the bag but are not recorded among the settings.
    EXPECT_EQ(settingsrecord(all.options->settings), recorded);
    // The fields are kept in command-line order. The file flag tells a file to read apart from a
    // literal "Name=value" text.
    const std::vector<BagInfoSource>& fields = all.options->baginfo;
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].text, "Contact-Name=Ada");
    EXPECT_FALSE(fields[0].file);
    EXPECT_EQ(fields[1].text, "fields.txt");
    EXPECT_TRUE(fields[1].file);
    EXPECT_EQ(fields[2].text, "External-Identifier=box 7");

    // "--access jpeg" gives no quality, so defaultquality is used.
    const CommandLine plain = parseoptions({"--access", "jpeg", "d", "o"});
    ASSERT_TRUE(plain.options);
    EXPECT_EQ(accessoptions(plain.options->settings)->quality, defaultquality);
    // A long edge of 0 means no --access-size was given, and the record then leaves access_size
    // out.
    EXPECT_EQ(accessoptions(plain.options->settings)->longedge, 0);
    // The record spells the quality out even when the command line did not.
    EXPECT_EQ(settingsrecord(plain.options->settings)["access"], "jpeg:90");
    EXPECT_FALSE(settingsrecord(plain.options->settings).contains("access_size"));
    EXPECT_FALSE(accessoptions(parseoptions({"d", "o"}).options->settings));

    // --json is accepted before or after --list, and either way the action is List.
    for (const auto& arguments : {std::vector<std::string>{"--list", "disc"},
                                  std::vector<std::string>{"--list", "--json", "disc"},
                                  std::vector<std::string>{"--json", "--list", "disc"}}) {
        const CommandLine list = parseoptions(arguments);
        ASSERT_TRUE(list.options) << list.error;
        EXPECT_EQ(list.options->action, Action::List);
        EXPECT_EQ(list.options->disc, "disc");
        // Only the three-argument lines carry --json, so json must be true exactly for them.
        EXPECT_EQ(list.options->json, arguments.size() == 3);
    }

    // The refusals show the bounds. The access quality runs from 1 to 100 and must be present
    // after the colon. --access-size is refused without --access. A prefix is refused when empty,
    // when it contains a slash or a space, when it starts with "-" or ".", or when it is 65
    // characters long. --rights refuses a lone 0xF6 byte, which is not UTF-8. --list must have
    // exactly one argument.
    const Refused refused[] = {
        {{"--access", "png", "d", "o"}, "bad value for --access: png"},
        {{"--access", "jpeg:0", "d", "o"}, "bad value for --access: jpeg:0"},
        {{"--access", "jpeg:101", "d", "o"}, "bad value for --access: jpeg:101"},
        {{"--access", "jpeg:", "d", "o"}, "bad value for --access: jpeg:"},
        {{"--access", "jpeg", "--access-size", "0", "d", "o"}, "bad value for --access-size: 0"},
        {{"--access-size", "800", "d", "o"}, "--access-size goes with --access"},
        {{"--prefix", "", "d", "o"}, "bad value for --prefix: "},
        {{"--prefix", "disc/42", "d", "o"}, "bad value for --prefix: disc/42"},
        {{"--prefix", "-42", "d", "o"}, "bad value for --prefix: -42"},
        {{"--prefix", ".42", "d", "o"}, "bad value for --prefix: .42"},
        {{"--prefix", "disc 42", "d", "o"}, "bad value for --prefix: disc 42"},
        {{"--prefix", std::string(65, 'p'), "d", "o"},
         "bad value for --prefix: " + std::string(65, 'p')},
        {{"--creator", "", "d", "o"}, "bad value for --creator: "},
        {{"--rights", "K\xF6ln", "d", "o"}, "bad value for --rights: K\xF6ln"},
        {{"--date-taken", "14.06.1987", "d", "o"},
         "bad value for --date-taken: 14.06.1987 (give a year, a month or a day (1987, 1987-06, "
         "1987-06-14), or a time on a day with an optional offset (1987-06-14T15:20, "
         "1987-06-14T15:20:05+02:00))"},
        {{"--json", "d", "o"}, "--json goes with --list"},
        {{"--list", "d", "o"}, "--list takes only the disc"},
        {{"--list"}, "--list takes only the disc"},
        {{"--list", ""}, "the disc is an empty name"},
    };
    for (const Refused& c : refused) {
        const CommandLine result = parseoptions(c.arguments);
        EXPECT_FALSE(result.options) << testing::PrintToString(c.arguments);
        EXPECT_EQ(result.error, c.error) << testing::PrintToString(c.arguments);
    }
    // prefixproblem returns an empty string for an acceptable prefix. This one shows that digits,
    // "_", "-" and "." are fine after the first character.
    EXPECT_EQ(prefixproblem("D042_roll-3.a"), "");
}

}  // namespace
