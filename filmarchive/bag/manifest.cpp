// Reading and writing manifests, their paths percent-encoded, and finding
// the manifests a bag holds.
#include "manifest.h"

#include "digest.h"
#include "discnames.h"
#include "durablefile.h"
#include "text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

// The algorithm of the manifests this program writes. othermanifests drops every manifest, payload
// or tag, whose algorithm is this one.
constexpr const char* sha256 = "sha256";

}  // namespace

// Escaping "%" itself keeps the encoding reversible. A path holding the literal text "%0A" becomes
// "%250A", which decodes back to "%0A" rather than to a line feed.
std::string encodemanifestpath(std::string_view path)
{
    std::string text;
    for (const char c : path) {
        if (c == '%')
            text += "%25";
        else if (c == '\r')
            text += "%0D";
        else if (c == '\n')
            text += "%0A";
        else
            text += c;
    }
    return text;
}

std::string decodemanifestpath(std::string_view text)
{
    // Gives the value of one hex digit in either case, or -1 for any other character. The caller
    // uses -1 to refuse the escape.
    const auto hexvalue = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" needs two more characters, both hex digits, to be decoded. A trailing "%" or "%4"
        // or "%zz" is copied byte for byte.
        if (text[i] == '%' && i + 2 < text.size() && hexvalue(text[i + 1]) >= 0 &&
            hexvalue(text[i + 2]) >= 0) {
            // For example, "%0A" gives 0*16+10 = 10, a line feed. Adding 2 to i, plus the loop's
            // own step, moves past both digits.
            path += static_cast<char>(hexvalue(text[i + 1]) * 16 + hexvalue(text[i + 2]));
            i += 2;
        } else {
            path += text[i];
        }
    }
    return path;
}

Manifest parsemanifest(std::string_view text, std::vector<std::string>& problems)
{
    Manifest manifest;
    text = withoutbyteordermark(text);
    // The number counts every line from 1, empty ones included, so the line numbers in problems
    // match the file.
    for (int number = 1; !text.empty(); ++number) {
        const std::string_view line = takeline(text);
        if (line.empty())
            continue;
        // For "abc1  data/x", gap is 4 and start is 6. A line opening with a blank gives gap 0. A
        // line with no blank, or only trailing blanks, gives start npos. The digest's length is
        // not checked, only that each of its characters is hex.
        const std::size_t gap = line.find_first_of(" \t");
        const std::size_t start =
            gap == std::string_view::npos ? gap : line.find_first_not_of(" \t", gap);
        const std::string_view digest = line.substr(0, gap);
        if (gap == 0 || start == std::string_view::npos ||
            !std::all_of(digest.begin(), digest.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            problems.push_back("line " + std::to_string(number) + " is not \"checksum path\"");
            continue;
        }
        // Blanks after the path stay part of it. For a repeated path, emplace keeps the first
        // digest, and each later line is only reported.
        const std::string file = decodemanifestpath(line.substr(start));
        if (!manifest.emplace(file, std::string(digest)).second)
            problems.push_back("line " + std::to_string(number) + ": " +
                               std::string(line.substr(start)) + " listed twice");
    }
    return manifest;
}

Manifest readmanifest(const std::string& path, std::vector<std::string>& problems)
{
    std::string text, problem;
    // Only a refusal stops the read. Otherwise the text read, empty for a missing file, is parsed.
    if (readboundedfile(path, largestmanifest, text, problem) == BoundedRead::Refused) {
        problems.push_back("cannot be read: " + problem);
        return {};
    }
    return parsemanifest(text, problems);
}

Manifest readmanifest(const std::string& path)
{
    std::vector<std::string> ignored;
    return readmanifest(path, ignored);
}

std::string manifesttext(const Manifest& manifest)
{
    std::string text;
    // The map iterates in byte order of the decoded paths. Each line gets two spaces, the
    // separator sha256sum writes.
    for (const auto& [path, digest] : manifest)
        text += digest + "  " + encodemanifestpath(path) + "\n";
    return text;
}

bool insidebag(const std::string& path, bool payload)
{
    if (path.find('\0') != std::string::npos)
        return false;
    const std::vector<std::string> components = splitpath(path);
    // A payload path needs a component below data/, so "data" alone is refused.
    if (payload && (components.size() < 2 || components.front() != payloaddirectory))
        return false;
    return std::none_of(components.begin(), components.end(), [](const std::string& component) {
        return component.empty() || component == "." || component == "..";
    });
}

bool writemanifest(const std::string& root, const std::string& file, const std::string& algorithm,
                   const std::vector<std::string>& paths, std::string& message)
{
    Manifest manifest;
    for (const std::string& path : paths) {
        std::string reason;
        // digestfile gives an empty digest and a reason on failure. The first such path stops the
        // loop, and no manifest is written.
        manifest[path] = digestfile((fs::path(root) / path).string(), algorithm, reason);
        if (manifest[path].empty()) {
            message = path + ": " + reason;
            return false;
        }
    }
    if (!writeatomically((fs::path(root) / file).string(), manifesttext(manifest))) {
        message = "cannot write " + (fs::path(root) / file).string();
        return false;
    }
    return true;
}

bool manifestkind(const std::string& name, std::string& algorithm, bool& tag)
{
    for (const bool tagged : {false, true}) {
        const std::string prefix = tagged ? "tagmanifest-" : "manifest-";
        // Requiring more than the prefix plus ".txt" keeps the algorithm non-empty. For
        // "manifest-md5.txt" (16 bytes, prefix 9), substr(9, 3) gives "md5". "manifest-.txt" is
        // refused.
        if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".txt")) {
            algorithm = name.substr(prefix.size(), name.size() - prefix.size() - 4);
            tag = tagged;
            return true;
        }
    }
    return false;
}

std::vector<OtherManifest> bagmanifests(const std::string& root)
{
    std::vector<OtherManifest> manifests;
    std::error_code error;
    // With the error-code overload, a root that cannot be opened gives an empty list instead of an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
        OtherManifest manifest;
        manifest.file = entry.path().filename().string();
        if (!entry.is_regular_file(error) ||
            !manifestkind(manifest.file, manifest.algorithm, manifest.tag))
            continue;
        manifest.computable = digestknown(manifest.algorithm);
        manifests.push_back(manifest);
    }
    // Directory order is unspecified, so sorting by file name makes the result, and the first
    // manifest uncomputablemanifest reports, repeatable.
    std::sort(manifests.begin(), manifests.end(),
              [](const OtherManifest& a, const OtherManifest& b) { return a.file < b.file; });
    return manifests;
}

std::vector<OtherManifest> othermanifests(const std::string& root)
{
    std::vector<OtherManifest> manifests = bagmanifests(root);
    // Both manifest-sha256.txt and tagmanifest-sha256.txt are removed here.
    std::erase_if(manifests, [](const OtherManifest& m) { return m.algorithm == sha256; });
    return manifests;
}

std::string uncomputablemanifest(const std::string& root, const std::vector<OtherManifest>& others)
{
    // Only the first uncomputable manifest, in the order given, is named.
    for (const OtherManifest& other : others)
        if (!other.computable)
            return (fs::path(root) / other.file).string() + ": cannot compute " + other.algorithm +
                   " checksums to keep it matching the bag";
    return {};
}

}  // namespace filmarchive
