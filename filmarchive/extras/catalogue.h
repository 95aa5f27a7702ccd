// The disc's index, made at the end of every run (resumed ones too) from
// what the bag holds rather than from the run's results: each picture of the
// disc by its sidecar and the manifest, so that pictures kept from earlier
// runs are listed like this run's. The thumbnails, and the access copies when
// asked, that kept pictures lack are made from their picture files first.
// data/index.csv and data/index.html are replaced on every run.
#pragma once

#include "derived.h"
#include "disc.h"
#include "index.h"
#include "manifest.h"
#include "options.h"
#include "payload.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace filmarchive {

struct CatalogueRun {
    const Settings& settings;
    const Disc& disc;
    Payload& payload;
    const DerivedOptions& derived;
    std::string scratch;
    std::string software;
    std::function<bool()> stopping = [] { return false; };  // the run is interrupted
};

// A picture's record: from its sidecar (null when the bag has none) and the
// manifest, which must list a file for the record to name it. `stem` is the
// picture's file name without extension, prefix included.
IndexRecord indexrecord(const DiscPicture& picture, const std::string& stem,
                        const nlohmann::json& sidecar, const Manifest& manifest);

// Makes the missing thumbnails and access copies and writes the index. The
// derived files that cannot be made are appended to `problems`; false with a
// message when the index cannot be written. Once `stopping` says so it
// stops between pictures and writes no index.
bool writecatalogue(const CatalogueRun& run, std::vector<std::string>& problems,
                    std::string& message);

}  // namespace filmarchive
