// Where a picture came from, as its sidecar records it: the disc files it
// was decoded from with their sizes and SHA-256, this program's version, the
// decoder program (its path, size and SHA-256: filmscan has no version
// option), the decoder's whole command line and the time of the conversion.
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

// What every picture of a run shares.
struct RunProvenance {
    std::string version;  // this program's
    SourceFile decoder;
};

// One picture's record.
struct PictureProvenance {
    std::vector<SourceFile> sources;   // the pack, then the 64Base files used
    std::vector<std::string> command;  // the decoder's command line; empty when it did not run
    std::time_t converted = 0;
};

// "2026-03-01T14:05:09+00:00": a time in UTC, its offset written out.
std::string utctime(std::time_t time);

// The sidecar's "provenance" object.
nlohmann::json provenancerecord(const RunProvenance& run, const PictureProvenance& picture);

}  // namespace filmarchive
