// The output directory as a BagIt bag: payload under data/, manifests in the
// form sha256sum checks (paths percent-encoded where RFC 8493 asks), and
// files that appear under their final names only when complete and on disk.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace filmarchive {

// The contents of bagit.txt.
extern const char* const bagdeclaration;

// Hex SHA-256 of a regular file's contents; empty when it cannot be read or
// is not a regular file (a FIFO or a device is never opened for reading).
std::string sha256file(const std::string& path);

// Bytes as lower-case hexadecimal digits, two a byte, as a manifest writes a checksum.
std::string hexdigits(const unsigned char* bytes, unsigned size);

// Payload path ("data/IMG0001.png", as the file system names it) -> hex digest.
using Manifest = std::map<std::string, std::string>;

// A path as a manifest line holds it: "%", CR and LF become %25, %0D and %0A
// (RFC 8493, 2.1.3); every other byte is kept. Reading decodes every %XX.
std::string encodemanifestpath(std::string_view path);
std::string decodemanifestpath(std::string_view text);

// Reads "<digest> <path>" lines (one or more spaces or tabs between); a
// missing file gives an empty manifest. Lines that cannot be read are
// skipped; the second form tells of them, one problem a line.
Manifest readmanifest(const std::string& path);
Manifest readmanifest(const std::string& path, std::vector<std::string>& problems);

// The manifest's text, sorted by path, paths encoded.
std::string manifesttext(const Manifest& manifest);

// Writes `contents` to path through a temporary "<path>.partial-<pid>" in the
// same directory: the data is flushed to the disk before the rename and the
// directory after it, so that a crash leaves the old file or the new one.
bool writeatomically(const std::string& path, const std::string& contents);

// The same in two steps, for a file that must change together with another
// one: the constructor writes the temporary and flushes it to the disk,
// commit() renames it into place and flushes the directory. What the caller
// does between them (renaming the other file) is then separated from the
// rename by no slow write. A temporary never committed is removed.
class PendingFile {
public:
    PendingFile(std::string path, const std::string& contents);
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();
    bool ready() const { return ready_; }  // the temporary is written
    bool commit();

private:
    std::string path_;
    std::string temporary_;
    bool ready_ = false;
};

// Flushes a file's contents to the disk, as before a rename puts it in
// place; false when it cannot be opened or flushed.
bool flushfile(const std::string& path);
// Flushes a directory to the disk, as after a rename into it.
bool flushdirectory(const std::string& path);

// The process number in the name of a temporary that writeatomically
// makes ("manifest-sha256.txt.partial-4711" -> 4711), 0 for other names.
pid_t partialwriter(std::string_view name);

// Whether the name is a temporary's whose writer is no longer running (a
// killed run's).
bool stalepartial(std::string_view name);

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

// The entries under data/ that the manifest does not list (of any type: a
// FIFO or a link counts), bag-relative, sorted. A run must not start over
// files it did not write, nor finish a bag without them.
std::vector<std::string> unlistedpayload(const std::string& root, const Manifest& manifest);

// bag-info.txt as its elements in order: a label and its value (a value
// continued on further lines keeps its line breaks and indentation).
struct BagInfoElement {
    std::string label;
    std::string value;
};
using BagInfo = std::vector<BagInfoElement>;
BagInfo parsebaginfo(std::string_view text);
std::string baginfotext(const BagInfo& info);
// Gives `label` (matched in any letter case) this one value: the first
// element of that label is changed, others of it removed, or it is added.
void setbaginfo(BagInfo& info, const std::string& label, const std::string& value);
// Gives every label of `given` (matched in any letter case) the values it
// has there, in their order: they take the place of the first element of
// that label, the others of it are removed; a new label is added at the end.
void replacebaginfo(BagInfo& info, const BagInfo& given);

// A manifest of the bag other than the two this program writes, left by
// another tool: "manifest-md5.txt", "tagmanifest-sha1.txt" ...
struct OtherManifest {
    std::string file;
    std::string algorithm;  // "md5"
    bool tag = false;       // a tag manifest
    bool computable = false;
};
std::vector<OtherManifest> othermanifests(const std::string& root);

// Finishes the bag at `root`: the manifest; the bag's other payload
// manifests rewritten for the same files in their algorithms; bagit.txt;
// bag-info.txt, keeping the elements of the file there and setting
// Bagging-Date (today), Payload-Oxum, External-Identifier,
// External-Description, Bag-Software-Agent, then the `owned` elements
// (replacebaginfo: a label given twice keeps both values); then
// every tag manifest for all tag files. Fails, changing nothing, when a
// manifest's algorithm cannot be computed.
bool finishbag(const std::string& root, const Manifest& manifest, const std::string& discname,
               const std::string& software, std::string& message, const BagInfo& owned = {});

// Checks a bag: its declaration, every line of every manifest and tag
// manifest (their paths inside the bag, their files regular and matching),
// the Payload-Oxum, and that every payload manifest lists every payload
// file. Problems are appended one a line; true when there are none.
bool verifybag(const std::string& root, std::vector<std::string>& problems);

}  // namespace filmarchive
