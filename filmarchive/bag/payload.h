// The bag while it is written: the output directory locked for one run and
// checked before anything is written (a bag of the same disc, made with the
// same settings, holding no file this program did not write), finished
// files moved from the scratch directory into data/, each recorded in the
// bag's journal before it is moved and appended to the payload manifest
// after, so that the work stays linear in the files; a run killed at any
// moment leaves a manifest that lists the files in place but perhaps the
// last one, which the next run lists from the journal.
#pragma once

#include "baginfo.h"
#include "disc.h"
#include "journal.h"
#include "manifest.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace filmarchive {

// The scratch directory of this run inside the output directory, as an
// absolute path (so that no decoder argument made from it starts with "-");
// a later run removes those of interrupted ones.
std::string scratchdirectory(const std::string& outdir);

// Why a disc cannot be archived into this output directory, or empty when
// it can: the disc (the path given or the root it stands for) lies inside
// the output directory, or the output directory inside the disc, their real
// paths compared with every link resolved. Either way the run would read
// what it writes, or write onto the disc, and a --force run would delete
// the disc it reads. Nothing is created or changed.
std::string overlapproblem(const std::string& given, const std::string& root,
                           const std::string& outdir);

// The lock that keeps a second run out of an output directory: an flock on
// the directory itself, opened as a folder, which no one can remove or
// swap under the run as they could a lock file inside it; the kernel
// releases it when the process ends, however it ends.
class OutputLock {
public:
    OutputLock() = default;
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;
    ~OutputLock();
    // Creates the output directory if missing and takes its lock; false with
    // the message ("another run is writing DIR") when another run holds it.
    bool take(const std::string& outdir, std::string& message);

private:
    int fd_ = -1;
};

// What the bag of an output directory must agree with to be written into.
struct BagOwner {
    DiscIdentity disc;
    nlohmann::json settings;  // as the sidecars record them
    bool force = false;
    // The SHA-256 of the disc's bytes at a path as the sidecars record it,
    // "" when the disc holds no such file; none: the disc is known by its
    // file list alone.
    std::function<std::string(const std::string& discpath)> sourcedigest;
};

// What prepareoutput found in the bag an earlier run left.
struct BagState {
    // manifest-sha256.txt was changed after the bag was finished (the tag
    // manifest lists another checksum for it): no picture is kept by it.
    bool manifestchanged = false;
};

// The bag-info elements that record the disc a bag is made from.
BagInfo discinfo(const DiscIdentity& disc);

// The output directory, locked by this run, made ready: the scratch
// directories of runs no longer running and the temporaries of killed runs
// removed (the files a killed run had placed but not yet listed in the
// manifest are listed now, from its journal); then refused, with the reason, when it holds
// files but is not a bag (unless `force`), when its data/ is not a folder
// (a link), when its bag-info.txt or manifest cannot be read as tag files,
// when data/ holds files the manifest does not list, when a manifest of the
// bag is in an algorithm this program cannot compute, when the bag records
// another disc, or when its pictures were made with other settings (with
// `force`, in these two cases, its files are removed from data/ and the
// manifest, and the bag is made again). Another disc is one whose bytes
// match none of the sources the bag's sidecars record (its file list may
// differ: a pack cut short on the first run and read again is the same
// disc); a bag whose sidecars record no sources is known by the file list.
// Declared a bag and marked unfinished from the start, so that an
// interrupted run is resumed.
bool prepareoutput(const std::string& outdir, const BagOwner& owner, std::string& message,
                   BagState* state = nullptr);

// The payload manifest of the bag at `root`, safe to use from every worker.
// Each placement is a line of the bag's journal, written before the file is
// moved, and a line appended to the manifest after it, so that the manifest
// on the disk lists the files in place without being rewritten for each.
// It is written whole only when a listed file is replaced (its line would
// change) and by finishbag when the run ends, sorted.
class Payload {
public:
    // Starts from the manifest an earlier run left, less the files that are
    // gone, with a journal of its own (what an earlier run left in one was
    // listed by prepareoutput).
    Payload(std::string root, bool force);
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;
    ~Payload();

    // Moves a finished file from the scratch directory to its path in the bag
    // ("data/IMG0001.png", its folders made as needed) and records it, unless a different file is
    // there and neither `force` was given nor `replace` asked (for a sidecar of a failed picture
    // tried again, the files a retried picture makes, the index made afresh on every run). The
    // digest is computed from the file unless the writer gave it.
    bool place(const std::string& scratchfile, const std::string& payloadpath, std::string& message,
               std::string digest = {}, bool replace = false);

    // Makes the placements so far durable for a manifest written whole: the
    // folders they were moved into flushed to the disk. Called before
    // finishbag writes the manifest.
    bool settle(std::string& message);
    // The manifest on the disk lists every placement (finishbag wrote it):
    // the journal goes.
    void closejournal();

    Manifest manifest() const;
    const std::string& root() const { return root_; }
    // How many times this run has written the manifest whole.
    std::size_t rewrites() const;

private:
    bool settlelocked(std::string& message);
    bool rewritelocked(std::string& message);
    bool appendlocked(const std::string& digest, const std::string& payloadpath);

    const std::string root_;
    const bool force_;
    mutable std::mutex lock_;
    Manifest manifest_;
    Journal journal_;
    std::string journalproblem_;       // why the journal cannot be written
    int manifestfd_ = -1;              // the manifest on the disk, open for appending
    std::set<std::string> unsettled_;  // folders that received files since the last rewrite
    std::size_t rewrites_ = 0;
};

}  // namespace filmarchive
