// Writing into the bag: the output directory's lock and checks, and the
// placing of finished files with the manifest kept current.
#include "payload.h"

#include "bag.h"
#include "digest.h"
#include "durablefile.h"
#include "text.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

constexpr const char* workprefix = ".filmarchive-work-";
constexpr const char* lockname = ".filmarchive-lock";
constexpr const char* disclabel = "Disc-Label";
constexpr const char* disclist = "Disc-File-List-SHA256";
// The most names a refusal lists; the rest are counted.
constexpr std::size_t namesshown = 10;
// A sidecar larger than this is not read for its settings.
constexpr std::uintmax_t maxsidecarbytes = 16 << 20;

// The options that set each field of a sidecar's settings, and whether the
// option spells its value in small letters ("16Base" is --resolution 16base).
struct SettingOption {
    const char* key;
    const char* option;
    bool lowercase;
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
std::string settingtext(const nlohmann::json& value, bool lowercase)
{
    if (value.is_null())
        return "none";
    if (!value.is_string())
        return value.dump();
    return lowercase ? asciilower(value.get<std::string>()) : value.get<std::string>();
}

// The settings the listed sidecars record where they differ from this
// run's: "--depth 16" for each, and the same options with this run's values.
void differingsettings(const std::string& root, const Manifest& manifest,
                       const nlohmann::json& settings, std::vector<std::string>& before,
                       std::vector<std::string>& now)
{
    std::set<std::string> seen;
    for (const auto& [path, digest] : manifest) {
        std::error_code error;
        const fs::path file = fs::path(root) / path;
        if (!path.ends_with(".json") || path.find('/', 5) != std::string::npos ||
            fs::file_size(file, error) > maxsidecarbytes || error)
            continue;
        const nlohmann::json sidecar =
            nlohmann::json::parse(readwholefile(file.string()), nullptr, false);
        if (!sidecar.is_object() || !sidecar.contains("settings") ||
            !sidecar["settings"].is_object())
            continue;
        const nlohmann::json& previous = sidecar["settings"];
        for (const auto& [key, option, lowercase] : settingoptions) {
            const nlohmann::json old = previous.value(key, nlohmann::json());
            const nlohmann::json current = settings.value(key, nlohmann::json());
            if (old == current)
                continue;
            const std::string text = std::string(option) + " " + settingtext(old, lowercase);
            if (!seen.insert(text).second)
                continue;
            before.push_back(text);
            const std::string nowtext = std::string(option) + " " + settingtext(current, lowercase);
            if (std::find(now.begin(), now.end(), nowtext) == now.end())
                now.push_back(nowtext);
        }
    }
}

}  // namespace

std::string scratchdirectory(const std::string& outdir)
{
    std::error_code error;
    return (fs::absolute(outdir, error) / (workprefix + std::to_string(::getpid())))
        .lexically_normal()
        .string();
}

OutputLock::~OutputLock()
{
    if (fd_ < 0)
        return;
    ::unlink(path_.c_str());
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
    path_ = (fs::path(outdir) / lockname).string();
    // The file may be removed by the run that held it between our open and
    // our lock: the lock counts only on the file the name still leads to.
    for (;;) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            message = "cannot create " + path_ + ": " + std::strerror(errno);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int reason = errno;
            ::close(fd);
            message = reason == EWOULDBLOCK ? "another run is writing " + outdir
                                            : "cannot lock " + path_ + ": " + std::strerror(reason);
            return false;
        }
        struct stat opened {
        }, named{};
        if (::fstat(fd, &opened) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            fd_ = fd;
            return true;
        }
        ::close(fd);
    }
}

BagInfo discinfo(const DiscIdentity& disc)
{
    return {{disclabel, disc.label}, {disclist, disc.digest}};
}

bool prepareoutput(const std::string& outdir, const BagOwner& owner, std::string& message)
{
    const fs::path root(outdir);
    std::error_code error;
    // A run killed before its bag declaration was in place leaves only that
    // declaration's temporary: the directory is empty all the same.
    bool empty = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(workprefix))
            fs::remove_all(entry.path(), error);
        else if (partialof(name) == "bagit.txt" && stalepartial(name))
            fs::remove(entry.path(), error);
        else if (name != "data" && name != lockname)
            empty = false;
    }
    if (!empty && !fs::exists(root / "bagit.txt") && !owner.force) {
        message = outdir + " holds files but is not a bag (--force writes into it all the same)";
        return false;
    }

    // What a killed run left in a bag: the files it had placed are listed
    // (before the files in data/ are checked), its temporaries removed.
    if (fs::exists(root / "bagit.txt")) {
        adoptplacements(outdir);
        removestalepartials(outdir);
    }
    Manifest manifest = readmanifest(manifestpath(outdir));
    bool changed = dropgone(outdir, manifest);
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

    const BagInfo info = parsebaginfo(readwholefile((root / "bag-info.txt").string()));
    const std::string digest = baginfovalue(info, disclist);
    if (!digest.empty() && digest != owner.disc.digest) {
        message = outdir + " holds the bag of another disc: " + baginfovalue(info, disclabel) +
                  " (file list " + digest + "); this disc is " + owner.disc.label + " (file list " +
                  owner.disc.digest + "); use another output directory";
        return false;
    }

    std::vector<std::string> before, now;
    differingsettings(outdir, manifest, owner.settings, before, now);
    if (!before.empty() && !owner.force) {
        message = outdir + " was made with other settings: " + namelist(before) +
                  " (this run: " + namelist(now) +
                  "); give those to resume it, or --force to make it again with these";
        return false;
    }
    if (!before.empty()) {
        // Made again: every file of the earlier settings goes.
        for (const auto& [path, digest] : manifest)
            fs::remove(root / path, error);
        manifest.clear();
        changed = true;
    }

    fs::create_directories(root / "data", error);
    if (error) {
        message = "cannot create " + (root / "data").string() + ": " + error.message();
        return false;
    }
    if (changed && !writeatomically(manifestpath(outdir), manifesttext(manifest))) {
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
    // The file is on the disk before its rename (flushed outside the lock,
    // so that the workers flush side by side). The manifest is written and
    // flushed next, so that the two renames follow each other closely; the
    // directories are flushed after both. A run killed between the renames
    // leaves the file that the manifest's temporary lists, which the next run
    // adopts.
    if (fs::exists(scratchfile, error) && !flushfile(scratchfile)) {
        message = "cannot flush " + scratchfile + " to the disk: " + std::strerror(errno);
        return false;
    }
    const std::lock_guard lock(lock_);
    const std::string previous = manifest_.contains(payloadpath) ? manifest_[payloadpath] : "";
    manifest_[payloadpath] = digest;
    PendingFile manifest(manifestpath(root_), manifesttext(manifest_));
    if (manifest.ready() && fs::exists(scratchfile, error))
        fs::rename(scratchfile, target, error);
    if (!manifest.ready() || error || !manifest.commit()) {
        message =
            error ? "cannot move " + scratchfile + " to " + target.string() + ": " + error.message()
                  : "cannot write the manifest";
        if (previous.empty())
            manifest_.erase(payloadpath);
        else
            manifest_[payloadpath] = previous;
        return false;
    }
    // Listed and in place from here on, whatever the flush says.
    if (!flushdirectory(target.parent_path().string())) {
        message = "cannot flush " + target.parent_path().string() +
                  " to the disk: " + std::strerror(errno);
        return false;
    }
    return true;
}

Manifest Payload::manifest() const
{
    const std::lock_guard lock(lock_);
    return manifest_;
}

}  // namespace filmarchive
