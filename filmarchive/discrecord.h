// The disc as a whole, read once before its pictures: every file of its
// Photo CD part with its size and SHA-256 (the pictures' provenance names
// them), each copied into the bag under data/source/ when the originals are
// to be kept, and disc.json, the bag's record of the disc: its label, every
// file with size and SHA-256, and the ISO image's own SHA-256.
//
// disc.json is a tag file at the bag's top level, beside bag-info.txt: it
// describes where the payload came from, tagmanifest-sha256.txt checks it,
// and no picture's name can take its place (a pack named DISC.PCD has its
// sidecar at data/DISC.json).
#pragma once

#include "disc.h"
#include "payload.h"
#include "provenance.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace filmarchive {

struct DiscRecord {
    std::map<std::string, SourceFile> files;  // by path on the disc
    std::optional<SourceFile> image;          // the ISO image itself
    bool kept = false;                        // every readable file is under data/source/
    std::vector<std::string> problems;        // files that could not be read or kept
};

// Where the copy of a disc file lies in the bag: "data/source/" and its path
// on the disc as UTF-8 ("data/source/PHOTO_CD/IMAGES/IMG0001.PCD"), so that
// data/source/ is itself a disc directory filmarchive and filmscan read.
std::string sourcecopypath(const DiscFile& file);

// Reads every file of the disc once, hashing it; with `keep`, copies each
// through `scratch` into the bag (a copy that cannot be placed is a problem,
// the run goes on).
DiscRecord readdisc(const Disc& disc, bool keep, Payload& payload, const std::string& scratch);

// disc.json's text (sorted keys, files in path order, no times: the same
// disc always gives the same text).
std::string discjson(const Disc& disc, const DiscRecord& record);

}  // namespace filmarchive
