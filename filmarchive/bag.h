// The output directory as a BagIt bag: finishing it after a run (its
// manifests, bagit.txt, bag-info.txt and the tag manifests, every other
// manifest it holds kept matching), and what a killed run left in it.
#pragma once

#include "baginfo.h"
#include "manifest.h"

#include <string>
#include <vector>

namespace filmarchive {

// The contents of bagit.txt.
extern const char* const bagdeclaration;

// Removes the temporaries below `root` (its top level and data/) whose
// writer is no longer running (a killed run's); gives the bag-relative
// paths removed. Temporaries of this process and of running ones are kept.
std::vector<std::string> removestalepartials(const std::string& root);

// A run killed between moving a file into data/ and renaming the manifest
// that lists it into place leaves the file there unlisted, and that manifest
// as its temporary. Adds to the manifest of the bag at `root` every entry of
// such a temporary (one of a writer no longer running) whose file is in
// place with the digest the temporary gives; the temporaries themselves are
// left to removestalepartials. Gives the paths added, sorted.
std::vector<std::string> adoptplacements(const std::string& root);

// An entry under data/ other than a folder, bag-relative: a regular file or
// anything else (a link, to a folder too, a FIFO).
struct PayloadEntry {
    std::string path;
    bool regular = false;
};
// Every such entry, in the order of a walk through data/.
std::vector<PayloadEntry> payloadentries(const std::string& root);

// The entries under data/ that the manifest does not list (of any type: a
// FIFO or a link counts), bag-relative, sorted. A run must not start over
// files it did not write, nor finish a bag without them.
std::vector<std::string> unlistedpayload(const std::string& root, const Manifest& manifest);

// Bag-Size: the payload's bytes in decimal units, to a tenth ("151.2 MB",
// "812 bytes").
std::string bagsize(std::uintmax_t bytes);

// Finishes the bag at `root`: the manifest; the bag's other payload
// manifests rewritten for the same files in their algorithms; bagit.txt;
// bag-info.txt, keeping the elements of the file there, setting
// Bagging-Date (today), Payload-Oxum, Bag-Size and Bag-Software-Agent, filling in
// External-Identifier and External-Description where it has none, then
// the `owned` elements (replacebaginfo: a label given twice keeps both
// values); then every tag manifest for all tag files. Fails, changing
// nothing, when a manifest's algorithm cannot be computed.
bool finishbag(const std::string& root, const Manifest& manifest, const std::string& discname,
               const std::string& software, std::string& message, const BagInfo& owned = {});

}  // namespace filmarchive
