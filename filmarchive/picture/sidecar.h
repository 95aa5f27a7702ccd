// A picture's sidecar, the JSON file beside it in the bag: its source, the
// settings, the header fields, the resolution its pack claims and the one
// written (with why, when lower), the decoder's arguments, messages (and the
// count of those left out) and trials, the picture file written or why none
// was; and the text embedded into the picture file, taken from it. Every
// text in it is UTF-8.
#pragma once

#include "rawimage.h"

#include "colour.h"
#include "imagefile.h"
#include "jsonmember.h"
#include "plan.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>
#include <vector>

namespace filmarchive {

// A sidecar with the source (`sourcefile` as UTF-8, with its format), the
// settings and the plan; no file and no resolution yet.
nlohmann::json newsidecar(const std::string& name, const std::string& disc,
                          const std::string& sourcefile, const nlohmann::json& settings,
                          const Plan& plan);

// One decode tried: its resolution and what became of it ("clean",
// "repaired", "failed", or "not clean" above the claim) with the reason.
struct Trial {
    std::string resolution;
    std::string result;
    std::string reason;
};

// The decoder's run that gave the picture (or the last one tried): its
// arguments, the messages it gave (its first and last lines) and the count
// of those left out between them; and every decode tried, in order.
void recorddecoder(nlohmann::json& sidecar, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& messages, std::size_t droppedmessages,
                   const std::vector<Trial>& trials);

// A resolution written below the one the pack claims, and why.
void recordfallback(nlohmann::json& sidecar, const std::string& from,
                    const std::vector<std::string>& reasons);

// Sectors of a raw disc image under the picture's files that failed their
// check: each with its number, whether the parity mended it or it was used
// as read, and what was wrong. The picture is then never clean.
void recorddamagedsectors(nlohmann::json& sidecar, const std::vector<DamagedSector>& damaged);
// One such sector as a line: "disc sector 100: EDC mismatch, repaired".
std::string damagedsectortext(const DamagedSector& damaged);

// Rows of a 64Base picture its extension files do not hold: the picture is
// incomplete, whatever the decoder said.
void recordmissingrows(nlohmann::json& sidecar, const std::vector<std::string>& missing);

// The picture written: its file, resolution, size and colour encoding;
// incomplete when rows are missing, else clean when the decoder said
// nothing, else repaired.
void recordpicture(nlohmann::json& sidecar, const std::string& file, const std::string& resolution,
                   int width, int height, const ColourOptions& colour, bool repaired);

// No picture: the reason.
void recordfailure(nlohmann::json& sidecar, const std::string& failure);

// The formats of the picture's files in the bag (bag-relative paths, the
// sidecar's own among them), each with its MIME type and PRONOM identifier.
void recordformats(nlohmann::json& sidecar, const std::vector<std::string>& paths);

// The sidecar's text as written into the bag.
std::string sidecartext(const nlohmann::json& sidecar);

// The text embedded in the picture file: title, software, scan time,
// scanner, film, photofinisher, the scanner's pixel size, a one-line
// description and the whole sidecar as it stands.
EmbeddedText embeddedtext(const nlohmann::json& sidecar, const std::string& software);

}  // namespace filmarchive
