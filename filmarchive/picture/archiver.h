// One picture from the disc into the bag: kept when an earlier run made it
// with the same settings; else planned, decoded by filmscan in a scratch
// directory of its own at the best resolution that decodes (trying the
// lower ones in turn when a higher one fails), checked for 64Base rows its
// files do not hold, converted and written row by row together with its
// thumbnail and access copy, and placed with its sidecar, which records
// where the picture came from. Every picture gets a sidecar and a result,
// whatever happens. Several workers call it at once, each for another
// picture.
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
    std::string decoder;        // the filmscan program
    std::string scratch;        // this run's scratch directory
    std::string software;       // this program and the decoder, as the files name them
    double decodertimeout = 0;  // seconds a decode may take per megapixel; 0: no limit
    const RunProvenance* provenance = nullptr;  // for the sidecars; none: not recorded
    DiscDigests* digests = nullptr;             // the disc's files, hashed as they are decoded
    // Whether the bag's manifest can be trusted to keep pictures by; when
    // not, every picture is made again.
    bool trustbag = true;
};

// The time a decode may take: `secondspermegapixel` for every megapixel of
// the picture asked for and one more (0: no limit).
double decodelimit(double secondspermegapixel, const PictureSize& size);

// The decoder's answer for one picture.
struct Decoded {
    DecodedPicture picture;             // open at its first row
    std::vector<std::string> messages;  // the decoder's first and last lines
    std::size_t droppedmessages = 0;    // its lines left out between them
    std::string failure;                // why there is no picture
    bool localfailure = false;          // the picture could not be written here
    std::vector<std::string> command;   // the decoder's command line as run
};

class Archiver {
public:
    explicit Archiver(ArchiveRun run);
    // `index` names the job's own scratch directory.
    JobResult archive(const Job& job, std::size_t index) const;

private:
    // Whether the picture is kept from an earlier run; `retry` tells that
    // its failed sidecar may be replaced.
    bool keptfrombefore(const Job& job, JobResult& result, bool& retry) const;
    JobResult archivepicture(const Job& job, std::size_t index) const;
    Plan plan(const Job& job, const std::string& scratch, std::vector<std::string>& local) const;
    Decoded decode(const Attempt& attempt, const std::string& local,
                   const std::string& scratch) const;
    // Converts and writes the picture file row by row, its thumbnail and
    // access copy from the same rows, and places them, recorded in the
    // sidecar; the failure, empty when they are in place. An interruption
    // stops it before the picture file is placed.
    std::string writepicture(const Job& job, const std::string& resolution, Decoded& decoded,
                             nlohmann::json& sidecar, const std::string& scratch,
                             bool replace) const;
    // Where the picture came from, added to the sidecar once the picture
    // file is written (so that it is never embedded in it): the disc files
    // of the decode that gave the picture (or of the last one tried), its
    // command line with the pack's path on the disc for the local one, and
    // the events of the picture.
    void recordprovenance(const Job& job, const Attempt* taken, const Decoded& decoded,
                          std::vector<ProvenanceEvent> events, nlohmann::json& sidecar) const;
    // Places the sidecar; the failure, empty when it is in place.
    std::string placesidecar(const std::string& name, const nlohmann::json& sidecar,
                             const std::string& scratch, bool replace) const;

    ArchiveRun run_;
    const ColourTable table_;
};

}  // namespace filmarchive
