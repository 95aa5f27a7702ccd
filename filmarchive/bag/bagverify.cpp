// --verify: the bag's declaration, its manifests line by line against the
// files, every payload file listed in every payload manifest, Payload-Oxum.
#include "bagverify.h"

#include "bag.h"
#include "baginfo.h"
#include "digest.h"
#include "durablefile.h"
#include "manifest.h"
#include "text.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// Checks every line of a manifest against the files; gives the paths it lists.
std::set<std::string> checkmanifest(const std::string& root, const OtherManifest& manifest,
                                    std::vector<std::string>& problems)
{
    // The paths that pass the inside-bag check, matching or not. A file whose checksum differs
    // still counts as listed, so it is reported only once.
    std::set<std::string> listed;
    // If a payload manifest's algorithm cannot be computed, this returns an empty set. verifybag
    // then reports every payload file as not in that manifest.
    if (!manifest.computable) {
        problems.push_back(manifest.file + ": cannot check " + manifest.algorithm + " checksums");
        return listed;
    }
    std::vector<std::string> lineproblems;
    const Manifest lines = readmanifest((fs::path(root) / manifest.file).string(), lineproblems);
    for (const std::string& problem : lineproblems)
        problems.push_back(manifest.file + ": " + problem);
    for (const auto& [path, digest] : lines) {
        // The second argument is true for a payload manifest, whose messages speak of the payload
        // directory. A tag manifest's paths need only stay inside the bag.
        if (!insidebag(path, !manifest.tag)) {
            problems.push_back(manifest.file + ": " + encodemanifestpath(path) +
                               (manifest.tag ? ": a path outside the bag"
                                             : ": a path outside the payload directory"));
            continue;
        }
        listed.insert(path);
        std::string reason;
        const std::string actual =
            digestfile((fs::path(root) / path).string(), manifest.algorithm, reason);
        // An empty result means the file could not be digested, and `reason` tells why. The
        // manifest's digest is lowercased before comparing, so uppercase hex in a manifest
        // matches.
        if (actual.empty())
            problems.push_back(path + ": " + reason);
        else if (actual != asciilower(digest))
            problems.push_back(
                path + ": checksum differs" +
                (manifest.algorithm == "sha256" ? "" : " (" + manifest.algorithm + ")"));
    }
    return listed;
}

}  // namespace

// Collects every problem instead of stopping at the first. Only a missing or linked data/ folder
// or a refused bag-info.txt ends the check early.
bool verifybag(const std::string& root, std::vector<std::string>& problems)
{
    const fs::path base(root);
    std::string declaration, problem;
    const BoundedRead declared =
        readboundedfile((base / "bagit.txt").string(), largesttagfile, declaration, problem);
    // A bagit.txt that is not refused but yields no text fails the prefix test, and is reported as
    // missing or not a declaration.
    if (declared == BoundedRead::Refused)
        problems.push_back("bagit.txt: " + problem);
    else if (declaration.starts_with(byteordermark))
        problems.push_back("bagit.txt: begins with a byte-order mark, which a bag declaration "
                           "must not");
    else if (!declaration.starts_with("BagIt-Version: "))
        problems.push_back("bagit.txt: missing or not a bag declaration");
    // The payload is the folder data/ itself: a link would make the bag hold
    // whatever it leads to.
    struct stat payload {};
    // lstat does not follow a link, so a link to a folder is caught. If lstat fails, `payload`
    // stays zeroed and the message says missing.
    if (::lstat((base / payloaddirectory).c_str(), &payload) != 0 || !S_ISDIR(payload.st_mode)) {
        problems.push_back(std::string(payloaddirectory) + ": " +
                           (S_ISLNK(payload.st_mode) ? "a link, not the payload folder"
                                                     : "missing or not a folder"));
        // Without the payload folder nothing further is checked.
        return false;
    }
    struct Listed {
        std::string file;
        std::set<std::string> paths;
    };
    std::vector<Listed> payloadlists;
    // Every manifest is checked line by line, but only payload manifests are kept for the coverage
    // check below.
    for (const OtherManifest& manifest : bagmanifests(root)) {
        std::set<std::string> listed = checkmanifest(root, manifest, problems);
        if (!manifest.tag)
            payloadlists.push_back({manifest.file, std::move(listed)});
    }
    // A tag manifest is optional (RFC 8493, 2.2.1); those there are checked.
    if (payloadlists.empty())
        problems.push_back("manifest-sha256.txt: missing");

    // Every payload file in every payload manifest, and nothing else there.
    for (const PayloadEntry& entry : payloadentries(root)) {
        // Non-regular entries are reported once and not looked up in any manifest.
        if (!entry.regular) {
            problems.push_back(entry.path + ": not a regular file");
            continue;
        }
        // Each payload manifest is checked on its own. The manifest is named only when there are
        // several, e.g. "data/a.mov: not in the manifest manifest-md5.txt".
        for (const Listed& listed : payloadlists)
            if (!listed.paths.contains(entry.path))
                problems.push_back(entry.path + ": not in the manifest" +
                                   (payloadlists.size() > 1 ? " " + listed.file : ""));
    }

    std::string infotext;
    // Only a refused read stops here. Otherwise whatever text was read, perhaps none, is parsed,
    // and a bag-info.txt without text gives "no Payload-Oxum".
    if (readboundedfile((base / "bag-info.txt").string(), largesttagfile, infotext, problem) ==
        BoundedRead::Refused) {
        problems.push_back("bag-info.txt: " + problem);
        return false;
    }
    const BagInfo info = parsebaginfo(infotext);
    const std::string oxum = baginfovalue(info, "Payload-Oxum");
    if (oxum.empty()) {
        problems.push_back("bag-info.txt: no Payload-Oxum");
    } else {
        // The oxum is computed over the paths listed by the first payload manifest, not over the
        // walk of data/. With no payload manifest there are no paths, giving "0.0".
        const std::vector<std::string> paths =
            payloadlists.empty() ? std::vector<std::string>()
                                 : std::vector<std::string>(payloadlists.front().paths.begin(),
                                                            payloadlists.front().paths.end());
        if (oxum != payloadoxum(root, paths))
            problems.push_back("bag-info.txt: Payload-Oxum does not match the payload");
    }
    // This looks at the whole vector, so problems the caller put there before the call also make
    // this false.
    return problems.empty();
}

}  // namespace filmarchive
