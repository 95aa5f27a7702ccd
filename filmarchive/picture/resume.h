// Resuming: whether a picture that an earlier run into the same bag wrote
// can be kept as it is, or, when it failed then, tried again. A pure
// decision over what the manifest lists, the earlier sidecar, the digests of
// the files as they are now and the settings.
#pragma once

#include "manifest.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace filmarchive {

struct ResumeDecision {
    bool keep = false;
    // The picture is made again and its earlier files, this program's, may
    // be replaced: the earlier run recorded a failure, or a file of the
    // picture no longer matches its manifest line, or it was made from other
    // bytes than the disc now holds (a re-ripped pack).
    bool retry = false;
    // How the kept picture was made: repaired (or missing rows), its
    // resolution, the one its pack claimed when a lower one was written, and
    // the decoder's messages and missing rows of a repaired one.
    bool repaired = false;
    bool incomplete = false;
    std::string resolution;
    std::string lowerfrom;
    std::vector<std::string> messages;
};

// The SHA-256 of a payload file as it is now ("" when it cannot be read);
// asked only for the files the decision needs.
using PayloadDigest = std::function<std::string(const std::string& payloadpath)>;
// The SHA-256 of the bytes the disc now holds at a path (UTF-8, as a
// sidecar's provenance names it); "" when the disc has no such file or it
// cannot be read.
using SourceDigest = std::function<std::string(const std::string& discpath)>;

// The files of one picture in the bag.
struct PictureFiles {
    std::string sidecar;               // "data/IMG0001.json"
    std::string picture;               // "data/IMG0001.png"
    std::vector<std::string> derived;  // its thumbnail and access copy
};

// A picture is kept when its sidecar and its picture file are both listed in
// the manifest and still have the digests listed there (as have the derived
// files the manifest lists), and the sidecar (`previous`, null when it is
// not JSON) records the same settings, a picture that did not fail, and
// sources (the pack, and the 64Base files used) that are the bytes the disc
// holds now. Else it is made again, replacing its earlier files (`retry`)
// when the manifest lists its sidecar; and it is not kept at all when
// `trusted` is false (the manifest itself cannot be trusted).
ResumeDecision decideresume(const Manifest& manifest, const PictureFiles& files,
                            const nlohmann::json& previous, const nlohmann::json& settings,
                            const PayloadDigest& digest, const SourceDigest& source,
                            bool trusted = true);

// Whether a decode's message or recorded reason tells of a failure to write
// here (the decoder's "Error while writing.", or a full disk, a failing
// disk or a quota as this program words them) rather than of the disc: no
// reason to fall back to a lower resolution, and a picture that fell back
// for it is made again.
bool localwritefailure(const std::string& text);

}  // namespace filmarchive
