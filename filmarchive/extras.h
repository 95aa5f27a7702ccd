// What a run adds around the pictures, in two steps the main flow calls.
// Before the pictures: the disc read once (every file's size and SHA-256,
// copies under data/source/ with --keep-source) and the decoder identified,
// which the pictures' provenance records name. After them: the thumbnails
// and access copies kept pictures lack, the index (data/index.csv and
// data/index.html) and disc.json.
#pragma once

#include "disc.h"
#include "discrecord.h"
#include "options.h"
#include "payload.h"
#include "provenance.h"

#include <string>

namespace filmarchive {

struct DiscExtras {
    DiscRecord record;
    RunProvenance provenance;
};

DiscExtras prepareextras(const Options& options, const Disc& disc, Payload& payload);

// Problems that leave the bag sound (a file of the disc that cannot be read
// or kept, a thumbnail that cannot be made) are printed on standard error;
// false with a message when the index or disc.json cannot be written.
bool finishextras(const Options& options, const Disc& disc, Payload& payload,
                  const DiscExtras& extras, const std::string& software, std::string& message);

}  // namespace filmarchive
