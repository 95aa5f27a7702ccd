// The summary of a run: the counts of each outcome and the rate for standard
// output, the repaired and failed pictures with their messages for standard
// error, and the exit status they make.
#pragma once

#include "queue.h"

#include <string>
#include <vector>

namespace filmarchive {

struct RunFacts {
    std::string disc;    // the disc's name
    std::string outdir;  // the bag's directory as given
    double seconds = 0;  // the run's time
    bool quiet = false;  // no counts and no rate
};

struct Summary {
    std::string out;     // for standard output
    std::string errors;  // for standard error
    int status = 0;
};

Summary summarise(const std::vector<JobResult>& results, const RunFacts& facts);

}  // namespace filmarchive
