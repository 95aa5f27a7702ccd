// Writing into the bag: the output directory's lock and checks, and the
// placing of finished files, each recorded in the journal and appended to
// the manifest.
#include "payload.h"

#include "bag.h"
#include "digest.h"
#include "durablefile.h"
#include "jsonmember.h"
#include "text.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

constexpr const char* workprefix = ".filmarchive-work-";
constexpr const char* disclabel = "Disc-Label";
constexpr const char* disclist = "Disc-File-List-SHA256";
// The most names a refusal lists; the rest are counted.
constexpr std::size_t namesshown = 10;
// A sidecar larger than this is not read for its settings or sources.
constexpr std::size_t maxsidecarbytes = 16 << 20;

// The options that set each field of a sidecar's settings, whether the
// option spells its value in small letters ("16Base" is --resolution 16base),
// and what a sidecar that has no such field had.
struct SettingOption {
    const char* key;
    const char* option;
    bool lowercase;
    const char* unset = "none";
};
const SettingOption settingoptions[] = {
    {"format", "--format", true},
    {"compression", "--compression", true},
    {"depth", "--depth", true},
    {"encoding", "--encoding", true},
    {"highlights", "--highlights", true},
    {"resolution_limit", "--resolution", true},
    {"prefix", "--prefix", false},
    {"access", "--access", true},
    {"access_size", "--access-size", true},
    {"creators", "--creator", false},
    {"rights", "--rights", false},
    {"date_taken", "--date-taken", false},
    {"manifests", "--manifest", true, "sha256"},
};

std::string manifestpath(const std::string& root)
{
    return (fs::path(root) / sha256manifest).string();
}

// Drops from a manifest the files that are no longer regular files in the
// bag; gives whether any were.
bool dropgone(const std::string& root, Manifest& manifest)
{
    std::error_code error;
    return std::erase_if(manifest, [&](const auto& entry) {
               return !fs::is_regular_file(fs::path(root) / entry.first, error);
           }) > 0;
}

std::string namelist(const std::vector<std::string>& names)
{
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < namesshown; ++i)
        text += (i ? ", " : "") + names[i];
    if (names.size() > namesshown)
        text += " and " + std::to_string(names.size() - namesshown) + " more";
    return text;
}

// A setting's value as the command line gives it.
std::string settingtext(const nlohmann::json& value, bool lowercase, const char* unset)
{
    if (value.is_null())
        return unset;
    if (!value.is_string())
        return value.dump();
    return lowercase ? asciilower(value.get<std::string>()) : value.get<std::string>();
}

// The sidecars the manifest lists (data/NAME.json), read; those that are
// not JSON objects left out.
std::vector<nlohmann::json> listedsidecars(const std::string& root, const Manifest& manifest)
{
    std::vector<nlohmann::json> sidecars;
    for (const auto& [path, digest] : manifest) {
        std::string text, problem;
        if (!path.ends_with(".json") || path.find('/', 5) != std::string::npos ||
            readboundedfile((fs::path(root) / path).string(), maxsidecarbytes, text, problem) !=
                BoundedRead::Read)
            continue;
        nlohmann::json sidecar = nlohmann::json::parse(text, nullptr, false);
        if (sidecar.is_object())
            sidecars.push_back(std::move(sidecar));
    }
    return sidecars;
}

// The settings the sidecars record where they differ from this run's:
// "--depth 16" for each, and the same options with this run's values.
void differingsettings(const std::vector<nlohmann::json>& sidecars, const nlohmann::json& settings,
                       std::vector<std::string>& before, std::vector<std::string>& now)
{
    std::set<std::string> seen;
    for (const nlohmann::json& sidecar : sidecars) {
        if (!sidecar.contains("settings") || !sidecar["settings"].is_object())
            continue;
        const nlohmann::json& previous = sidecar["settings"];
        for (const auto& [key, option, lowercase, unset] : settingoptions) {
            const nlohmann::json old = previous.value(key, nlohmann::json());
            const nlohmann::json current = settings.value(key, nlohmann::json());
            if (old == current)
                continue;
            const std::string text = std::string(option) + " " + settingtext(old, lowercase, unset);
            if (!seen.insert(text).second)
                continue;
            before.push_back(text);
            const std::string nowtext = std::string(option) + " " + settingtext(current, lowercase, unset);
            if (std::find(now.begin(), now.end(), nowtext) == now.end())
                now.push_back(nowtext);
        }
    }
}

// A path with every link resolved, as far as it exists, without a
// trailing "/".
fs::path realpath(const std::string& path)
{
    std::error_code error;
    fs::path real = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error)
        real = fs::absolute(path, error).lexically_normal();
    return real.filename().empty() ? real.parent_path() : real;
}

// Whether `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer)
{
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first ==
           outer.end();
}

// Whether the bag's pictures were made from this disc, by the sources their
// sidecars record, compared with the disc's bytes until one matches. The
// contact sheet's is left out: the overview file is made from the pictures
// and says nothing of its own.
enum class SameDisc { Yes, No, Unknown };
SameDisc samedisc(const std::vector<nlohmann::json>& sidecars,
                  const std::function<std::string(const std::string&)>& sourcedigest)
{
    if (!sourcedigest)
        return SameDisc::Unknown;
    bool recorded = false;
    for (const nlohmann::json& sidecar : sidecars) {
        if (membertext(sidecar, {"picture"}) == contactsheetname)
            continue;
        const nlohmann::json& sources = member(sidecar, {"provenance", "sources"});
        if (!sources.is_array())
            continue;
        for (const nlohmann::json& source : sources) {
            const std::string path = membertext(source, {"path"});
            const std::string sha256 = membertext(source, {"sha256"});
            if (path.empty() || sha256.empty())
                continue;
            recorded = true;
            if (sourcedigest(path) == sha256)
                return SameDisc::Yes;
        }
    }
    return recorded ? SameDisc::No : SameDisc::Unknown;
}

// The number in the name of a scratch directory (".filmarchive-work-4711"),
// 0 for other names.
pid_t scratchwriter(const std::string& name)
{
    const std::string digits = name.substr(std::string(workprefix).size());
    if (digits.empty() || digits.size() > 9 || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return static_cast<pid_t>(std::stol(digits));
}

}  // namespace

std::string overlapproblem(const std::string& given, const std::string& root,
                           const std::string& outdir)
{
    const fs::path out = realpath(outdir), disc = realpath(root);
    if (within(realpath(given), out) || within(disc, out))
        return given + " lies inside the output directory " + outdir +
               ": a bag is never archived into itself; use another output directory";
    if (within(out, disc))
        return "the output directory " + outdir + " lies inside the disc " + given +
               ": nothing is ever written onto the disc; use another output directory";
    return {};
}

std::string scratchdirectory(const std::string& outdir)
{
    std::error_code error;
    return (fs::absolute(outdir, error) / (workprefix + std::to_string(::getpid())))
        .lexically_normal()
        .string();
}

OutputLock::~OutputLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool OutputLock::take(const std::string& outdir, std::string& message)
{
    std::error_code error;
    fs::create_directories(outdir, error);
    if (error) {
        message = "cannot create " + outdir + ": " + error.message();
        return false;
    }
    const int fd = ::open(outdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        message = "cannot open " + outdir + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        message = reason == EWOULDBLOCK ? "another run is writing " + outdir
                                        : "cannot lock " + outdir + ": " + std::strerror(reason);
        return false;
    }
    fd_ = fd;
    return true;
}

BagInfo discinfo(const DiscIdentity& disc)
{
    return {{disclabel, disc.label}, {disclist, disc.digest}};
}

bool prepareoutput(const std::string& outdir, const BagOwner& owner, std::string& message,
                   BagState* state)
{
    const fs::path root(outdir);
    std::error_code error;
    // A run killed before its bag declaration was in place leaves only that
    // declaration's temporary: the directory is empty all the same. The
    // scratch directory of a run still running is its own, whatever else.
    bool empty = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(workprefix)) {
            if (writergone(scratchwriter(name)))
                fs::remove_all(entry.path(), error);
        } else if (partialof(name) == "bagit.txt" && stalepartial(name)) {
            fs::remove(entry.path(), error);
        } else if (name != "data" && name != unfinishedmark && name != journalname) {
            empty = false;
        }
    }
    const bool bag = fs::exists(fs::symlink_status(root / "bagit.txt", error));
    if (!empty && !bag && !owner.force) {
        message = outdir + " holds files but is not a bag (--force writes into it all the same)";
        return false;
    }
    struct stat payload {};
    if (::lstat((root / payloaddirectory).c_str(), &payload) == 0 && !S_ISDIR(payload.st_mode)) {
        message = (root / payloaddirectory).string() + " is " +
                  (S_ISLNK(payload.st_mode) ? "a link" : "not a folder") +
                  ": a bag's payload is the folder data/ itself; use another output directory";
        return false;
    }

    // A manifest the tag manifest no longer vouches for, in a bag no run
    // was writing into when it ended, was changed by hand.
    const bool changed = bag && !markedunfinished(outdir) && !manifestvouched(outdir);
    if (state)
        state->manifestchanged = changed;

    // What a killed run left in a bag: the files it had placed are listed
    // (before the files in data/ are checked), its temporaries removed.
    if (bag) {
        adoptplacements(outdir);
        removestalepartials(outdir);
    }
    std::vector<std::string> problems;
    Manifest manifest = readmanifest(manifestpath(outdir), problems);
    for (const std::string& problem : problems)
        if (problem.starts_with("cannot be read")) {
            message = manifestpath(outdir) + ": " + problem;
            return false;
        }
    bool rewrite = dropgone(outdir, manifest);
    const std::vector<std::string> unlisted = unlistedpayload(outdir, manifest);
    if (!unlisted.empty()) {
        message = outdir + ": data/ holds files this program did not write: " + namelist(unlisted) +
                  "; move them out of data/ (a bag lists every file there, and they are not "
                  "this program's to delete)";
        return false;
    }
    if (const std::string problem = uncomputablemanifest(outdir, othermanifests(outdir));
        !problem.empty()) {
        message = problem + "; remove it or use another output directory";
        return false;
    }

    std::string infotext, problem;
    if (readboundedfile((root / "bag-info.txt").string(), largesttagfile, infotext, problem) ==
        BoundedRead::Refused) {
        message = (root / "bag-info.txt").string() + ": " + problem;
        return false;
    }
    const BagInfo info = parsebaginfo(infotext);
    const std::vector<nlohmann::json> sidecars = listedsidecars(outdir, manifest);
    const std::string digest = baginfovalue(info, disclist);
    SameDisc same = samedisc(sidecars, owner.sourcedigest);
    if (same == SameDisc::Unknown && !digest.empty() && digest != owner.disc.digest)
        same = SameDisc::No;
    if (same == SameDisc::No && !owner.force) {
        message = outdir + " holds the bag of another disc: " + baginfovalue(info, disclabel) +
                  " (file list " + digest + "); this disc is " + owner.disc.label + " (file list " +
                  owner.disc.digest + "), and none of the bag's pictures was made from its " +
                  "bytes; use another output directory (--force makes the bag again from this disc)";
        return false;
    }

    std::vector<std::string> before, now;
    differingsettings(sidecars, owner.settings, before, now);
    if (!before.empty() && !owner.force) {
        message = outdir + " was made with other settings: " + namelist(before) +
                  " (this run: " + namelist(now) +
                  "); give those to resume it, or --force to make it again with these";
        return false;
    }
    if (!before.empty() || same == SameDisc::No) {
        // Made again: every file of the earlier settings, or of the other
        // disc, goes.
        for (const auto& [path, digest] : manifest)
            fs::remove(root / path, error);
        manifest.clear();
        rewrite = true;
    }

    fs::create_directories(root / "data", error);
    if (error) {
        message = "cannot create " + (root / "data").string() + ": " + error.message();
        return false;
    }
    if (!markunfinished(outdir)) {
        message = "cannot write " + (root / unfinishedmark).string();
        return false;
    }
    if (rewrite && !writeatomically(manifestpath(outdir), manifesttext(manifest))) {
        message = "cannot write " + manifestpath(outdir);
        return false;
    }
    if (!writeatomically((root / "bagit.txt").string(), bagdeclaration)) {
        message = "cannot write " + (root / "bagit.txt").string();
        return false;
    }
    return true;
}

Payload::Payload(std::string root, bool force)
    : root_(std::move(root)), force_(force), manifest_(readmanifest(manifestpath(root_)))
{
    dropgone(root_, manifest_);
    std::string ignored;
    if (journal_.open((fs::path(root_) / journalname).string(), journalproblem_) &&
        !rewritelocked(ignored))
        journalproblem_ = "cannot write " + manifestpath(root_);
}

Payload::~Payload()
{
    if (manifestfd_ >= 0)
        ::close(manifestfd_);
}

bool Payload::place(const std::string& scratchfile, const std::string& payloadpath,
                    std::string& message, std::string digest, bool replace)
{
    if (digest.empty())
        digest = sha256file(scratchfile);
    if (digest.empty()) {
        message = "cannot read back " + scratchfile;
        return false;
    }
    if (!journalproblem_.empty()) {
        message = journalproblem_;
        return false;
    }
    const fs::path target = fs::path(root_) / payloadpath;
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (fs::exists(target, error)) {
        if (sha256file(target.string()) == digest) {
            fs::remove(scratchfile, error);
        } else if (!force_ && !replace) {
            message = target.string() + " exists and differs (--force replaces it)";
            return false;
        }
    }
    const bool moving = fs::exists(scratchfile, error);
    // The file's bytes reach the disk before its name does, so that a crash
    // never shows a file cut short under its final name.
    if (moving && !flushfile(scratchfile)) {
        message = "cannot flush " + scratchfile + " to the disk: " + std::strerror(errno);
        return false;
    }
    std::unique_lock turn(lock_);
    const auto listed = manifest_.find(payloadpath);
    if (!moving && listed != manifest_.end() && listed->second == digest)
        return true;
    // The journal's line goes before the file, the manifest's after it: a
    // run killed between the two leaves a file that the journal names, which
    // the next run lists; a line whose file never came (or has another
    // digest) it passes over.
    const std::uint64_t line = journal_.append(digest, payloadpath);
    if (line == 0) {
        message = "cannot write " + (fs::path(root_) / journalname).string();
        return false;
    }
    turn.unlock();
    // The line reaches the disk before the file's new name, so that after a
    // crash of the machine the journal names every file data/ may show
    // (one flush for the lines of every worker that placed meanwhile).
    const bool flushed = journal_.flushthrough(line);
    if (flushed && moving)
        fs::rename(scratchfile, target, error);
    if (!flushed || error) {
        message = error ? "cannot move " + scratchfile + " to " + target.string() + ": " +
                              error.message()
                        : "cannot flush " + (fs::path(root_) / journalname).string() +
                              " to the disk: " + std::strerror(errno);
        return false;
    }
    turn.lock();
    unsettled_.insert(target.parent_path().string());
    const auto before = manifest_.find(payloadpath);
    const bool relisted = before != manifest_.end() && before->second != digest;
    manifest_[payloadpath] = digest;
    // A file placed anew is one line more; a replaced one changes its line,
    // so the manifest is written whole. The file is in place and the journal
    // names it whatever happens here: the next run lists it.
    if (relisted ? !rewritelocked(message) : !appendlocked(digest, payloadpath)) {
        message = "cannot write " + manifestpath(root_);
        return false;
    }
    return true;
}

bool Payload::appendlocked(const std::string& digest, const std::string& payloadpath)
{
    // One write: a kill leaves the line whole or none of it.
    const std::string line = digest + "  " + encodemanifestpath(payloadpath) + "\n";
    std::size_t written = 0;
    while (manifestfd_ >= 0 && written < line.size()) {
        const ssize_t count = ::write(manifestfd_, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return manifestfd_ >= 0;
}

bool Payload::settlelocked(std::string& message)
{
    // The names of the files moved into these folders reach the disk before
    // a manifest written whole lists them.
    for (const std::string& folder : unsettled_)
        if (!flushdirectory(folder)) {
            message = "cannot flush " + folder + " to the disk: " + std::strerror(errno);
            return false;
        }
    unsettled_.clear();
    return true;
}

bool Payload::rewritelocked(std::string& message)
{
    if (!settlelocked(message) || !writeatomically(manifestpath(root_), manifesttext(manifest_)))
        return false;
    ++rewrites_;
    if (manifestfd_ >= 0)
        ::close(manifestfd_);
    manifestfd_ = ::open(manifestpath(root_).c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    return manifestfd_ >= 0;
}

bool Payload::settle(std::string& message)
{
    const std::lock_guard turn(lock_);
    return settlelocked(message);
}

void Payload::closejournal()
{
    const std::lock_guard turn(lock_);
    journal_.remove();
}

Manifest Payload::manifest() const
{
    const std::lock_guard turn(lock_);
    return manifest_;
}

std::size_t Payload::rewrites() const
{
    const std::lock_guard turn(lock_);
    return rewrites_;
}

}  // namespace filmarchive
