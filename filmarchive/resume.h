// Resuming: whether a picture that an earlier run into the same bag wrote
// can be kept as it is. A pure decision over what the manifest lists, the
// earlier sidecar, the digests of the files as they are now and the settings.
#pragma once

#include "bag.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace filmarchive {

struct ResumeDecision {
    bool keep = false;
    bool repaired = false;              // how the kept picture was made
    std::vector<std::string> messages;  // the decoder's messages of a repaired one
};

// The SHA-256 of a payload file as it is now ("" when it cannot be read);
// asked only for the files the decision needs.
using PayloadDigest = std::function<std::string(const std::string& payloadpath)>;

// A picture is kept when its sidecar and its picture file are both listed in
// the manifest and still have the digests listed there, and the sidecar
// (`previous`, null when it is not JSON) records the same settings and a
// picture that did not fail.
ResumeDecision decideresume(const Manifest& manifest, const std::string& sidecarpath,
                            const std::string& picturepath, const nlohmann::json& previous,
                            const nlohmann::json& settings, const PayloadDigest& digest);

}  // namespace filmarchive
