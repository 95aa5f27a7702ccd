// The summary of a run: a line for every picture (written, repaired, written
// at a lower resolution, failed with the reason, or kept), the counts of
// each outcome with the contact sheet apart, the bag's size and how to check
// it, the rate and, last, the index page's path, for standard output; the disc's problems and the
// pictures that are not clean, with their messages, for standard error; and
// the exit status they make.
#pragma once

#include "disc.h"
#include "queue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace filmarchive {

struct RunFacts {
    std::string disc;                   // the disc's name
    std::string outdir;                 // the bag's directory as given
    double seconds = 0;                 // the run's time
    bool quiet = false;                 // no lines for standard output
    std::vector<DiscProblem> problems;  // what the disc's listing found
    std::uintmax_t bagbytes = 0;        // the bag's files, tag files too
    std::size_t payloadfiles = 0;
};

struct Summary {
    std::string out;     // for standard output
    std::string errors;  // for standard error
    int status = 0;
};

Summary summarise(const std::vector<JobResult>& results, const RunFacts& facts);

}  // namespace filmarchive
