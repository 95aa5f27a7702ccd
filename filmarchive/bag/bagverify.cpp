// --verify: the bag's declaration, its manifests line by line against the
// files, every payload file listed in every payload manifest, Payload-Oxum.
#include "bagverify.h"

#include "bag.h"
#include "baginfo.h"
#include "digest.h"
#include "durablefile.h"
#include "manifest.h"
#include "text.h"

#include <filesystem>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// Checks every line of a manifest against the files; gives the paths it lists.
std::set<std::string> checkmanifest(const std::string& root, const OtherManifest& manifest,
                                    std::vector<std::string>& problems)
{
    std::set<std::string> listed;
    if (!manifest.computable) {
        problems.push_back(manifest.file + ": cannot check " + manifest.algorithm + " checksums");
        return listed;
    }
    std::vector<std::string> lineproblems;
    const Manifest lines = readmanifest((fs::path(root) / manifest.file).string(), lineproblems);
    for (const std::string& problem : lineproblems)
        problems.push_back(manifest.file + ": " + problem);
    for (const auto& [path, digest] : lines) {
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

bool verifybag(const std::string& root, std::vector<std::string>& problems)
{
    const fs::path base(root);
    if (readwholefile((base / "bagit.txt").string()).rfind("BagIt-Version: ", 0) != 0)
        problems.push_back("bagit.txt: missing or not a bag declaration");
    struct Listed {
        std::string file;
        std::set<std::string> paths;
    };
    std::vector<Listed> payloadlists;
    bool tagmanifest = false;
    for (const OtherManifest& manifest : bagmanifests(root)) {
        std::set<std::string> listed = checkmanifest(root, manifest, problems);
        if (manifest.tag)
            tagmanifest = tagmanifest || !listed.empty();
        else
            payloadlists.push_back({manifest.file, std::move(listed)});
    }
    if (payloadlists.empty())
        problems.push_back("manifest-sha256.txt: missing");
    if (!tagmanifest)
        problems.push_back("tagmanifest-sha256.txt: missing or empty");

    // Every payload file in every payload manifest, and nothing else there.
    for (const PayloadEntry& entry : payloadentries(root)) {
        if (!entry.regular) {
            problems.push_back(entry.path + ": not a regular file");
            continue;
        }
        for (const Listed& listed : payloadlists)
            if (!listed.paths.contains(entry.path))
                problems.push_back(entry.path + ": not in the manifest" +
                                   (payloadlists.size() > 1 ? " " + listed.file : ""));
    }

    std::istringstream info(readwholefile((base / "bag-info.txt").string()));
    std::string line;
    bool oxumfound = false;
    while (std::getline(info, line))
        if (line.rfind("Payload-Oxum: ", 0) == 0) {
            oxumfound = true;
            const std::vector<std::string> paths =
                payloadlists.empty() ? std::vector<std::string>()
                                     : std::vector<std::string>(payloadlists.front().paths.begin(),
                                                                payloadlists.front().paths.end());
            if (line.substr(14) != payloadoxum(root, paths))
                problems.push_back("bag-info.txt: Payload-Oxum does not match the payload");
        }
    if (!oxumfound)
        problems.push_back("bag-info.txt: no Payload-Oxum");
    return problems.empty();
}

}  // namespace filmarchive
