// The settings of a run that shape the files of its bag, their bytes and
// their names, as every sidecar records them, and the names of a picture's
// files they give.
#pragma once

#include "access.h"
#include "colour.h"
#include "header.h"
#include "imagefile.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace filmarchive {

// What shapes the files of the bag, their bytes and their names; every
// sidecar records it. A picture made with other settings is made again, and
// a bag made with other settings is refused unless --force makes it again.
struct Settings {
    ColourOptions colour;
    Format format = Format::Png;
    std::optional<Compression> compression;  // empty: the format's default
    Resolution limit = Resolution::SixtyFourBase;
    bool limitgiven = false;
    std::string prefix;   // before every file name of a picture (--prefix)
    bool access = false;  // access copies (--access jpeg[:QUALITY])
    int accessquality = defaultquality;
    int accesssize = 0;  // their long edge; 0: the picture's size
    // The algorithms of the bag's manifests, a payload and a tag manifest
    // each (--manifest); sha256 always among them, the others in the order
    // of manifestalgorithms.
    std::vector<std::string> manifests = {"sha256"};
    // Embedded in every picture: who took the pictures, who holds the
    // rights, and when they were taken (parsedatetaken's form).
    std::vector<std::string> creators;
    std::string rights;
    std::string datetaken;
};

// The algorithms --manifest takes, as RFC 8493 names them.
extern const char* const manifestalgorithms[4];
// The list --manifest gives ("sha512,md5"): sha256 added, each algorithm
// once, in the order of manifestalgorithms; false for a name not among them.
bool parsemanifests(const std::string& list, std::vector<std::string>& algorithms);

// The compression in force: the one given, else the format's default.
Compression compressionof(const Settings& settings);
// The settings as a sidecar records them: the prefix, the access copies,
// the creators, the rights and the date taken only when given, so that the
// sidecars of a run without them name only the others.
nlohmann::json settingsrecord(const Settings& settings);
// The picture file of a picture: "IMG0001.png"; and its sidecar,
// "IMG0001.json". Both begin with the prefix.
std::string picturefile(const std::string& name, const Settings& settings);
std::string sidecarfile(const std::string& name, const Settings& settings);

// The access copies asked for, if any.
std::optional<AccessOptions> accessoptions(const Settings& settings);

// Why a --prefix cannot be used, empty when it can: 1 to 64 letters, digits,
// "-", "_" and ".", not starting with "-" or ".".
std::string prefixproblem(const std::string& prefix);

}  // namespace filmarchive
