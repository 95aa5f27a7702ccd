// The summary's text. The outcomes are counted in the order of this table,
// whatever the order of the enumeration.
#include "summary.h"

#include "filmarchive.h"

#include <cstdio>

namespace filmarchive {

namespace {

struct Counted {
    Outcome outcome;
    const char* words;
};
// This table sets the order of the counts, as in "12 (10 clean, 1 repaired, 1 failed, 0 kept from
// an earlier run)". An outcome missing from it still counts in the total but in no group.
const Counted countorder[] = {
    {Outcome::Clean, "clean"},
    {Outcome::Repaired, "repaired"},
    {Outcome::Failed, "failed"},
    {Outcome::Resumed, "kept from an earlier run"},
};

// A kept picture whose earlier run repaired it counts as repaired for the status and the error
// list, yet is still counted under "kept".
bool isrepaired(const JobResult& result)
{
    return result.outcome == Outcome::Repaired ||
           (result.outcome == Outcome::Resumed && result.repaired);
}

}  // namespace

Summary summarise(const std::vector<JobResult>& results, const RunFacts& facts)
{
    Summary summary;
    bool anyfailed = false;
    bool anyrepaired = false;
    double megapixels = 0;
    for (const JobResult& result : results) {
        anyfailed = anyfailed || result.outcome == Outcome::Failed;
        anyrepaired = anyrepaired || isrepaired(result);
        megapixels += result.megapixels;
    }
    // Any failure outweighs any repair: one failed and three repaired pictures give exitfailed.
    summary.status = anyfailed ? exitfailed : anyrepaired ? exitrepaired : exitclean;

    // quiet suppresses only standard output; the errors and the status are still made.
    if (!facts.quiet) {
        summary.out = "filmarchive: " + facts.disc + " -> " + facts.outdir + "\n";
        std::string counts;
        for (const Counted& counted : countorder) {
            std::size_t count = 0;
            for (const JobResult& result : results)
                count += result.outcome == counted.outcome;
            counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + counted.words;
        }
        summary.out += "  pictures: " + std::to_string(results.size()) + " (" + counts + ")\n";
        char time[160];
        std::snprintf(time, sizeof time,
                      "  time: %.1f s, %.1f megapixels decoded, %.1f megapixels/s\n", facts.seconds,
                      megapixels, facts.seconds > 0 ? megapixels / facts.seconds : 0.0);
        summary.out += time;
    }
    // Only failed and repaired pictures are listed, each followed by its messages, indented.
    for (const JobResult& result : results) {
        const bool repaired = isrepaired(result);
        if (result.outcome != Outcome::Failed && !repaired)
            continue;
        summary.errors +=
            "  " + std::string(repaired ? "repaired " : "failed ") + result.name + ":\n";
        for (const std::string& message : result.messages)
            summary.errors += "    " + message + "\n";
    }
    return summary;
}

}  // namespace filmarchive
