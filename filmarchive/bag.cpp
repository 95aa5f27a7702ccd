// BagIt bags with SHA-256 manifests, kept consistent with any other
// manifests and bag-info elements a bag already has.
#include "bag.h"

#include "descriptor.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace filmarchive {

// The exact text written as bagit.txt. verifybag only checks that the file it reads back begins
// with "BagIt-Version: ".
const char* const bagdeclaration = "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n";

// Lowercase hex, two characters per byte, high nibble first: the byte 0xA7 gives "a7", so a
// 32-byte SHA-256 digest becomes 64 characters. checkmanifest lowers a manifest's digest before
// comparing it with one made here.
std::string hexdigits(const unsigned char* bytes, unsigned size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

namespace {

// The algorithm name as OpenSSL and manifest file names spell it. checkmanifest leaves it out of a
// mismatch message, and othermanifests drops the manifests named for it.
constexpr const char* sha256 = "sha256";
// A payload path must have this as its first component (insidebag). tagfiles skips it at the top
// level. The walks in removestalepartials, unlistedpayload and verifybag start in it.
constexpr const char* payloaddirectory = "data";
// A temporary is named as its target plus this suffix plus the writer's process id, e.g.
// "bag-info.txt.partial-4121". partialwriter parses the id back out of such a name.
constexpr std::string_view partialsuffix = ".partial-";
// The bag-info elements this program sets on every run.
constexpr const char* ownedlabels[] = {"Bagging-Date", "Payload-Oxum", "External-Identifier",
                                       "External-Description", "Bag-Software-Agent"};

using DigestContext = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// Hex digest of a regular file by an OpenSSL digest; empty, with the reason,
// when the file cannot be read or is anything else (a FIFO would block, a
// device could be endless). The file is looked at before it is opened and
// the open file again, so that nothing but a regular file is ever read.
std::string digestfile(const std::string& path, const EVP_MD* algorithm, std::string& reason)
{
    // lstat judges a symbolic link itself, not its target, so a link even to a regular file is
    // refused as "not a regular file".
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        reason = "missing";
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        reason = "not a regular file";
        return {};
    }
    // O_NOFOLLOW refuses a link swapped in after the lstat, and O_NONBLOCK keeps open from waiting
    // on a FIFO put there in that gap. The fstat on the open descriptor then decides on the very
    // file that will be read.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // A failed open is reported as unreadable. A descriptor to anything but a regular file
        // gets the same wording as the lstat check.
        reason = file.fd < 0 ? "cannot be read" : "not a regular file";
        return {};
    }
    // EVP_MD_CTX_free releases the context on every return, the read-failure one included.
    const DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), algorithm, nullptr);
    // Reads go through a fixed 1 MiB heap buffer (1 << 20 bytes), so memory use does not grow with
    // the file size.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t count = ::read(file.fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than taken as a failure.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            reason = "cannot be read";
            return {};
        }
        // A read of zero bytes is end of file. An empty file still gets the digest of no data,
        // never an empty string, so an empty result always means failure.
        if (count == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    // EVP_MAX_MD_SIZE bounds every OpenSSL digest. size receives the real length, 32 for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    return hexdigits(digest, size);
}

// Payload-Oxum: total bytes "." number of files.
std::string payloadoxum(const std::string& root, const std::vector<std::string>& paths)
{
    // Sizes are summed as std::uintmax_t. A file whose size cannot be read adds no bytes but still
    // counts as a file: files of 100 and 250 bytes give "350.2".
    std::uintmax_t bytes = 0;
    std::error_code error;
    for (const std::string& path : paths) {
        const std::uintmax_t size = fs::file_size(fs::path(root) / path, error);
        if (!error)
            bytes += size;
    }
    return std::to_string(bytes) + "." + std::to_string(paths.size());
}

// Reads the whole file as raw bytes. A missing or unreadable file yields an empty string, which
// parsebaginfo turns into no elements and verifybag's declaration test rejects.
std::string readtext(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lowers ASCII letters only, whatever the locale. Every other byte, UTF-8 included, passes through
// unchanged. Used to compare labels and hex digests without regard to case.
std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Whether a path read from a manifest stays inside the bag: relative, no
// empty, "." or ".." component, no zero byte; payload paths below data/.
bool insidebag(const std::string& path, bool payload)
{
    // Absolute paths and paths holding a NUL byte are refused before splitting, since a NUL would
    // cut the path short in the C file calls.
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos)
        return false;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        // Each pass takes the text up to the next slash. At the last component slash is npos, and
        // substr takes the rest.
        const std::size_t slash = path.find('/', start);
        const std::string component = path.substr(start, slash - start);
        // An empty component catches "a//b", a trailing slash and a leading one, so "data/" is
        // refused.
        if (component.empty() || component == "." || component == "..")
            return false;
        // A payload path needs "data" as its first component and at least one component after it:
        // "data/x.jpg" passes, while "data" alone and "tags/x" fail. Tag paths have no such rule.
        if (first && payload && (component != payloaddirectory || slash == std::string::npos))
            return false;
        first = false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

// "manifest-md5.txt" -> {"md5", false}; "tagmanifest-sha1.txt" -> {"sha1", true}.
bool manifestname(const std::string& name, std::string& algorithm, bool& tag)
{
    // The plain prefix is tried first. "manifest-" is not a prefix of "tagmanifest-", so a name
    // matches at most one form.
    for (const bool tagged : {false, true}) {
        const std::string prefix = tagged ? "tagmanifest-" : "manifest-";
        // The size test needs at least one character between the prefix and ".txt", so
        // "manifest-.txt" is no manifest name.
        if (name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".txt")) {
            // The algorithm is the text between prefix and ".txt", kept as written:
            // "manifest-SHA1.txt" gives "SHA1".
            algorithm = name.substr(prefix.size(), name.size() - prefix.size() - 4);
            tag = tagged;
            return true;
        }
    }
    return false;
}

// The bag's manifests of both kinds, by file name.
std::vector<OtherManifest> allmanifests(const std::string& root)
{
    std::vector<OtherManifest> manifests;
    std::error_code error;
    // The error code makes an unreadable root yield no entries instead of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
        OtherManifest manifest;
        // Only regular files at the bag's top level with a manifest name count, so a directory
        // named like a manifest is skipped.
        manifest.file = entry.path().filename().string();
        if (!entry.is_regular_file(error) ||
            !manifestname(manifest.file, manifest.algorithm, manifest.tag))
            continue;
        // computable records whether OpenSSL knows the name. A manifest in an unknown algorithm is
        // still returned, so callers can report or refuse it.
        manifest.computable = EVP_get_digestbyname(manifest.algorithm.c_str()) != nullptr;
        manifests.push_back(manifest);
    }
    // Sorting by file name makes checks and rewrites run in the same order whatever order the
    // directory lists its entries in.
    std::sort(manifests.begin(), manifests.end(),
              [](const OtherManifest& a, const OtherManifest& b) { return a.file < b.file; });
    return manifests;
}

// The tag files a tag manifest lists: every regular file outside data/ but
// the tag manifests themselves, hidden files (the scratch directory, locks)
// and temporaries.
std::vector<std::string> tagfiles(const std::string& root)
{
    std::vector<std::string> files;
    std::error_code error;
    // The error code ends the walk at the first failure instead of throwing, so an unreadable
    // directory stops the listing there.
    for (auto walk = fs::recursive_directory_iterator(root, error); !error && walk != fs::end(walk);
         walk.increment(error)) {
        const std::string name = walk->path().filename().string();
        const std::string relative = walk->path().lexically_relative(root).generic_string();
        // Hidden entries at any depth and the top-level data directory are skipped. Disabling
        // pending recursion keeps the walk out of them.
        if (name.starts_with(".") || (walk.depth() == 0 && name == payloaddirectory)) {
            if (walk->is_directory(error))
                walk.disable_recursion_pending();
            continue;
        }
        std::string algorithm;
        bool tag = false;
        // Left out: non-regular files, temporaries carrying a writer id, and top-level tag
        // manifests, since a tag manifest's own digest changes once it is written. Payload
        // manifests are kept and listed.
        if (!walk->is_regular_file(error) || partialwriter(name) != 0 ||
            (walk.depth() == 0 && manifestname(name, algorithm, tag) && tag))
            continue;
        files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Digests every path with the given algorithm and stops at the first file that cannot be digested,
// naming it and the reason in message. The manifest file is replaced only after every digest
// succeeded, so a failure leaves the old one in place.
bool writemanifest(const std::string& root, const std::string& file, const EVP_MD* algorithm,
                   const std::vector<std::string>& paths, std::string& message)
{
    Manifest manifest;
    for (const std::string& path : paths) {
        std::string reason;
        // An empty string is digestfile's failure signal, so it is tested at once.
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

// Checks every line of a manifest against the files; gives the paths it lists.
std::set<std::string> checkmanifest(const std::string& root, const OtherManifest& manifest,
                                    std::vector<std::string>& problems)
{
    std::set<std::string> listed;
    // A manifest in an algorithm OpenSSL does not know is reported once and gives an empty path
    // set.
    if (!manifest.computable) {
        problems.push_back(manifest.file + ": cannot check " + manifest.algorithm + " checksums");
        return listed;
    }
    const EVP_MD* algorithm = EVP_get_digestbyname(manifest.algorithm.c_str());
    std::vector<std::string> lineproblems;
    // Format problems in lines come back prefixed with the manifest's file name.
    const Manifest lines = readmanifest((fs::path(root) / manifest.file).string(), lineproblems);
    for (const std::string& problem : lineproblems)
        problems.push_back(manifest.file + ": " + problem);
    for (const auto& [path, digest] : lines) {
        // Payload manifests may name only paths under data/, tag manifests any path inside the
        // bag. A path failing this is reported in encoded form, so a newline in it cannot split
        // the message. It is neither digested nor listed.
        if (!insidebag(path, !manifest.tag)) {
            problems.push_back(manifest.file + ": " + encodemanifestpath(path) +
                               (manifest.tag ? ": a path outside the bag"
                                             : ": a path outside the payload directory"));
            continue;
        }
        listed.insert(path);
        std::string reason;
        const std::string actual = digestfile((fs::path(root) / path).string(), algorithm, reason);
        // An empty digest means the file is missing, not regular or unreadable, and digestfile's
        // reason is used. Otherwise the manifest's digest is lowered to match the lowercase hex
        // made here.
        if (actual.empty())
            problems.push_back(path + ": " + reason);
        else if (actual != lower(digest))
            problems.push_back(
                path + ": checksum differs" +
                (manifest.algorithm == sha256 ? "" : " (" + manifest.algorithm + ")"));
    }
    return listed;
}

}  // namespace

// The reason is dropped. Callers see only an empty string on failure, which no real digest equals.
std::string sha256file(const std::string& path)
{
    std::string reason;
    return digestfile(path, EVP_sha256(), reason);
}

// Escapes '%', CR and LF so a path fits on one manifest line: "a%b\nc" becomes "a%25b%0Ac".
// Escaping '%' lets decodemanifestpath reverse the encoding exactly.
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
    // Yields a hex digit's value in either case, or -1 for any other character.
    const auto hexvalue = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' with two hex digits after it, of either case, becomes that byte. Both digits must
        // lie inside the text, so a trailing "%4", like "%zz" or "100%", is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hexvalue(text[i + 1]) >= 0 &&
            hexvalue(text[i + 2]) >= 0) {
            path += static_cast<char>(hexvalue(text[i + 1]) * 16 + hexvalue(text[i + 2]));
            // Skips the two digits just consumed.
            i += 2;
        } else {
            path += text[i];
        }
    }
    return path;
}

Manifest readmanifest(const std::string& path, std::vector<std::string>& problems)
{
    Manifest manifest;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // number counts every physical line, blank ones included, so reported numbers match the file.
    for (int number = 1; std::getline(in, line); ++number) {
        // A trailing CR is dropped, so CRLF manifests read like LF ones.
        if (line.ends_with('\r'))
            line.pop_back();
        if (line.empty())
            continue;
        // The digest runs to the first space or tab, and the path starts after the whole run of
        // blanks, so "abc  data/x" and "abc\tdata/x" both give "data/x".
        const std::size_t gap = line.find_first_of(" \t");
        const std::size_t start =
            gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
        const std::string digest = line.substr(0, gap);
        // A line is refused when it starts with a blank, has no blank at all (gap and start are
        // both npos), has nothing after the blanks, or has a non-hex character in its digest.
        if (gap == 0 || start == std::string::npos ||
            !std::all_of(digest.begin(), digest.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            problems.push_back("line " + std::to_string(number) + " is not \"checksum path\"");
            continue;
        }
        // The stored key is the decoded path, the real file name.
        const std::string file = decodemanifestpath(std::string_view(line).substr(start));
        // The first line for a path wins. A later one is reported and its digest ignored.
        if (!manifest.emplace(file, digest).second)
            problems.push_back("line " + std::to_string(number) + ": " + line.substr(start) +
                               " listed twice");
    }
    return manifest;
}

// Same parse, with the line problems discarded.
Manifest readmanifest(const std::string& path)
{
    std::vector<std::string> ignored;
    return readmanifest(path, ignored);
}

// One "digest  path" line per entry, two spaces between, in the map's order. readmanifest reads it
// back to the same entries.
std::string manifesttext(const Manifest& manifest)
{
    std::string text;
    for (const auto& [path, digest] : manifest)
        text += digest + "  " + encodemanifestpath(path) + "\n";
    return text;
}

PendingFile::PendingFile(std::string path, const std::string& contents)
    : path_(std::move(path)),
      temporary_(path_ + std::string(partialsuffix) + std::to_string(::getpid()))
{
    // O_TRUNC clears a leftover of the same name. O_NOFOLLOW refuses a symbolic link at that name.
    // The 0666 mode is narrowed by the umask.
    const Descriptor file(
        ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    // A failed open returns before ready_ is assigned.
    if (file.fd < 0)
        return;
    std::size_t written = 0;
    // Loops because write may take less than asked. EINTR retries, while an error or a zero-byte
    // write ends the loop short of the full length.
    while (written < contents.size()) {
        const ssize_t count =
            ::write(file.fd, contents.data() + written, contents.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += static_cast<std::size_t>(count);
    }
    // ready_ is true only when every byte was written and fsync succeeded. commit refuses
    // otherwise.
    ready_ = written == contents.size() && ::fsync(file.fd) == 0;
}

// Unlinks the temporary unless commit renamed it, so a failed or abandoned write in a live process
// leaves nothing behind. A killed process's temporary is left for stalepartial to recognise.
PendingFile::~PendingFile()
{
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

bool PendingFile::commit()
{
    // rename replaces the target in one step, so readers see either the old or the new contents.
    if (!ready_ || std::rename(temporary_.c_str(), path_.c_str()) != 0)
        return false;
    // Clearing temporary_ tells the destructor the rename is done. The directory fsync then makes
    // the rename durable. Its failure returns false even though the new contents are already in
    // place.
    temporary_.clear();
    // A bare file name has an empty parent_path, which flushdirectory takes as the current
    // directory.
    return flushdirectory(fs::path(path_).parent_path().string());
}

bool flushfile(const std::string& path)
{
    // O_NOFOLLOW makes a symbolic link fail instead of flushing its target.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return file.fd >= 0 && ::fsync(file.fd) == 0;
}

// fsync on a directory makes the entries created or renamed in it durable. An empty path means
// ".".
bool flushdirectory(const std::string& path)
{
    const Descriptor directory(
        ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return directory.fd >= 0 && ::fsync(directory.fd) == 0;
}

bool writeatomically(const std::string& path, const std::string& contents)
{
    // A failed commit leaves the temporary to the PendingFile destructor, which unlinks it.
    return PendingFile(path, contents).commit();
}

pid_t partialwriter(std::string_view name)
{
    // rfind makes the last suffix count: "a.partial-1.partial-42" gives 42. A name that begins
    // with the suffix has no target, so it gives 0.
    const std::size_t at = name.rfind(partialsuffix);
    if (at == std::string_view::npos || at == 0)
        return 0;
    const std::string_view digits = name.substr(at + partialsuffix.size());
    // The id must be 1 to 9 digits without a leading zero, so it fits stol and pid_t. "0", "007"
    // or "12x" give 0, meaning no temporary.
    if (digits.empty() || digits.size() > 9 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return static_cast<pid_t>(std::stol(std::string(digits)));
}

bool stalepartial(std::string_view name)
{
    const pid_t writer = partialwriter(name);
    // Stale only when another process wrote it and signal 0 reports no such process (ESRCH).
    // EPERM, a live process of another user, keeps the file. errno is read right after kill, so
    // the order of the tests matters.
    return writer != 0 && writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH;
}

namespace {

// A temporary file whose writer is no longer running.
bool stalepartialfile(const fs::directory_entry& entry)
{
    std::error_code error;
    // The error code keeps an entry that vanished during the walk from throwing; it then counts as
    // not a regular file.
    return entry.is_regular_file(error) && stalepartial(entry.path().filename().string());
}

}  // namespace

std::vector<std::string> adoptplacements(const std::string& root)
{
    const fs::path base(root);
    // Only the SHA-256 manifest is repaired. A missing one reads as an empty manifest.
    const std::string manifestfile = (base / "manifest-sha256.txt").string();
    Manifest manifest = readmanifest(manifestfile);
    std::vector<std::string> adopted;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        // Only stale temporaries of the SHA-256 manifest itself, at the top level, are read.
        if (!name.starts_with("manifest-sha256.txt" + std::string(partialsuffix)) ||
            !stalepartialfile(entry))
            continue;
        // A temporary cut short by the kill may end in a broken line: its
        // path names no file, or its digest matches none.
        for (const auto& [path, digest] : readmanifest(entry.path().string())) {
            // An entry is taken when the manifest lacks or contradicts it, its path is under
            // data/, and the file there hashes to that digest. A file not yet moved into place
            // hashes to an empty string and is passed over.
            const auto listed = manifest.find(path);
            if ((listed == manifest.end() || listed->second != digest) && insidebag(path, true) &&
                sha256file((base / path).string()) == digest) {
                // Updating the in-memory manifest keeps a later temporary with the same entry from
                // being adopted twice.
                manifest[path] = digest;
                adopted.push_back(path);
            }
        }
    }
    // The manifest is rewritten only if something was adopted. If that write fails the list is
    // emptied, so the caller is told nothing was added.
    if (!adopted.empty() && !writeatomically(manifestfile, manifesttext(manifest)))
        adopted.clear();
    std::sort(adopted.begin(), adopted.end());
    return adopted;
}

std::vector<std::string> removestalepartials(const std::string& root)
{
    std::vector<std::string> removed;
    const auto stale = stalepartialfile;
    std::error_code error;
    std::vector<fs::path> found;
    // Gathers the top level, then every depth of data/, before removing anything, so no directory
    // changes during its own walk.
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error))
        if (stale(entry))
            found.push_back(entry.path());
    for (auto walk = fs::recursive_directory_iterator(fs::path(root) / payloaddirectory, error);
         !error && walk != fs::end(walk); walk.increment(error))
        if (stale(*walk))
            found.push_back(walk->path());
    // A path that fs::remove reports as not removed, whether on error or because it is already
    // gone, is left out of the result.
    for (const fs::path& path : found)
        if (fs::remove(path, error))
            removed.push_back(path.lexically_relative(root).generic_string());
    std::sort(removed.begin(), removed.end());
    return removed;
}

std::vector<std::string> unlistedpayload(const std::string& root, const Manifest& manifest)
{
    std::vector<std::string> unlisted;
    std::error_code error;
    for (auto walk = fs::recursive_directory_iterator(fs::path(root) / payloaddirectory, error);
         !error && walk != fs::end(walk); walk.increment(error)) {
        // Directories are skipped, but a symbolic link to one is kept as an entry. The iterator
        // does not follow links by default, so the linked contents are never walked.
        if (walk->is_directory(error) && !walk->is_symlink(error))
            continue;
        const std::string path = walk->path().lexically_relative(root).generic_string();
        // Manifest keys are decoded bag-relative paths like "data/a.jpg", the same form as path.
        if (!manifest.contains(path))
            unlisted.push_back(path);
    }
    std::sort(unlisted.begin(), unlisted.end());
    return unlisted;
}

BagInfo parsebaginfo(std::string_view text)
{
    BagInfo info;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline, in which case remove_prefix consumes all that is left.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // A line starting with a blank continues the previous element. It is appended after a
        // newline with its leading blank kept. Before any element exists, such a line is parsed
        // like any other.
        if ((line.starts_with(' ') || line.starts_with('\t')) && !info.empty()) {
            info.back().value += "\n" + std::string(line);
            continue;
        }
        // The label ends at the first colon, so a value may hold colons: "Note: 10:30" gives label
        // "Note" and value "10:30".
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            // A non-empty line without a colon becomes a label with an empty value. baginfotext
            // writes it back as "text: ".
            if (!line.empty())
                info.push_back({std::string(line), {}});  // kept as it was written
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        // Only one blank after the colon is dropped, so "Label:  x" keeps " x".
        if (value.starts_with(' ') || value.starts_with('\t'))
            value.remove_prefix(1);
        info.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return info;
}

std::string baginfotext(const BagInfo& info)
{
    std::string text;
    // Continuation lines inside a value keep their leading blank after each newline, so they read
    // back as continuations.
    for (const BagInfoElement& element : info)
        text += element.label + ": " + element.value + "\n";
    return text;
}

// Labels match without regard to case. The first match is replaced in place and respelled as
// given, every later match is removed, and with no match the element is appended.
void setbaginfo(BagInfo& info, const std::string& label, const std::string& value)
{
    bool found = false;
    // erase_if visits elements in order, so found separates the first match from later ones.
    std::erase_if(info, [&](BagInfoElement& element) {
        if (lower(element.label) != lower(label))
            return false;
        if (found)
            return true;
        found = true;
        element = {label, value};
        return false;
    });
    if (!found)
        info.push_back({label, value});
}

// For each label of given, all of info's elements with that label are replaced by all of given's,
// placed where the first old one stood, or at the end if there was none.
void replacebaginfo(BagInfo& info, const BagInfo& given)
{
    std::set<std::string> done;
    for (const BagInfoElement& first : given) {
        const std::string label = lower(first.label);
        // A label repeated in given is handled once, at its first occurrence, with all its values.
        if (!done.insert(label).second)
            continue;
        const auto same = [&](const BagInfoElement& element) {
            return lower(element.label) == label;
        };
        auto at = std::find_if(info.begin(), info.end(), same);
        // The elements before the first match are untouched by the erase, so place still marks the
        // first match's slot. With no match, place equals the size, and min clamps it to the end.
        const auto place = at - info.begin();
        std::erase_if(info, same);
        at = info.begin() + std::min(place, static_cast<std::ptrdiff_t>(info.size()));
        for (const BagInfoElement& element : given)
            if (same(element))
                at = info.insert(at, element) + 1;
    }
}

std::vector<OtherManifest> othermanifests(const std::string& root)
{
    std::vector<OtherManifest> manifests = allmanifests(root);
    // Leaves payload and tag manifests in every other algorithm. finishbag writes the sha256 ones
    // itself.
    std::erase_if(manifests, [](const OtherManifest& m) { return m.algorithm == sha256; });
    return manifests;
}

bool finishbag(const std::string& root, const Manifest& manifest, const std::string& discname,
               const std::string& software, std::string& message, const BagInfo& owned)
{
    const fs::path base(root);
    const std::vector<OtherManifest> others = othermanifests(root);
    // Every other manifest is checked before anything is written, so an unknown algorithm fails
    // with the bag untouched.
    for (const OtherManifest& other : others)
        if (!other.computable) {
            message = (base / other.file).string() + ": cannot compute " + other.algorithm +
                      " checksums to keep it matching the bag";
            return false;
        }
    // The payload manifests come first, then bagit.txt and bag-info.txt, and the tag manifests
    // last because they hash those files. A failure midway returns with the earlier files already
    // replaced.
    if (!writeatomically((base / "manifest-sha256.txt").string(), manifesttext(manifest))) {
        message = "cannot write " + (base / "manifest-sha256.txt").string();
        return false;
    }
    std::vector<std::string> payload;
    for (const auto& [path, digest] : manifest)
        payload.push_back(path);
    // Other payload manifests are rewritten for exactly the paths of the SHA-256 manifest, in
    // their own algorithms.
    for (const OtherManifest& other : others)
        if (!other.tag &&
            !writemanifest(root, other.file, EVP_get_digestbyname(other.algorithm.c_str()), payload,
                           message))
            return false;

    if (!writeatomically((base / "bagit.txt").string(), bagdeclaration)) {
        message = "cannot write " + (base / "bagit.txt").string();
        return false;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    // "%Y-%m-%d" in local time takes ten characters plus the NUL, well inside the 16-byte buffer.
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    // The existing elements are read and kept. A missing file gives none.
    BagInfo info = parsebaginfo(readtext((base / "bag-info.txt").string()));
    // Matches ownedlabels by index: date, oxum, discname as External-Identifier, "Photo CD disc "
    // plus discname as External-Description, software as Bag-Software-Agent.
    const std::string values[] = {date, payloadoxum(root, payload), discname,
                                  "Photo CD disc " + discname, software};
    for (std::size_t i = 0; i < std::size(ownedlabels); ++i)
        setbaginfo(info, ownedlabels[i], values[i]);
    // The owned elements come last, so they override even the values just set under the same
    // labels.
    replacebaginfo(info, owned);
    if (!writeatomically((base / "bag-info.txt").string(), baginfotext(info))) {
        message = "cannot write " + (base / "bag-info.txt").string();
        return false;
    }

    // Listed only after every other file is written, so the tag manifests hash final contents.
    const std::vector<std::string> tags = tagfiles(root);
    if (!writemanifest(root, "tagmanifest-sha256.txt", EVP_sha256(), tags, message))
        return false;
    // Other tag manifests list the same tag files. tagfiles leaves out every tag manifest, so none
    // lists another.
    for (const OtherManifest& other : others)
        if (other.tag &&
            !writemanifest(root, other.file, EVP_get_digestbyname(other.algorithm.c_str()), tags,
                           message))
            return false;
    return true;
}

bool verifybag(const std::string& root, std::vector<std::string>& problems)
{
    const fs::path base(root);
    // rfind at position 0 is a starts-with test, so only the first line's opening is checked.
    if (readtext((base / "bagit.txt").string()).rfind("BagIt-Version: ", 0) != 0)
        problems.push_back("bagit.txt: missing or not a bag declaration");
    struct Listed {
        std::string file;
        std::set<std::string> paths;
    };
    std::vector<Listed> payloadlists;
    bool tagmanifest = false;
    // Every manifest of both kinds is checked line by line. Problems accumulate instead of
    // stopping at the first.
    for (const OtherManifest& manifest : allmanifests(root)) {
        std::set<std::string> listed = checkmanifest(root, manifest, problems);
        // A tag manifest counts only if at least one of its lines names a path inside the bag.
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
    std::error_code error;
    for (auto walk = fs::recursive_directory_iterator(base / payloaddirectory, error);
         !error && walk != fs::end(walk); walk.increment(error)) {
        // A symbolic link is reported even when it points to a regular file or a directory, since
        // the checks look at the link itself.
        const bool link = walk->is_symlink(error);
        if (walk->is_directory(error) && !link)
            continue;
        const std::string path = walk->path().lexically_relative(base).generic_string();
        if (link || !walk->is_regular_file(error)) {
            problems.push_back(path + ": not a regular file");
            continue;
        }
        // A payload file must appear in every payload manifest. The manifest's name is added only
        // when there are several: "data/a.jpg: not in the manifest manifest-md5.txt".
        for (const Listed& listed : payloadlists)
            if (!listed.paths.contains(path))
                problems.push_back(path + ": not in the manifest" +
                                   (payloadlists.size() > 1 ? " " + listed.file : ""));
    }

    // Read raw rather than through parsebaginfo, so only a line starting exactly with
    // "Payload-Oxum: " counts.
    std::istringstream info(readtext((base / "bag-info.txt").string()));
    std::string line;
    bool oxumfound = false;
    while (std::getline(info, line))
        if (line.rfind("Payload-Oxum: ", 0) == 0) {
            oxumfound = true;
            // The oxum is recomputed from the first payload manifest in file-name order. 14 is the
            // length of "Payload-Oxum: ".
            const std::vector<std::string> paths =
                payloadlists.empty() ? std::vector<std::string>()
                                     : std::vector<std::string>(payloadlists.front().paths.begin(),
                                                                payloadlists.front().paths.end());
            if (line.substr(14) != payloadoxum(root, paths))
                problems.push_back("bag-info.txt: Payload-Oxum does not match the payload");
        }
    if (!oxumfound)
        problems.push_back("bag-info.txt: no Payload-Oxum");
    // Also false when problems already held entries from the caller.
    return problems.empty();
}

}  // namespace filmarchive
