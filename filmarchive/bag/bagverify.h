// Checking a bag as a whole, as --verify does: what a bag must hold, and
// every file against every manifest that lists it.
#pragma once

#include <string>
#include <vector>

namespace filmarchive {

// Checks a bag: its declaration, every line of every manifest and tag
// manifest (their paths inside the bag, their files regular and matching),
// the Payload-Oxum, and that every payload manifest lists every payload
// file. Problems are appended one a line; true when there are none.
bool verifybag(const std::string& root, std::vector<std::string>& problems);

}  // namespace filmarchive
