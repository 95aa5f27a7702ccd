// Writing into the bag: the output directory's checks and the placing of
// finished files with the manifest kept current.
#include "payload.h"

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace filmarchive {

namespace {

constexpr const char* workprefix = ".filmarchive-work-";

std::string manifestpath(const std::string& root)
{
    return (fs::path(root) / "manifest-sha256.txt").string();
}

}  // namespace

std::string scratchdirectory(const std::string& outdir)
{
    return (fs::path(outdir) / (workprefix + std::to_string(::getpid()))).string();
}

bool prepareoutput(const std::string& outdir, bool force, std::string& message)
{
    const fs::path root(outdir);
    std::error_code error;
    fs::create_directories(root / "data", error);
    if (error) {
        message = "cannot create " + (root / "data").string() + ": " + error.message();
        return false;
    }
    bool empty = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(workprefix))
            fs::remove_all(entry.path(), error);
        else if (name != "data")
            empty = false;
    }
    if (!empty && !fs::exists(root / "bagit.txt") && !force) {
        message = outdir + " holds files but is not a bag (--force writes into it all the same)";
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
    std::error_code error;
    std::erase_if(manifest_, [&](const auto& entry) {
        return !fs::is_regular_file(fs::path(root_) / entry.first, error);
    });
}

bool Payload::place(const std::string& scratchfile, const std::string& payloadpath,
                    std::string& message, std::string digest)
{
    if (digest.empty())
        digest = sha256file(scratchfile);
    if (digest.empty()) {
        message = "cannot read back " + scratchfile;
        return false;
    }
    const fs::path target = fs::path(root_) / payloadpath;
    std::error_code error;
    if (fs::exists(target, error)) {
        if (sha256file(target.string()) == digest) {
            fs::remove(scratchfile, error);
        } else if (!force_) {
            message = target.string() + " exists and differs (--force replaces it)";
            return false;
        }
    }
    // The manifest is written and flushed first, so that the file's rename
    // and the manifest's follow each other closely.
    const std::lock_guard lock(lock_);
    const std::string previous = manifest_.contains(payloadpath) ? manifest_[payloadpath] : "";
    manifest_[payloadpath] = digest;
    PendingFile manifest(manifestpath(root_), manifesttext(manifest_));
    if (manifest.ready() && fs::exists(scratchfile, error))
        fs::rename(scratchfile, target, error);
    if (!manifest.ready() || error || !manifest.commit()) {
        message = error ? "cannot move " + scratchfile + " to " + target.string() + ": " +
                              error.message()
                        : "cannot write the manifest";
        if (previous.empty())
            manifest_.erase(payloadpath);
        else
            manifest_[payloadpath] = previous;
        return false;
    }
    return true;
}

bool Payload::replace(const std::string& scratchfile, const std::string& payloadpath,
                      std::string& message, std::string digest)
{
    if (digest.empty())
        digest = sha256file(scratchfile);
    const fs::path target = fs::path(root_) / payloadpath;
    std::error_code error;
    if (!digest.empty() && fs::exists(target, error) && sha256file(target.string()) != digest)
        fs::remove(target, error);
    return place(scratchfile, payloadpath, message, digest);
}

Manifest Payload::manifest() const
{
    const std::lock_guard lock(lock_);
    return manifest_;
}

}  // namespace filmarchive
