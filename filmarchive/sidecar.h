// A picture's sidecar, the JSON file beside it in the bag: its source, the
// settings, the header fields, the decoder's arguments and messages, the
// picture file written or why none was; and the text embedded into the
// picture file, taken from it.
#pragma once

#include "colour.h"
#include "imagefile.h"
#include "plan.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace filmarchive {

// A sidecar with the source, the settings and the plan; no file yet.
nlohmann::json newsidecar(const std::string& name, const std::string& disc,
                          const std::string& sourcefile, const nlohmann::json& settings,
                          const Plan& plan);

// The decoder's run: its arguments and the messages it gave.
void recorddecoder(nlohmann::json& sidecar, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& messages);

// The picture written: its file, size and colour encoding; clean when the
// decoder said nothing, else repaired.
void recordpicture(nlohmann::json& sidecar, const std::string& file, int width, int height,
                   const ColourOptions& colour, bool repaired);

// No picture: the reason.
void recordfailure(nlohmann::json& sidecar, const std::string& failure);

// The text embedded in the picture file: title, software, scan time,
// scanner, film, photofinisher, the scanner's pixel size, a one-line
// description and the whole sidecar as it stands.
EmbeddedText embeddedtext(const nlohmann::json& sidecar, const std::string& software);

}  // namespace filmarchive
