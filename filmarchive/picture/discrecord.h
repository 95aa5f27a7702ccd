// The disc's files as the bag records them: each file's size and SHA-256,
// taken as the pictures are decoded (each worker hashes the files of its
// picture, so that the disc is read in parallel and no pass over it holds up
// the pictures) and, after the pictures, for the files no picture used; the
// files copied into the bag under data/source/ when the originals are to be
// kept; and disc.json, the bag's record of the disc: its label, every file
// with size and SHA-256, and the ISO image's own SHA-256 (for a raw image:
// each of its files, its tracks and the count of sectors checked, repaired
// and unreadable).
//
// disc.json is a tag file at the bag's top level, beside bag-info.txt: it
// describes where the payload came from, tagmanifest-sha256.txt checks it,
// and no picture's name can take its place (a pack named DISC.PCD has its
// sidecar at data/DISC.json).
#pragma once

#include "disc.h"
#include "payload.h"
#include "provenance.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace filmarchive {

// The records of the disc's files read so far. Safe to use from every worker.
class DiscDigests {
public:
    // The records of these files (paths on the disc), in their order; the
    // files not read yet are read now.
    std::vector<SourceFile> of(const Disc& disc, const std::vector<std::string>& files);
    // Records read elsewhere (with the copies made of them).
    void add(const std::map<std::string, SourceFile>& files);
    std::map<std::string, SourceFile> all() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, SourceFile> files_;  // by path on the disc
};

// The SHA-256 of the disc's file at `text`, a path as the records give it
// (UTF-8), read through `digests`; "" when the disc holds no such file or
// it cannot be read.
std::string recordeddigest(const Disc& disc, DiscDigests& digests, const std::string& text);

struct DiscRecord {
    std::map<std::string, SourceFile> files;  // by path on the disc
    std::optional<SourceFile> image;          // the ISO image itself
    std::vector<SourceFile> imagefiles;       // a raw image's sheet and data files
    bool kept = false;                        // every readable file is under data/source/
    std::vector<std::string> problems;        // files that could not be read or kept
};

// Where the copy of a disc file lies in the bag: "data/source/" and its path
// on the disc as UTF-8 ("data/source/PHOTO_CD/IMAGES/IMG0001.PCD"), so that
// data/source/ is itself a disc directory filmarchive and filmscan read.
std::string sourcecopypath(const DiscFile& file);

// The record of the whole disc: the files `digests` lacks are read, and with
// `keep` every file is read once more and copied through `scratch` into the
// bag (a copy that cannot be placed is a problem; the run goes on). An
// image is hashed whole. Once `stopping` says so no more is read (the
// record is then not to be written).
DiscRecord readdisc(const Disc& disc, DiscDigests& digests, bool keep, Payload& payload,
                    const std::string& scratch, const std::function<bool()>& stopping);

// disc.json's text (sorted keys, files in path order, no times: the same
// disc always gives the same text).
std::string discjson(const Disc& disc, const DiscRecord& record);

}  // namespace filmarchive
