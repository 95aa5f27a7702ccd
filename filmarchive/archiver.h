// One picture from the disc into the bag: kept when an earlier run made it
// with the same settings; else planned, decoded by filmscan in a scratch
// directory of its own, converted, written and placed with its sidecar.
// Several workers call it at once, each for another picture.
#pragma once

#include "children.h"
#include "colour.h"
#include "decoded.h"
#include "derived.h"
#include "disc.h"
#include "discrecord.h"
#include "options.h"
#include "payload.h"
#include "plan.h"
#include "provenance.h"
#include "queue.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace filmarchive {

struct Job {
    std::string name;                      // "IMG0001", or "OVERVIEW"
    const DiscPicture* picture = nullptr;  // null for the overview file
};

// Every pack of the disc, then its overview file.
std::vector<Job> discjobs(const Disc& disc);

// What the archiver works with, all of it living as long as the run.
struct ArchiveRun {
    const Settings& settings;
    const Disc& disc;
    Payload& payload;
    Children& children;
    std::string decoder;   // the filmscan program
    std::string scratch;   // this run's scratch directory
    std::string software;  // this program and the decoder, as the files name them
    const RunProvenance* provenance = nullptr;  // for the sidecars; none: not recorded
    DiscDigests* digests = nullptr;             // the disc's files, hashed as they are decoded
    DerivedOptions derived;                     // the access copies asked for
};

// The decoder's answer for one picture.
struct Decoded {
    YccImage picture;
    std::vector<std::string> messages;  // the decoder's, one a line
    std::string failure;                // why there is no picture
    std::vector<std::string> command;   // the decoder's command line as run
};

class Archiver {
public:
    explicit Archiver(ArchiveRun run);
    // `index` names the job's own scratch directory.
    JobResult archive(const Job& job, std::size_t index) const;

private:
    bool keptfrombefore(const Job& job, JobResult& result) const;
    Plan plan(const Job& job, const std::string& scratch, std::string& local) const;
    Decoded decode(const Plan& plan, const std::string& local, const std::string& scratch) const;
    // Converts, writes and places the picture file, recorded in the sidecar;
    // the failure, empty when it is in place.
    std::string writepicture(const std::string& name, Decoded& decoded, nlohmann::json& sidecar,
                             const std::string& scratch) const;

    ArchiveRun run_;
    const ColourTable table_;
};

}  // namespace filmarchive
