// The problems a walk of a disc meets, by name and as lines of text.
#include "discproblems.h"

namespace filmarchive {

namespace {

const char* const problemnames[] = {"renamed",    "same file", "refused",
                                    "unreadable", "truncated", "repaired"};

}  // namespace

const char* discproblemname(DiscProblemKind kind) { return problemnames[static_cast<int>(kind)]; }

std::string discproblemtext(const DiscProblem& problem)
{
    return std::string(discproblemname(problem.kind)) + ": " + problem.text;
}

bool discproblemloses(DiscProblemKind kind)
{
    return kind != DiscProblemKind::Renamed && kind != DiscProblemKind::SameFile &&
           kind != DiscProblemKind::Repaired;
}

}  // namespace filmarchive
