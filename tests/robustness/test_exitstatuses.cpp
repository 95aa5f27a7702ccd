// The exit status of every program, for success and for each kind of failure,
// as a table; and the manual pages, whose EXIT STATUS sections must name
// exactly the statuses that the table shows each program using.
#include "robustness.h"
#include "toolmains.h"

#include <lumora/lumora.h>

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// One row of the table: the program, a phrase that names the case in the trace, its arguments,
// where its standard output goes, and the exact status the run must end with.
struct StatusCase {
    const char* program;
    const char* what;
    std::vector<std::string> arguments;  // after the program name; "@" is the fixture directory
    const char* output;                  // where standard output goes; null: captured
    int status;
};

// Every program has at least one status 0 row here. The manual-page test below builds each
// program's set of statuses from these rows, so a row with a new status also needs an entry in
// that program's EXIT STATUS section. Names like "@/none.pcd" are never written, so opening them
// fails.
const std::vector<StatusCase> statuscases = {
    {"filmscan", "a picture written", {"-1", "@/pack.pcd", "@/out.ppm"}, nullptr, 0},
    {"filmscan", "an unknown option", {"-q", "@/pack.pcd"}, nullptr, 9},
    {"filmscan", "an input that cannot be opened", {"-1", "@/none.pcd"}, nullptr, 9},
    {"filmscan", "an input that is no image pack", {"-3", "@/bits.pbm"}, nullptr, 9},
    {"filmscan",
     "a PostScript file that cannot be written",
     {"-1", "-ps", "@/pack.pcd", "/dev/full"},
     nullptr,
     9},
    {"filmscan",
     "PostScript on a full standard output",
     {"-1", "-eps", "@/pack.pcd"},
     "/dev/full",
     9},
    {"filmscan",
     "a PPM file that cannot be written",
     {"-3", "-ppm", "@/pack.pcd", "/dev/full"},
     nullptr,
     1},
    {"filmscan", "a PGM on a full standard output", {"-1", "-pgm", "@/pack.pcd"}, "/dev/full", 1},

    {"runstroke", "a page written", {"@/bits.pbm"}, nullptr, 0},
    {"runstroke", "-dpi without a value", {"-dpi"}, nullptr, 1},
    {"runstroke", "a resolution of 0", {"-dpi", "0", "@/bits.pbm"}, nullptr, 1},
    {"runstroke", "an input that cannot be opened", {"@/none.pbm"}, nullptr, 1},
    {"runstroke", "an input that is no bitmap", {"@/face.ybm"}, nullptr, 1},
    {"runstroke", "a full standard output", {"@/bits.pbm"}, "/dev/full", 1},

    {"deskpage", "a page written", {"@/bits.pbm"}, nullptr, 0},
    {"deskpage", "the help text", {"-h"}, nullptr, 0},
    {"deskpage", "an input that is no bitmap", {"@/face.ybm"}, nullptr, 1},
    {"deskpage", "an input that cannot be opened", {"@/none.pbm"}, nullptr, 1},
    {"deskpage", "a full standard output", {"@/bits.pbm"}, "/dev/full", 1},
    // Status 2, a page header that cannot be written, is in the test below.

    {"rowpacker", "an image written", {"@/bits.pbm"}, nullptr, 0},
    {"rowpacker", "two file arguments", {"@/bits.pbm", "@/bits.pbm"}, nullptr, 1},
    {"rowpacker", "an input that is no bitmap", {"@/face.ybm"}, nullptr, 1},
    {"rowpacker", "a full standard output", {"@/bits.pbm"}, "/dev/full", 1},

    {"facebits", "a bitmap written", {"@/face.ybm"}, nullptr, 0},
    {"facebits", "two file arguments", {"@/face.ybm", "@/face.ybm"}, nullptr, 1},
    {"facebits", "an input that is no face file", {"@/bits.pbm"}, nullptr, 1},
    {"facebits", "a full standard output", {"@/face.ybm"}, "/dev/full", 1},

    {"planemerge", "planes stacked", {"@/planes.pam", "@/planes.pam"}, nullptr, 0},
    {"planemerge", "no input", {}, nullptr, 1},
    {"planemerge", "inputs of different widths", {"@/planes.pam", "@/gray.pgm"}, nullptr, 1},
    {"planemerge",
     "a tuple type holding a line end",
     {"-tupletype", "RGB\nWIDTH 9", "@/planes.pam"},
     nullptr,
     1},
    {"planemerge", "a full standard output", {"@/planes.pam"}, "/dev/full", 1},

    {"tupletrim", "an image converted", {"@/planes.pam"}, nullptr, 0},
    {"tupletrim", "two file arguments", {"@/planes.pam", "@/planes.pam"}, nullptr, 1},
    {"tupletrim", "a depth no PNM has", {"-assume", "@/two.pam"}, nullptr, 1},
    {"tupletrim", "a full standard output", {"@/planes.pam"}, "/dev/full", 1},

    {"colorwash", "an image coloured", {"red", "@/gray.pgm"}, nullptr, 0},
    {"colorwash", "no colour", {}, nullptr, 1},
    {"colorwash", "a colour that cannot be read", {"nocolour", "@/gray.pgm"}, nullptr, 1},
    {"colorwash", "a map that cannot be opened", {"-map", "@/none.ppm", "@/gray.pgm"}, nullptr, 1},
    {"colorwash", "a full standard output", {"-map", "@/map.ppm", "@/gray.pgm"}, "/dev/full", 1},

    {"staticgen", "noise written", {"5", "4"}, nullptr, 0},
    {"staticgen", "no size", {}, nullptr, 1},
    {"staticgen", "a width of 0", {"0", "4"}, nullptr, 1},
    {"staticgen", "a full standard output", {"5", "4"}, "/dev/full", 1},
};

// The programs whose manual pages are checked; a program that appears only in the table is never
// compared with its page.
const char* const programs[] = {"filmscan",   "runstroke", "deskpage",  "rowpacker", "facebits",
                                "planemerge", "tupletrim", "colorwash", "staticgen"};

class ExitStatuses : public ::testing::Test {
protected:
    // Builds one shared fixture directory for the whole suite. The directory gets the small
    // inputs, a depth-2 PAM for tupletrim, and a pack made by pcdmake for the filmscan rows.
    static void SetUpTestSuite()
    {
        // Held through a pointer because the string must live in a static member across tests; it
        // is deleted in TearDownTestSuite.
        dir = new std::string(tempdir());
        writesmallinputs(*dir);
        writefile(*dir + "/two.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE "
                                     "GRAYSCALE_ALPHA\nENDHDR\n\x01\x02");
        // If pcdmake fails, the suite stops here rather than reporting every filmscan row as a
        // wrong status.
        ASSERT_EQ(runprogram({"pcdmake", "--size", "base", *dir + "/pack.pcd"}).status, 0);
    }
    static void TearDownTestSuite() { delete dir; }
    static std::string* dir;
};

std::string* ExitStatuses::dir = nullptr;

TEST_F(ExitStatuses, EveryProgramForSuccessAndEachKindOfFailure)
{
    for (const StatusCase& c : statuscases) {
        // The trace names the row, for example "filmscan: an unknown option", so a failing
        // expectation points to its case.
        SCOPED_TRACE(std::string(c.program) + ": " + c.what);
        std::vector<std::string> argv = {c.program};
        for (const std::string& argument : c.arguments)
            argv.push_back(argument.rfind("@/", 0) == 0 ? *dir + argument.substr(1) : argument);
        // A non-null output goes through the shell redirect, for example to /dev/full; otherwise
        // standard output is captured.
        const RunResult run = c.output ? runwithoutput(argv, c.output) : runprogram(argv);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_FALSE(sanitizerreport(run.err)) << run.err;
        // A failure must explain itself on standard error, while a success may print or not.
        if (c.status != 0) {
            EXPECT_FALSE(run.err.empty());
        }
    }
}

// A stream whose every write fails, as a full disk's does; unbuffered, so
// that deskpage sees its page header refused at once.
ssize_t refusewrite(void*, const char*, std::size_t)
{
    // ENOSPC makes stdio report the refusal as a disk with no space left.
    errno = ENOSPC;
    // A cookie write function reports an error by returning 0 bytes written, so every write
    // deskpage makes fails.
    return 0;
}

// Carries the status that the library's exit path was given out of deskpagemain as an exception.
struct LibraryExit {
    int status;
};

// Installed as the exit hook: instead of ending the test process, it unwinds to the catch below
// with the status.
[[noreturn]] void throwexit(int status) { throw LibraryExit{status}; }

TEST_F(ExitStatuses, DeskpageEndsWithStatus2WhenThePageHeaderCannotBeWritten)
{
    // A stream with only a write function; the cookie is null because refusewrite never looks at
    // it.
    std::FILE* refusing = fopencookie(nullptr, "wb", {nullptr, refusewrite, nullptr, nullptr});
    ASSERT_NE(refusing, nullptr);
    std::setvbuf(refusing, nullptr, _IONBF, 0);
    std::FILE* savedoutput = stdout;
    // deskpagemain runs inside this process, so it writes through the global stdout, which is
    // swapped before the call and restored after it.
    stdout = refusing;
    pm_setexithook(throwexit);

    std::vector<std::string> words = {"deskpage", *dir + "/bits.pbm"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // Stays -1 only if neither a return nor a LibraryExit sets it, and -1 can never pass the check
    // for 2.
    int status = -1;
    try {
        // The argv array is null-terminated as a real main's would be, and it points into words,
        // which outlives the call.
        status = deskpagemain(static_cast<int>(words.size()), argv.data());
    } catch (const LibraryExit& exit) {
        status = exit.status;
    }

    // The hook is cleared and stdout restored before the refusing stream is closed, so later tests
    // in this process exit and print normally.
    pm_setexithook(nullptr);
    stdout = savedoutput;
    std::fclose(refusing);
    EXPECT_EQ(status, 2);
}

// The statuses that the EXIT STATUS section of a manual page names: the
// section is a list of ".TP", ".B <status>" entries.
std::set<int> documentedstatuses(const std::string& page)
{
    std::set<int> statuses;
    // Without the section the set stays empty, which cannot match a program's non-empty set of
    // used statuses.
    const std::size_t start = page.find(".SH EXIT STATUS\n");
    if (start == std::string::npos)
        return statuses;
    // Searching from start + 1 skips the section's own heading; the section ends at the next ".SH
    // " or at the end of the page.
    const std::size_t end = page.find(".SH ", start + 1);
    const std::string section =
        page.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only entries written exactly as ".TP", line end, ".B" and digits, line end count. For
    // example, ".TP\n.B 0\n...\n.TP\n.B 9\n" gives {0, 9}.
    static const std::regex entry("\\.TP\n\\.B ([0-9]+)\n");
    for (std::sregex_iterator match(section.begin(), section.end(), entry), last; match != last;
         ++match)
        statuses.insert(std::stoi((*match)[1]));
    return statuses;
}

TEST_F(ExitStatuses, ManualPagesNameExactlyTheStatusesUsed)
{
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        // For example, filmscan's rows give {0, 1, 9}.
        std::set<int> used;
        for (const StatusCase& c : statuscases)
            if (std::string(c.program) == program)
                used.insert(c.status);
        // deskpage's status 2 comes from the in-process test above, not from the table, so it is
        // added by hand.
        if (std::string(program) == "deskpage")
            used.insert(2);
        // The comparison reads the .1.in templates in the source tree, not installed pages.
        const std::string page =
            readfile(std::string(LUMORA_SOURCE_DIR) + "/man/" + program + ".1.in");
        EXPECT_EQ(documentedstatuses(page), used);
    }
}

}  // namespace
