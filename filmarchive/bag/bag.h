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

// The hidden file that marks a bag a run is writing into: made before the
// first file is placed, removed once the bag is finished. A bag that has it
// was left by a killed run, whose manifest is newer than its tag manifest;
// in a bag without it the tag manifest vouches for the manifest.
constexpr const char* unfinishedmark = ".filmarchive-unfinished";
bool markunfinished(const std::string& root);
bool markedunfinished(const std::string& root);

// Whether tagmanifest-sha256.txt lists manifest-sha256.txt with the digest
// it has now (or the bag has no manifest yet): then no payload line was
// changed since the bag was finished.
bool manifestvouched(const std::string& root);

// Removes the temporaries at the top of the bag at `root` of the files this
// program writes there (bagit.txt, bag-info.txt, disc.json, the manifests)
// whose writer is no longer running (a killed run's); gives their names.
// Temporaries of this process and of running ones are kept, and nothing in
// data/ is touched: no temporary is ever made there.
std::vector<std::string> removestalepartials(const std::string& root);

// A run killed before it wrote the manifest leaves the files it placed
// since its last checkpoint unlisted, and their lines in the bag's journal
// (the last one perhaps cut short). Adds to the manifest of the bag at
// `root` every placement of that journal (and of a manifest temporary left
// by a writer no longer running) whose file is in place with the digest
// the line gives, then removes the journal; the temporaries themselves are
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
// values); then every tag manifest for all tag files, and the bag is no
// longer marked unfinished. A payload and a tag manifest are written in each
// of `algorithms` too ("sha512", "md5"), made where the bag has none. Fails,
// changing nothing, when a manifest's algorithm cannot be computed or
// bag-info.txt cannot be read as a tag file.
bool finishbag(const std::string& root, const Manifest& manifest, const std::string& discname,
               const std::string& software, std::string& message, const BagInfo& owned = {},
               const std::vector<std::string>& algorithms = {});

}  // namespace filmarchive
