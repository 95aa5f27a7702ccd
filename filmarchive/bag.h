// The output directory as a BagIt bag: payload under data/, SHA-256
// manifests in the form sha256sum checks, and files that appear under their
// final names only when complete.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace filmarchive {

// The contents of bagit.txt.
extern const char* const bagdeclaration;

// Hex SHA-256 of a file's contents; empty when it cannot be read.
std::string sha256file(const std::string& path);

// Bytes as lower-case hexadecimal digits, two a byte, as a manifest writes a checksum.
std::string hexdigits(const unsigned char* bytes, unsigned size);

// Payload path ("data/IMG0001.png") -> hex digest.
using Manifest = std::map<std::string, std::string>;

// Reads "<digest>  <path>" lines; a missing file gives an empty manifest.
Manifest readmanifest(const std::string& path);

// Writes `contents` to path through a temporary name in the same directory.
bool writeatomically(const std::string& path, const std::string& contents);

// The manifest's text, sorted by path.
std::string manifesttext(const Manifest& manifest);

// Finishes the bag at `root`: the manifest, bagit.txt, bag-info.txt
// (Bagging-Date today, Payload-Oxum of the manifest's files, the source disc's
// name) and the tag manifest.
bool finishbag(const std::string& root, const Manifest& manifest, const std::string& discname,
               const std::string& software, std::string& message);

// Checks a bag: its declaration, every manifest and tag manifest line, the
// Payload-Oxum, and that every payload file is listed. Problems are appended
// one a line; true when there are none.
bool verifybag(const std::string& root, std::vector<std::string>& problems);

}  // namespace filmarchive
