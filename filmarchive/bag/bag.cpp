// Finishing a bag with SHA-256 manifests, kept consistent with any other
// manifests and bag-info elements it already has; and tidying what a killed
// run left in it.
#include "bag.h"

#include "digest.h"
#include "durablefile.h"
#include "journal.h"
#include "text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace fs = std::filesystem;

namespace filmarchive {

// The exact text written as bagit.txt.
const char* const bagdeclaration = "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n";

namespace {

// The bag-info elements this program writes: some set on every run, the
// others filled in where the bag has none, so that a value the institution
// gave on an earlier run stays.
enum class Owned { EveryRun, FilledIn };
struct OwnedLabel {
    const char* label;
    Owned when;
};
// Order must match finishbag's values array; its static_assert checks only that the counts agree.
constexpr OwnedLabel ownedlabels[] = {
    {"Bagging-Date", Owned::EveryRun},        {"Payload-Oxum", Owned::EveryRun},
    {"External-Identifier", Owned::FilledIn}, {"External-Description", Owned::FilledIn},
    {"Bag-Software-Agent", Owned::EveryRun},  {"Bag-Size", Owned::EveryRun},
};

// Today's local date as "YYYY-MM-DD", ten characters inside the 16-byte buffer.
std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

// The tag files a tag manifest lists: every regular file outside data/ but
// the tag manifests themselves, hidden files (the scratch directory, locks)
// and temporaries.
std::vector<std::string> tagfiles(const std::string& root)
{
    std::vector<std::string> files;
    std::error_code error;
    // Stops at the first error rather than throwing. Hidden entries and the top-level data
    // directory are pruned from the walk.
    for (auto walk = fs::recursive_directory_iterator(root, error); !error && walk != fs::end(walk);
         walk.increment(error)) {
        const std::string name = walk->path().filename().string();
        const std::string relative = walk->path().lexically_relative(root).generic_string();
        if (name.starts_with(".") || (walk.depth() == 0 && name == payloaddirectory)) {
            if (walk->is_directory(error))
                walk.disable_recursion_pending();
            continue;
        }
        std::string algorithm;
        bool tag = false;
        // Leaves out non-regular files, temporaries carrying a writer id, and top-level tag
        // manifests, whose own digest changes once written.
        if (!walk->is_regular_file(error) || partialwriter(name) != 0 ||
            (walk.depth() == 0 && manifestkind(name, algorithm, tag) && tag))
            continue;
        files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A temporary file whose writer is no longer running, of a file this
// program writes at the top of a bag. Only there: no file is written
// through a temporary inside data/, where a disc's file may have any name
// ("NOTES.partial-999999999" too).
bool stalepartialfile(const fs::directory_entry& entry)
{
    // The tag files written at the top besides the manifests.
    static const char* const tagfiles[] = {"bagit.txt", "bag-info.txt", "disc.json", "premis.xml"};
    std::error_code error;
    const std::string name = entry.path().filename().string();
    // A temporary counts only if the name partialof gives for it is one of the listed tag files or
    // a manifest name of either kind.
    const std::string_view of = partialof(name);
    std::string algorithm;
    bool tag = false;
    return entry.is_regular_file(error) && stalepartial(name) &&
           (std::find(std::begin(tagfiles), std::end(tagfiles), of) != std::end(tagfiles) ||
            manifestkind(std::string(of), algorithm, tag));
}

}  // namespace

bool markunfinished(const std::string& root)
{
    // Writes an empty mark unless one is there already. finishbag removes it only after every
    // write has succeeded.
    return markedunfinished(root) ||
           writeatomically((fs::path(root) / unfinishedmark).string(), "");
}

bool markedunfinished(const std::string& root)
{
    struct stat mark {};
    // lstat with S_ISREG: only a regular file counts as the mark, not a link of that name.
    return ::lstat((fs::path(root) / unfinishedmark).c_str(), &mark) == 0 && S_ISREG(mark.st_mode);
}

bool manifestvouched(const std::string& root)
{
    const std::string manifest = (fs::path(root) / sha256manifest).string();
    std::error_code error;
    // symlink_status makes even a dangling link named like the manifest count as present.
    if (!fs::exists(fs::symlink_status(manifest, error)))
        return true;
    const Manifest tags = readmanifest((fs::path(root) / "tagmanifest-sha256.txt").string());
    const auto listed = tags.find(sha256manifest);
    // The tag manifest must list the manifest with its current digest, compared without regard to
    // case. A missing tag manifest reads as empty and gives false.
    return listed != tags.end() && asciilower(listed->second) == sha256file(manifest);
}

std::string bagsize(std::uintmax_t bytes)
{
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Divides by 1000 until below 1000 or at PB: 151234567 bytes gives "151.2 MB". Below 1000 the
    // exact integer is printed: "812 bytes".
    while (value >= 1000 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%ju bytes", bytes);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::vector<std::string> adoptplacements(const std::string& root)
{
    const fs::path base(root);
    const std::string manifestfile = (base / sha256manifest).string();
    Manifest manifest = readmanifest(manifestfile);
    std::vector<std::string> adopted;
    // A line whose file is in place with its digest is a placement done;
    // the others are placements the kill came before, or lines cut short.
    const auto adopt = [&](const std::string& path, const std::string& digest) {
        const auto listed = manifest.find(path);
        if ((listed == manifest.end() || listed->second != digest) && insidebag(path, true) &&
            sha256file((base / path).string()) == digest) {
            manifest[path] = digest;
            adopted.push_back(path);
        }
    };
    const std::string journal = (base / journalname).string();
    // The journal is read first, then any stale manifest temporaries at the top level.
    for (const auto& [path, digest] : readjournal(journal))
        adopt(path, digest);
    // A run of an earlier version left the manifest it was about to commit.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error))
        if (partialof(entry.path().filename().string()) == sha256manifest &&
            stalepartialfile(entry))
            for (const auto& [path, digest] : readmanifest(entry.path().string()))
                adopt(path, digest);
    // The journal is removed when nothing was adopted or the rewrite succeeded. It is kept when
    // the rewrite fails, so a later call can try again.
    if (!adopted.empty() && !writeatomically(manifestfile, manifesttext(manifest)))
        adopted.clear();
    else
        fs::remove(journal, error);  // the manifest lists what it held
    std::sort(adopted.begin(), adopted.end());
    // The same path can be adopted from the journal and then, with another digest, from a
    // temporary, so duplicates are dropped after sorting.
    adopted.erase(std::unique(adopted.begin(), adopted.end()), adopted.end());
    return adopted;
}

std::vector<std::string> removestalepartials(const std::string& root)
{
    std::vector<std::string> removed;
    std::error_code error;
    std::vector<fs::path> found;
    // Only the top level is searched, matching what stalepartialfile accepts.
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error))
        if (stalepartialfile(entry))
            found.push_back(entry.path());
    for (const fs::path& path : found)
        if (fs::remove(path, error))
            removed.push_back(path.lexically_relative(root).generic_string());
    std::sort(removed.begin(), removed.end());
    return removed;
}

std::vector<PayloadEntry> payloadentries(const std::string& root)
{
    std::vector<PayloadEntry> entries;
    std::error_code error;
    for (auto walk = fs::recursive_directory_iterator(fs::path(root) / payloaddirectory, error);
         !error && walk != fs::end(walk); walk.increment(error)) {
        // A link counts as not regular even when it points to a regular file, and is never
        // followed into.
        const bool link = walk->is_symlink(error);
        if (walk->is_directory(error) && !link)
            continue;
        entries.push_back({walk->path().lexically_relative(root).generic_string(),
                           !link && walk->is_regular_file(error)});
    }
    return entries;
}

std::vector<std::string> unlistedpayload(const std::string& root, const Manifest& manifest)
{
    std::vector<std::string> unlisted;
    for (const PayloadEntry& entry : payloadentries(root))
        if (!manifest.contains(entry.path))
            unlisted.push_back(entry.path);
    std::sort(unlisted.begin(), unlisted.end());
    return unlisted;
}

// Adds manifests of both kinds for each requested algorithm other than sha256 not already present,
// marked computable by digestknown.
bool finishbag(const std::string& root, const Manifest& manifest, const std::string& discname,
               const std::string& software, std::string& message, const BagInfo& owned,
               const std::vector<std::string>& algorithms)
{
    const fs::path base(root);
    std::vector<OtherManifest> others = othermanifests(root);
    for (const std::string& algorithm : algorithms)
        for (const bool tag : {false, true}) {
            const std::string file = (tag ? "tagmanifest-" : "manifest-") + algorithm + ".txt";
            if (algorithm != "sha256" &&
                std::none_of(others.begin(), others.end(),
                             [&](const OtherManifest& other) { return other.file == file; }))
                others.push_back({file, algorithm, tag, digestknown(algorithm)});
        }
    // Checks computability before any write, so a failure leaves the bag unchanged.
    if (std::string problem = uncomputablemanifest(root, others); !problem.empty()) {
        message = std::move(problem);
        return false;
    }
    std::string infotext, reason;
    // bag-info.txt is read with a size bound before anything is written. A refusal stops the run
    // with the bag untouched.
    if (readboundedfile((base / "bag-info.txt").string(), largesttagfile, infotext, reason) ==
        BoundedRead::Refused) {
        message = (base / "bag-info.txt").string() + ": " + reason;
        return false;
    }
    if (!writeatomically((base / sha256manifest).string(), manifesttext(manifest))) {
        message = "cannot write " + (base / sha256manifest).string();
        return false;
    }
    std::vector<std::string> payload;
    for (const auto& [path, digest] : manifest)
        payload.push_back(path);
    for (const OtherManifest& other : others)
        if (!other.tag && !writemanifest(root, other.file, other.algorithm, payload, message))
            return false;

    if (!writeatomically((base / "bagit.txt").string(), bagdeclaration)) {
        message = "cannot write " + (base / "bagit.txt").string();
        return false;
    }
    BagInfo info = parsebaginfo(infotext);
    const std::string oxum = payloadoxum(root, payload);
    const std::string values[] = {today(),  oxum,
                                  discname, "Photo CD disc " + discname,
                                  software, bagsize(std::strtoumax(oxum.c_str(), nullptr, 10))};
    static_assert(std::size(values) == std::size(ownedlabels));
    for (std::size_t i = 0; i < std::size(ownedlabels); ++i) {
        // EveryRun labels are always set. FilledIn labels are added through fillbaginfo, so a
        // value given on an earlier run stays.
        if (ownedlabels[i].when == Owned::EveryRun)
            setbaginfo(info, ownedlabels[i].label, values[i]);
        else
            fillbaginfo(info, ownedlabels[i].label, values[i]);
    }
    replacebaginfo(info, owned);
    if (!writeatomically((base / "bag-info.txt").string(), baginfotext(info))) {
        message = "cannot write " + (base / "bag-info.txt").string();
        return false;
    }

    const std::vector<std::string> tags = tagfiles(root);
    if (!writemanifest(root, "tagmanifest-sha256.txt", "sha256", tags, message))
        return false;
    for (const OtherManifest& other : others)
        if (other.tag && !writemanifest(root, other.file, other.algorithm, tags, message))
            return false;
    // The mark goes only after every write succeeded, and the directory is flushed so the removal
    // lasts. With no mark to unlink, the flush is skipped.
    if (::unlink((base / unfinishedmark).c_str()) == 0)
        flushdirectory(root);
    return true;
}

}  // namespace filmarchive
