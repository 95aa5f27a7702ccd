// The summary of a run: the exit status and the text that tables of results
// and the disc's problems give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exitstatus.h"
#include "summary.h"

namespace {

using namespace filmarchive;

// Builds a JobResult from its name, outcome, messages and resolution; each helper below starts
// from it and sets only the fields its case needs, leaving the rest at their defaults.
JobResult made(const char* name, Outcome outcome, std::vector<std::string> messages,
               const char* resolution)
{
    JobResult result;
    result.name = name;
    result.outcome = outcome;
    result.messages = std::move(messages);
    result.resolution = resolution;
    return result;
}
// A clean picture at 16Base with no messages; megapixels stays 0 unless given, so only the rate
// test adds decoded area to the time line.
JobResult clean(const char* name, double megapixels = 0)
{
    JobResult result = made(name, Outcome::Clean, {}, "16Base");
    result.megapixels = megapixels;
    return result;
}
JobResult repaired(const char* name)
{
    // Its one message appears on standard error under "repaired IMG0002:", indented four spaces,
    // while its line on standard output shows only the resolution.
    return made(name, Outcome::Repaired, {"line 301"}, "16Base");
}
// Has no resolution; its expected line "failed: status 9" carries its message in the place a
// resolution would take.
JobResult failed(const char* name) { return made(name, Outcome::Failed, {"status 9"}, ""); }
// A Resumed outcome; with wasrepaired the repaired flag and a message are set, which alone raises
// the status to exitrepaired and lists the message on standard error, while the counts still show
// it as kept, not repaired.
JobResult kept(const char* name, bool wasrepaired)
{
    JobResult result = made(
        name, Outcome::Resumed,
        wasrepaired ? std::vector<std::string>{"line 12"} : std::vector<std::string>{}, "Base");
    result.repaired = wasrepaired;
    return result;
}
// The outcome stays Clean, yet lowerfrom makes the line read "written at a lower resolution, 4Base
// (its pack claims 16Base)", adds ", 1 of them at a lower resolution" to the counts, lists
// lowerreasons on standard error and gives exitrepaired.
JobResult lower(const char* name)
{
    JobResult result = made(name, Outcome::Clean, {}, "4Base");
    result.lowerfrom = "16Base";
    result.lowerreasons = {"16Base: filmscan ended with status 9"};
    return result;
}
// Counted among the repaired, but the incomplete flag turns its word from "repaired" into
// "incomplete", both on its line and on standard error.
JobResult incomplete(const char* name)
{
    JobResult result =
        made(name, Outcome::Repaired, {"chroma 2: 8 of 2048 rows are missing"}, "64Base");
    result.incomplete = true;
    return result;
}
// Marked as the contact sheet: the expected text keeps it out of the picture counts and reports it
// on the "contact sheet:" line; with none given, that line reads "none on the disc".
JobResult sheet(Outcome outcome)
{
    JobResult result = made("OVERVIEW", outcome, {}, "Contact");
    result.contactsheet = true;
    return result;
}

// outdir is always "out", which the heading, the --verify hint and the index path repeat.
RunFacts facts(const char* disc, double seconds, std::vector<DiscProblem> problems = {},
               std::uintmax_t bagbytes = 0, std::size_t payloadfiles = 0)
{
    RunFacts made;
    made.disc = disc;
    made.outdir = "out";
    made.seconds = seconds;
    made.problems = std::move(problems);
    made.bagbytes = bagbytes;
    made.payloadfiles = payloadfiles;
    return made;
}

struct SummaryCase {
    const char* what;
    std::vector<JobResult> results;
    std::vector<DiscProblem> problems;
    int status;
    const char* lines;   // standard output from the first picture's line to the contact sheet's
    const char* errors;  // standard error
};

TEST(Summary, StatusLinesCountsAndMessagesFollowTheResults)
{
    // The expected lines keep the order of the results rather than sorting by name; a failed
    // picture outweighs repairs, an unreadable part of the disc also gives exitfailed, and a
    // renamed twin is listed yet leaves exitclean.
    const SummaryCase cases[] = {
        {"all clean, the contact sheet apart",
         {clean("IMG0001"), sheet(Outcome::Clean)},
         {},
         exitclean,
         "  IMG0001: written, 16Base\n"
         "  pictures: 1 (1 clean, 0 repaired, 0 failed, 0 kept from an earlier run)\n"
         "  contact sheet: clean\n",
         ""},
        {"one repaired",
         {clean("IMG0001"), repaired("IMG0002")},
         {},
         exitrepaired,
         "  IMG0001: written, 16Base\n"
         "  IMG0002: repaired, 16Base\n"
         "  pictures: 2 (1 clean, 1 repaired, 0 failed, 0 kept from an earlier run)\n"
         "  contact sheet: none on the disc\n",
         "  repaired IMG0002:\n    line 301\n"},
        {"kept clean",
         {kept("IMG0001", false), sheet(Outcome::Resumed)},
         {},
         exitclean,
         "  IMG0001: kept from an earlier run, Base\n"
         "  pictures: 1 (0 clean, 0 repaired, 0 failed, 1 kept from an earlier run)\n"
         "  contact sheet: kept from an earlier run\n",
         ""},
        {"kept, repaired before",
         {kept("IMG0001", true), clean("IMG0002")},
         {},
         exitrepaired,
         "  IMG0001: kept from an earlier run, Base\n"
         "  IMG0002: written, 16Base\n"
         "  pictures: 2 (1 clean, 0 repaired, 0 failed, 1 kept from an earlier run)\n"
         "  contact sheet: none on the disc\n",
         "  repaired IMG0001:\n    line 12\n"},
        {"written at a lower resolution",
         {lower("IMG0003"), clean("IMG0004")},
         {},
         exitrepaired,
         "  IMG0003: written at a lower resolution, 4Base (its pack claims 16Base)\n"
         "  IMG0004: written, 16Base\n"
         "  pictures: 2 (2 clean, 0 repaired, 0 failed, 0 kept from an earlier run), 1 of them "
         "at a lower resolution\n"
         "  contact sheet: none on the disc\n",
         "  written at a lower resolution IMG0003:\n    16Base: filmscan ended with status 9\n"},
        {"64Base rows missing",
         {incomplete("IMG0005")},
         {},
         exitrepaired,
         "  IMG0005: incomplete, 64Base\n"
         "  pictures: 1 (0 clean, 1 repaired, 0 failed, 0 kept from an earlier run)\n"
         "  contact sheet: none on the disc\n",
         "  incomplete IMG0005:\n    chroma 2: 8 of 2048 rows are missing\n"},
        {"a failure outweighs repairs, with its reason on its line",
         {failed("IMG0003"), repaired("IMG0001"), kept("IMG0002", false), sheet(Outcome::Failed)},
         {},
         exitfailed,
         "  IMG0003: failed: status 9\n"
         "  IMG0001: repaired, 16Base\n"
         "  IMG0002: kept from an earlier run, Base\n"
         "  pictures: 3 (0 clean, 1 repaired, 1 failed, 1 kept from an earlier run)\n"
         "  contact sheet: failed\n",
         "  failed IMG0003:\n    status 9\n  repaired IMG0001:\n    line 301\n"
         "  failed OVERVIEW:\n"},
        {"a part of the disc lost makes the run fail",
         {clean("IMG0001")},
         {{DiscProblemKind::Unreadable, "IMAGES/LOST: permission denied"}},
         exitfailed,
         "  IMG0001: written, 16Base\n"
         "  pictures: 1 (1 clean, 0 repaired, 0 failed, 0 kept from an earlier run)\n"
         "  contact sheet: none on the disc\n"
         "  disc: 1 problem, listed on standard error\n",
         "  disc, unreadable: IMAGES/LOST: permission denied\n"},
        {"a renamed twin is a warning",
         {clean("IMG0001"), clean("img0001-2")},
         {{DiscProblemKind::Renamed, "IMAGES/img0001.pcd: archived as img0001-2"}},
         exitclean,
         "  IMG0001: written, 16Base\n"
         "  img0001-2: written, 16Base\n"
         "  pictures: 2 (2 clean, 0 repaired, 0 failed, 0 kept from an earlier run)\n"
         "  contact sheet: none on the disc\n"
         "  disc: 1 problem, listed on standard error\n",
         "  disc, renamed: IMAGES/img0001.pcd: archived as img0001-2\n"},
        {"nothing to do",
         {},
         {},
         exitclean,
         "  pictures: 0 (0 clean, 0 repaired, 0 failed, 0 kept from an earlier run)\n"
         "  contact sheet: none on the disc\n",
         ""},
    };
    for (const SummaryCase& c : cases) {
        // Every row shares these facts; the bag size and file count fall outside the slice
        // compared below, so they change no row.
        const RunFacts given = facts("disc042", 2.0, c.problems, 2'500'000, 4);
        const Summary summary = summarise(c.results, given);
        EXPECT_EQ(summary.status, c.status) << c.what;
        // The slice starts after the heading line; with no newline at all, npos + 1 wraps to 0,
        // but then there is no bag line either and the assertion below stops the test.
        const std::size_t from = summary.out.find('\n') + 1;
        // The slice ends where the bag line begins, so the bag, time and index lines are checked
        // only by the whole-text test.
        const std::size_t to = summary.out.find("  bag: ");
        ASSERT_NE(to, std::string::npos) << c.what;
        EXPECT_EQ(summary.out.substr(from, to - from), c.lines) << c.what;
        EXPECT_EQ(summary.errors, c.errors) << c.what;
        // Quiet: the same status and messages, nothing on standard output.
        RunFacts quietly = given;
        quietly.quiet = true;
        const Summary quiet = summarise(c.results, quietly);
        EXPECT_EQ(quiet.status, c.status) << c.what;
        // Quiet empties standard output entirely, heading included, while problems and messages on
        // standard error stay word for word.
        EXPECT_EQ(quiet.out, "") << c.what;
        EXPECT_EQ(quiet.errors, c.errors) << c.what;
    }
}

TEST(Summary, WholeTextWithTheBagAndTheRate)
{
    // 3.0 + 1.0 megapixels decoded in 2.0 s gives 4.0 / 2.0 = 2.0 megapixels/s; 48,213,000 bytes
    // print as 48.2 MB, decimal megabytes to one place.
    const Summary summary = summarise({clean("IMG0001", 3.0), clean("IMG0002", 1.0)},
                                      facts("disc042", 2.0, {}, 48'213'000, 5));
    EXPECT_EQ(summary.out,
              "filmarchive: disc042 -> out\n"
              "  IMG0001: written, 16Base\n"
              "  IMG0002: written, 16Base\n"
              "  pictures: 2 (2 clean, 0 repaired, 0 failed, 0 kept from an earlier run)\n"
              "  contact sheet: none on the disc\n"
              "  bag: 48.2 MB, 5 files in data/; check it with: filmarchive --verify out (or "
              "sha256sum -c manifest-sha256.txt in it)\n"
              "  time: 2.0 s, 4.0 megapixels decoded, 2.0 megapixels/s\n"
              "  index: out/data/index.html\n");
    // A run that took no measurable time has no rate rather than a division by zero.
    const Summary instant = summarise({clean("IMG0001", 3.0)}, facts("disc042", 0.0));
    EXPECT_NE(instant.out.find("  time: 0.0 s, 3.0 megapixels decoded, 0.0 megapixels/s\n"),
              std::string::npos);
    // With the default facts the bag is 0 bytes and 0 files, printed in bytes rather than as
    // megabytes.
    EXPECT_NE(instant.out.find("  bag: 0 bytes, 0 files in data/"), std::string::npos);
}

TEST(Summary, NamesAndMessagesKeepToOneLine)
{
    // A newline in the name, a carriage return in the message and a newline in the disc label each
    // become '?', so every entry and the heading keep to one line in both streams.
    JobResult result = failed("TWO\nLINES");
    result.messages = {"cut\rshort"};
    const Summary summary = summarise({result}, facts("disc\n042", 1.0));
    EXPECT_NE(summary.out.find("filmarchive: disc?042 -> out\n  TWO?LINES: failed: cut?short\n"),
              std::string::npos)
        << summary.out;
    EXPECT_EQ(summary.errors, "  failed TWO?LINES:\n    cut?short\n");
}

}  // namespace
