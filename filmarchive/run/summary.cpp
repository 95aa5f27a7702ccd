// The summary's text. The outcomes are counted in the order of this table,
// whatever the order of the enumeration.
#include "summary.h"

#include "exitstatus.h"
#include "text.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// Pairs an outcome with the words used for it in both the counts line and the contact sheet's
// line.
struct Counted {
    Outcome outcome;
    const char* words;
};
const Counted countorder[] = {
    {Outcome::Clean, "clean"},
    {Outcome::Repaired, "repaired"},
    {Outcome::Failed, "failed"},
    {Outcome::Resumed, "kept from an earlier run"},
};

// A resumed picture counts as repaired when its earlier run repaired it, so it still raises the
// run's status above clean and still gets an entry on standard error.
bool isrepaired(const JobResult& result)
{
    return result.outcome == Outcome::Repaired ||
           (result.outcome == Outcome::Resumed && result.repaired);
}

// An outcome missing from countorder gives an empty string, so the contact sheet's line would then
// end right after its label.
const char* outcomewords(Outcome outcome)
{
    for (const Counted& counted : countorder)
        if (counted.outcome == outcome)
            return counted.words;
    return "";
}

// One picture's line: what became of it, at which resolution, and for a
// failed one the reason.
std::string pictureline(const JobResult& result)
{
    std::string line = "  " + oneline(result.name) + ": ";
    // Only the last message goes on this line; every message is listed with the errors.
    if (result.outcome == Outcome::Failed)
        return line + "failed" +
               (result.messages.empty() ? "" : ": " + oneline(result.messages.back())) + "\n";
    // A resumed or lower-resolution picture is worded as such before the repaired wording is
    // considered; for example Repaired, lowerfrom "16Base", resolution "4Base", not incomplete
    // gives "written at a lower resolution, 4Base (its pack claims 16Base), repaired".
    if (result.outcome == Outcome::Resumed)
        line += "kept from an earlier run";
    else if (!result.lowerfrom.empty())
        line += "written at a lower resolution";
    else
        line += result.outcome != Outcome::Repaired ? "written"
                : result.incomplete                 ? "incomplete"
                                                    : "repaired";
    // The contact sheet's resolution is left out.
    if (!result.resolution.empty() && !result.contactsheet)
        line += ", " + result.resolution;
    if (!result.lowerfrom.empty())
        line += " (its pack claims " + result.lowerfrom + ")";
    if (result.outcome == Outcome::Repaired && !result.lowerfrom.empty())
        line += result.incomplete ? ", incomplete" : ", repaired";
    return line + "\n";
}

std::string sizetext(std::uintmax_t bytes)
{
    const struct {
        double unit;
        const char* name;
    } units[] = {{1e9, "GB"}, {1e6, "MB"}, {1e3, "kB"}};
    for (const auto& [unit, name] : units)
        if (double(bytes) >= unit) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f %s", double(bytes) / unit, name);
            return text;
        }
    return std::to_string(bytes) + " bytes";
}

}  // namespace

Summary summarise(const std::vector<JobResult>& results, const RunFacts& facts)
{
    Summary summary;
    // A failed picture, or a disc problem that may lose part of the disc, makes the status
    // exitfailed; otherwise any repaired or lower-resolution result makes it exitrepaired;
    // otherwise it is exitclean.
    bool anyfailed = false;
    bool anyrepaired = false;
    double megapixels = 0;
    for (const JobResult& result : results) {
        anyfailed = anyfailed || result.outcome == Outcome::Failed;
        anyrepaired = anyrepaired || isrepaired(result) || !result.lowerfrom.empty();
        megapixels += result.megapixels;
    }
    for (const DiscProblem& problem : facts.problems)
        anyfailed = anyfailed || discproblemloses(problem.kind);
    summary.status = anyfailed ? exitfailed : anyrepaired ? exitrepaired : exitclean;

    // Quiet drops only the standard output text; the status and the text for standard error are
    // still built.
    if (!facts.quiet) {
        summary.out = "filmarchive: " + oneline(facts.disc) + " -> " + oneline(facts.outdir) + "\n";
        std::size_t pictures = 0, lower = 0;
        const JobResult* sheet = nullptr;
        for (const JobResult& result : results) {
            // The contact sheet is kept out of the picture lines and counts and gets a line of its
            // own; when several results are contact sheets, the last one is the one shown.
            if (result.contactsheet) {
                sheet = &result;
                continue;
            }
            summary.out += pictureline(result);
            ++pictures;
            lower += !result.lowerfrom.empty();
        }
        std::string counts;
        // Every outcome in the table is listed, even at zero, for example "3 (2 clean, 0 repaired,
        // 1 failed, 0 kept from an earlier run)".
        for (const Counted& counted : countorder) {
            std::size_t count = 0;
            for (const JobResult& result : results)
                count += !result.contactsheet && result.outcome == counted.outcome;
            counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + counted.words;
        }
        summary.out += "  pictures: " + std::to_string(pictures) + " (" + counts + ")";
        if (lower > 0)
            summary.out += ", " + std::to_string(lower) + " of them at a lower resolution";
        summary.out += "\n  contact sheet: ";
        summary.out += sheet ? outcomewords(sheet->outcome) : "none on the disc";
        summary.out += "\n";
        if (!facts.problems.empty())
            summary.out += "  disc: " + std::to_string(facts.problems.size()) +
                           (facts.problems.size() == 1 ? " problem" : " problems") +
                           ", listed on standard error\n";
        summary.out += "  bag: " + sizetext(facts.bagbytes) + ", " +
                       std::to_string(facts.payloadfiles) +
                       " files in data/; check it with: filmarchive --verify " +
                       oneline(facts.outdir) + " (or sha256sum -c manifest-sha256.txt in it)\n";
        char time[160];
        std::snprintf(time, sizeof time,
                      "  time: %.1f s, %.1f megapixels decoded, %.1f megapixels/s\n", facts.seconds,
                      megapixels, facts.seconds > 0 ? megapixels / facts.seconds : 0.0);
        summary.out += time;
        summary.out +=
            "  index: " + oneline((fs::path(facts.outdir) / "data" / "index.html").string()) + "\n";
    }
    for (const DiscProblem& problem : facts.problems)
        summary.errors += "  disc, " + oneline(discproblemtext(problem)) + "\n";
    for (const JobResult& result : results) {
        const bool repaired = isrepaired(result);
        // A resumed lower-resolution picture gets no entry of its own unless it failed or was
        // repaired, and its lower-resolution reasons are never listed.
        const bool lower = !result.lowerfrom.empty() && result.outcome != Outcome::Resumed;
        if (result.outcome != Outcome::Failed && !repaired && !lower)
            continue;
        // The heading follows this precedence: failed, then incomplete, then repaired, and
        // otherwise written at a lower resolution.
        const std::string heading = result.outcome == Outcome::Failed ? "failed "
                                    : result.incomplete               ? "incomplete "
                                    : repaired                        ? "repaired "
                                               : "written at a lower resolution ";
        summary.errors += "  " + heading + oneline(result.name) + ":\n";
        if (lower)
            for (const std::string& reason : result.lowerreasons)
                summary.errors += "    " + oneline(reason) + "\n";
        for (const std::string& message : result.messages)
            summary.errors += "    " + oneline(message) + "\n";
    }
    return summary;
}

}  // namespace filmarchive
