// The bag's manifests: "<digest>  <path>" lines in the form sha256sum checks,
// paths percent-encoded where RFC 8493 asks, every path read from one kept
// inside the bag; and the manifests of other algorithms a bag may hold.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace filmarchive {

// The payload's folder in the bag, and the payload manifest this program writes.
constexpr const char* payloaddirectory = "data";
constexpr const char* sha256manifest = "manifest-sha256.txt";

// Payload path ("data/IMG0001.png", as the file system names it) -> hex digest.
using Manifest = std::map<std::string, std::string>;

// A path as a manifest line holds it: "%", CR and LF become %25, %0D and %0A
// (RFC 8493, 2.1.3); every other byte is kept. Reading decodes every %XX.
std::string encodemanifestpath(std::string_view path);
std::string decodemanifestpath(std::string_view text);

// Reads "<digest> <path>" lines (one or more spaces or tabs between, any
// line end RFC 8493 allows, a byte-order mark at the start ignored). Lines
// that cannot be read are skipped; the problems tell of them, one a line.
Manifest parsemanifest(std::string_view text, std::vector<std::string>& problems);
// The same from a file, read as a file from outside (readboundedfile); a
// missing file gives an empty manifest, a refused one an empty manifest and
// the problem "cannot be read: REASON". The first form ignores the problems.
Manifest readmanifest(const std::string& path);
Manifest readmanifest(const std::string& path, std::vector<std::string>& problems);

// The manifest's text, sorted by path, paths encoded.
std::string manifesttext(const Manifest& manifest);

// Whether a path read from a manifest stays inside the bag: relative, no
// empty, "." or ".." component, no zero byte; payload paths below data/.
bool insidebag(const std::string& path, bool payload);

// Writes the manifest `file` of the bag at `root` for `paths`, each digested
// by `algorithm`; false with a message when a file cannot be digested or the
// manifest cannot be written.
bool writemanifest(const std::string& root, const std::string& file, const std::string& algorithm,
                   const std::vector<std::string>& paths, std::string& message);

// A manifest of the bag: "manifest-md5.txt", "tagmanifest-sha1.txt" ...
struct OtherManifest {
    std::string file;
    std::string algorithm;  // "md5"
    bool tag = false;       // a tag manifest
    bool computable = false;
};

// "manifest-md5.txt" -> {"md5", false}; "tagmanifest-sha1.txt" -> {"sha1",
// true}; false for names of other files.
bool manifestkind(const std::string& name, std::string& algorithm, bool& tag);

// The bag's manifests of both kinds and every algorithm, by file name.
std::vector<OtherManifest> bagmanifests(const std::string& root);

// Those of them other than the two this program writes, left by another
// tool.
std::vector<OtherManifest> othermanifests(const std::string& root);

// Why the bag at `root` cannot be kept matching those manifests: the first
// whose algorithm cannot be computed ("DIR/manifest-md6.txt: cannot compute
// md6 checksums to keep it matching the bag"); empty when there is none.
std::string uncomputablemanifest(const std::string& root, const std::vector<OtherManifest>& others);

}  // namespace filmarchive
