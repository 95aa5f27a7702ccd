// What a run adds around the pictures, in two steps the main flow calls.
// Before the pictures: the decoder identified, for the pictures' provenance
// records (the disc's files are hashed by the workers as they decode them).
// After them: the files of the disc no picture used hashed, the disc's files
// copied into data/source/ with --keep-source, the thumbnails and access
// copies kept pictures lack, the index (data/index.csv and data/index.html)
// disc.json and premis.xml. An interrupted run stops between these steps and writes
// neither the index nor disc.json and premis.xml: those of the last run that completed
// stay, listed in the manifests, until a run completes again.
#pragma once

#include "disc.h"
#include "discrecord.h"
#include "options.h"
#include "payload.h"
#include "provenance.h"

#include <functional>
#include <string>

namespace filmarchive {

struct DiscExtras {
    RunProvenance provenance;
    DiscDigests digests;
};

// `decoder`: the filmscan program the run starts.
DiscExtras prepareextras(const std::string& decoder);

// Problems that leave the bag sound (a file of the disc that cannot be read
// or kept, a thumbnail that cannot be made) are printed on standard error;
// false with a message when the index or disc.json cannot be written. Once
// `stopping` says so, nothing more is done (and nothing is wrong).
bool finishextras(const Options& options, const Disc& disc, Payload& payload, DiscExtras& extras,
                  const std::string& software, const std::function<bool()>& stopping,
                  std::string& message);

}  // namespace filmarchive
