// The bag's preservation record, premis.xml beside bag-info.txt (a tag file):
// PREMIS 3 XML made from the pictures' sidecars and the manifest. Each file
// of a picture is an object with its SHA-256, size and format (MIME type and
// PRONOM identifier); each step of each picture's way into the bag (read,
// decode, convert, checksum, place) an event with its time, outcome and
// agent; the agents are this program, with the libraries it runs on, and
// the decoder, by its SHA-256.
#pragma once

#include "manifest.h"
#include "provenance.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace filmarchive {

constexpr const char* premisnamespace = "http://www.loc.gov/premis/v3";

// The file's text. `root` is the bag, whose files give their sizes; a
// sidecar that is not this program's adds nothing.
std::string premisxml(const std::vector<nlohmann::json>& sidecars, const Manifest& manifest,
                      const RunProvenance& run, const std::string& root);

}  // namespace filmarchive
