// The bag while it is written: the output directory prepared, finished files
// moved from the scratch directory into data/, and the payload manifest
// rewritten after each, so that an interrupted run leaves a manifest that
// lists exactly the files in place.
#pragma once

#include "bag.h"

#include <mutex>
#include <optional>
#include <string>

namespace filmarchive {

// The scratch directory of this run inside the output directory; a later
// run removes those of interrupted ones.
std::string scratchdirectory(const std::string& outdir);

// The output directory: created if missing; else it must be empty or a bag
// (one made by an earlier run), unless `force`. Declared a bag from the
// start, so that an interrupted run is resumed.
bool prepareoutput(const std::string& outdir, bool force, std::string& message);

// The payload manifest of the bag at `root`, safe to use from every worker.
class Payload {
public:
    // Starts from the manifest an earlier run left, less the files that are
    // gone.
    Payload(std::string root, bool force);

    // Moves a finished file from the scratch directory to its path in the bag
    // ("data/IMG0001.png") and records it, unless a different file is there
    // and `force` was not given. The digest is computed from the file unless
    // the writer gave it.
    bool place(const std::string& scratchfile, const std::string& payloadpath, std::string& message,
               std::string digest = {});
    // The same for a file the program makes afresh on every run from what the
    // bag holds (the index): a different file there is replaced.
    bool replace(const std::string& scratchfile, const std::string& payloadpath,
                 std::string& message, std::string digest = {});

    Manifest manifest() const;
    const std::string& root() const { return root_; }

private:
    const std::string root_;
    const bool force_;
    mutable std::mutex lock_;
    Manifest manifest_;
};

}  // namespace filmarchive
