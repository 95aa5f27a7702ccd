// Where a picture came from, as its sidecar records it: the disc files it
// was decoded from with their sizes and SHA-256, this program's version and
// its libraries', the decoder program (its name, size and SHA-256: filmscan
// has no version option), the decoder's command line with the pack's path on
// the disc, the time of the conversion and the events of the picture's way
// into the bag. No local path is recorded: neither the scratch directory's
// nor where the disc or the decoder were.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace filmarchive {

// A file by its path, size and hex SHA-256; the digest is empty, and the
// problem says why, when it could not be read.
struct SourceFile {
    std::string path;  // UTF-8: a path on the disc, or a program
    std::uintmax_t size = 0;
    std::string sha256;
    std::string problem;
};
nlohmann::json sourcerecord(const SourceFile& file);  // {"path", "size", "sha256"} or the problem

// The decoder program as found: `program` holds a "/" or is looked for on
// PATH the way the children are started. Hashed once per run.
SourceFile identifyprogram(const std::string& program);

// A library this program uses and the version of it running ("libspng",
// "0.7.3").
struct LibraryVersion {
    std::string name;
    std::string version;
};
// libspng, libtiff, libjpeg-turbo, Little CMS, libarchive and OpenSSL, as
// they tell their versions.
std::vector<LibraryVersion> libraryversions();

// What every picture of a run shares.
struct RunProvenance {
    std::string version;  // this program's
    SourceFile decoder;   // recorded by its file name only
    std::vector<LibraryVersion> libraries;
};

// A step of a picture's way into the bag: "read" (its files from the disc),
// "decode" (by the decoder), "convert" (to RGB, into the picture file),
// "checksum" (its SHA-256, taken as it is written) or "place" (moved into
// the bag), with when it ended, how ("success" or "failure"), who did it and
// a word on what.
struct ProvenanceEvent {
    std::string type;
    std::time_t time = 0;
    bool success = true;
    std::string agent;  // "filmarchive", "filmscan"
    std::string detail;
};

// One picture's record.
struct PictureProvenance {
    std::vector<SourceFile> sources;   // the pack, then the 64Base files used
    std::vector<std::string> command;  // the decoder's command line as recorded (no local paths);
                                       // empty when it did not run
    std::time_t converted = 0;
    std::vector<ProvenanceEvent> events;
};

// "2026-03-01T14:05:09+00:00": a time in UTC, its offset written out.
std::string utctime(std::time_t time);

// The sidecar's "provenance" object.
nlohmann::json provenancerecord(const RunProvenance& run, const PictureProvenance& picture);

}  // namespace filmarchive
