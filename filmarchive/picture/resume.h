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
    // The earlier run recorded the picture as failed, in a sidecar still as
    // it wrote it: this run tries again and may replace that sidecar.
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

// A picture is kept when its sidecar and its picture file are both listed in
// the manifest and still have the digests listed there, and the sidecar
// (`previous`, null when it is not JSON) records the same settings and a
// picture that did not fail. It is retried when its listed, unchanged
// sidecar records a failure.
ResumeDecision decideresume(const Manifest& manifest, const std::string& sidecarpath,
                            const std::string& picturepath, const nlohmann::json& previous,
                            const nlohmann::json& settings, const PayloadDigest& digest);

// Whether a decode's message or recorded reason tells of a failure to write
// here (the decoder's "Error while writing.", or a full disk, a failing
// disk or a quota as this program words them) rather than of the disc: no
// reason to fall back to a lower resolution, and a picture that fell back
// for it is made again.
bool localwritefailure(const std::string& text);

}  // namespace filmarchive
