// The summary of a run: the exit status and the text that tables of results
// give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filmarchive.h"
#include "summary.h"

namespace {

using namespace filmarchive;

JobResult clean(const char* name, double megapixels = 0)
{
    return {name, Outcome::Clean, false, {}, megapixels};
}
JobResult repaired(const char* name) { return {name, Outcome::Repaired, false, {"line 301"}, 0}; }
JobResult failed(const char* name) { return {name, Outcome::Failed, false, {"status 9"}, 0}; }
JobResult kept(const char* name, bool wasrepaired)
{
    return {name, Outcome::Resumed, wasrepaired,
            wasrepaired ? std::vector<std::string>{"line 12"} : std::vector<std::string>{}, 0};
}

struct SummaryCase {
    const char* what;
    std::vector<JobResult> results;
    int status;
    const char* counts;  // the pictures line of standard output
    const char* errors;  // standard error
};

TEST(Summary, StatusCountsAndMessagesFollowTheResults)
{
    const SummaryCase cases[] = {
        {"all clean",
         {clean("IMG0001"), clean("OVERVIEW")},
         exitclean,
         "  pictures: 2 (2 clean, 0 repaired, 0 failed, 0 kept from an earlier run)\n",
         ""},
        {"one repaired",
         {clean("IMG0001"), repaired("IMG0002")},
         exitrepaired,
         "  pictures: 2 (1 clean, 1 repaired, 0 failed, 0 kept from an earlier run)\n",
         "  repaired IMG0002:\n    line 301\n"},
        {"kept clean",
         {kept("IMG0001", false)},
         exitclean,
         "  pictures: 1 (0 clean, 0 repaired, 0 failed, 1 kept from an earlier run)\n",
         ""},
        {"kept, repaired before",
         {kept("IMG0001", true), clean("IMG0002")},
         exitrepaired,
         "  pictures: 2 (1 clean, 0 repaired, 0 failed, 1 kept from an earlier run)\n",
         "  repaired IMG0001:\n    line 12\n"},
        {"a failure outweighs repairs",
         {failed("IMG0003"), repaired("IMG0001"), kept("IMG0002", false)},
         exitfailed,
         "  pictures: 3 (0 clean, 1 repaired, 1 failed, 1 kept from an earlier run)\n",
         "  failed IMG0003:\n    status 9\n  repaired IMG0001:\n    line 301\n"},
        {"nothing to do",
         {},
         exitclean,
         "  pictures: 0 (0 clean, 0 repaired, 0 failed, 0 kept from an earlier run)\n",
         ""},
    };
    for (const SummaryCase& c : cases) {
        const Summary summary = summarise(c.results, {"disc042", "out", 2.0, false});
        EXPECT_EQ(summary.status, c.status) << c.what;
        EXPECT_NE(summary.out.find(c.counts), std::string::npos) << c.what << "\n" << summary.out;
        EXPECT_EQ(summary.errors, c.errors) << c.what;
        // Quiet: the same status and messages, no counts.
        const Summary quiet = summarise(c.results, {"disc042", "out", 2.0, true});
        EXPECT_EQ(quiet.status, c.status) << c.what;
        EXPECT_EQ(quiet.out, "") << c.what;
        EXPECT_EQ(quiet.errors, c.errors) << c.what;
    }
}

TEST(Summary, WholeTextWithTheRate)
{
    const Summary summary =
        summarise({clean("IMG0001", 3.0), clean("IMG0002", 1.0)}, {"disc042", "out", 2.0, false});
    EXPECT_EQ(summary.out,
              "filmarchive: disc042 -> out\n"
              "  pictures: 2 (2 clean, 0 repaired, 0 failed, 0 kept from an earlier run)\n"
              "  time: 2.0 s, 4.0 megapixels decoded, 2.0 megapixels/s\n");
    // A run that took no measurable time has no rate rather than a division by zero.
    const Summary instant = summarise({clean("IMG0001", 3.0)}, {"disc042", "out", 0.0, false});
    EXPECT_NE(instant.out.find("  time: 0.0 s, 3.0 megapixels decoded, 0.0 megapixels/s\n"),
              std::string::npos);
}

}  // namespace
